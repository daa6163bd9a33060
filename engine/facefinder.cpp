#include "facefinder.h"
#include "disguisestrength.h"
#include "videoclip.h"
#include "detectorpool.h"
#include "patches.h"
#include "shotcuts.h"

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
// An object lost by the tracking (a turned head, a hand in front) takes a detection again within
// kMissFrames of where it was last, of a size within kMissSizes of its own and no farther from
// where it was than kMissReach times its size; it is then followed back over the frames it was
// lost on.
constexpr int32_t kMissFrames = 30;
constexpr double kMissSizes = 1.5;
constexpr double kMissReach = 1.0;
// After a change of shot a detection is the object of before only when it is plainly the same
// face in the same place: overlapping this much (intersection over union), of sizes within
// kSameSizes, on the first looks after the change.
constexpr double kSameOverlap = 0.6;
constexpr double kSameSizes = 1.25;
// An object is kept only when the detector found it on enough of the looks over its course:
// kFoundShare of them, but never more than kFoundEnough looks. A small box (narrower than
// kSmallSide pixels of the frame) needs kSmallShare, at most kSmallEnough, and a small one the
// neural detector never scored kSureScore kSmallShare with no bound: such boxes are what the
// detector takes by mistake in a textured or dark background, and the tracker carries them
// along for long.
constexpr double kFoundShare = 0.1;
constexpr int kFoundEnough = 3;
constexpr double kSmallShare = 0.3;
constexpr int kSmallEnough = 5;
constexpr double kSmallSide = 40.0;
constexpr double kSureScore = 0.65;
// An object whose rectangle shows less than this share inside the picture has left it.
constexpr double kInside = 0.25;
// The frames kept for going backwards, in bytes of their grey levels (at least two).
constexpr qint64 kKeptBytes = qint64(64) << 20;
// The frames read at once for going backwards past the frames kept, in bytes of their grey
// levels (at least two).
constexpr qint64 kBackBytes = qint64(24) << 20;
// The frames read ahead for the detector's threads, in bytes of the pictures in colour (at least
// the next look).
constexpr qint64 kAheadBytes = qint64(32) << 20;
// The final boxes: the centre is the mean of the frames this far either side, the size the
// largest of them (so that a box's own unsteadiness never bares an edge of the face).
constexpr int32_t kSteadyCentre = 2;
constexpr int32_t kSteadySize = 3;
// Each object is followed in the frame halved until its box's smaller side is about this
// (the tracking's cost grows with the box's area, its accuracy hardly), at most kLevels - 1 times.
constexpr int kTrackedSide = 32;
constexpr int kLevels = 5;

// A frame's grey levels ((r + g + b) / 3, as the tracking reads a picture in colour), in a
// quarter of the memory of the picture in colour.
QImage greyOf(const QImage& picture)
{
    if (picture.format() == QImage::Format_Grayscale8)
        return picture;
    const QImage rgb = picture.format() == QImage::Format_RGB32 || picture.format() == QImage::Format_ARGB32
                           ? picture
                           : picture.convertToFormat(QImage::Format_RGB32);
    QImage grey(rgb.size(), QImage::Format_Grayscale8);
    if (grey.isNull())
        return grey;
    for (int y = 0; y < rgb.height(); ++y) {
        const QRgb* from = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        uchar* to = grey.scanLine(y);
        for (int x = 0; x < rgb.width(); ++x)
            to[x] = uchar((qRed(from[x]) + qGreen(from[x]) + qBlue(from[x]) + 1) / 3);
    }
    return grey;
}

// A grey picture halved: each pixel the mean of four.
QImage halved(const QImage& up)
{
    QImage out(std::max(1, up.width() / 2), std::max(1, up.height() / 2), QImage::Format_Grayscale8);
    if (out.isNull())
        return out;
    const int w = up.width(), h = up.height();
    for (int y = 0; y < out.height(); ++y) {
        const uchar* a = up.constScanLine(std::min(2 * y, h - 1));
        const uchar* b = up.constScanLine(std::min(2 * y + 1, h - 1));
        uchar* to = out.scanLine(y);
        for (int x = 0; x < out.width(); ++x) {
            const int x0 = std::min(2 * x, w - 1), x1 = std::min(2 * x + 1, w - 1);
            to[x] = uchar((a[x0] + a[x1] + b[x0] + b[x1] + 2) / 4);
        }
    }
    return out;
}

// A frame's grey levels and their halvings, made when first asked for.
struct Pyramid {
    std::array<QImage, kLevels> levels;

    const QImage& level(int l)
    {
        l = std::clamp(l, 0, kLevels - 1);
        if (levels[size_t(l)].isNull() && l > 0)
            levels[size_t(l)] = halved(level(l - 1));
        return levels[size_t(l)];
    }
};

// The frames followed: those gone through going forwards, the last few kept, and blocks read
// forwards again for going backwards past them, all as grey levels. Frames held at once: `keep`
// and a block of `block`.
class Frames {
public:
    Frames(const FrameSource& source, int32_t keep, int32_t block)
        : m_source(source), m_keep(std::max(keep, 1)), m_block(std::max(block, 1))
    {
    }

    void push(int32_t f, const QImage& picture)
    {
        // The frames gone through keep their picture only: a halving is made again in a moment
        // when a run backwards needs it.
        if (!m_recent.empty())
            for (size_t l = 1; l < size_t(kLevels); ++l)
                m_recent.back().second.levels[l] = QImage();
        Pyramid p;
        p.levels[0] = greyOf(picture);
        m_recent.emplace_back(f, std::move(p));
        while (int32_t(m_recent.size()) > m_keep)
            m_recent.pop_front();
        // Blocks read for going backwards are of no more use once the run goes on.
        m_back.clear();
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
            for (int32_t k = std::max(0, f - m_block + 1); k <= f; ++k) {
                QImage picture;
                if (m_source.fetch(k, picture) && !picture.isNull())
                    last = greyOf(picture);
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
    int32_t m_block;
    std::deque<std::pair<int32_t, Pyramid>> m_recent;
    std::map<int32_t, Pyramid> m_back;
};

// Where an object was placed on a detector's box: the frame, the rectangle followed from there
// (in the frame's own pixels), the box that covers the face, and the face's key points.
struct Anchor {
    int32_t f = 0;
    QRectF rect;
    QRectF cover;
    std::vector<QPointF> keypoints;
    double score = 0.0;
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
    int32_t first = 0;     // the first frame it was found on
    int32_t lastSeen = -1; // the last frame the forward run gave it a rectangle on
    std::vector<Anchor> anchors; // in the order placed
    // Changes of shot it was taken across on purpose (plainly the same face in the same place):
    // the last frame before and the frame it was found on after.
    std::vector<std::pair<int32_t, int32_t>> across;

    int detections() const { return int(anchors.size()); }

    QRectF fullRect(int32_t f) const
    {
        const size_t k = size_t(f);
        const double s = double(1 << level[k]);
        return QRectF(track.FrameX[k] * s, track.FrameY[k] * s, track.FrameW[k] * s, track.FrameH[k] * s);
    }
};

// The box that covers the face a detector found: its box grown by `grow` percent, and the whole
// head where the face's key points place it.
QRectF coverOf(const Detection& d, double grow)
{
    const QRectF grown = grownBox(d.box, grow);
    return d.keypoints.size() == size_t(FaceKeyPoints) ? grown.united(headBox(d)) : grown;
}

// How far a face's key points lie from where an object's would stand in `rect` (those of its
// anchor `a` moved and scaled with its rectangle), in shares of the box's width: eyes, nose
// and mouth (the ears come and go as the head turns). 0 where either has none.
double keypointDistance(const Detection& d, const Anchor& a, const QRectF& rect)
{
    constexpr size_t kUsed = 4;
    if (d.keypoints.size() < kUsed || a.keypoints.size() < kUsed || a.rect.width() <= 0 || d.box.width() <= 0)
        return 0.0;
    const double k = rect.width() / a.rect.width();
    double sum = 0.0;
    for (size_t i = 0; i < kUsed; ++i) {
        const QPointF p = rect.topLeft() + (a.keypoints[i] - a.rect.topLeft()) * k;
        sum += std::hypot(d.keypoints[i].x() - p.x(), d.keypoints[i].y() - p.y());
    }
    return std::min(1.0, sum / double(kUsed) / d.box.width());
}

// How many times the larger box's smaller side is the other's.
double sidesApart(const QRectF& a, const QRectF& b)
{
    const double sa = std::min(a.width(), a.height()), sb = std::min(b.width(), b.height());
    return sa > 0 && sb > 0 ? std::max(sa / sb, sb / sa) : 1e9;
}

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
    Finder(const FrameSource& source, const FindSettings& settings, const std::vector<ShotChange>& changes,
           int32_t keep, int32_t block, int helpers)
        : m_source(source), m_settings(settings), m_changes(changes), m_frames(source, keep, block),
          m_sharing(helpers)
    {
        m_search.trackmode = 1;
        m_search.surround = settings.surround;
        m_search.Coeff = settings.Coeff;
        m_search.steady = true;
        // The size is set anew at every detection; between them it hardly changes, and a size
        // that follows from frame to frame would cost a new transform size for many frames.
        m_search.followSize = false;
    }

    // Frame f, in order: the objects followed onto it (none across a change of shot), then the
    // detector's boxes placed.
    void step(int32_t f, const QImage& picture, const std::vector<Detection>* boxes)
    {
        m_frames.push(f, picture);
        const bool cut = f > 0 && cutBetween(m_changes, f - 1, f);
        // The objects are followed side by side: each pass touches its own object only, and the
        // frame's levels they need are made first.
        std::vector<Followed*> going;
        for (Followed& o : m_objects) {
            if (o.active && cut)
                o.active = false; // its track ends on the frame before
            if (o.active) {
                m_frames.at(f, o.current);
                going.push_back(&o);
            }
        }
        m_sharing.run(int(going.size()), [&](int i) {
            Followed& o = *going[size_t(i)];
            if (follow(o, f, false))
                o.lastSeen = f;
            else
                o.active = false;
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
    void anchor(Followed& o, int32_t f, const Detection& d)
    {
        const QRectF& found = d.box;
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
        o.lastSeen = std::max(o.lastSeen, f);
        // Placed on this frame already (a second look at it after a merge): the newer box stands.
        while (!o.anchors.empty() && o.anchors.back().f == f)
            o.anchors.pop_back();
        o.anchors.push_back(Anchor{f, o.fullRect(f), coverOf(d, m_settings.grow), d.keypoints, d.score});
    }

    // How well detection d on frame f fits object o: above 1 for an object followed onto the
    // frame, between 0 and 1 for one lost a short while ago (or, plainly the same, just before a
    // change of shot), below 0 for none.
    double fit(const Detection& d, const Followed& o, int32_t f) const
    {
        if (o.kind != d.kind && (o.kind == FoundKind::Plate || d.kind == FoundKind::Plate))
            return -1.0;
        if (hasMask(o.track, f)) {
            const QRectF rect = o.fullRect(f);
            if (sidesApart(d.box, rect) > kJoinSizes || overlapOfSmaller(d.box, rect) < kJoin)
                return -1.0;
            const double kp = o.anchors.empty() ? 0.0 : keypointDistance(d, o.anchors.back(), rect);
            return 1.0 + intersectionOverUnion(d.box, rect) - kp;
        }
        if (o.active || o.lastSeen < 0 || o.lastSeen >= f || f - o.lastSeen > kMissFrames)
            return -1.0;
        const QRectF rect = o.fullRect(o.lastSeen);
        const double kp = o.anchors.empty() ? 0.0 : keypointDistance(d, o.anchors.back(), rect);
        const double iou = intersectionOverUnion(d.box, rect);
        if (cutBetween(m_changes, o.lastSeen, f)) {
            // Across a change of shot: only the same face in the same place, just after it.
            const bool soon = f - o.lastSeen <= 2 * std::max(m_settings.every, 1);
            if (!soon || iou < kSameOverlap || sidesApart(d.box, rect) > kSameSizes)
                return -1.0;
            return std::clamp(iou - kp, 0.01, 0.99);
        }
        const QPointF apart = d.box.center() - rect.center();
        const double side = std::max(rect.width(), rect.height());
        if (sidesApart(d.box, rect) > kMissSizes || std::hypot(apart.x(), apart.y()) > kMissReach * side)
            return -1.0;
        return std::clamp(0.5 * (iou + 1.0 - std::hypot(apart.x(), apart.y()) / side) - kp, 0.01, 0.99);
    }

    void place(const std::vector<Detection>& boxes, int32_t f)
    {
        // Each box to the object it fits best, the best fits first, one box to an object.
        struct Pair {
            double fit;
            size_t box;
            size_t object;
        };
        std::vector<Pair> pairs;
        for (size_t b = 0; b < boxes.size(); ++b) {
            if (boxes[b].box.width() < 4 || boxes[b].box.height() < 4)
                continue;
            for (size_t i = 0; i < m_objects.size(); ++i) {
                const double q = fit(boxes[b], m_objects[i], f);
                if (q > 0.0)
                    pairs.push_back({q, b, i});
            }
        }
        std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& x, const Pair& y) { return x.fit > y.fit; });
        std::vector<int> taken(boxes.size(), -1);
        std::vector<bool> joined(m_objects.size(), false);
        for (const Pair& p : pairs) {
            if (taken[p.box] >= 0 || joined[p.object])
                continue;
            taken[p.box] = int(p.object);
            joined[p.object] = true;
        }
        for (size_t b = 0; b < boxes.size(); ++b) {
            if (taken[b] < 0)
                continue;
            Followed& o = m_objects[size_t(taken[b])];
            const int32_t lastSeen = o.lastSeen;
            const bool lost = !hasMask(o.track, f);
            if (lost && cutBetween(m_changes, lastSeen, f))
                o.across.emplace_back(lastSeen, f);
            anchor(o, f, boxes[b]);
            // Found again after it was lost: followed back over the frames it was lost on.
            if (lost)
                backwards(taken[b], f, lastSeen);
        }
        for (size_t b = 0; b < boxes.size(); ++b) {
            const Detection& d = boxes[b];
            if (taken[b] >= 0 || d.box.width() < 4 || d.box.height() < 4)
                continue;
            // A second box on an object placed on this frame is the same thing.
            bool same = false;
            for (const Followed& o : m_objects)
                same = same
                       || (hasMask(o.track, f) && sidesApart(d.box, o.fullRect(f)) <= kJoinSizes
                           && overlapOfSmaller(d.box, o.fullRect(f)) >= kJoin);
            if (same)
                continue;
            Followed o;
            o.kind = d.kind;
            resetTrack(o.track, m_source.frames);
            o.level.assign(size_t(m_source.frames), 0);
            o.first = f;
            anchor(o, f, d);
            m_objects.push_back(std::move(o));
            // Going backwards may join it to an object found before.
            backwards(int(m_objects.size()) - 1, f, -1);
        }
    }

    // An object placed on frame f followed back until it is lost, leaves the picture, meets a
    // change of shot or frame `until`, or meets an object found before, which it then joins
    // (only a new object, `until` < 0). Returns the object it ends as.
    int backwards(int index, int32_t f, int32_t until)
    {
        Followed* o = &m_objects[size_t(index)];
        const QImage templ = o->templ;
        for (int32_t g = f - 1; g > until && g >= 0; --g) {
            if (cutBetween(m_changes, g, g + 1) || !follow(*o, g, true))
                break;
            if (until >= 0)
                continue;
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

    // The object of about the box's size whose rectangle on frame f the box overlaps most (at
    // least kJoin), other than `except`.
    int overlapping(const QRectF& box, int32_t f, int except) const
    {
        int best = -1;
        double most = kJoin;
        for (int i = 0; i < int(m_objects.size()); ++i) {
            if (i == except || !hasMask(m_objects[size_t(i)].track, f))
                continue;
            const QRectF rect = m_objects[size_t(i)].fullRect(f);
            if (sidesApart(box, rect) > kJoinSizes)
                continue;
            const double share = overlapOfSmaller(box, rect);
            if (share >= most) {
                most = share;
                best = i;
            }
        }
        return best;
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
        const int32_t at = b.first;
        Anchor placed = b.anchors.back();
        Detection d;
        d.box = placed.rect;
        d.keypoints = placed.keypoints;
        m_objects[size_t(into)].anchors.insert(m_objects[size_t(into)].anchors.end(), b.anchors.begin(),
                                               b.anchors.end() - 1);
        anchor(a, at, d);
        a.anchors.back().cover = placed.cover;
        m_objects.erase(m_objects.begin() + from);
    }

    const FrameSource& m_source;
    FindSettings m_settings;
    const std::vector<ShotChange>& m_changes;
    Frames m_frames;
    Sharing m_sharing;
    SearchSettings m_search;
    std::vector<Followed> m_objects;
};

// The parts of object o between the changes of shot it crosses, other than those it was taken
// across on purpose: a part holds the frames from one change's last frame to the next's first.
// Frames of a fade or dissolve stay with the part before.
std::vector<Followed> splitAtChanges(Followed&& o, const std::vector<ShotChange>& changes, int32_t n)
{
    std::vector<Followed> parts;
    std::vector<int32_t> starts; // the first frame of each part after the first
    for (const ShotChange& c : changes) {
        const bool taken = std::any_of(o.across.begin(), o.across.end(), [&](const std::pair<int32_t, int32_t>& a) {
            return cutBetween({c}, a.first, a.second);
        });
        if (!taken && c.last > 0 && c.last < n)
            starts.push_back(c.last);
    }
    const auto masked = [&](int32_t from, int32_t to) {
        for (int32_t f = std::max(from, 0); f < std::min(to, n); ++f)
            if (hasMask(o.track, f))
                return true;
        return false;
    };
    // Nothing on one side or the other of every change: the object stays whole.
    std::vector<int32_t> cuts;
    for (int32_t s : starts)
        if (masked(0, s) && masked(s, n))
            cuts.push_back(s);
    if (cuts.empty()) {
        parts.push_back(std::move(o));
        return parts;
    }
    cuts.push_back(n);
    int32_t from = 0;
    for (int32_t to : cuts) {
        if (masked(from, to)) {
            Followed p;
            p.kind = o.kind;
            resetTrack(p.track, n);
            p.level.assign(size_t(n), 0);
            for (int32_t f = from; f < to; ++f) {
                const size_t k = size_t(f);
                if (!hasMask(o.track, f) && o.track.FrameScore[k] == kNoScore)
                    continue;
                p.track.FrameX[k] = o.track.FrameX[k];
                p.track.FrameY[k] = o.track.FrameY[k];
                p.track.FrameW[k] = o.track.FrameW[k];
                p.track.FrameH[k] = o.track.FrameH[k];
                p.track.FrameScore[k] = o.track.FrameScore[k];
                p.track.FrameSource[k] = o.track.FrameSource[k];
                p.level[k] = o.level[k];
            }
            for (const Anchor& a : o.anchors)
                if (a.f >= from && a.f < to)
                    p.anchors.push_back(a);
            p.first = p.anchors.empty() ? from : p.anchors.front().f;
            p.track.MaskFrame = p.first;
            parts.push_back(std::move(p));
        }
        from = to;
    }
    return parts;
}

// The boxes object o's track ends with, in the frame's own pixels: each frame's rectangle moved
// to cover the face as the anchors either side of it do (their covers' sizes weighed by how near
// each is), then made steady over each run of frames with a mask.
void coverTrack(Followed& o, int32_t n)
{
    std::vector<Anchor> anchors = o.anchors;
    std::sort(anchors.begin(), anchors.end(), [](const Anchor& a, const Anchor& b) { return a.f < b.f; });
    std::vector<QRectF> cover(static_cast<size_t>(n));
    size_t next = 0; // the first anchor at or after f
    for (int32_t f = 0; f < n; ++f) {
        while (next < anchors.size() && anchors[next].f < f)
            ++next;
        if (!hasMask(o.track, f) || anchors.empty())
            continue;
        const QRectF rect = o.fullRect(f);
        const auto from = [&](const Anchor& a) {
            QRectF c = a.cover;
            c.moveCenter(rect.center() + (a.cover.center() - a.rect.center()));
            return c;
        };
        const Anchor* before = next > 0 ? &anchors[next - 1] : nullptr;
        const Anchor* after = next < anchors.size() ? &anchors[next] : nullptr;
        if (after && after->f == f)
            before = after;
        if (!before || !after || before == after) {
            cover[size_t(f)] = from(before ? *before : *after);
            continue;
        }
        const double t = double(f - before->f) / double(after->f - before->f);
        const QRectF a = from(*before), b = from(*after);
        const QPointF centre = a.center() * (1.0 - t) + b.center() * t;
        QRectF c(0, 0, a.width() * (1.0 - t) + b.width() * t, a.height() * (1.0 - t) + b.height() * t);
        c.moveCenter(centre);
        cover[size_t(f)] = c;
    }
    // Steady over each run of masked frames.
    for (int32_t start = 0; start < n;) {
        if (!hasMask(o.track, start) || anchors.empty()) {
            ++start;
            continue;
        }
        int32_t end = start;
        while (end < n && hasMask(o.track, end))
            ++end;
        for (int32_t f = start; f < end; ++f) {
            QPointF centre(0, 0);
            int count = 0;
            for (int32_t g = std::max(start, f - kSteadyCentre); g < std::min(end, f + kSteadyCentre + 1); ++g, ++count)
                centre += cover[size_t(g)].center();
            double w = 0, h = 0;
            for (int32_t g = std::max(start, f - kSteadySize); g < std::min(end, f + kSteadySize + 1); ++g) {
                w = std::max(w, cover[size_t(g)].width());
                h = std::max(h, cover[size_t(g)].height());
            }
            QRectF c(0, 0, w, h);
            c.moveCenter(centre / double(count));
            const QRect r = c.toAlignedRect();
            const size_t k = size_t(f);
            o.track.FrameX[k] = r.x();
            o.track.FrameY[k] = r.y();
            o.track.FrameW[k] = r.width();
            o.track.FrameH[k] = r.height();
            keepAsMask(o.track, f);
        }
        start = end;
    }
}

// How many looks object o, looked at `looks` times over its course, must have been found on.
int foundEnough(const Followed& o, int looks)
{
    std::vector<double> sides;
    double best = 0.0;
    bool neural = false;
    for (const Anchor& a : o.anchors) {
        sides.push_back(a.rect.width());
        best = std::max(best, a.score);
        neural = neural || !a.keypoints.empty();
    }
    std::nth_element(sides.begin(), sides.begin() + ptrdiff_t(sides.size() / 2), sides.end());
    const bool small = sides[sides.size() / 2] < kSmallSide;
    const bool unsure = neural && best < kSureScore;
    int enough = int(std::ceil((small ? kSmallShare : kFoundShare) * looks));
    if (!small)
        enough = std::min(enough, kFoundEnough);
    else if (!unsure)
        enough = std::min(enough, kSmallEnough);
    return std::max(2, enough);
}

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
    // next look). Each frame read is handed to the finder of shot changes.
    const int threads = std::max(settings.threads, 1);
    DetectorPool pass(detector, threads);
    ShotCutFinder shots;
    std::vector<ShotChange> changes;
    std::deque<std::pair<int32_t, QImage>> ahead;
    int32_t read = 0;
    int32_t lead = every;
    QImage last;
    std::unique_ptr<Finder> finder;
    for (int32_t f = 0; f < n; ++f) {
        while (read < n && read <= f + lead) {
            QImage picture;
            if (source.fetch(read, picture) && !picture.isNull())
                last = picture;
            // A frame that cannot be decoded: the one before stands in, as elsewhere.
            if (!last.isNull()) {
                if (ahead.empty() && !finder) {
                    // The looks wait in colour, the frames between them in grey.
                    const qint64 colour = std::max<qint64>(last.sizeInBytes(), 1);
                    const qint64 grey = std::max<qint64>(qint64(last.width()) * last.height(), 1);
                    const qint64 looks =
                        std::clamp<qint64>(std::min(kAheadBytes / colour, kAheadBytes / (grey * every)), 1, threads);
                    lead = int32_t(std::min<qint64>(looks * every, n));
                }
                shots.add(read, last);
                changes = shots.changes();
                if (read % every == 0) {
                    pass.add(read, last);
                    ++result.detectionFrames;
                }
                ahead.emplace_back(read, greyOf(last));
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
            const qint64 bytes = std::max<qint64>(qint64(picture.width()) * picture.height(), 1);
            const auto frames = [&](qint64 budget) { return int32_t(std::clamp<qint64>(budget / bytes, 2, n)); };
            finder = std::make_unique<Finder>(source, settings, changes, frames(kKeptBytes), frames(kBackBytes),
                                              std::max(settings.followers, 1) - 1);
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
    changes = shots.finish();
    result.cuts = changes;

    // No object crosses a change of shot unless it was found again, plainly the same, on the
    // other side.
    std::vector<Followed> parts;
    for (Followed& o : finder->objects())
        for (Followed& p : splitAtChanges(std::move(o), changes, n))
            parts.push_back(std::move(p));

    // Kept: objects found again on a later look, or whose course held only one look; a face in
    // profile only when it was found on two looks running (or the detector looked once only).
    std::map<FoundKind, int> counts;
    for (Followed& o : parts) {
        int looks = 0;
        bool running = false;
        for (int32_t f = 0; f < n; f += every) {
            looks += hasMask(o.track, f) ? 1 : 0;
            running = running
                      || (f + every < n && frameSource(o.track, f) == MaskSource::Found
                          && frameSource(o.track, f + every) == MaskSource::Found);
        }
        if (o.detections() == 0 || (looks > 1 && o.detections() < foundEnough(o, looks)))
            continue;
        if (o.kind == FoundKind::Profile && result.detectionFrames > 1 && !running)
            continue;
        TrackObject object;
        const bool plate = o.kind == FoundKind::Plate;
        const int number = ++counts[plate ? FoundKind::Plate : FoundKind::Face];
        object.name = (plate ? QStringLiteral("Plate %1") : QStringLiteral("Face %1")).arg(number);
        coverTrack(o, n);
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
    // The neural detector looks at a picture at up to four times the scale that fits its longer
    // side into the network's 256 pixels (a 1080p frame at about half its size), where it finds
    // faces of 10 pixels: about a 56th of the shorter side of a picture of 16:9.
    constexpr int kLines = 56;
    constexpr int kLeast = 12;
    constexpr int kMost = 60;
    const int shorter = std::max(0, std::min(picture.width(), picture.height()));
    return std::clamp(int(std::lround(double(shorter) / kLines)), kLeast, kMost);
}

FindResult findInClip(VideoClip& clip, const FindSettings& asked, const FindProgress& progress,
                      const std::function<void(int32_t f)>& undecodable)
{
    FindResult result;
    FindSettings settings = asked;
    if (settings.detect.minSize <= 0)
        settings.detect.minSize = minSizeFor(QSize(clip.storedWidth(), clip.storedHeight()));
    QString notice;
    const std::unique_ptr<Detector> detector = makeDetector(settings.detect, result.error, &notice);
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
    result = findObjects(source, *detector, settings, progress);
    result.notice = notice;
    return result;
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
