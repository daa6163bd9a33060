/*
 * Checks the command gate against a written table: for every command in each window state, whether
 * commandGate lets it run and with which words it refuses. expected turns a table cell into the
 * answer wanted, and the first test compares the two for each pair. The second test checks how
 * windowState picks one state when several activities run together.
 */
#include "commandgate.h"

#include <gtest/gtest.h>

using namespace nimbrel;

namespace {

// One row per command: what each state answers. "ok" runs, "-" is not taken without a word,
// "E", "S" and "P" are refused with the words for an export, a search and playing.
struct Row {
    Command command;
    // Used only in failure messages, to tell which row went wrong.
    const char* name;
    const char* playing;
    const char* searching;
    const char* exporting;
};

// Rows stand in the order of the Command enumerators, since the test checks each row's index
// against its command. A new command needs its row at the same place.
const Row kTable[] = {
    {Command::OpenClip, "OpenClip", "ok", "S", "E"},
    {Command::CloseClip, "CloseClip", "ok", "S", "E"},
    {Command::OpenProject, "OpenProject", "ok", "S", "E"},
    {Command::SaveProject, "SaveProject", "ok", "ok", "ok"},
    {Command::WriteClip, "WriteClip", "ok", "S", "E"},
    {Command::ExportTrack, "ExportTrack", "ok", "ok", "ok"},
    {Command::ImportTrack, "ImportTrack", "ok", "S", "E"},
    {Command::Search, "Search", "P", "S", "E"},
    {Command::SearchBack, "SearchBack", "P", "S", "E"},
    {Command::StopSearch, "StopSearch", "ok", "ok", "ok"},
    {Command::Play, "Play", "ok", "-", "E"},
    {Command::Stop, "Stop", "ok", "ok", "ok"},
    {Command::Step, "Step", "ok", "-", "E"},
    {Command::GoToFrame, "GoToFrame", "ok", "-", "-"},
    {Command::SetMask, "SetMask", "ok", "ok", "E"},
    {Command::SetCloneArea, "SetCloneArea", "ok", "ok", "E"},
    {Command::EditMask, "EditMask", "-", "-", "-"},
    {Command::ClearFrameMask, "ClearFrameMask", "ok", "ok", "E"},
    {Command::ClearAllMasks, "ClearAllMasks", "ok", "ok", "E"},
    {Command::FillGaps, "FillGaps", "ok", "S", "E"},
    {Command::Undo, "Undo", "ok", "S", "E"},
    {Command::ChooseEffect, "ChooseEffect", "ok", "ok", "E"},
    {Command::ChooseColour, "ChooseColour", "ok", "ok", "E"},
    {Command::Settings, "Settings", "ok", "ok", "E"},
    {Command::ChooseObject, "ChooseObject", "ok", "-", "-"},
    {Command::AddObject, "AddObject", "ok", "S", "E"},
    {Command::RemoveObject, "RemoveObject", "ok", "S", "E"},
    {Command::MergeObjects, "MergeObjects", "P", "S", "E"},
    {Command::RenameObject, "RenameObject", "ok", "ok", "E"},
    {Command::ShowObject, "ShowObject", "ok", "ok", "E"},
    {Command::FindObjects, "FindObjects", "P", "S", "E"},
    {Command::View, "View", "ok", "ok", "ok"},
};

// An answer without words has an empty refusal. Cells other than ok, -, E and S count as P, so a
// mistyped cell asks for the playing refusal.
GateAnswer expected(const char* cell)
{
    const std::string c = cell;
    if (c == "ok")
        return {true, {}};
    if (c == "-")
        return {false, {}};
    return {false, c == "E" ? kWaitForExport : c == "S" ? kStopSearchFirst : kStopPlayingFirst};
}

} // namespace

TEST(CommandGate, EveryCommandInEveryState)
{
    // The count alone would let one command appear twice and another be left out; the index check
    // in the loop rules that out.
    static_assert(std::size(kTable) == size_t(kCommandCount), "a row for every command");
    for (size_t i = 0; i < std::size(kTable); ++i) {
        const Row& row = kTable[i];
        ASSERT_EQ(int(row.command), int(i)) << row.name;
        // The idle state has no column in the table: every command is expected to run then.
        const std::pair<WindowState, const char*> cells[] = {{WindowState::Idle, "ok"},
                                                             {WindowState::Playing, row.playing},
                                                             {WindowState::Searching, row.searching},
                                                             {WindowState::Exporting, row.exporting}};
        for (const auto& [state, cell] : cells) {
            const GateAnswer got = commandGate(row.command, state);
            const GateAnswer want = expected(cell);
            EXPECT_EQ(got.allowed, want.allowed) << row.name << " in state " << int(state);
            EXPECT_EQ(got.refusal, want.refusal) << row.name << " in state " << int(state);
        }
    }
}

TEST(CommandGate, AnExportBindsMoreThanASearchAndASearchMoreThanPlay)
{
    EXPECT_EQ(windowState(false, false, false), WindowState::Idle);
    EXPECT_EQ(windowState(true, false, false), WindowState::Playing);
    // A search wins over playing here, and the next line has an export win over both.
    EXPECT_EQ(windowState(true, true, false), WindowState::Searching);
    EXPECT_EQ(windowState(true, true, true), WindowState::Exporting);
    EXPECT_EQ(windowState(false, false, true), WindowState::Exporting);
}
