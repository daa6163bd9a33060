/*
 * Picks the next frame to show and the wait before it, so that playing keeps to the clip's own
 * times. start() fixes the origin on both the clock and the clip, and next() measures from there,
 * so start() must come first and small delays do not add up.
 */
#include "playback.h"

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>

namespace nimbrel {

PlayStep nextPlayStep(int32_t current, int32_t last, int64_t elapsed, const std::function<int64_t(int32_t)>& dueOf)
{
    PlayStep step;
    step.frame = current + 1;
    // A frame above `last` tells the caller that nothing is left to show.
    if (step.frame > last)
        return step;
    // With frames due every 40000 microseconds, current 4 and elapsed 250000, frame 5 gives way to
    // 6 (due at 240000); 7 is due at 280000, so 6 is shown without a wait.
    while (step.frame < last && dueOf(step.frame + 1) <= elapsed)
        ++step.frame;
    step.waitMicros = std::max<int64_t>(0, dueOf(step.frame) - elapsed);
    return step;
}

void PlayClock::set(Now now, Wait wait)
{
    m_now = std::move(now);
    m_wait = std::move(wait);
}

void PlayClock::start(int32_t from, std::function<double(int32_t)> secondsOf)
{
    m_secondsOf = std::move(secondsOf);
    m_startClock = now();
    m_startTime = m_secondsOf ? m_secondsOf(from) : 0.0;
}

PlayStep PlayClock::next(int32_t current, int32_t last) const
{
    const auto dueOf = [this](int32_t n) {
        return int64_t(((m_secondsOf ? m_secondsOf(n) : 0.0) - m_startTime) * 1e6);
    };
    return nextPlayStep(current, last, now() - m_startClock, dueOf);
}

int64_t PlayClock::now() const
{
    if (m_now)
        return m_now();
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void PlayClock::wait(int64_t micros) const
{
    if (m_wait) {
        m_wait(micros);
        return;
    }
    QEventLoop loop;
    // Whole milliseconds, at least one: 16700 microseconds become 16 ms.
    QTimer::singleShot(std::chrono::milliseconds(std::max<int64_t>(1, micros / 1000)), &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace nimbrel
