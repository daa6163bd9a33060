#include "shotcuts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <optional>

namespace nimbrel {

// The finder looks at a small grey picture of each frame. Two pictures are of the same shot when
// one is, after a small shift, a linear change of the other's brightness (a camera that moves, a
// light that changes, a flash); normalised correlation measures that. A hard cut is a frame
// unlike the one before. A fade or dissolve is a run of frames each of which is a blend of the
// frame before the run and the frame after it (black being a blend of neither), which a pan or a
// person moving is not: its frames are the scene moved, not two pictures mixed.
namespace {

constexpr int kW = 64;
constexpr int kH = 36;
constexpr int kN = kW * kH;
// The shift looked for between consecutive frames, in thumbnail pixels either way: a pan of an
// eighth of the picture's width (or a tilt of a ninth of its height) from one frame to the next
// still compares as the same shot.
constexpr int kShiftX = 8;
constexpr int kShiftY = 4;
// Below this spread of grey levels (of 255) a picture is flat: black, white, one colour.
constexpr float kFlat = 4.f;
// Consecutive frames whose best correlation is below this are of different shots.
constexpr float kCutSimilarity = 0.55f;
// A cut also has to stand out from the change between the frames before it.
constexpr float kCutOverRecent = 0.25f;
// A flash brightens a frame by at least this (grey levels); a cut into a brighter or a dim frame
// waits this many frames to see whether the old picture comes back.
constexpr float kFlashRise = 20.f;
constexpr int kHoldFrames = 16;
// A picture darker than this on average, or with less spread, is dim.
constexpr float kDimMean = 32.f;
constexpr float kDimSpread = 12.f;
// A gradual change: the frames at its ends correlate below this...
constexpr float kGradualSimilarity = 0.5f;
// ...and each frame between them is their blend, off by at most this share of their difference.
constexpr float kBlendResidual = 0.2f;
// How far back a gradual change can begin (frames).
constexpr int kHistory = 72;
constexpr int kMinGradual = 3;

struct Thumb {
    std::array<float, kN> g{};
    std::array<float, kN> z{}; // g less its mean, to a length of 1 (all 0 for a flat picture)
    float mean = 0;
    float spread = 0;
    bool flat() const { return spread < kFlat; }
    // Too dark or too even to tell one shot from another with confidence.
    bool dim() const { return mean < kDimMean || spread < kDimSpread; }
};

Thumb makeThumb(const QImage& frame) {
    Thumb t;
    QImage img = frame;
    if (img.format() != QImage::Format_RGB32 && img.format() != QImage::Format_ARGB32
        && img.format() != QImage::Format_ARGB32_Premultiplied)
        img = img.convertToFormat(QImage::Format_RGB32);
    const int w = img.width();
    const int h = img.height();
    if (w <= 0 || h <= 0)
        return t;
    // Every pixel of a cell counts where cells are small; larger cells are sampled on a grid,
    // which is enough for an average and keeps the cost far below a decode.
    const int stepX = std::max(1, w / (kW * 6));
    const int stepY = std::max(1, h / (kH * 6));
    for (int ty = 0; ty < kH; ++ty) {
        const int y0 = ty * h / kH;
        const int y1 = std::max(y0 + 1, (ty + 1) * h / kH);
        for (int tx = 0; tx < kW; ++tx) {
            const int x0 = tx * w / kW;
            const int x1 = std::max(x0 + 1, (tx + 1) * w / kW);
            uint32_t sum = 0;
            uint32_t count = 0;
            for (int y = y0; y < y1; y += stepY) {
                const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
                for (int x = x0; x < x1; x += stepX) {
                    const QRgb p = line[x];
                    sum += 77 * qRed(p) + 150 * qGreen(p) + 29 * qBlue(p);
                    ++count;
                }
            }
            t.g[size_t(ty * kW + tx)] = float(sum) / float(count * 256);
        }
    }
    double s = 0;
    double s2 = 0;
    for (float v : t.g) {
        s += v;
        s2 += double(v) * v;
    }
    t.mean = float(s / kN);
    t.spread = float(std::sqrt(std::max(0.0, s2 / kN - double(t.mean) * t.mean)));
    const double length = double(t.spread) * std::sqrt(double(kN));
    if (length > 1e-3)
        for (size_t i = 0; i < size_t(kN); ++i)
            t.z[i] = float((t.g[i] - t.mean) / length);
    return t;
}

// The correlation of a's middle (all but `mx` columns and `my` rows at each side) with b's
// shifted by (dx, dy).
float correlation(const Thumb& a, const Thumb& b, int dx, int dy, int mx, int my) {
    double sa = 0;
    double sb = 0;
    double saa = 0;
    double sbb = 0;
    double sab = 0;
    int n = 0;
    for (int y = my; y < kH - my; ++y) {
        const float* ra = &a.g[size_t(y * kW)];
        const float* rb = &b.g[size_t((y + dy) * kW)];
        for (int x = mx; x < kW - mx; ++x) {
            const double va = ra[x];
            const double vb = rb[x + dx];
            sa += va;
            sb += vb;
            saa += va * va;
            sbb += vb * vb;
            sab += va * vb;
            ++n;
        }
    }
    const double cov = sab - sa * sb / n;
    const double va = saa - sa * sa / n;
    const double vb = sbb - sb * sb / n;
    if (va <= 1e-6 || vb <= 1e-6)
        return 0.f;
    return float(cov / std::sqrt(va * vb));
}

float plainSimilarity(const Thumb& a, const Thumb& b);

// The best correlation of the two pictures over the shifts a moving camera gives (the middle
// of one against the other shifted), or of the whole pictures as they stand: a picture whose
// edges hold most of what stays (a frame, a border, a logo) is matched by the latter.
float similarity(const Thumb& a, const Thumb& b) {
    float best = plainSimilarity(a, b);
    // Coarse steps first, then the neighbours of the best: the correlation of real pictures
    // changes smoothly with the shift.
    int bx = 0;
    int by = 0;
    for (int dy = -kShiftY; dy <= kShiftY; dy += 2)
        for (int dx = -kShiftX; dx <= kShiftX; dx += 2) {
            const float c = correlation(a, b, dx, dy, kShiftX, kShiftY);
            if (c > best) {
                best = c;
                bx = dx;
                by = dy;
            }
        }
    const int cx = bx;
    const int cy = by;
    for (int dy = std::max(-kShiftY, cy - 1); dy <= std::min(kShiftY, cy + 1); ++dy)
        for (int dx = std::max(-kShiftX, cx - 1); dx <= std::min(kShiftX, cx + 1); ++dx)
            if ((dx != cx || dy != cy))
                best = std::max(best, correlation(a, b, dx, dy, kShiftX, kShiftY));
    return best;
}

// The correlation without a shift, over the whole picture: a cheap first look.
float plainSimilarity(const Thumb& a, const Thumb& b)
{
    float sum = 0.f;
    for (size_t i = 0; i < size_t(kN); ++i)
        sum += a.z[i] * b.z[i];
    return sum;
}

// m as a blend of s and e: m ~ a*s + b*e + c. Gives the share of the way from s to e, and the
// misfit as a share of the difference between s and e; nothing when the three are degenerate.
struct Blend {
    double progress = 0;
    double misfit = 1;
};

std::optional<Blend> blendOf(const Thumb& s, const Thumb& e, const Thumb& m) {
    // Normal equations of the least-squares fit, with the means taken out to drop c.
    double ss = 0, se = 0, ee = 0, ms = 0, me = 0, mm = 0, dd = 0;
    for (int i = 0; i < kN; ++i) {
        const double vs = s.g[size_t(i)] - s.mean;
        const double ve = e.g[size_t(i)] - e.mean;
        const double vm = m.g[size_t(i)] - m.mean;
        ss += vs * vs;
        se += vs * ve;
        ee += ve * ve;
        ms += vm * vs;
        me += vm * ve;
        mm += vm * vm;
        const double d = (s.g[size_t(i)] - e.g[size_t(i)]);
        dd += d * d;
    }
    const double det = ss * ee - se * se;
    if (det <= 1e-9 * ss * ee || dd <= 1e-6)
        return std::nullopt;
    const double a = (ms * ee - me * se) / det;
    const double b = (me * ss - ms * se) / det;
    const double resid = std::max(0.0, mm - a * ms - b * me);
    Blend out;
    out.progress = (1.0 - a + b) / 2.0;
    out.misfit = std::sqrt(resid / dd);
    return out;
}

} // namespace

struct ShotCutFinder::State {
    struct Entry {
        int32_t frame;
        Thumb thumb;
    };
    std::vector<ShotChange> changes;
    // The frames since the start or the last change, in the order handed in (at most kHistory).
    std::deque<Entry> history;
    int32_t last = -1;
    int step = 0; // +1 forward, -1 backward, 0 not known yet
    bool cutAtLast = false;
    float recent = 0; // a running level of the change between consecutive frames

    // A possible cut, waiting to see whether the picture before it comes back.
    struct Held {
        std::deque<Entry> before;
        int32_t at = 0;
        int wait = 0;
    };
    std::optional<Held> held;
    // The last frames that were not dim.
    std::deque<Entry> clear;
    void noteClear(const Entry& e) {
        if (e.thumb.dim())
            return;
        clear.push_back(e);
        if (clear.size() > size_t(kHoldFrames))
            clear.pop_front();
    }
    void giveHeld() {
        const int32_t at = held->at;
        held.reset();
        record(at, at);
        while (!history.empty() && history.front().frame != at)
            history.pop_front();
        gradualStart.reset();
    }
    bool cameBack(const Thumb& t) const {
        if (t.dim())
            return false;
        for (const Entry& e : held->before)
            if (similarity(e.thumb, t) >= kCutSimilarity)
                return true;
        return false;
    }

    // An open gradual change: its frame at the old end, and the frame reached so far.
    std::optional<size_t> gradualStart; // index into history
    size_t gradualEnd = 0;

    // The changes are kept in forward order whichever way the frames come.
    void record(int32_t procFirst, int32_t procLast) {
        ShotChange c;
        if (step >= 0) {
            c.first = procFirst;
            c.last = procLast;
        } else {
            c.first = procLast + 1;
            c.last = procFirst + 1;
        }
        const auto at = std::lower_bound(changes.begin(), changes.end(), c,
                                         [](const ShotChange& x, const ShotChange& y) { return x.first < y.first; });
        if (at != changes.end() && *at == c)
            return;
        changes.insert(at, c);
    }

    void restart() {
        history.clear();
        gradualStart.reset();
        held.reset();
        clear.clear();
        recent = 0;
    }

    void closeGradual() {
        if (!gradualStart)
            return;
        size_t s = *gradualStart;
        const size_t e = gradualEnd;
        // The change begins at the first frame that has moved off the old end's picture.
        size_t first = e;
        for (size_t i = s + 1; i <= e; ++i) {
            const auto b = blendOf(history[s].thumb, history[e].thumb, history[i].thumb);
            if (!b || b->progress > 0.04 || history[i].thumb.flat()) {
                first = i;
                break;
            }
        }
        record(history[first].frame, history[e].frame);
        // Nothing before the new shot is looked at again.
        history.erase(history.begin(), history.begin() + std::ptrdiff_t(e));
        gradualStart.reset();
    }

    // Whether the frames from s to e (indices into history) are a blend of the two ends that
    // moves steadily from one to the other, with some frames part way.
    bool isBlendRun(size_t s, size_t e) const {
        const Thumb& ts = history[s].thumb;
        const Thumb& te = history[e].thumb;
        double before = 0;
        int between = 0;
        // The middle first: a pan or a moving person fails there soonest.
        std::vector<size_t> order;
        for (size_t i = s + 1; i < e; ++i)
            order.push_back(i);
        std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
            const auto mid = double(s + e) / 2.0;
            return std::abs(double(x) - mid) < std::abs(double(y) - mid);
        });
        std::vector<double> progress(e - s + 1, 0.0);
        progress[e - s] = 1.0;
        for (size_t i : order) {
            const Thumb& tm = history[i].thumb;
            const auto b = blendOf(ts, te, tm);
            if (!b || b->misfit > kBlendResidual)
                return false;
            progress[i - s] = b->progress;
        }
        for (size_t i = 1; i < progress.size(); ++i) {
            if (progress[i] < before - 0.1)
                return false;
            before = std::max(before, progress[i]);
            if (i + 1 < progress.size() && progress[i] > 0.15 && progress[i] < 0.85)
                ++between;
        }
        return between >= 2;
    }

    // Looks for a gradual change ending at the newest frame.
    void lookForGradual() {
        const size_t e = history.size() - 1;
        const Thumb& te = history[e].thumb;
        if (te.flat())
            return;
        if (gradualStart) {
            // Does the new frame carry the change on past the end reached so far?
            const auto b = blendOf(history[*gradualStart].thumb, history[gradualEnd].thumb, te);
            const Thumb& reached = history[gradualEnd].thumb;
            const bool moved = std::abs(te.mean - reached.mean) > 1.f || plainSimilarity(reached, te) < 0.99f;
            if (b && b->misfit <= kBlendResidual && b->progress > 1.01 && moved) {
                gradualEnd = e;
                return;
            }
            closeGradual();
            return;
        }
        if (e < size_t(kMinGradual))
            return;
        for (size_t len = kMinGradual; len <= e; ++len) {
            const size_t s = e - len;
            const Thumb& ts = history[s].thumb;
            if (ts.flat())
                continue;
            if (plainSimilarity(ts, te) >= kGradualSimilarity)
                continue;
            if (similarity(ts, te) >= kGradualSimilarity)
                return; // the picture moved rather than changed
            if (!isBlendRun(s, e))
                return;
            // Reach back to where the old picture began to go.
            size_t start = s;
            while (start > 0 && !history[start - 1].thumb.flat()) {
                const auto b = blendOf(history[start - 1].thumb, te, history[start].thumb);
                if (!b || b->misfit > kBlendResidual || b->progress < 0.03)
                    break;
                --start;
            }
            gradualStart = start;
            gradualEnd = e;
            return;
        }
    }

    void add(int32_t f, const QImage& frame) {
        cutAtLast = false;
        if (last >= 0 && !history.empty()) {
            const int d = f - last;
            if (step == 0 && (d == 1 || d == -1))
                step = d;
            else if (d != step)
                restart();
        }
        if (history.empty())
            step = 0;
        last = f;
        Entry entry{f, makeThumb(frame)};
        if (history.empty()) {
            history.push_back(std::move(entry));
            noteClear(history.back());
            return;
        }
        const Thumb& prev = history.back().thumb;
        const Thumb& cur = entry.thumb;

        // A held cut is dropped once the picture before it comes back, and given once the wait
        // is over.
        bool returned = false;
        if (held) {
            if (cameBack(cur)) {
                held.reset();
                returned = true;
            } else if (--held->wait <= 0) {
                giveHeld();
            }
        }

        bool cut = false;
        float change = 0;
        if (returned) {
        } else if (!prev.flat() && !cur.flat()) {
            const float sim = similarity(prev, cur);
            change = 1.f - sim;
            cut = sim < kCutSimilarity && change > recent + kCutOverRecent;
            // In two pictures of little contrast a small thing coming or going is most of what
            // the correlation sees: there a cut also has to change the brightness.
            if (cut && prev.spread < kDimSpread && cur.spread < kDimSpread)
                cut = std::abs(prev.mean - cur.mean) > kDimSpread;
            if (held) {
                // A plain cut while one is held: the picture changed again instead of coming
                // back, so the held one was a cut too.
                if (!cut || cur.dim() || prev.dim() || cur.mean > prev.mean + kFlashRise)
                    cut = false;
                else
                    giveHeld();
            }
        } else if (prev.flat() != cur.flat() && !held) {
            // Into or out of a flat picture at once, rather than through a fade.
            const float spread = std::max(prev.spread, cur.spread);
            cut = spread > 4 * kFlat && std::abs(prev.mean - cur.mean) > 2 * kFlat;
            change = cut ? 1.f : 0.f;
        }
        // A flash, a blink of black or something dark passing close in front of the camera
        // looks like a cut for a few frames: such a cut waits to see whether the clear picture
        // from before comes back.
        if (cut && !clear.empty() && (cur.dim() || prev.dim() || cur.mean > prev.mean + kFlashRise)) {
            held = Held{clear, f, kHoldFrames};
            cut = false;
        }
        // A frame repeated (as a change of frame rate leaves them) tells nothing of how fast the
        // picture moves.
        if (change > 0.01f)
            recent = 0.7f * recent + 0.3f * std::min(change, 0.5f);

        if (cut) {
            if (gradualStart)
                closeGradual();
            history.clear();
            record(f, f);
            cutAtLast = true;
            recent = 0;
            history.push_back(std::move(entry));
            clear.clear();
            noteClear(history.back());
            return;
        }
        history.push_back(std::move(entry));
        if (!held)
            noteClear(history.back());
        if (!held)
            lookForGradual();
        if (history.size() > size_t(kHistory)) {
            if (gradualStart) {
                if (*gradualStart == 0)
                    closeGradual();
                else
                    --*gradualStart, --gradualEnd;
            }
            if (history.size() > size_t(kHistory))
                history.pop_front();
        }
    }
};

ShotCutFinder::ShotCutFinder() : m_state(std::make_unique<State>()) {}
ShotCutFinder::~ShotCutFinder() = default;

void ShotCutFinder::add(int32_t f, const QImage& frame) { m_state->add(f, frame); }

bool ShotCutFinder::cutAtLast() const { return m_state->cutAtLast; }

const std::vector<ShotChange>& ShotCutFinder::changes() const { return m_state->changes; }

const std::vector<ShotChange>& ShotCutFinder::finish() {
    State& s = *m_state;
    if (s.held) {
        // The old picture never came back.
        s.record(s.held->at, s.held->at);
        s.held.reset();
    }
    s.closeGradual();
    s.restart();
    s.last = -1;
    return s.changes;
}

void mergeChanges(std::vector<ShotChange>& into, const std::vector<ShotChange>& more)
{
    for (ShotChange c : more) {
        const auto touches = [&](const ShotChange& k) { return k.first <= c.last + 1 && c.first <= k.last + 1; };
        for (auto it = into.begin(); it != into.end();) {
            if (touches(*it)) {
                c.first = std::min(c.first, it->first);
                c.last = std::max(c.last, it->last);
                it = into.erase(it);
            } else {
                ++it;
            }
        }
        into.insert(std::lower_bound(into.begin(), into.end(), c,
                                     [](const ShotChange& x, const ShotChange& y) { return x.first < y.first; }),
                    c);
    }
}

bool cutBetween(const std::vector<ShotChange>& changes, int32_t a, int32_t b) {
    const int32_t lo = std::min(a, b);
    const int32_t hi = std::max(a, b);
    for (const ShotChange& c : changes) {
        if (c.first > hi)
            break;
        const bool reaches = lo < c.last && hi >= c.first;
        const bool within = lo >= c.first && hi < c.last;
        if (reaches && !within)
            return true;
    }
    return false;
}

} // namespace nimbrel
