#include "readback.h"

#include "boundedqueue.h"
#include "clipwriter.h"
#include "searchpass.h"
#include "videoclip.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <memory>
#include <mutex>
#include <thread>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace nimbrel {

// Measured with tests/engine/test_readback.cpp (a moving test card, 320 x 240, every disguise,
// the compressions at their default quality and the intra-frame ones at their lowest), in levels
// of mean difference per channel over a tile:
// - outside the disguises the worst tile came to 9 at the default qualities (Motion JPEG), 35 at
//   the lowest (MPEG-4 part 2 at quality 1), where the frame's noise (its upper quartile) was 14;
//   a tile over the worst was at most 7.6 times the noise; screen text in Motion JPEG (a corpus
//   clip) reached 27 with a noise of 3, from the colour detail the compression halves;
// - inside a disguise against the disguise painted, 18 at the default qualities, 34 at the lowest
//   (pixellation, whose cell edges the compression softens);
// - the noise of a frame came to 14 at most;
// - of a disguise's telling tiles at most a fifth came nearer the clip where the disguise was
//   written, every one where it was left out (the file then within 2 to 8 of the clip).
const double kReadBackOutside = 40;
const double kReadBackDisguise = 48;
const double kReadBackOutsideOverNoise = 8;
const double kReadBackNoiseMost = 40;
const double kReadBackNoiseUnknown = 8;
const double kReadBackTelling = 3;
const double kReadBackLeakShare = 0.4;
const double kReadBackLeakMargin = 1.5;
const double kReadBackUnchanged = 0.25;

QStringList ReadBackResult::texts() const
{
    QStringList out;
    for (const ReadBackFailure& f : failures)
        out << f.text;
    return out;
}

QStringList ReadBackResult::reportLines() const
{
    QStringList out;
    if (written.isValid() && clip.isValid() && written != clip)
        out << QStringLiteral("The written file's pictures are %1 x %2 pixels: the clip's %3 x %4 with copies of its last "
                              "column and row added, as the compression stores whole blocks of pixels; their top-left "
                              "%3 x %4 pixels were compared")
                   .arg(written.width())
                   .arg(written.height())
                   .arg(clip.width())
                   .arg(clip.height());
    if (end == End::NotRead)
        out << error;
    else
        out << texts();
    return out;
}

namespace {

int wholeSize(double v, int most)
{
    return std::isfinite(v) ? int(std::clamp(std::trunc(v), 0.0, double(std::max(most, 0)))) : 0;
}

// The sum of the differences of the colour channels of `n` RGB32 pixels.
uint32_t sumDiff(const uchar* a, const uchar* b, int n)
{
    uint32_t s = 0;
    const int bytes = n * 4;
    int k = 0;
#ifdef __SSE2__
    __m128i sum = _mm_setzero_si128();
    for (; k + 16 <= bytes; k += 16)
        sum = _mm_add_epi64(sum, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k)),
                                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k))));
    s = uint32_t(_mm_cvtsi128_si32(sum)) + uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(sum, 8)));
#endif
    for (; k < bytes; ++k)
        s += uint32_t(std::abs(int(a[k]) - int(b[k])));
    return s;
}

// The mean difference per channel of the rectangle `r` of `a` and `b`, the rectangle at `bAt` in b.
double meanDiff(const QImage& a, QRect r, const QImage& b, QPoint bAt)
{
    if (r.isEmpty())
        return 0;
    uint64_t s = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        s += sumDiff(a.constScanLine(y) + ptrdiff_t(r.left()) * 4,
                     b.constScanLine(y - r.top() + bAt.y()) + ptrdiff_t(bAt.x()) * 4, r.width());
    return double(s) / (double(r.width()) * r.height() * 3);
}

// The mean difference per channel of the pixels of the rectangle `r` of `a` from the mean of their
// four neighbours: the fine detail it shows, which a disguise that changes it removes. It is nought
// on a flat colour and on an even gradient, which a blur leaves as they are; the pixels on the
// picture's edge are left out.
double fineDetail(const QImage& a, QRect r)
{
    r = r.intersected(a.rect().adjusted(1, 1, -1, -1));
    if (r.isEmpty())
        return 0;
    const ptrdiff_t stride = a.bytesPerLine();
    int64_t off = 0; // in quarters of a level
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const uchar* line = a.constScanLine(y) + ptrdiff_t(r.left()) * 4;
        for (int x = 0; x < r.width() * 4; x += 4)
            for (int c = 0; c < 3; ++c) {
                const uchar* at = line + x + c;
                off += std::abs(4 * int(at[0]) - int(at[-4]) - int(at[4]) - int(at[-stride]) - int(at[stride]));
            }
    }
    return double(off) / (4.0 * double(r.width()) * r.height() * 3);
}

// One object's place on a frame.
struct Placed {
    int object = 0;
    QRect changed; // what its painting changes (the whole frame for an inverse one)
    QRect judged;  // what is compared with its disguise: the mask inside its blended edges, or
                   // for an inverse object the frame
};

// The tiles of `r`, kReadBackDisguiseTile square from its top-left, the remainders joined to the last
// tile of their line or column so that no tile is a sliver.
std::vector<QRect> tilesOf(QRect r)
{
    const auto cuts = [](int from, int length) {
        std::vector<std::pair<int, int>> c;
        for (int at = 0; at < length; at += kReadBackDisguiseTile) {
            const bool last = length - at < 2 * kReadBackDisguiseTile;
            c.emplace_back(from + at, last ? length - at : kReadBackDisguiseTile);
            if (last)
                break;
        }
        return c;
    };
    std::vector<QRect> out;
    for (const auto& [y, h] : cuts(r.top(), r.height()))
        for (const auto& [x, w] : cuts(r.left(), r.width()))
            out.emplace_back(x, y, w, h);
    return out;
}

// How many pictures are made ahead of the comparison, at most, and how many bytes of them; a ring
// of pictures holds them, the one compared and the one being made.
constexpr size_t kAhead = 4;
constexpr size_t kAheadBytes = size_t(96) << 20;

// How many pictures of `w` x `h` are made ahead: kAhead, fewer where they would pass kAheadBytes,
// at least one.
size_t aheadFor(int w, int h)
{
    const size_t bytes = size_t(std::max(w, 1)) * size_t(std::max(h, 1)) * 4;
    return std::clamp<size_t>(kAheadBytes / bytes, 1, kAhead);
}

// Work done ahead of the comparison in a thread of its own: `make` gives each item in turn, in
// order, `count` of them, at most `most` of them waiting.
template <typename T>
class Ahead {
public:
    Ahead(size_t count, size_t most, std::function<T(size_t)> make) : m_count(count), m_most(most), m_make(std::move(make))
    {
        m_thread = std::thread([this] { run(); });
    }
    ~Ahead()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    Ahead(const Ahead&) = delete;
    Ahead& operator=(const Ahead&) = delete;
    T next()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_ready.empty(); });
        T item = std::move(m_ready.front());
        m_ready.pop_front();
        lock.unlock();
        m_changed.notify_all();
        return item;
    }

private:
    void run()
    {
        for (size_t k = 0; k < m_count; ++k) {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [this] { return m_stop || m_ready.size() < m_most; });
                if (m_stop)
                    return;
            }
            T item = m_make(k);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_ready.push_back(std::move(item));
            }
            m_changed.notify_all();
        }
    }
    size_t m_count;
    size_t m_most;
    std::function<T(size_t)> m_make;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<T> m_ready;
    bool m_stop = false;
    std::thread m_thread;
};

struct Compare {
    const std::vector<ReadBackObject>& objects;
    ReadBackResult& result;
    // Per object: whether its disguise changed the picture visibly on a frame, and the frames
    // where it changed nothing though the clip shows something there.
    std::vector<bool> changedSome = std::vector<bool>(objects.size());
    std::vector<std::vector<int32_t>> unchanged = std::vector<std::vector<int32_t>>(objects.size());

    // The frames of the objects whose disguise changed nothing anywhere, as not disguised.
    void unchangedObjects()
    {
        for (size_t k = 0; k < objects.size(); ++k)
            for (int32_t i : changedSome[k] ? std::vector<int32_t>() : unchanged[k]) {
                ReadBackFailure f;
                f.kind = ReadBackFailure::Kind::Undisguised;
                f.frame = i;
                f.object = int(k);
                f.text = QStringLiteral("Frame %1: %2 is not disguised in the written file").arg(i).arg(objects[k].name);
                result.failures.push_back(f);
            }
    }

    // Compares the written frame `w` with `expected` (the clip's frame as painted) and with the
    // clip's own pixels, `source` (at the changed rectangles, or the whole frame), for frame i.
    void frame(int32_t i, const QImage& w, const QImage& expected, const std::vector<Placed>& placed,
               const std::vector<QImage>& source)
    {
        ReadBackMeasure& m = result.measure;
        ++m.framesCompared;
        // What the compression did to this frame: the tiles outside the disguises, against the
        // clip. Their upper quartile is the frame's noise; one tile far above it, or a frame whose
        // noise is more than any compression makes, is a change that is not the compression's.
        std::vector<double> tiles = outside(w, expected, placed);
        double noise = kReadBackNoiseUnknown;
        if (!tiles.empty()) {
            std::vector<double> sorted = tiles;
            const size_t q = sorted.size() * 3 / 4;
            std::nth_element(sorted.begin(), sorted.begin() + ptrdiff_t(q), sorted.end());
            noise = sorted[q];
            const double worst = *std::max_element(tiles.begin(), tiles.end());
            m.worstOutside = std::max(m.worstOutside, worst);
            m.worstNoise = std::max(m.worstNoise, noise);
            m.worstOutsideOverNoise = std::max(m.worstOutsideOverNoise, worst / std::max(noise, 1.0));
            if (noise > kReadBackNoiseMost || worst > std::max(kReadBackOutside, kReadBackOutsideOverNoise * noise)) {
                ReadBackFailure f;
                f.kind = ReadBackFailure::Kind::Outside;
                f.frame = i;
                f.text = QStringLiteral("Frame %1 differs from the clip outside the disguises in the written file").arg(i);
                result.failures.push_back(f);
            }
        }
        // A tile of a disguise tells whether it is there where the disguise changes it well past the
        // noise: the file's tile is then nearer the disguise than the clip, or it shows the clip.
        const double telling = std::max(kReadBackTelling, 2 * noise);
        for (size_t p = 0; p < placed.size(); ++p) {
            const QRect r = placed[p].changed;
            int told = 0, leaks = 0, unlike = 0;
            for (const QRect& tile : tilesOf(placed[p].judged)) {
                // A few pixels tell nothing past the noise.
                if (tile.width() * tile.height() < kReadBackDisguiseTile * kReadBackDisguiseTile / 2)
                    continue;
                {
                    const QPoint inSource = tile.topLeft() - r.topLeft();
                    const double dExpected = meanDiff(w, tile, expected, tile.topLeft());
                    const double dSource = meanDiff(w, tile, source[p], inSource);
                    const double changes = meanDiff(expected, tile, source[p], inSource);
                    m.worstDisguise = std::max(m.worstDisguise, dExpected);
                    if (changes > telling) {
                        ++told;
                        // Clearly nearer the clip: a tile that the compression left about as
                        // near to both (a thin part of the disguise on a sharp edge) tells nothing.
                        if (dSource * kReadBackLeakMargin < dExpected)
                            ++leaks;
                        m.leastLeak = m.leastLeak < 0 ? dSource : std::min(m.leastLeak, dSource);
                    }
                    if (dExpected > std::max(kReadBackDisguise, kReadBackOutsideOverNoise * noise))
                        ++unlike;
                }
            }
            if (told > 0)
                m.worstLeakShare = std::max(m.worstLeakShare, double(leaks) / told);
            const int k = placed[p].object;
            // Where the disguise paints the clip's own pixels and the clip shows fine detail there,
            // past the noise, that a disguise would remove, the frame is noted: an object whose
            // disguise changes nothing on any frame (cells of one pixel, a blur of nought) is not
            // disguised. A flat colour or a smooth gradient shows nothing of it.
            const QRect judged = placed[p].judged;
            if (told > 0 || meanDiff(expected, judged, source[p], judged.topLeft() - r.topLeft()) > kReadBackUnchanged)
                changedSome[size_t(k)] = true;
            else if (unlike == 0 && !changedSome[size_t(k)]
                     && (unchanged[size_t(k)].empty() || unchanged[size_t(k)].back() != i))
                for (const QRect& tile : tilesOf(judged))
                    if (tile.width() * tile.height() >= kReadBackDisguiseTile * kReadBackDisguiseTile / 2
                        && fineDetail(source[p], tile.translated(-r.topLeft())) > telling) {
                        unchanged[size_t(k)].push_back(i);
                        break;
                    }
            const bool undisguised = leaks > 0 && leaks >= kReadBackLeakShare * told;
            if (!undisguised && unlike == 0)
                continue;
            ReadBackFailure f;
            f.kind = undisguised ? ReadBackFailure::Kind::Undisguised : ReadBackFailure::Kind::NotAsChosen;
            f.frame = i;
            f.object = k;
            f.text = undisguised
                         ? QStringLiteral("Frame %1: %2 is not disguised in the written file").arg(i).arg(objects[size_t(k)].name)
                         : QStringLiteral("Frame %1: %2 is not disguised as chosen in the written file")
                               .arg(i)
                               .arg(objects[size_t(k)].name);
            result.failures.push_back(f);
        }
    }

    // The mean differences of the tiles outside every changed rectangle, against the clip's frame;
    // none when an object disguises all but itself.
    static std::vector<double> outside(const QImage& w, const QImage& expected, const std::vector<Placed>& placed)
    {
        std::vector<double> out;
        const int T = kReadBackTile;
        const int W = w.width(), H = w.height();
        for (const Placed& p : placed)
            if (p.changed == w.rect())
                return out;
        const int across = (W + T - 1) / T;
        std::vector<uint64_t> sums(static_cast<size_t>(across));
        std::vector<uint32_t> counts(static_cast<size_t>(across));
        std::vector<std::pair<int, int>> cut; // [from, to) of a line inside a changed rectangle
        for (int y0 = 0; y0 < H; y0 += T) {
            std::fill(sums.begin(), sums.end(), 0);
            std::fill(counts.begin(), counts.end(), 0);
            for (int y = y0; y < std::min(H, y0 + T); ++y) {
                cut.clear();
                for (const Placed& p : placed)
                    if (y >= p.changed.top() && y <= p.changed.bottom())
                        cut.emplace_back(p.changed.left(), p.changed.right() + 1);
                std::sort(cut.begin(), cut.end());
                const uchar* a = w.constScanLine(y);
                const uchar* b = expected.constScanLine(y);
                // The runs of the line between the cuts, split at the tiles.
                int x = 0;
                size_t c = 0;
                while (x < W) {
                    while (c < cut.size() && cut[c].second <= x)
                        ++c;
                    if (c < cut.size() && cut[c].first <= x) {
                        x = cut[c].second;
                        continue;
                    }
                    const int end = std::min({W, c < cut.size() ? cut[c].first : W, (x / T + 1) * T});
                    sums[size_t(x / T)] += sumDiff(a + ptrdiff_t(x) * 4, b + ptrdiff_t(x) * 4, end - x);
                    counts[size_t(x / T)] += uint32_t(end - x);
                    x = end;
                }
            }
            for (int t = 0; t < across; ++t)
                if (counts[size_t(t)] >= uint32_t(T * 2))
                    out.push_back(double(sums[size_t(t)]) / (double(counts[size_t(t)]) * 3));
        }
        return out;
    }
};

// Where the objects shown on frame i change the picture, as the renderer paints them.
std::vector<Placed> placedOn(const std::vector<ReadBackObject>& objects, int32_t i, const QImage& frame)
{
    std::vector<Placed> out;
    for (size_t k = 0; k < objects.size(); ++k) {
        const PaintedObject& o = objects[k].painted;
        if (!o.track || !hasMask(*o.track, i) || size_t(i) >= o.track->FrameW.size()
            || size_t(i) >= o.track->FrameH.size())
            continue;
        const size_t fi = size_t(i);
        const int W = wholeSize(o.track->FrameW[fi], frame.width());
        const int H = wholeSize(o.track->FrameH[fi], frame.height());
        const int L = pixelPos(std::nearbyint(o.track->FrameX[fi]));
        const int T = pixelPos(std::nearbyint(o.track->FrameY[fi]));
        const QRect changed = o.inverse ? frame.rect() : QRect(L - 2, T - 2, W + 5, H + 5).intersected(frame.rect());
        if (W <= 0 || H <= 0)
            continue; // a mask of no size paints nothing
        const QRect inside = W > 6 && H > 6 ? QRect(L + 3, T + 3, W - 6, H - 6) : QRect(L, T, W, H);
        const QRect judged = o.inverse ? frame.rect() : inside.intersected(frame.rect());
        if (!changed.isEmpty() && !judged.isEmpty())
            out.push_back({int(k), changed, judged});
    }
    return out;
}

// Opens the written file (reading its container, not decoding it) and tells the size of its
// pictures against the clip's, `cw` x `ch`: null, with `result` not read, when it cannot be
// opened or its pictures are of another size; `padded` when they are a pixel wider or higher.
std::unique_ptr<VideoClip> openWritten(const QString& written, int cw, int ch, ReadBackResult& result, bool& padded)
{
    std::unique_ptr<VideoClip> file;
    const VideoClip::OpenResult opened = VideoClip::open(written, file);
    if (opened.stage != VideoClip::OpenStage::Ok) {
        result.end = ReadBackResult::End::NotRead;
        result.error = VideoClip::failureTextByName(written, opened);
        return nullptr;
    }
    result.clip = QSize(cw, ch);
    result.written = QSize(file->fileInfo().width, file->fileInfo().height);
    // A file padded to whole blocks of 2 x 2 pixels (H.264 and HEVC in 4:2:0) is a pixel wider or
    // higher than an odd-sized clip; any other size is not what the export wrote.
    const int wider = result.written.width() - cw, higher = result.written.height() - ch;
    padded = wider >= 0 && higher >= 0 && wider <= cw % 2 && higher <= ch % 2 && (wider > 0 || higher > 0);
    if (!padded && (wider != 0 || higher != 0)) {
        result.end = ReadBackResult::End::NotRead;
        result.error = QStringLiteral("the written file's pictures are %1 x %2 pixels, not the clip's %3 x %4")
                           .arg(file->fileInfo().width)
                           .arg(file->fileInfo().height)
                           .arg(cw)
                           .arg(ch);
        return nullptr;
    }

    return file;
}

// A frame meant and the file's frame that shows it.
struct Pair {
    size_t meant;
    int32_t file;
};

// The frames `meant`, of a clip told by `info`, and those of the written `file`, paired by their
// times: within a quarter of a frame, and less than half the shortest step between two frames
// meant. A frame meant that the file lacks, and one of the file's meant by none, go in `failures`.
std::vector<Pair> pairWithFile(const std::vector<ExportedFrame>& meant, const ClipStreamInfo& info, const VideoClip& file,
                               std::vector<ReadBackFailure>& failures)
{
    double tolerance = info.rate > 0 && info.scale > 0 ? 0.25 * double(info.scale) / info.rate : 0.01;
    for (size_t k = 1; k < meant.size(); ++k)
        if (meant[k].seconds > meant[k - 1].seconds)
            tolerance = std::min(tolerance, 0.45 * (meant[k].seconds - meant[k - 1].seconds));
    const double base = av_q2d(file.timeBase());
    std::vector<double> times(size_t(std::max(file.frameCount(), 0)));
    for (size_t j = 0; j < times.size(); ++j)
        times[j] = double(file.ptsOf(int32_t(j))) * base;

    // The file's clock may start later than the clip's by a constant (an AVI file whose sound
    // starts before its pictures leaves its first frames empty, shown as its first picture): the
    // frames are paired at the offset that pairs the most of them, nought or where one of the
    // file's first frames lies from the first frame meant.
    // How well an offset pairs them: the frames paired less those left over on either side, the
    // file's frames before its first picture aside.
    const auto pairsAt = [&](double offset) {
        int64_t score = 0;
        size_t i = 0, j = 0;
        for (; i < meant.size() && j < times.size();) {
            const double t = times[j] - offset;
            if (std::abs(t - meant[i].seconds) <= tolerance) {
                ++score;
                ++i;
                ++j;
            } else if (t < meant[i].seconds) {
                if (!(offset > 0 && i == 0))
                    --score;
                ++j;
            } else {
                --score;
                ++i;
            }
        }
        return score - int64_t(meant.size() - i) - int64_t(times.size() - j);
    };
    double offset = 0;
    if (!meant.empty()) {
        int64_t best = pairsAt(0);
        for (size_t j = 0; j < std::min<size_t>(times.size(), 4); ++j) {
            const double at = times[j] - meant.front().seconds;
            if (std::abs(at) > tolerance && pairsAt(at) > best) {
                best = pairsAt(at);
                offset = at;
            }
        }
    }
    std::vector<Pair> pairs;
    size_t i = 0, j = 0;
    const auto failure = [&](ReadBackFailure::Kind kind, int32_t frame, const QString& text) {
        ReadBackFailure f;
        f.kind = kind;
        f.frame = frame;
        f.text = text;
        failures.push_back(f);
    };
    while (i < meant.size() || j < times.size()) {
        const double t = j < times.size() ? times[j] - offset : 0;
        if (i < meant.size() && j < times.size() && std::abs(t - meant[i].seconds) <= tolerance) {
            pairs.push_back({i++, int32_t(j++)});
        } else if (offset > 0 && i == 0 && j < times.size() && t < meant[0].seconds) {
            // Before the file's first picture: it shows that picture, the first frame meant.
            pairs.push_back({0, int32_t(j++)});
        } else if (j < times.size() && (i == meant.size() || t < meant[i].seconds)) {
            failure(ReadBackFailure::Kind::Extra, int32_t(j),
                    QStringLiteral("Frame %1 of the written file, at %2 s, is no frame the clip meant")
                        .arg(j)
                        .arg(times[j], 0, 'f', 3));
            ++j;
        } else {
            failure(ReadBackFailure::Kind::Missing, meant[i].source, QStringLiteral("Frame %1 is missing").arg(meant[i].source));
            ++i;
        }
    }

    return pairs;
}

} // namespace

ReadBackResult readBack(VideoClip& clip, const QString& written, const std::vector<ReadBackObject>& objects,
                        const ReadBackProgress& progress)
{
    ReadBackResult result;
    const int cw = clip.fileInfo().width, ch = clip.fileInfo().height;
    // What the clip tells of its frames is read here, before its frames are read in another thread.
    const std::vector<ExportedFrame> meantInAvi = exportedFrames(clip, QStringLiteral("avi"));
    const std::vector<ExportedFrame> meantElsewhere = exportedFrames(clip, QStringLiteral("mp4"));
    const ClipStreamInfo info = clip.streamInfo();
    const int32_t exported = framesExported(clip);
    // The clip's frames painted as the export paints them, in a thread of their own from the
    // start: every frame in turn, a frame that cannot be decoded leaving the picture before it,
    // with each object's place and the clip's pixels there.
    struct Painted {
        int32_t frame = -1;
        QImage image;
        std::vector<Placed> placed;
        std::vector<QImage> source;
    };
    std::vector<PaintedObject> paint;
    for (const ReadBackObject& o : objects)
        paint.push_back(o.painted);
    // The pictures are made in a ring of their own and each one is made again in its place once
    // the comparison has let it go, so that a frame's pixels need no new memory.
    QImage before(cw, ch, QImage::Format_RGB32);
    before.fill(Qt::black);
    const size_t ahead = aheadFor(cw, ch), ring = ahead + 2;
    std::vector<QImage> clipRing(ring);
    Ahead<Painted> clipAhead(size_t(std::max(exported, 0)), ahead, [&](size_t i) {
        Painted out;
        out.frame = int32_t(i);
        QImage& painted = clipRing[i % ring];
        if (clip.fetch(out.frame, painted) != 0)
            painted = before.copy(); // on a failure the picture before stays
        out.placed = placedOn(objects, out.frame, painted);
        for (const Placed& at : out.placed)
            out.source.push_back(painted.copy(at.changed));
        renderObjects(painted, paint, out.frame);
        out.image = painted;
        before = painted;
        return out;
    });

    bool padded = false;
    const std::unique_ptr<VideoClip> file = openWritten(written, cw, ch, result, padded);
    if (!file)
        return result;

    const std::vector<ExportedFrame>& meant = file->isAvi() ? meantInAvi : meantElsewhere;
    const std::vector<Pair> pairs = pairWithFile(meant, info, *file, result.failures);
    const auto failure = [&](ReadBackFailure::Kind kind, int32_t frame, const QString& text) {
        ReadBackFailure f;
        f.kind = kind;
        f.frame = frame;
        f.text = text;
        result.failures.push_back(f);
    };

    // The file's frames decoded in a thread of their own.
    struct Decoded {
        QImage image;
        bool ok = false;
    };
    std::vector<QImage> fileRing(ring);
    Ahead<Decoded> fileAhead(pairs.size(), ahead, [&](size_t p) {
        Decoded d;
        QImage& image = fileRing[p % ring];
        d.ok = file->fetch(pairs[p].file, image) == 0;
        d.image = padded && d.ok ? image.copy(0, 0, cw, ch) : image;
        return d;
    });
    Compare compare{objects, result};
    Painted e;
    for (size_t p = 0; p < pairs.size(); ++p) {
        if (progress && !progress(double(p) / double(pairs.size()))) {
            result.end = ReadBackResult::End::Cancelled;
            return result;
        }
        const int32_t want = meant[pairs[p].meant].source;
        while (e.frame < want)
            e = clipAhead.next();
        const Decoded w = fileAhead.next();
        if (!w.ok || w.image.size() != e.image.size() || w.image.format() != e.image.format()) {
            failure(ReadBackFailure::Kind::Missing, want, QStringLiteral("Frame %1 cannot be decoded in the written file").arg(want));
            continue;
        }
        compare.frame(want, w.image, e.image, e.placed, e.source);
    }
    if (progress && !progress(1.0)) {
        result.end = ReadBackResult::End::Cancelled;
        return result;
    }
    compare.unchangedObjects();
    std::stable_sort(result.failures.begin(), result.failures.end(),
                     [](const ReadBackFailure& a, const ReadBackFailure& b) { return a.frame < b.frame; });
    return result;
}

} // namespace nimbrel

namespace nimbrel {

struct ReadBackWhileWriting::Impl {
    Impl(const VideoClip& clip, const QString& container, std::vector<ReadBackObject> checked, const Limits& limits)
        : objects(std::move(checked)),
          cw(clip.fileInfo().width),
          ch(clip.fileInfo().height),
          storedW(clip.storedWidth()),
          storedH(clip.storedHeight()),
          clipAvi(clip.isAvi()),
          rotation(clip.rotation()),
          mirrored(clip.mirrored()),
          fileAvi(container == QLatin1String("avi")),
          meantInAvi(exportedFrames(clip, QStringLiteral("avi"))),
          meantElsewhere(exportedFrames(clip, QStringLiteral("mp4"))),
          info(clip.streamInfo()),
          packets(limits.packets, limits.packetBytes),
          pictures(limits.pictures, limits.pictureBytes)
    {
        for (const ReadBackObject& o : objects)
            paint.push_back(o.painted);
    }

    // The clip's frame as the export fetched it: its decoded picture, or the picture itself where
    // that is not known; neither where the fetch failed.
    struct Fetched {
        FramePtr decoded;
        QImage frame;
    };
    // A picture of the written file as decoded, under its time stamp.
    struct Picture {
        int64_t pts = AV_NOPTS_VALUE;
        FramePtr frame;
    };

    std::vector<ReadBackObject> objects;
    std::vector<PaintedObject> paint;
    const int cw, ch;
    const int storedW, storedH;
    const bool clipAvi;
    const int rotation;
    const bool mirrored;
    const bool fileAvi;
    const std::vector<ExportedFrame> meantInAvi, meantElsewhere;
    const ClipStreamInfo info;
    int soundTracks = 0;

    BoundedQueue<PacketPtr> packets;
    BoundedQueue<Picture> pictures;
    CodecContextPtr decoder;
    std::thread decoding, comparing;

    // What the export handed on, by the clip's frame, and the clip's frame each time stamp shows.
    std::mutex mutex;
    std::map<int32_t, Fetched> fetched;
    std::map<int64_t, int32_t> sourceOf;

    // The comparing thread's: the clip's frame painted as the export paints it, the comparison's
    // findings (failures per frame compared) and the frames compared and not decoded.
    struct Painted {
        int32_t frame = -1;
        QImage image;
        std::vector<Placed> placed;
        std::vector<QImage> source;
    };
    Painted expected;
    SwsPtr clipSws, fileSws;
    std::vector<uint8_t> clipScratch, fileScratch;
    QImage written; // the file's picture compared, converted to RGB
    size_t mostHeld = 0; // the most frames of the clip held at once
    ReadBackResult compared;
    std::set<int32_t> comparedFrames, undecoded;

    void decode();
    void receive(AVFrame* frame);
    void compare();
    void paintExpected(int32_t n);
    void stop()
    {
        packets.cancel();
        pictures.cancel();
        if (decoding.joinable())
            decoding.join();
        if (comparing.joinable())
            comparing.join();
    }
};

void ReadBackWhileWriting::Impl::decode()
{
    FramePtr frame = makeFrame();
    while (std::optional<PacketPtr> p = packets.pop()) {
        // A packet the decoder refuses leaves its picture out: it is then found not decoded.
        if (frame && avcodec_send_packet(decoder.get(), p->get()) >= 0)
            receive(frame.get());
    }
    if (frame && avcodec_send_packet(decoder.get(), nullptr) >= 0)
        receive(frame.get());
    pictures.close();
}

void ReadBackWhileWriting::Impl::receive(AVFrame* frame)
{
    while (avcodec_receive_frame(decoder.get(), frame) == 0) {
        Picture picture;
        picture.pts = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
        picture.frame = makeFrame();
        size_t bytes = 0;
        for (const AVBufferRef* b : frame->buf)
            bytes += b ? b->size : 0;
        if (picture.frame)
            av_frame_move_ref(picture.frame.get(), frame);
        av_frame_unref(frame);
        if (!pictures.push(std::move(picture), bytes))
            return;
    }
}

void ReadBackWhileWriting::Impl::paintExpected(int32_t n)
{
    Fetched f;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto at = fetched.find(n);
        if (at != fetched.end())
            f = std::move(at->second);
        // Frames left out to one frame rate are never shown.
        fetched.erase(fetched.begin(), fetched.upper_bound(n));
    }
    // As readBack() paints the clip's frames: a frame that could not be decoded leaves the picture
    // before it, painted again. The picture before is made again in its place where it can be.
    QImage image = std::move(expected.image);
    expected.image = QImage();
    if (f.decoded) {
        if (VideoClip::toRgb(f.decoded.get(), storedW, storedH, clipAvi, rotation, mirrored, clipSws, clipScratch, image) != 0
            && image.isNull()) {
            image = QImage(cw, ch, QImage::Format_RGB32);
            image.fill(Qt::black);
        }
        f.decoded.reset();
    } else if (!f.frame.isNull()) {
        image = f.frame;
    } else if (image.isNull()) {
        image = QImage(cw, ch, QImage::Format_RGB32);
        image.fill(Qt::black);
    }
    expected.frame = n;
    expected.placed = placedOn(objects, n, image);
    expected.source.clear();
    for (const Placed& at : expected.placed)
        expected.source.push_back(image.copy(at.changed));
    renderObjects(image, paint, n);
    expected.image = image;
}

void ReadBackWhileWriting::Impl::compare()
{
    Compare comparison{objects, compared};
    while (std::optional<Picture> picture = pictures.pop()) {
        int32_t n = -1;
        {
            std::lock_guard<std::mutex> lock(mutex);
            const auto at = sourceOf.find(picture->pts);
            if (at != sourceOf.end()) {
                n = at->second;
                sourceOf.erase(at);
            }
        }
        // A picture under a time stamp no frame was sent with is the container pass's to find.
        if (n < 0)
            continue;
        if (n != expected.frame)
            paintExpected(n);
        comparedFrames.insert(n);
        // As a reader of the file converts it; a picture padded to whole blocks is compared in
        // its top-left part, the clip's size.
        const AVFrame* f = picture->frame.get();
        bool ok = f && VideoClip::toRgb(f, f->width, f->height, fileAvi, 0, false, fileSws, fileScratch, written) == 0;
        picture.reset();
        const int wider = written.width() - cw, higher = written.height() - ch;
        if (ok && wider >= 0 && higher >= 0 && wider <= cw % 2 && higher <= ch % 2 && (wider > 0 || higher > 0))
            written = written.copy(0, 0, cw, ch);
        if (!ok || written.size() != expected.image.size() || written.format() != expected.image.format()) {
            undecoded.insert(n);
            continue;
        }
        comparison.frame(n, written, expected.image, expected.placed, expected.source);
    }
    comparison.unchangedObjects();
}

ReadBackWhileWriting::ReadBackWhileWriting(const VideoClip& clip, const QString& container,
                                           std::vector<ReadBackObject> objects, const Limits& limits)
    : d(std::make_unique<Impl>(clip, container, std::move(objects), limits))
{
}

ReadBackWhileWriting::ReadBackWhileWriting(const VideoClip& clip, const QString& container,
                                           std::vector<ReadBackObject> objects)
    : ReadBackWhileWriting(clip, container, std::move(objects), Limits())
{
}

ReadBackWhileWriting::~ReadBackWhileWriting()
{
    d->stop();
}

bool ReadBackWhileWriting::begin(const AVCodecContext* encoder, int soundTracks)
{
    if (!encoder || d->decoder)
        return false;
    const AVCodec* codec = avcodec_find_decoder(encoder->codec_id);
    if (!codec)
        return false;
    CodecContextPtr dec(avcodec_alloc_context3(codec));
    AVCodecParameters* par = avcodec_parameters_alloc();
    const bool made = dec && par && avcodec_parameters_from_context(par, encoder) >= 0
                      && avcodec_parameters_to_context(dec.get(), par) >= 0;
    avcodec_parameters_free(&par);
    if (!made)
        return false;
    dec->pkt_timebase = encoder->time_base;
    dec->time_base = encoder->time_base;
    // One thread: the comparison runs beside it, and a decoder of several would hold pictures back.
    dec->thread_count = 1;
    if (avcodec_open2(dec.get(), codec, nullptr) < 0)
        return false;
    d->decoder = std::move(dec);
    d->soundTracks = soundTracks;
    d->decoding = std::thread([this] { d->decode(); });
    d->comparing = std::thread([this] { d->compare(); });
    return true;
}

void ReadBackWhileWriting::fetched(int32_t i, bool ok, const AVFrame* decoded, const QImage& frame)
{
    Impl::Fetched f;
    if (ok && decoded) {
        f.decoded = makeFrame();
        if (!f.decoded || av_frame_ref(f.decoded.get(), decoded) < 0)
            f.decoded.reset();
    }
    if (ok && !f.decoded)
        f.frame = frame;
    std::lock_guard<std::mutex> lock(d->mutex);
    d->fetched[i] = std::move(f);
    d->mostHeld = std::max(d->mostHeld, d->fetched.size());
}

void ReadBackWhileWriting::frameSent(int32_t source, int64_t pts)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->sourceOf[pts] = source;
}

void ReadBackWhileWriting::packetWritten(const AVPacket* packet)
{
    if (!d->decoder)
        return;
    PacketPtr copy(av_packet_clone(packet));
    if (copy)
        d->packets.push(std::move(copy), size_t(std::max(packet->size, 0)));
}

size_t ReadBackWhileWriting::mostPacketsWaiting() const
{
    return d->packets.peak();
}

size_t ReadBackWhileWriting::mostPicturesWaiting() const
{
    return d->pictures.peak();
}

size_t ReadBackWhileWriting::mostFramesHeld() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->mostHeld;
}

ReadBackResult ReadBackWhileWriting::finish(const QString& written)
{
    Impl& x = *d;
    x.packets.close();
    if (x.decoding.joinable())
        x.decoding.join();
    if (x.comparing.joinable())
        x.comparing.join();
    ReadBackResult result;
    bool padded = false;
    const std::unique_ptr<VideoClip> file = openWritten(written, x.cw, x.ch, result, padded);
    if (!file)
        return result;
    // The file holds the video and the sound tracks written, and nothing else.
    AVFormatContext* ic = nullptr;
    if (avformat_open_input(&ic, QFile::encodeName(written).constData(), nullptr, nullptr) == 0) {
        int video = 0, audio = 0, other = 0;
        for (unsigned i = 0; i < ic->nb_streams; ++i) {
            const AVMediaType type = ic->streams[i]->codecpar->codec_type;
            ++(type == AVMEDIA_TYPE_VIDEO ? video : type == AVMEDIA_TYPE_AUDIO ? audio : other);
        }
        avformat_close_input(&ic);
        const auto streamFailure = [&](const QString& text) {
            ReadBackFailure f;
            f.kind = ReadBackFailure::Kind::Extra;
            f.frame = 0;
            f.text = text;
            result.failures.push_back(f);
        };
        if (video != 1)
            streamFailure(QStringLiteral("The written file holds %1 video streams, not one").arg(video));
        if (audio != x.soundTracks)
            streamFailure(QStringLiteral("The written file holds %1 sound tracks, not the %2 written").arg(audio).arg(x.soundTracks));
        if (other > 0)
            streamFailure(QStringLiteral("The written file holds %1 streams that are neither video nor sound, which were not written")
                              .arg(other));
    }
    const std::vector<ExportedFrame>& meant = file->isAvi() ? x.meantInAvi : x.meantElsewhere;
    const std::vector<Pair> pairs = pairWithFile(meant, x.info, *file, result.failures);
    // What was compared stands for the frames the file shows; a frame the file shows whose picture
    // was not decoded is said as readBack() says it.
    std::set<int32_t> shown;
    for (const Pair& p : pairs) {
        const int32_t want = meant[p.meant].source;
        shown.insert(want);
        if (!x.comparedFrames.count(want) || x.undecoded.count(want)) {
            ReadBackFailure f;
            f.kind = ReadBackFailure::Kind::Missing;
            f.frame = want;
            f.text = QStringLiteral("Frame %1 cannot be decoded in the written file").arg(want);
            result.failures.push_back(f);
        }
    }
    for (const ReadBackFailure& f : x.compared.failures)
        if (shown.count(f.frame))
            result.failures.push_back(f);
    result.measure = x.compared.measure;
    std::stable_sort(result.failures.begin(), result.failures.end(),
                     [](const ReadBackFailure& a, const ReadBackFailure& b) { return a.frame < b.frame; });
    return result;
}

} // namespace nimbrel
