#pragma once
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

namespace nimbrel {

// What Play does next: show `frame` after waiting `waitMicros`. `dueOf(n)` is when frame n is
// due, in microseconds from the start of playing, and `elapsed` the time played so far. Frames
// already late are passed over (never the last one); an early frame is waited for.
struct PlayStep {
    int32_t frame = 0;
    int64_t waitMicros = 0;
};
PlayStep nextPlayStep(int32_t current, int32_t last, int64_t elapsed, const std::function<int64_t(int32_t)>& dueOf);

// The clock Play keeps time with: each frame is shown at its own time from the frame Play
// started at. Unset, it reads the steady clock and waits letting every other command of the
// program act meanwhile, as between frames; tests give their own.
class PlayClock {
public:
    using Now = std::function<int64_t()>;        // microseconds
    using Wait = std::function<void(int64_t)>;   // microseconds
    void set(Now now, Wait wait);

    // Play starts at frame `from`; `secondsOf(n)` is when frame n starts in the clip.
    void start(int32_t from, std::function<double(int32_t)> secondsOf);
    // The frame to show after `current`, and how long to wait for it.
    PlayStep next(int32_t current, int32_t last) const;
    void wait(int64_t micros) const;

private:
    int64_t now() const;
    Now m_now;
    Wait m_wait;
    int64_t m_startClock = 0;
    double m_startTime = 0.0;
    std::function<double(int32_t)> m_secondsOf;
};

} // namespace nimbrel
