#include "trackreview.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace nimbrel {

TrackReview::TrackReview(const MyTargetImage& track, int32_t accuracy, std::vector<ShotChange> cuts, QSize picture)
    : m_track(track), m_accuracy(accuracy), m_cuts(std::move(cuts)), m_picture(picture)
{
    for (int32_t f = 0; f < frames(); ++f) {
        if (hasMask(track, f)) {
            if (m_first < 0)
                m_first = f;
            m_last = f;
        }
    }
    if (m_cuts.empty() || m_first < 0)
        return;
    // The nearest frame set by hand or found, within the same stretch of masks, before and
    // after each frame.
    const auto isSource = [&](int32_t f) {
        const MaskSource s = frameSource(track, f);
        return s == MaskSource::Hand || s == MaskSource::Found;
    };
    const int32_t n = frames();
    std::vector<int32_t> before(size_t(n), -1);
    int32_t source = -1;
    for (int32_t f = m_first; f <= m_last; ++f) {
        if (!hasMask(track, f))
            source = -1;
        else if (isSource(f))
            source = f;
        before[size_t(f)] = source;
    }
    m_across.assign(size_t(n), false);
    source = -1;
    for (int32_t f = m_last; f >= m_first; --f) {
        if (!hasMask(track, f)) {
            source = -1;
            continue;
        }
        if (isSource(f)) {
            source = f;
            continue;
        }
        const int32_t b = before[size_t(f)];
        if (b < 0 && source < 0)
            continue; // nothing tells where the mask came from
        m_across[size_t(f)] = (b < 0 || cutBetween(m_cuts, b, f)) && (source < 0 || cutBetween(m_cuts, f, source));
    }
}

bool TrackReview::carriedAcrossCut(int32_t frame) const
{
    return frame >= 0 && size_t(frame) < m_across.size() && m_across[size_t(frame)];
}

FrameState TrackReview::state(int32_t frame) const
{
    const std::optional<double> score = frameScore(m_track, frame);
    const double points = score ? *score * 100.0 : 0.0;
    if (!hasMask(m_track, frame)) {
        if (score && points < m_accuracy)
            return FrameState::Lost;
        return frame > m_first && frame < m_last ? FrameState::Gap : FrameState::Unmasked;
    }
    switch (frameSource(m_track, frame)) {
    case MaskSource::Hand:
        return FrameState::Hand;
    case MaskSource::Found:
        return FrameState::Found;
    default:
        break;
    }
    if (carriedAcrossCut(frame))
        return FrameState::Weak;
    if (frameSource(m_track, frame) == MaskSource::Filled)
        return FrameState::Filled;
    if (!score)
        return FrameState::Good;
    if (points < m_accuracy)
        return FrameState::Lost;
    return points < m_accuracy + kWeakMargin ? FrameState::Weak : FrameState::Good;
}

bool TrackReview::weak(int32_t frame) const
{
    const FrameState s = state(frame);
    return s == FrameState::Lost || s == FrameState::Weak || s == FrameState::Gap;
}

std::optional<int32_t> TrackReview::nextWeak(int32_t from, int step) const
{
    // Any step becomes one frame forward or back. The search leaves out the starting frame, so -1
    // going forward begins at frame 0.
    step = step < 0 ? -1 : 1;
    for (int32_t f = from + step; f >= 0 && f < frames(); f += step)
        if (weak(f))
            return f;
    return std::nullopt;
}

std::optional<int32_t> TrackReview::lostAfter() const
{
    if (m_last < 0)
        return std::nullopt;
    // A frame lost in the next shot or later: the run met another picture there.
    const int32_t shotEnd = endsAt().value_or(frames());
    for (int32_t f = m_last + 1; f < shotEnd; ++f)
        if (state(f) == FrameState::Lost)
            return f;
    return std::nullopt;
}

std::optional<int32_t> TrackReview::lostBefore() const
{
    for (int32_t f = m_first - 1; f >= 0; --f) {
        if (state(f) != FrameState::Lost)
            continue;
        // A shot that begins after the lost frame (or a fade it was lost in) and by the first
        // mask: the run back met another picture there, not the object gone.
        const bool otherShot = std::any_of(m_cuts.begin(), m_cuts.end(), [&](const ShotChange& c) {
            return c.last > f && c.first <= m_first;
        });
        if (otherShot)
            return std::nullopt;
        return f;
    }
    return std::nullopt;
}

std::optional<int32_t> TrackReview::appearsFrom() const
{
    if (m_first <= 0 || lostBefore())
        return std::nullopt;
    return m_first;
}

std::optional<int32_t> TrackReview::endsAt() const
{
    if (m_last < 0)
        return std::nullopt;
    for (const ShotChange& c : m_cuts) {
        if (c.last <= m_last)
            continue;
        // The change's first frame after the last mask, or, from inside a fade or dissolve, the
        // first frame wholly of the new shot.
        const int32_t f = cutBetween(m_cuts, m_last, std::max(c.first, m_last + 1)) ? std::max(c.first, m_last + 1) : c.last;
        if (f < frames())
            return f;
        break;
    }
    return std::nullopt;
}

namespace {

// How near an edge of the picture a mask must reach, how many frames back its course is read, and
// how far towards the edge its centre must have moved there, in pixels, for an object to leave.
constexpr double kEdgeReach = 1.0;
constexpr int32_t kLeaveLook = 8;
constexpr double kLeaveMoved = 2.0;

QRectF rectAt(const MyTargetImage& t, int32_t f)
{
    const size_t k = size_t(f);
    return QRectF(t.FrameX[k], t.FrameY[k], t.FrameW[k], t.FrameH[k]);
}

} // namespace

std::optional<int32_t> TrackReview::leavesAfter() const
{
    if (m_picture.isEmpty() || m_last < 0 || m_last + 1 >= frames() || lostAfter())
        return std::nullopt;
    int32_t start = m_last;
    while (start > 0 && hasMask(m_track, start - 1))
        --start;
    // The stretch of masks must come from a detection, not from a mask set by hand.
    MaskSource origin = MaskSource::None;
    for (int32_t f = m_last; f >= start && origin == MaskSource::None; --f) {
        const MaskSource s = frameSource(m_track, f);
        if (s == MaskSource::Hand || s == MaskSource::Found)
            origin = s;
    }
    const int32_t before = std::max(start, m_last - kLeaveLook);
    if (origin != MaskSource::Found || before == m_last)
        return std::nullopt;
    const QRectF end = rectAt(m_track, m_last);
    if (end.width() <= 0.0 || end.height() <= 0.0)
        return std::nullopt;
    const QPointF moved = end.center() - rectAt(m_track, before).center();
    const double w = m_picture.width(), h = m_picture.height();
    const bool out = (end.left() <= kEdgeReach && moved.x() <= -kLeaveMoved)
                     || (end.right() >= w - kEdgeReach && moved.x() >= kLeaveMoved)
                     || (end.top() <= kEdgeReach && moved.y() <= -kLeaveMoved)
                     || (end.bottom() >= h - kEdgeReach && moved.y() >= kLeaveMoved);
    if (!out)
        return std::nullopt;
    return m_last;
}

std::optional<int32_t> TrackReview::entersAt() const
{
    const std::optional<int32_t> lost = lostBefore();
    if (m_picture.isEmpty() || m_first <= 0 || !lost || *lost != m_first - 1)
        return std::nullopt;
    int32_t stop = m_first;
    while (stop + 1 < frames() && hasMask(m_track, stop + 1))
        ++stop;
    // The stretch of masks must begin with a detection, not with a mask set by hand.
    MaskSource origin = MaskSource::None;
    for (int32_t f = m_first; f <= stop && origin == MaskSource::None; ++f) {
        const MaskSource s = frameSource(m_track, f);
        if (s == MaskSource::Hand || s == MaskSource::Found)
            origin = s;
    }
    const int32_t after = std::min(stop, m_first + kLeaveLook);
    if (origin != MaskSource::Found || after == m_first)
        return std::nullopt;
    const QRectF start = rectAt(m_track, m_first);
    if (start.width() <= 0.0 || start.height() <= 0.0)
        return std::nullopt;
    const QPointF moved = rectAt(m_track, after).center() - start.center();
    const double w = m_picture.width(), h = m_picture.height();
    const bool in = (start.left() <= kEdgeReach && moved.x() >= kLeaveMoved)
                    || (start.right() >= w - kEdgeReach && moved.x() <= -kLeaveMoved)
                    || (start.top() <= kEdgeReach && moved.y() >= kLeaveMoved)
                    || (start.bottom() >= h - kEdgeReach && moved.y() <= -kLeaveMoved);
    if (!in)
        return std::nullopt;
    return m_first;
}

int32_t TrackReview::bareFrom() const
{
    if (m_first < 0 || !lostBefore() || entersAt())
        return std::max(m_first, 0);
    // The shot the first mask lies in begins at the last change before it: a run back that lost
    // the object in its own shot lost it there, not on the shots before.
    int32_t from = 0;
    for (const ShotChange& c : m_cuts)
        if (c.first <= m_first)
            from = std::max(from, c.first);
    return from;
}

int32_t TrackReview::bareUntil() const
{
    if (m_last < 0)
        return frames();
    if (leavesAfter())
        return m_last + 1;
    return endsAt().value_or(frames());
}

std::vector<int32_t> TrackReview::gaps() const
{
    std::vector<int32_t> out;
    if (m_first < 0)
        return out;
    for (int32_t f = bareFrom(); f < m_first; ++f)
        out.push_back(f);
    for (int32_t f = m_first + 1; f < m_last; ++f)
        if (!hasMask(m_track, f))
            out.push_back(f);
    // After the last mask nothing hides the object, whether a run lost it there or stopped, up
    // to where its shot ends or after it left the picture.
    for (int32_t f = m_last + 1, end = bareUntil(); f < end; ++f)
        out.push_back(f);
    return out;
}

namespace {

// From the best to the worst; a found frame ranks between a tracked one and one set by hand.
int rank(FrameState s)
{
    switch (s) {
    case FrameState::Unmasked:
        return 0;
    case FrameState::Good:
        return 1;
    case FrameState::Found:
        return 2;
    default:
        return int(s) + 1;
    }
}

} // namespace

FrameState TrackReview::worst(int32_t begin, int32_t end) const
{
    FrameState w = FrameState::Unmasked;
    for (int32_t f = std::max(begin, 0); f < std::min(end, frames()); ++f) {
        const FrameState s = state(f);
        if (rank(s) > rank(w))
            w = s;
    }
    return w;
}

QString gapWarning(const TrackReview& review, int32_t written)
{
    QStringList said;
    const int32_t first = review.firstMasked();
    const int32_t last = review.lastMasked();
    // Frames a run lost the object on, and every frame past it to the clip's end (or start).
    const int32_t before = first - review.bareFrom();
    if (const std::optional<int32_t> lost = review.lostBefore(); lost && before > 0)
        said << (before == 1 ? QStringLiteral("1 frame before the first masked frame has no mask")
                             : QStringLiteral("%1 frames before the first masked frame have no mask").arg(before))
                    + QStringLiteral(": the object was lost from frame %1.").arg(*lost);
    std::vector<int32_t> inside;
    for (const int32_t f : review.gaps())
        if (f > first && f < last)
            inside.push_back(f);
    if (inside.size() == 1)
        said << QStringLiteral("1 frame between the first and the last masked frame has no mask: frame %1.").arg(inside.front());
    else if (inside.size() > 1)
        said << QStringLiteral("%1 frames between the first and the last masked frame have no mask; the first is frame %2.")
                    .arg(inside.size())
                    .arg(inside.front());
    const std::optional<int32_t> lost = review.lostAfter();
    const int32_t end = std::min(written < 0 ? review.frames() : std::min(written, review.frames()), review.bareUntil());
    if (const int32_t after = end - 1 - last; last >= 0 && after > 0)
        said << (after == 1 ? QStringLiteral("1 frame after the last masked frame has no mask")
                            : QStringLiteral("%1 frames after the last masked frame have no mask").arg(after))
                    + (lost ? QStringLiteral(": the object was lost from frame %1.").arg(*lost)
                            : QStringLiteral(", from frame %1 on.").arg(last + 1));
    return said.join(u' ');
}

QString negativeMasks(const std::vector<TrackObject>& objects)
{
    int64_t count = 0;
    QString first;
    for (const TrackObject& o : objects) {
        const MyTargetImage& t = o.track;
        const size_t n = std::min({t.FrameX.size(), t.FrameW.size(), t.FrameH.size()});
        for (size_t f = 0; f < n; ++f) {
            if (!hasMask(t, int32_t(f)) || (t.FrameW[f] >= 0.0 && t.FrameH[f] >= 0.0))
                continue;
            if (count++ == 0)
                first = QStringLiteral("frame %1 of %2").arg(f).arg(o.name);
        }
    }
    if (count == 0)
        return {};
    if (count == 1)
        return QStringLiteral("1 mask has a negative width or height: %1.").arg(first);
    // The text holding the object's name goes in last, so a percent sign and digit in a name are
    // not taken for a place to fill.
    return QStringLiteral("%1 masks have a negative width or height; the first is %2.").arg(count).arg(first);
}

int32_t fillGaps(MyTargetImage& track, int32_t maxGap)
{
    const int32_t n = int32_t(std::min({track.FrameX.size(), track.FrameY.size(), track.FrameW.size(), track.FrameH.size()}));
    int32_t filled = 0;
    int32_t before = -1;
    for (int32_t f = 0; f < n; ++f) {
        if (!hasMask(track, f))
            continue;
        const int32_t gap = f - before - 1;
        if (before >= 0 && gap > 0 && gap <= maxGap) {
            const size_t a = size_t(before), b = size_t(f);
            for (int32_t g = before + 1; g < f; ++g) {
                const double t = double(g - before) / double(f - before);
                const auto between = [&](const framearray& v) { return std::nearbyint(v[a] + (v[b] - v[a]) * t); };
                const size_t k = size_t(g);
                track.FrameX[k] = between(track.FrameX);
                track.FrameY[k] = between(track.FrameY);
                track.FrameW[k] = between(track.FrameW);
                track.FrameH[k] = between(track.FrameH);
                keepAsMask(track, g);
                setFrameOrigin(track, g, MaskSource::Filled);
                ++filled;
            }
        }
        before = f;
    }
    return filled;
}

bool TrackRecords::operator==(const TrackRecords& o) const
{
    // The columns take a not-a-number as equal to another.
    return x == o.x && y == o.y && w == o.w && h == o.h && score == o.score && source == o.source;
}

TrackRecords recordsOf(const MyTargetImage& track)
{
    // The order must follow the fields of TrackRecords; the first five share a type, so a swap
    // would still compile. Pixels, size and MaskFrame are not recorded, and undo leaves them
    // alone.
    return TrackRecords{track.FrameX, track.FrameY, track.FrameW, track.FrameH, track.FrameScore, track.FrameSource};
}

void restoreRecords(MyTargetImage& track, const TrackRecords& r)
{
    track.FrameX = r.x;
    track.FrameY = r.y;
    track.FrameW = r.w;
    track.FrameH = r.h;
    track.FrameScore = r.score;
    track.FrameSource = r.source;
}

void TrackHistory::begin(const MyTargetImage& track, int object, const QString& what)
{
    if (m_open && !m_outer) {
        // A change made while a long step is open (a mask cleared during a search run): what
        // the long step did so far is a step of its own, and it goes on after this one.
        std::pair<int, QString> outer{m_open->object, m_open->what};
        commit(track);
        m_outer = std::move(outer);
    }
    m_open = Step{object, recordsOf(track), what};
}

void TrackHistory::commit(const MyTargetImage& track)
{
    if (!m_open)
        return;
    Step before = std::move(*m_open);
    m_open.reset();
    if (before.records != recordsOf(track)) {
        m_undo.push_back(std::move(before));
        if (m_undo.size() > m_limit)
            m_undo.erase(m_undo.begin());
        m_redo.clear();
    }
    if (m_outer) {
        m_open = Step{m_outer->first, recordsOf(track), m_outer->second};
        m_outer.reset();
    }
}

std::optional<int> TrackHistory::undoObject() const
{
    return m_undo.empty() ? std::nullopt : std::optional<int>(m_undo.back().object);
}

std::optional<int> TrackHistory::redoObject() const
{
    return m_redo.empty() ? std::nullopt : std::optional<int>(m_redo.back().object);
}

bool TrackHistory::undo(MyTargetImage& track)
{
    if (m_undo.empty())
        return false;
    m_redo.push_back(Step{m_undo.back().object, recordsOf(track), m_undo.back().what});
    restoreRecords(track, m_undo.back().records);
    m_undo.pop_back();
    return true;
}

bool TrackHistory::redo(MyTargetImage& track)
{
    if (m_redo.empty())
        return false;
    m_undo.push_back(Step{m_redo.back().object, recordsOf(track), m_redo.back().what});
    restoreRecords(track, m_redo.back().records);
    m_redo.pop_back();
    return true;
}

void TrackHistory::forget(int object)
{
    const auto of = [object](const Step& s) { return s.object == object; };
    m_undo.erase(std::remove_if(m_undo.begin(), m_undo.end(), of), m_undo.end());
    m_redo.erase(std::remove_if(m_redo.begin(), m_redo.end(), of), m_redo.end());
    if (m_open && m_open->object == object)
        m_open.reset();
    if (m_outer && m_outer->first == object)
        m_outer.reset();
}

void TrackHistory::clear()
{
    m_open.reset();
    m_outer.reset();
    m_undo.clear();
    m_redo.clear();
}

} // namespace nimbrel
