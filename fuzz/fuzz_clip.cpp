// Files of any content opened as clips, and their first and last frames fetched.
#include "fuzzfile.h"
#include "videoclip.h"

extern "C" {
#include <libavutil/log.h>
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace nimbrel;
    av_log_set_level(AV_LOG_QUIET);
    std::unique_ptr<VideoClip> clip;
    if (VideoClip::open(inputFile(data, size, ".avi"), clip).stage != VideoClip::OpenStage::Ok)
        return 0;
    QImage image;
    for (int32_t n : {0, 1, 2, clip->frameCount() - 1, 1})
        clip->fetch(n, image);
    return 0;
}
