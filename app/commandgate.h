#pragma once
#include <QString>

namespace nimbrel {

// What the window is doing: a long loop runs inside one command while every other command can
// still be chosen. Several may hold at once (a search started from Play's loop); the gate takes
// the one that binds most: an export, then a search run, then playing.
enum class WindowState { Idle, Playing, Searching, Exporting };

enum class Command {
    OpenClip,       // File > Open, Recent Clips, a dropped file
    CloseClip,
    OpenProject,
    SaveProject,
    WriteClip,
    ExportTrack,
    ImportTrack,
    Search,         // Search and Disguise
    SearchBack,
    StopSearch,
    Play,
    Stop,
    Step,           // step forward or back, rewind
    GoToFrame,      // the slider, the strip, the weak-frame keys
    SetMask,        // Set Mask Area and its drag
    SetCloneArea,
    EditMask,       // moving or resizing the mask with its grips
    ClearFrameMask,
    ClearAllMasks,
    FillGaps,
    Undo,           // and Redo
    ChooseEffect,
    ChooseColour,
    Settings,
    ChooseObject,
    AddObject,
    RemoveObject,
    MergeObjects,   // another object merged into the chosen one
    RenameObject,
    ShowObject,     // shown or hidden, inverse
    FindObjects,    // Edit > Find Faces and Plates
    View,           // zoom, help, About, Exit
};
inline constexpr int kCommandCount = int(Command::View) + 1;

// Whether `command` may run in `state`. A refusal carries the sentence the user is told, or
// none where the command is simply not taken (a control the loop itself drives).
struct GateAnswer {
    bool allowed = true;
    QString refusal;
};
GateAnswer commandGate(Command command, WindowState state);

// The state the window's flags describe.
WindowState windowState(bool playing, bool searchRunning, bool exporting);

inline const QString kWaitForExport = QStringLiteral("Please wait for the export to finish.");
inline const QString kStopSearchFirst = QStringLiteral("Please stop the search first.");
inline const QString kStopPlayingFirst = QStringLiteral("Please stop playing first.");
// Whether `text` is a refusal that holds only while a long loop runs.
inline bool isLoopRefusal(const QString& text)
{
    return text == kWaitForExport || text == kStopSearchFirst || text == kStopPlayingFirst;
}

} // namespace nimbrel
