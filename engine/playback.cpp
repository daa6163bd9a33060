#include "playback.h"

#include <algorithm>

namespace nimbrel {

PlayStep nextPlayStep(int32_t current, int32_t last, int64_t elapsed, const std::function<int64_t(int32_t)>& dueOf)
{
    PlayStep step;
    step.frame = current + 1;
    if (step.frame > last)
        return step;
    while (step.frame < last && dueOf(step.frame + 1) <= elapsed)
        ++step.frame;
    step.waitMicros = std::max<int64_t>(0, dueOf(step.frame) - elapsed);
    return step;
}

} // namespace nimbrel
