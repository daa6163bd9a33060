/*
 * Sets the course of a search run without running it: the caller asks stopBefore about a frame
 * before processing it, and after for the frame that follows. Both only read the run's fixed
 * settings, so asking them changes nothing.
 */
#include "trackrun.h"

namespace nimbrel {

const char* runEndWord(RunEnd end)
{
    switch (end) {
    case RunEnd::LastFrame:
        return "lastframe";
    case RunEnd::FirstFrame:
        return "firstframe";
    case RunEnd::HandSet:
        return "handset";
    case RunEnd::Accuracy:
        return "accuracy";
    case RunEnd::OutOfMemory:
        return "memory";
    case RunEnd::ShotChange:
        return "shotchange";
    }
    return "";
}

TrackRun::TrackRun(int32_t start, int step, int32_t frameCount, int32_t framesWritten, bool stopAtHand)
    : m_start(start), m_step(step < 0 ? -1 : 1), m_frameCount(frameCount), m_framesWritten(framesWritten),
      m_stopAtHand(stopAtHand)
{
}

std::optional<RunEnd> TrackRun::stopBefore(const MyTargetImage& target, int32_t f) const
{
    if (m_step > 0 && f >= m_framesWritten)
        return RunEnd::LastFrame;
    if (m_step < 0 && f < 0)
        return RunEnd::FirstFrame;
    // The frame the run starts on is never such a stop.
    if (m_stopAtHand && f != m_start && hasMask(target, f) && frameSource(target, f) == MaskSource::Hand)
        return RunEnd::HandSet;
    return std::nullopt;
}

std::optional<int32_t> TrackRun::after(int32_t f) const
{
    const int32_t next = f + m_step;
    // The bound is the clip's length, not the frames written: with 600 frames and 599 written,
    // after(598) gives 599, and stopBefore(599) then answers LastFrame.
    if (next < 0 || next >= m_frameCount)
        return std::nullopt;
    return next;
}

} // namespace nimbrel
