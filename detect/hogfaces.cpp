// Frontal faces by dlib's gradient detector. dlib's headers are included here only.
#include "detector.h"
#include "fasthog.h"

#include <dlib/image_processing/frontal_face_detector.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" const unsigned char nimbrel_fasthog_module[];
extern "C" const unsigned char nimbrel_fasthog_module_end[];

namespace nimbrel {

namespace {

// The detector built for AVX2 and FMA (fasthog.h): loaded once, from the copy the program
// carries, on a processor that has both. Null when it cannot be had: the detector built for
// every processor of the architecture is used instead.
struct FastHog {
    decltype(&nimbrelFastHogMake) make = nullptr;
    decltype(&nimbrelFastHogCopy) copy = nullptr;
    decltype(&nimbrelFastHogFree) free = nullptr;
    decltype(&nimbrelFastHogDetect) detect = nullptr;

    static const FastHog* get()
    {
        static const FastHog* const loaded = load();
        return loaded;
    }

private:
    static const FastHog* load()
    {
        if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma"))
            return nullptr;
        // The module is written to a file in memory only this process sees, and loaded from it.
#ifdef MFD_EXEC
        // Kernels that keep memory files from being run by default run one marked so.
        int fd = memfd_create("nimbrel-fasthog", MFD_CLOEXEC | MFD_EXEC);
        if (fd < 0)
            fd = memfd_create("nimbrel-fasthog", MFD_CLOEXEC);
#else
        const int fd = memfd_create("nimbrel-fasthog", MFD_CLOEXEC);
#endif
        if (fd < 0)
            return nullptr;
        const unsigned char* at = nimbrel_fasthog_module;
        while (at < nimbrel_fasthog_module_end) {
            const ssize_t n = ::write(fd, at, size_t(nimbrel_fasthog_module_end - at));
            if (n <= 0) {
                ::close(fd);
                return nullptr;
            }
            at += n;
        }
        void* module = dlopen(("/proc/self/fd/" + std::to_string(fd)).c_str(), RTLD_NOW | RTLD_LOCAL);
        ::close(fd);
        if (!module)
            return nullptr;
        auto* f = new FastHog;
        f->make = reinterpret_cast<decltype(f->make)>(dlsym(module, "nimbrelFastHogMake"));
        f->copy = reinterpret_cast<decltype(f->copy)>(dlsym(module, "nimbrelFastHogCopy"));
        f->free = reinterpret_cast<decltype(f->free)>(dlsym(module, "nimbrelFastHogFree"));
        f->detect = reinterpret_cast<decltype(f->detect)>(dlsym(module, "nimbrelFastHogDetect"));
        if (!f->make || !f->copy || !f->free || !f->detect) {
            delete f;
            dlclose(module);
            return nullptr;
        }
        return f; // kept, with the module, for the life of the process
    }
};

// The boxes dlib's detector finds in a grey picture, by the build for this processor.
class HogScan {
public:
    explicit HogScan(bool fast) : m_fast(fast ? FastHog::get() : nullptr)
    {
        if (m_fast)
            m_handle = m_fast->make();
        if (!m_handle) {
            m_fast = nullptr;
            m_plain = dlib::get_frontal_face_detector();
        }
    }
    HogScan(const HogScan& o) : m_fast(o.m_fast), m_plain(o.m_plain)
    {
        if (m_fast && !(m_handle = m_fast->copy(o.m_handle)))
            throw std::bad_alloc();
    }
    HogScan& operator=(const HogScan&) = delete;
    ~HogScan()
    {
        if (m_fast)
            m_fast->free(m_handle);
    }
    bool fast() const { return m_fast != nullptr; }

    std::vector<dlib::rect_detection> operator()(const QImage& grey)
    {
        std::vector<dlib::rect_detection> found;
        if (m_fast) {
            m_boxes.resize(5 * kMost);
            const int n = m_fast->detect(m_handle, grey.constBits(), grey.width(), grey.height(),
                                         int(grey.bytesPerLine()), m_boxes.data(), kMost);
            if (n < 0)
                throw std::bad_alloc();
            for (int i = 0; i < n; ++i) {
                const double* b = &m_boxes[size_t(5 * i)];
                dlib::rect_detection d;
                d.rect = dlib::rectangle(long(b[0]), long(b[1]), long(b[0] + b[2]) - 1, long(b[1] + b[3]) - 1);
                d.detection_confidence = b[4];
                found.push_back(d);
            }
            return found;
        }
        dlib::array2d<unsigned char> image(grey.height(), grey.width());
        for (int y = 0; y < grey.height(); ++y)
            std::copy_n(grey.constScanLine(y), grey.width(), &image[y][0]);
        m_plain(image, found, 0.0);
        return found;
    }

private:
    static constexpr int kMost = 512; // boxes taken from one picture
    const FastHog* m_fast = nullptr;
    void* m_handle = nullptr;
    dlib::frontal_face_detector m_plain;
    std::vector<double> m_boxes;
};

// The side of the smallest face the detector's window finds at the picture's own size.
constexpr double kWindow = 80.0;
// The picture is scaled down no further than this, and up at least this much when asked...
constexpr double kMostDown = 0.25;
constexpr double kLeastUp = 2.0;
// ... and further, to at most kMostUp, while the scaled picture holds no more pixels than a
// 1280x720 picture doubled: the time goes with the scaled picture's area, so a small picture
// can be scaled further for the same cost, and a 340x256 clip's faces of 20 pixels are found.
constexpr double kMostUp = 4.0;
constexpr double kScaledPixels = 2560.0 * 1440.0;

// How much a picture of w x h is scaled for faces of `minSize` and more.
double scaleFor(int w, int h, int minSize)
{
    const double budget = std::sqrt(kScaledPixels / std::max(1.0, double(w) * double(h)));
    const double mostUp = std::clamp(budget, kLeastUp, kMostUp);
    return std::clamp(kWindow / std::max(minSize, 1), kMostDown, mostUp);
}

class HogFaceDetector : public Detector {
public:
    HogFaceDetector(int minSize, bool fast) : m_minSize(std::max(minSize, 1)), m_scan(fast) {}
    HogFaceDetector(const HogFaceDetector& o) : Detector(), m_minSize(o.m_minSize), m_scan(o.m_scan) {}

    std::vector<Detection> detect(const QImage& picture) override
    {
        std::vector<Detection> out;
        if (picture.isNull() || picture.width() < 1 || picture.height() < 1)
            return out;
        const double scale = scaleFor(picture.width(), picture.height(), m_minSize);
        const int w = std::max(1, int(std::lround(picture.width() * scale)));
        const int h = std::max(1, int(std::lround(picture.height() * scale)));
        const QImage grey = (scale == 1.0 ? picture : picture.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation))
                                .convertToFormat(QImage::Format_Grayscale8);
        for (const dlib::rect_detection& d : m_scan(grey)) {
            const QRectF box(d.rect.left() / scale, d.rect.top() / scale, d.rect.width() / scale, d.rect.height() / scale);
            if (std::min(box.width(), box.height()) < m_minSize)
                continue;
            out.push_back({box.intersected(QRectF(picture.rect())), FoundKind::Face, d.detection_confidence, {}});
        }
        return out;
    }

    std::unique_ptr<Detector> clone() const override { return std::make_unique<HogFaceDetector>(*this); }

    QString describe() const override
    {
        return QStringLiteral("gradients face detector (histograms of oriented gradients), smallest face %1 px").arg(m_minSize);
    }

private:
    int m_minSize;
    HogScan m_scan;
};

} // namespace

std::unique_ptr<Detector> makeHogFaceDetector(int minSize, bool fast)
{
    return std::make_unique<HogFaceDetector>(minSize, fast);
}

bool fastHogFaces()
{
    return FastHog::get() != nullptr;
}

} // namespace nimbrel
