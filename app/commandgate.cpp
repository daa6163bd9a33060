#include "commandgate.h"

namespace nimbrel {

WindowState windowState(bool playing, bool searchRunning, bool exporting)
{
    if (exporting)
        return WindowState::Exporting;
    if (searchRunning)
        return WindowState::Searching;
    return playing ? WindowState::Playing : WindowState::Idle;
}

GateAnswer commandGate(Command command, WindowState state)
{
    const GateAnswer yes{true, {}};
    const GateAnswer quietly{false, {}};
    switch (state) {
    case WindowState::Idle:
        return yes;

    case WindowState::Playing:
        switch (command) {
        // Play's loop shows every frame; a search run inside it would fight it for the frame.
        case Command::Search:
        case Command::SearchBack:
        case Command::FindObjects:
        // A merge rewrites the track being played over.
        case Command::MergeObjects:
            return {false, kStopPlayingFirst};
        case Command::EditMask:
            return quietly;
        default:
            return yes;
        }

    case WindowState::Searching:
        // The run's controls stay live on purpose: the mask, the clone area, the effect, its
        // colour and the settings can be changed and take effect at the next frame; Stop
        // Search ends it. What would start another long loop, change the clip or rewrite the
        // track the run is writing waits.
        switch (command) {
        case Command::OpenClip:
        case Command::CloseClip:
        case Command::OpenProject:
        case Command::WriteClip:
        case Command::ImportTrack:
        case Command::Search:
        case Command::SearchBack:
        case Command::FillGaps:
        case Command::Undo:
        case Command::RemoveObject:
        case Command::MergeObjects:
        case Command::AddObject:
        case Command::FindObjects:
            return {false, kStopSearchFirst};
        // The run moves the frame itself; the transport waits for Stop Search.
        case Command::Play:
        case Command::Step:
        case Command::GoToFrame:
        case Command::EditMask:
        case Command::ChooseObject:
            return quietly;
        default:
            return yes;
        }

    case WindowState::Exporting:
        // The export writes each frame as the track and the disguises paint it when it gets
        // there: nothing that changes them, or the frame in hand, may run meanwhile.
        switch (command) {
        case Command::SaveProject:
        case Command::ExportTrack:
        case Command::StopSearch:
        case Command::Stop:
        case Command::View:
            return yes;
        case Command::GoToFrame: // the export moves the slider itself
        case Command::EditMask:
        case Command::ChooseObject:
            return quietly;
        default:
            return {false, kWaitForExport};
        }
    }
    return yes;
}

} // namespace nimbrel
