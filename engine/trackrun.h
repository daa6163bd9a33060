#pragma once
#include "trackglobs.h"

#include <cstdint>
#include <optional>

namespace nimbrel {

// Why a search run ended.
enum class RunEnd {
    LastFrame,   // forwards, past the last frame the export writes
    FirstFrame,  // backwards, past frame 0
    HandSet,     // on a frame whose mask the user set (not the one the run started on)
    Accuracy,    // the object was not found with the required accuracy
    OutOfMemory, // the search could not get its memory
    ShotChange,  // steady: the shot changes, and the mask is not carried into the new one
};

// The word the batch tool prints for it: "lastframe", "firstframe", "handset", "accuracy", "memory",
// "shotchange".
const char* runEndWord(RunEnd end);

// One search run's course: where it starts, which way it goes and where it must stop. The window
// and the batch tool run the passes; this says which frame comes next and why the run ends.
class TrackRun {
public:
    // `framesWritten` is how many frames an export of the clip writes: forwards the run reaches
    // each of them and no more (an AVI clip's export leaves its last frame out, so its run
    // stops there too); `frameCount` is the clip's length. A run backwards (`step` -1) goes
    // to frame 0. With `stopAtHand` it stops before a frame set by hand.
    TrackRun(int32_t start, int step, int32_t frameCount, int32_t framesWritten, bool stopAtHand);

    int step() const { return m_step; }
    int32_t start() const { return m_start; }

    // Why the run stops before processing frame f; nothing when f is processed.
    std::optional<RunEnd> stopBefore(const MyTargetImage& target, int32_t f) const;
    // The frame processed after f, or nothing when f was the last the run can reach (the
    // clip's last frame forwards, frame 0 backwards).
    std::optional<int32_t> after(int32_t f) const;

private:
    int32_t m_start;
    int m_step;
    int32_t m_frameCount;
    int32_t m_framesWritten;
    bool m_stopAtHand;
};

} // namespace nimbrel
