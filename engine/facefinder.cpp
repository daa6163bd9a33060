#include "facefinder.h"
#include "patches.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace nimbrel {

QRectF grownBox(const QRectF& box, double percent)
{
    const double k = std::max(0.0, percent) / 100.0;
    return box.adjusted(-box.width() * k / 2.0, -box.height() * k / 2.0, box.width() * k / 2.0, box.height() * k / 2.0);
}

namespace {

// A detection joins an object whose rectangle holds this much of the smaller of the two.
constexpr double kJoin = 0.4;
// An object whose rectangle shows less than this share inside the picture has left it.
constexpr double kInside = 0.25;
// Frames kept for going backwards past the frames of the last stretch.
constexpr int32_t kBackBlock = 32;

QRect rectOf(const MyTargetImage& t, int32_t f)
{
    const size_t k = size_t(f);
    return QRect(pixelPos(t.FrameX[k]), pixelPos(t.FrameY[k]), pixelPos(t.FrameW[k]), pixelPos(t.FrameH[k]));
}

bool leftPicture(const QRect& r, const QSize& picture)
{
    const QRect inside = r.intersected(QRect(QPoint(0, 0), picture));
    const double all = double(r.width()) * r.height();
    return all <= 0.0 || inside.isEmpty() || double(inside.width()) * inside.height() < kInside * all;
}

// The detector's boxes of every Nth frame, found on worker threads while this thread decodes.
class DetectionPass {
public:
    DetectionPass(const Detector& detector, int threads) : m_threads(std::max(threads, 1))
    {
        for (int i = 0; i < m_threads; ++i)
            m_detectors.push_back(detector.clone());
        for (int i = 0; i < m_threads; ++i)
            m_workers.emplace_back([this, i] { work(*m_detectors[size_t(i)]); });
    }
    ~DetectionPass() { finish(); }

    void add(int32_t f, const QImage& picture)
    {
        std::unique_lock lock(m_mutex);
        m_room.wait(lock, [&] { return m_queue.size() < size_t(2 * m_threads); });
        m_queue.emplace_back(f, picture);
        m_ready.notify_one();
    }

    std::map<int32_t, std::vector<Detection>> finish()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
            m_ready.notify_all();
        }
        for (std::thread& t : m_workers)
            t.join();
        m_workers.clear();
        return std::move(m_found);
    }

private:
    void work(Detector& detector)
    {
        for (;;) {
            std::pair<int32_t, QImage> job;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [&] { return m_done || !m_queue.empty(); });
                if (m_queue.empty())
                    return;
                job = std::move(m_queue.front());
                m_queue.pop_front();
                m_room.notify_one();
            }
            std::vector<Detection> found = detector.detect(job.second);
            std::lock_guard lock(m_mutex);
            m_found[job.first] = std::move(found);
        }
    }

    int m_threads;
    std::vector<std::unique_ptr<Detector>> m_detectors;
    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_ready, m_room;
    std::deque<std::pair<int32_t, QImage>> m_queue;
    std::map<int32_t, std::vector<Detection>> m_found;
    bool m_done = false;
};

// One object being followed: its track (the detector's own boxes, not yet grown), where the
// forward run stands, and its detections.
struct Followed {
    FoundKind kind = FoundKind::Face;
    MyTargetImage track;
    SearchWork work;
    QImage templ;
    bool active = false; // the forward run goes on with it
    int detections = 0;
    int32_t first = 0; // the first frame it was found on
};

// The frames of the clip as the passes ask for them: the last few going forwards, and blocks
// read forwards for going backwards.
class Frames {
public:
    Frames(const FrameSource& source, int32_t keep) : m_source(source), m_keep(std::max(keep, 1)) {}

    // Frame f going forwards: read in order, the last `keep` frames kept.
    const QImage* next(int32_t f)
    {
        QImage picture;
        if (!m_source.fetch(f, picture) || picture.isNull()) {
            // A frame that cannot be decoded: the one before stands in, as elsewhere.
            if (m_recent.empty())
                return nullptr;
            picture = m_recent.back().second;
        }
        m_recent.emplace_back(f, std::move(picture));
        while (int32_t(m_recent.size()) > m_keep)
            m_recent.pop_front();
        return &m_recent.back().second;
    }

    // Any frame before the one reached, for going backwards.
    const QImage* at(int32_t f)
    {
        for (const auto& [k, picture] : m_recent)
            if (k == f)
                return &picture;
        auto it = m_back.find(f);
        if (it != m_back.end())
            return &it->second;
        m_back.clear();
        QImage last;
        for (int32_t k = std::max(0, f - kBackBlock + 1); k <= f; ++k) {
            QImage picture;
            if (m_source.fetch(k, picture) && !picture.isNull())
                last = picture;
            if (!last.isNull())
                m_back[k] = last;
        }
        it = m_back.find(f);
        return it == m_back.end() ? nullptr : &it->second;
    }

private:
    const FrameSource& m_source;
    int32_t m_keep;
    std::deque<std::pair<int32_t, QImage>> m_recent;
    std::map<int32_t, QImage> m_back;
};

class Finder {
public:
    Finder(const FrameSource& source, const FindSettings& settings, std::map<int32_t, std::vector<Detection>> found)
        : m_source(source), m_settings(settings), m_found(std::move(found)), m_frames(source, std::max(settings.every, 1) + 1)
    {
        m_search.trackmode = 1;
        m_search.surround = settings.surround;
        m_search.Coeff = settings.Coeff;
        m_search.steady = true;
        m_search.followSize = true;
    }

    // The forward run over every frame; false when cancelled.
    bool run(const std::function<bool(int32_t)>& step, QString& error)
    {
        for (int32_t f = 0; f < m_source.frames; ++f) {
            const QImage* frame = m_frames.next(f);
            if (!frame) {
                error = QStringLiteral("frame %1 cannot be decoded").arg(f);
                return true;
            }
            m_size = frame->size();
            for (Followed& o : m_objects)
                if (o.active && !follow(o, *frame, f, false))
                    o.active = false;
            const auto boxes = m_found.find(f);
            if (boxes != m_found.end())
                place(boxes->second, *frame, f);
            if (!step(f))
                return false;
        }
        return true;
    }

    std::vector<Followed>& objects() { return m_objects; }

private:
    // One steady pass of object o onto frame f; false when it was lost or left the picture.
    bool follow(Followed& o, const QImage& frame, int32_t f, bool backwards)
    {
        SearchSettings s = m_search;
        s.backwards = backwards;
        const PassOutcome pass = trackPass(o.track, o.templ, frame, f, s, o.work);
        if (!pass.accepted || leftPicture(rectOf(o.track, f), frame.size())) {
            o.track.FrameX[size_t(f)] = kNoMask;
            if (!pass.accepted && pass.searched)
                o.track.FrameScore[size_t(f)] = pass.best;
            else
                o.track.FrameScore[size_t(f)] = kNoScore;
            o.track.FrameSource[size_t(f)] = MaskSource::None;
            return false;
        }
        o.templ = pass.clean;
        return true;
    }

    // Object o starts again from the box on frame f.
    void anchor(Followed& o, const QImage& frame, int32_t f, const QRect& box)
    {
        const size_t k = size_t(f);
        o.track.FrameX[k] = box.x();
        o.track.FrameY[k] = box.y();
        o.track.FrameW[k] = box.width();
        o.track.FrameH[k] = box.height();
        keepAsMask(o.track, f);
        setFrameOrigin(o.track, f, MaskSource::Found);
        o.track.MaskFrame = f;
        o.track.Width = box.width();
        o.track.Height = box.height();
        o.work = SearchWork();
        o.templ = copyArea(frame, box);
        o.active = true;
        ++o.detections;
    }

    int overlapping(const QRectF& box, int32_t f, int except) const
    {
        int best = -1;
        double most = kJoin;
        for (int i = 0; i < int(m_objects.size()); ++i) {
            if (i == except || !hasMask(m_objects[size_t(i)].track, f))
                continue;
            const double share = overlapOfSmaller(box, QRectF(rectOf(m_objects[size_t(i)].track, f)));
            if (share >= most) {
                most = share;
                best = i;
            }
        }
        return best;
    }

    void place(const std::vector<Detection>& boxes, const QImage& frame, int32_t f)
    {
        std::vector<bool> joined(m_objects.size(), false);
        for (const Detection& d : boxes) {
            const QRect box = d.box.toAlignedRect().intersected(frame.rect());
            if (box.width() < 4 || box.height() < 4)
                continue;
            const int i = overlapping(d.box, f, -1);
            if (i >= 0 && !joined[size_t(i)]) {
                joined[size_t(i)] = true;
                anchor(m_objects[size_t(i)], frame, f, box);
                continue;
            }
            if (i >= 0)
                continue; // a second box on the same object
            Followed o;
            o.kind = d.kind;
            resetTrack(o.track, m_source.frames);
            o.first = f;
            anchor(o, frame, f, box);
            m_objects.push_back(std::move(o));
            // Going backwards may have joined it to an object found before.
            const int at = backwards(int(m_objects.size()) - 1, f);
            joined.resize(m_objects.size(), false);
            joined[size_t(at)] = true;
        }
    }

    // A new object followed back from frame f until it is lost, leaves the picture, or meets an
    // object found before, which it then joins.
    int backwards(int index, int32_t f)
    {
        Followed* o = &m_objects[size_t(index)];
        const QImage templ = o->templ;
        for (int32_t g = f - 1; g >= 0; --g) {
            const QImage* frame = m_frames.at(g);
            if (!frame || !follow(*o, *frame, g, true))
                break;
            const int met = overlapping(QRectF(rectOf(o->track, g)), g, index);
            if (met >= 0) {
                merge(met, index, g);
                return met;
            }
        }
        // The forward run starts again from where it was found.
        o = &m_objects[size_t(index)];
        o->track.MaskFrame = f;
        o->work = SearchWork();
        o->templ = templ;
        return index;
    }

    // Object `from`, followed back to frame g where it met object `into`, becomes part of it:
    // its frames after g where `into` has no mask, and its place in the forward run.
    void merge(int into, int from, int32_t g)
    {
        Followed& a = m_objects[size_t(into)];
        Followed& b = m_objects[size_t(from)];
        MyTargetImage& t = a.track;
        const MyTargetImage& s = b.track;
        for (int32_t k = g + 1; k <= b.first; ++k) {
            const size_t i = size_t(k);
            if (hasMask(t, k) && k != b.first)
                continue;
            t.FrameX[i] = s.FrameX[i];
            t.FrameY[i] = s.FrameY[i];
            t.FrameW[i] = s.FrameW[i];
            t.FrameH[i] = s.FrameH[i];
            t.FrameScore[i] = s.FrameScore[i];
            t.FrameSource[i] = s.FrameSource[i];
        }
        // Frames after the one found on, which `into` reached going forwards, are its own.
        const QImage* frame = m_frames.at(b.first);
        const QRect box = rectOf(s, b.first);
        a.detections += b.detections - 1;
        if (frame)
            anchor(a, *frame, b.first, box);
        a.first = std::min(a.first, b.first);
        m_objects.erase(m_objects.begin() + from);
    }

    const FrameSource& m_source;
    FindSettings m_settings;
    std::map<int32_t, std::vector<Detection>> m_found;
    Frames m_frames;
    SearchSettings m_search;
    std::vector<Followed> m_objects;
    QSize m_size;
};

} // namespace

FindResult findObjects(const FrameSource& source, const Detector& detector, const FindSettings& settings,
                       const FindProgress& progress)
{
    FindResult result;
    const int32_t n = std::max<int32_t>(source.frames, 0);
    const int every = std::max(settings.every, 1);
    const int64_t total = 2 * int64_t(n);
    const auto tell = [&](int64_t done) { return !progress || progress(done, total); };
    if (n == 0 || !source.fetch)
        return result;

    // The detector over every Nth frame, on worker threads.
    std::map<int32_t, std::vector<Detection>> found;
    {
        DetectionPass pass(detector, settings.threads);
        QImage last;
        for (int32_t f = 0; f < n; ++f) {
            QImage picture;
            if (source.fetch(f, picture) && !picture.isNull())
                last = picture;
            if (f % every == 0 && !last.isNull()) {
                pass.add(f, last);
                ++result.detectionFrames;
            }
            if (!tell(f + 1)) {
                pass.finish();
                result.cancelled = true;
                return result;
            }
        }
        found = pass.finish();
    }
    if (result.detectionFrames == 0) {
        result.error = QStringLiteral("no frame of the clip can be decoded");
        return result;
    }
    for (const auto& [f, boxes] : found)
        result.detections += int(boxes.size());

    Finder finder(source, settings, std::move(found));
    const bool finished = finder.run([&](int32_t f) { return tell(int64_t(n) + f + 1); }, result.error);
    if (!finished) {
        result.cancelled = true;
        return result;
    }

    // Kept: objects found again on a later look, or whose course held only one look.
    std::map<FoundKind, int> counts;
    for (Followed& o : finder.objects()) {
        int looks = 0;
        for (int32_t f = 0; f < n; f += every)
            looks += hasMask(o.track, f) ? 1 : 0;
        if (o.detections < 2 && looks > 1)
            continue;
        TrackObject object;
        const int number = ++counts[o.kind == FoundKind::Plate ? FoundKind::Plate : FoundKind::Face];
        object.name = (o.kind == FoundKind::Plate ? QStringLiteral("Plate %1") : QStringLiteral("Face %1")).arg(number);
        object.track = std::move(o.track);
        MyTargetImage& t = object.track;
        for (int32_t f = 0; f < n; ++f) {
            if (!hasMask(t, f))
                continue;
            const QRectF g = grownBox(QRectF(t.FrameX[size_t(f)], t.FrameY[size_t(f)], t.FrameW[size_t(f)],
                                             t.FrameH[size_t(f)]),
                                      settings.grow);
            const QRect r = g.toAlignedRect();
            t.FrameX[size_t(f)] = r.x();
            t.FrameY[size_t(f)] = r.y();
            t.FrameW[size_t(f)] = r.width();
            t.FrameH[size_t(f)] = r.height();
            keepAsMask(t, f);
        }
        t.Pixels = PixelArray();
        object.id = int(result.objects.size()) + 1;
        result.objects.push_back(std::move(object));
        result.kinds.push_back(o.kind);
    }
    return result;
}

} // namespace nimbrel
