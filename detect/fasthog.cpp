// dlib's frontal face detector compiled for AVX2 and FMA (see fasthog.h). Built as a module with
// its symbols hidden: it binds to its own copies of everything it instantiates.
#include "fasthog.h"

#include <dlib/image_processing/frontal_face_detector.h>

#include <algorithm>
#include <new>

#define NIMBREL_EXPORT __attribute__((visibility("default")))

extern "C" {

NIMBREL_EXPORT void* nimbrelFastHogMake()
{
    // No exception may cross the C interface; on null, HogScan falls back to the plain detector.
    try {
        return new dlib::frontal_face_detector(dlib::get_frontal_face_detector());
    } catch (...) {
        return nullptr;
    }
}

NIMBREL_EXPORT void* nimbrelFastHogCopy(const void* detector)
{
    try {
        return new dlib::frontal_face_detector(*static_cast<const dlib::frontal_face_detector*>(detector));
    } catch (...) {
        // Here HogScan throws bad_alloc instead of falling back.
        return nullptr;
    }
}

NIMBREL_EXPORT void nimbrelFastHogFree(void* detector)
{
    delete static_cast<dlib::frontal_face_detector*>(detector);
}

NIMBREL_EXPORT int nimbrelFastHogDetect(void* detector, const unsigned char* grey, int width, int height, int stride,
                                        double* boxes, int most)
{
    try {
        dlib::array2d<unsigned char> image(height, width);
        // Copied row by row because stride may exceed width: with width 5 and stride 8, row 2
        // starts at byte 16.
        for (int y = 0; y < height; ++y)
            std::copy_n(grey + static_cast<long>(y) * stride, width, &image[y][0]);
        std::vector<dlib::rect_detection> found;
        (*static_cast<dlib::frontal_face_detector*>(detector))(image, found, 0.0);
        // Boxes past `most` are dropped; the caller's buffer needs 5 * most doubles, 2560 for
        // HogScan's 512.
        const int n = std::min(static_cast<int>(found.size()), most);
        for (int i = 0; i < n; ++i) {
            const dlib::rectangle& r = found[static_cast<size_t>(i)].rect;
            double* b = boxes + 5 * i;
            b[0] = r.left();
            b[1] = r.top();
            // dlib's edges are inclusive: left 10 and right 89 give width 80, and HogScan gets the
            // right edge back as 10 + 80 - 1.
            b[2] = r.width();
            b[3] = r.height();
            b[4] = found[static_cast<size_t>(i)].detection_confidence;
        }
        return n;
    } catch (const std::bad_alloc&) {
        // Kept apart from 0, which means no face: HogScan throws on a negative count, and the pool
        // then counts the frame as failed.
        return -1;
    } catch (...) {
        return -1;
    }
}
}
