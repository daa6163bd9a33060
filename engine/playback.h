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

} // namespace nimbrel
