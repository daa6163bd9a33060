#include "facefinder.h"
#include "disguisestrength.h"
#include "videoclip.h"
#include "detectorpool.h"
#include "patches.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <exception>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace nimbrel {

QRectF grownBox(const QRectF& box, double percent)
{
    const double k = std::max(0.0, percent) / 100.0;
    return box.adjusted(-box.width() * k / 2.0, -box.height() * k / 2.0, box.width() * k / 2.0, box.height() * k / 2.0);
}

namespace {

// A detection (or an object followed back) joins an object whose rectangle holds this much of
// the smaller of the two, when neither's smaller side is more than kJoinSizes times the other's
// (a box much larger or smaller than the object is something else).
constexpr double kJoin = 0.4;
constexpr double kJoinSizes = 2.0;
// An object whose rectangle shows less than this share inside the picture has left it.
constexpr double kInside = 0.25;
// Frames read at once for going backwards past the frames kept.
constexpr int32_t kBackBlock = 32;
// The frames kept for going backwards, in bytes of picture.
constexpr qint64 kKeptBytes = qint64(160) << 20;
// The frames read ahead for the detector's threads, in bytes of picture.
constexpr qint64 kAheadBytes = qint64(384) << 20;
// Each object is followed in the frame halved until its box's smaller side is about this
// (the tracking's cost grows with the box's area, its accuracy hardly), at most kLevels - 1 times.
constexpr int kTrackedSide = 32;
constexpr int kLevels = 5;

// A frame and its halvings, made when first asked for.
struct Pyramid {
    std::array<QImage, kLevels> levels;

    const QImage& level(int l)
    {
        l = std::clamp(l, 0, kLevels - 1);
        if (levels[size_t(l)].isNull() && l > 0) {
            const QImage& up = level(l - 1);
            levels[size_t(l)] = up.scaled(std::max(1, up.width() / 2), std::max(1, up.height() / 2),
                                          Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        return levels[size_t(l)];
    }
};

// The frames followed: those gone through going forwards, the last few kept, and blocks read
// forwards again for going backwards past them.
class Frames {
public:
    Frames(const FrameSource& source, int32_t keep) : m_source(source), m_keep(std::max(keep, 1)) {}

    void push(int32_t f, const QImage& picture)
    {
        Pyramid p;
        p.levels[0] = picture;
        m_recent.emplace_back(f, std::move(p));
        while (int32_t(m_recent.size()) > m_keep)
            m_recent.pop_front();
    }

    // Frame f at level l; null when neither it nor a frame before it can be decoded.
    const QImage* at(int32_t f, int l)
    {
        for (auto& [k, p] : m_recent)
            if (k == f)
                return &p.level(l);
        auto it = m_back.find(f);
        if (it == m_back.end()) {
            m_back.clear();
            QImage last;
            for (int32_t k = std::max(0, f - kBackBlock + 1); k <= f; ++k) {
                QImage picture;
                if (m_source.fetch(k, picture) && !picture.isNull())
                    last = picture;
                if (!last.isNull())
                    m_back[k].levels[0] = last;
            }
            it = m_back.find(f);
            if (it == m_back.end())
                return nullptr;
        }
        return &it->second.level(l);
    }

private:
    const FrameSource& m_source;
    int32_t m_keep;
    std::deque<std::pair<int32_t, Pyramid>> m_recent;
    std::map<int32_t, Pyramid> m_back;
};

// One object being followed: its track (the detector's own boxes, not yet grown) in the
// pixels of the level it is followed at on each frame, where the forward run stands, and its
// detections.
struct Followed {
    FoundKind kind = FoundKind::Face;
    MyTargetImage track;
    std::vector<int8_t> level; // per frame
    int current = 0;           // the level it is followed at now
    SearchWork work;
    QImage templ;
    bool active = false;
    int detections = 0;
    int32_t first = 0; // the first frame it was found on

    QRectF fullRect(int32_t f) const
    {
        const size_t k = size_t(f);
        const double s = double(1 << level[k]);
        return QRectF(track.FrameX[k] * s, track.FrameY[k] * s, track.FrameW[k] * s, track.FrameH[k] * s);
    }
};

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

int levelFor(const QRectF& box)
{
    int l = 0;
    while (l + 1 < kLevels && std::min(box.width(), box.height()) / double(1 << (l + 1)) >= kTrackedSide)
        ++l;
    return l;
}

// Threads kept for the length of a run that each do a share of a job: run(count, job) calls
// job(0) .. job(count - 1), the calling thread taking its share, and returns when all are done.
// The jobs must not touch one another's data.
class Sharing {
public:
    explicit Sharing(int helpers)
    {
        try {
            for (int i = 0; i < helpers; ++i)
                m_threads.emplace_back([this] { loop(); });
        } catch (const std::system_error&) {
            // Fewer helpers: the threads that did start share the work.
        }
    }
    ~Sharing()
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }

    // A job that throws ends its round: the jobs not begun are left, and the first exception
    // goes on from run() once every job begun has returned.
    void run(int count, const std::function<void(int)>& job)
    {
        if (count <= 1 || m_threads.empty()) {
            for (int i = 0; i < count; ++i)
                job(i);
            return;
        }
        {
            std::lock_guard lock(m_mutex);
            m_job = &job;
            m_count = count;
            m_next = 0;
            m_busy = 0;
            m_failure = nullptr;
            ++m_round;
        }
        m_wake.notify_all();
        share();
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [&] { return m_next >= m_count && m_busy == 0; });
        m_job = nullptr;
        if (std::exception_ptr failure = std::exchange(m_failure, nullptr))
            std::rethrow_exception(failure);
    }

private:
    // Takes jobs of the current round until none is left.
    void share()
    {
        std::unique_lock lock(m_mutex);
        while (m_job && m_next < m_count) {
            const int i = m_next++;
            const std::function<void(int)>& job = *m_job;
            ++m_busy;
            lock.unlock();
            std::exception_ptr failure;
            try {
                job(i);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            --m_busy;
            if (failure && !m_failure) {
                m_failure = failure;
                m_next = m_count; // the rest of the round is left
            }
        }
        if (m_busy == 0)
            m_idle.notify_all();
    }
    void loop()
    {
        uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return m_quit || m_round != seen; });
                if (m_quit)
                    return;
                seen = m_round;
            }
            share();
        }
    }

    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_wake, m_idle;
    const std::function<void(int)>* m_job = nullptr;
    int m_count = 0;
    int m_next = 0;
    int m_busy = 0;
    std::exception_ptr m_failure; // the first a job of this round threw
    uint64_t m_round = 0;
    bool m_quit = false;
};

class Finder {
public:
    Finder(const FrameSource& source, const FindSettings& settings, int32_t keep, int helpers)
        : m_source(source), m_settings(settings), m_frames(source, keep), m_sharing(helpers)
    {
        m_search.trackmode = 1;
        m_search.surround = settings.surround;
        m_search.Coeff = settings.Coeff;
        m_search.steady = true;
        // The size is set anew at every detection; between them it hardly changes, and a size
        // that follows from frame to frame would cost a new transform size for many frames.
        m_search.followSize = false;
    }

    // Frame f, in order: the objects followed onto it, then the detector's boxes placed.
    void step(int32_t f, const QImage& picture, const std::vector<Detection>* boxes)
    {
        m_frames.push(f, picture);
        // The objects are followed side by side: each pass touches its own object only, and the
        // frame's levels they need are made first.
        std::vector<Followed*> going;
        for (Followed& o : m_objects)
            if (o.active) {
                m_frames.at(f, o.current);
                going.push_back(&o);
            }
        m_sharing.run(int(going.size()), [&](int i) {
            if (!follow(*going[size_t(i)], f, false))
                going[size_t(i)]->active = false;
        });
        if (boxes)
            place(*boxes, f);
    }

    std::vector<Followed>& objects() { return m_objects; }

private:
    // One steady pass of object o onto frame f; false when it was lost or left the picture.
    bool follow(Followed& o, int32_t f, bool backwards)
    {
        const QImage* frame = m_frames.at(f, o.current);
        if (!frame)
            return false;
        SearchSettings s = m_search;
        s.backwards = backwards;
        // The search radius is in the pixels of the frame as decoded.
        s.surround = std::max(2, m_search.surround >> o.current);
        o.level[size_t(f)] = int8_t(o.current);
        const PassOutcome pass = trackPass(o.track, o.templ, *frame, f, s, o.work);
        if (!pass.accepted || leftPicture(rectOf(o.track, f), frame->size())) {
            o.track.FrameX[size_t(f)] = kNoMask;
            o.track.FrameScore[size_t(f)] = !pass.accepted && pass.searched ? pass.best : kNoScore;
            o.track.FrameSource[size_t(f)] = MaskSource::None;
            return false;
        }
        o.templ = pass.clean;
        return true;
    }

    // Object o starts again from the box found on frame f (in the frame's own pixels), its
    // sides taken to the nearest of a ladder of sizes 8 % apart (so that a run needs few sizes
    // of transform), round its centre.
    void anchor(Followed& o, int32_t f, const QRectF& found)
    {
        o.current = levelFor(found);
        const QImage* frame = m_frames.at(f, o.current);
        if (!frame)
            return;
        const double s = double(1 << o.current);
        const QRectF scaled(found.x() / s, found.y() / s, found.width() / s, found.height() / s);
        const auto rung = [](double side) {
            const double k = std::round(std::log(std::max(side, 4.0) / 4.0) / std::log(1.08));
            return std::max(4, int(std::lround(4.0 * std::pow(1.08, k))));
        };
        QRect box(0, 0, rung(scaled.width()), rung(scaled.height()));
        box.moveCenter(scaled.center().toPoint());
        const size_t k = size_t(f);
        o.level[k] = int8_t(o.current);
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
        o.templ = copyArea(*frame, box);
        o.active = true;
        ++o.detections;
    }

    // The object of about the box's size whose rectangle on frame f the box overlaps most (at
    // least kJoin), other than `except`.
    int overlapping(const QRectF& box, int32_t f, int except) const
    {
        int best = -1;
        double most = kJoin;
        const double side = std::min(box.width(), box.height());
        for (int i = 0; i < int(m_objects.size()); ++i) {
            if (i == except || !hasMask(m_objects[size_t(i)].track, f))
                continue;
            const QRectF rect = m_objects[size_t(i)].fullRect(f);
            const double other = std::min(rect.width(), rect.height());
            if (side > kJoinSizes * other || other > kJoinSizes * side)
                continue;
            const double share = overlapOfSmaller(box, rect);
            if (share >= most) {
                most = share;
                best = i;
            }
        }
        return best;
    }

    void place(const std::vector<Detection>& boxes, int32_t f)
    {
        std::vector<bool> joined(m_objects.size(), false);
        for (const Detection& d : boxes) {
            if (d.box.width() < 4 || d.box.height() < 4)
                continue;
            const int i = overlapping(d.box, f, -1);
            if (i >= 0) {
                // A second box on an object already placed on this frame is the same thing.
                if (!joined[size_t(i)])
                    anchor(m_objects[size_t(i)], f, d.box);
                joined[size_t(i)] = true;
                continue;
            }
            Followed o;
            o.kind = d.kind;
            resetTrack(o.track, m_source.frames);
            o.level.assign(size_t(m_source.frames), 0);
            o.first = f;
            anchor(o, f, d.box);
            m_objects.push_back(std::move(o));
            // Going backwards may join it to an object found before.
            const int at = backwards(int(m_objects.size()) - 1, f);
            joined.resize(m_objects.size(), false);
            joined[size_t(at)] = true;
        }
    }

    // A new object followed back from frame f until it is lost, leaves the picture, or meets an
    // object found before, which it then joins. Returns the object it ends as.
    int backwards(int index, int32_t f)
    {
        Followed* o = &m_objects[size_t(index)];
        const QImage templ = o->templ;
        for (int32_t g = f - 1; g >= 0; --g) {
            if (!follow(*o, g, true))
                break;
            const int met = overlapping(o->fullRect(g), g, index);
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
    // its frames after g up to where it was found, and its place in the forward run.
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
            a.level[i] = b.level[i];
        }
        const QRectF found = b.fullRect(b.first);
        const int32_t at = b.first;
        a.detections += b.detections - 1;
        anchor(a, at, found);
        m_objects.erase(m_objects.begin() + from);
    }

    const FrameSource& m_source;
    FindSettings m_settings;
    Frames m_frames;
    Sharing m_sharing;
    SearchSettings m_search;
    std::vector<Followed> m_objects;
};

} // namespace

void nameFoundObjects(FindResult& found, const std::vector<TrackObject>& existing)
{
    std::vector<TrackObject> taken;
    for (const TrackObject& o : existing) {
        TrackObject name;
        name.id = o.id;
        name.name = o.name;
        taken.push_back(std::move(name));
    }
    for (size_t i = 0; i < found.objects.size(); ++i) {
        const QString stem = i < found.kinds.size() && found.kinds[i] == FoundKind::Plate ? QStringLiteral("Plate %1")
                                                                                          : QStringLiteral("Face %1");
        int n = 1;
        while (objectIndex(taken, stem.arg(n)) >= 0)
            ++n;
        TrackObject& o = found.objects[i];
        o.name = stem.arg(n);
        o.id = freeObjectId(taken);
        TrackObject name;
        name.id = o.id;
        name.name = o.name;
        taken.push_back(std::move(name));
    }
}

FindResult findObjects(const FrameSource& source, const Detector& detector, const FindSettings& settings,
                       const FindProgress& progress)
{
    FindResult result;
    const int32_t n = std::max<int32_t>(source.frames, 0);
    const int every = std::max(settings.every, 1);
    if (n == 0 || !source.fetch)
        return result;

    // The frames are read once, ahead of the one followed, so that the detector works on the
    // next frames it looks at on its threads while this one follows the objects: as many looks
    // ahead as there are detector threads, within kAheadBytes of pictures waiting (at least the
    // next look).
    const int threads = std::max(settings.threads, 1);
    DetectorPool pass(detector, threads);
    std::deque<std::pair<int32_t, QImage>> ahead;
    int32_t read = 0;
    int32_t lead = every;
    QImage last;
    int32_t keep = every + 1;
    std::unique_ptr<Finder> finder;
    for (int32_t f = 0; f < n; ++f) {
        while (read < n && read <= f + lead) {
            QImage picture;
            if (source.fetch(read, picture) && !picture.isNull())
                last = picture;
            // A frame that cannot be decoded: the one before stands in, as elsewhere.
            if (!last.isNull()) {
                if (ahead.empty() && !finder) {
                    const qint64 bytes = std::max<qint64>(last.sizeInBytes(), 1);
                    const qint64 looks = std::clamp<qint64>(kAheadBytes / (bytes * every), 1, threads);
                    lead = int32_t(std::min<qint64>(looks * every, n));
                }
                if (read % every == 0) {
                    pass.add(read, last);
                    ++result.detectionFrames;
                }
                ahead.emplace_back(read, last);
            }
            ++read;
        }
        if (ahead.empty() || ahead.front().first != f) {
            // Nothing decodes up to here: the first frames that do are followed.
            if (ahead.empty() && read >= n)
                break;
            continue;
        }
        const QImage picture = std::move(ahead.front().second);
        ahead.pop_front();
        if (!finder) {
            const qint64 bytes = std::max<qint64>(picture.sizeInBytes(), 1);
            keep = std::max<int32_t>(every + 1, int32_t(std::min<qint64>(kKeptBytes / bytes, n)));
            finder = std::make_unique<Finder>(source, settings, keep, std::max(settings.followers, 1) - 1);
        }
        std::vector<Detection> boxes;
        const bool looked = f % every == 0;
        if (looked) {
            boxes = pass.take(f);
            result.detections += int(boxes.size());
        }
        finder->step(f, picture, looked ? &boxes : nullptr);
        if (progress && !progress(f + 1, n)) {
            pass.finish(true);
            result.cancelled = true;
            return result;
        }
    }
    pass.finish(true);
    if (!finder) {
        result.error = QStringLiteral("no frame of the clip can be decoded");
        return result;
    }

    // Kept: objects found again on a later look, or whose course held only one look; a face in
    // profile only when it was found on two looks running (or the detector looked once only).
    std::map<FoundKind, int> counts;
    for (Followed& o : finder->objects()) {
        int looks = 0;
        bool running = false;
        for (int32_t f = 0; f < n; f += every) {
            looks += hasMask(o.track, f) ? 1 : 0;
            running = running
                      || (f + every < n && frameSource(o.track, f) == MaskSource::Found
                          && frameSource(o.track, f + every) == MaskSource::Found);
        }
        if (o.detections < 2 && looks > 1)
            continue;
        if (o.kind == FoundKind::Profile && result.detectionFrames > 1 && !running)
            continue;
        TrackObject object;
        const bool plate = o.kind == FoundKind::Plate;
        const int number = ++counts[plate ? FoundKind::Plate : FoundKind::Face];
        object.name = (plate ? QStringLiteral("Plate %1") : QStringLiteral("Face %1")).arg(number);
        for (int32_t f = 0; f < n; ++f) {
            if (!hasMask(o.track, f))
                continue;
            const QRect r = grownBox(o.fullRect(f), settings.grow).toAlignedRect();
            const size_t k = size_t(f);
            o.track.FrameX[k] = r.x();
            o.track.FrameY[k] = r.y();
            o.track.FrameW[k] = r.width();
            o.track.FrameH[k] = r.height();
            keepAsMask(o.track, f);
        }
        object.track = std::move(o.track);
        const QRectF first = object.track.MaskFrame >= 0 && hasMask(object.track, object.track.MaskFrame)
                                 ? QRectF(0, 0, object.track.FrameW[size_t(object.track.MaskFrame)],
                                          object.track.FrameH[size_t(object.track.MaskFrame)])
                                 : QRectF();
        object.track.Width = int32_t(first.width());
        object.track.Height = int32_t(first.height());
        object.track.Pixels = PixelArray();
        object.id = int(result.objects.size()) + 1;
        result.objects.push_back(std::move(object));
        result.kinds.push_back(o.kind);
    }
    return result;
}

int followerThreads()
{
    return DetectorPool::cores();
}

int minSizeFor(QSize picture)
{
    constexpr int kDefault = 60;  // on pictures of kLines lines and more
    constexpr int kLines = 720;
    constexpr int kLeast = 20;
    const int shorter = std::max(0, std::min(picture.width(), picture.height()));
    return std::clamp(int(std::lround(double(shorter) * kDefault / kLines)), kLeast, kDefault);
}

FindResult findInClip(VideoClip& clip, const FindSettings& asked, const FindProgress& progress,
                      const std::function<void(int32_t f)>& undecodable)
{
    FindResult result;
    FindSettings settings = asked;
    if (settings.detect.minSize <= 0)
        settings.detect.minSize = minSizeFor(QSize(clip.storedWidth(), clip.storedHeight()));
    const std::unique_ptr<Detector> detector = makeDetector(settings.detect, result.error);
    if (!detector) {
        result.noDetector = true;
        return result;
    }
    const FrameSource source{clip.frameCount(), [&](int32_t f, QImage& picture) {
                                 if (clip.fetch(f, picture) == 0)
                                     return true;
                                 if (undecodable)
                                     undecodable(f);
                                 return false;
                             }};
    return findObjects(source, *detector, settings, progress);
}

QStringList adoptFound(FindResult& found, const std::vector<TrackObject>& existing, const Disguise& current,
                       int32_t written, QSize frame)
{
    nameFoundObjects(found, existing);
    QStringList names;
    for (TrackObject& o : found.objects) {
        o.disguise = foundDisguise(current, o.track, written, frame);
        names << o.name;
    }
    return names;
}

QString foundText(const QStringList& names)
{
    if (names.size() == 1)
        return QStringLiteral("Found one object: %1. It is an object of its own: the strip shows where it was found and "
                              "followed.")
            .arg(names.first());
    return QStringLiteral("Found %1 objects: %2. Each is an object of its own: the strip shows where each was found and "
                          "followed.")
        .arg(names.size())
        .arg(names.join(QStringLiteral(", ")));
}

} // namespace nimbrel
