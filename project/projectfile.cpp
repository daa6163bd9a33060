#include "projectfile.h"

#include "memoryneed.h"
#include "nimbrelversion.h"

#include "userfiles.h"

#include <QBuffer>
#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QCborStreamReader>
#include <QImageReader>
#include <QStringList>
#include <algorithm>
#include <array>
#include <limits>
#include <QtEndian>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace nimbrel {

namespace {

// The error number of the call that just failed, or a general one when the system gave none.
int lastError()
{
    return errno != 0 ? errno : EIO;
}

// Reads what the block at `at` keeps of the clip into `facts`; defined with the block's reader.
void readClipFacts(QFile& file, qint64 at, ClipFacts& facts);

// Gives the eight bytes least significant first on a machine of either byte order: 1.0 becomes six
// zero bytes, then F0 and 3F.
QByteArray doubleBytes(double v)
{
    QByteArray b(8, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

} // namespace

// Several error numbers share one text; one not listed keeps its number in the text, so EIO, which
// is also what lastError falls back to, reads "I/O error 5".
QString fileErrorText(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("File not found");
    case ENAMETOOLONG:
    case EINVAL:
        return QStringLiteral("Invalid filename");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("Too many open files");
    case EACCES:
    case EPERM:
    case EROFS:
        return QStringLiteral("File access denied");
    default:
        return QStringLiteral("I/O error %1").arg(error);
    }
}

QByteArray projectPathBlock(const QString& path, bool* cut)
{
    QByteArray bytes = QFile::encodeName(path);
    const bool tooLong = bytes.size() > 255;
    if (tooLong) {
        // The cut lands on the first byte that does not fit, index 255. If a two-byte character
        // holds bytes 254 and 255, byte 255 is a continuation byte, so end steps back to 254 and
        // the whole character goes. If a character starts at 255, nothing is backed up and 255
        // bytes stay.
        qsizetype end = 255;
        // Never end inside a character: back up over continuation bytes to its first byte.
        while (end > 0 && (uchar(bytes[end]) & 0xC0) == 0x80)
            --end;
        bytes.truncate(end);
    }
    if (cut)
        *cut = tooLong;
    // One length byte and 255 path bytes. The zero fill keeps the block at a fixed size, so the
    // count after it is found at offset 256 whatever the path.
    QByteArray block(256, '\0');
    block[0] = char(uchar(bytes.size()));
    std::memcpy(block.data() + 1, bytes.constData(), size_t(bytes.size()));
    return block;
}

uint32_t crc32Of(const QByteArray& data)
{
    // Built on the first call and kept. Entry i is what eight single-bit steps make of byte i, so
    // the loop below can take the data a byte at a time.
    static const auto table = [] {
        std::array<uint32_t, 256> t {};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // Starting from all ones and inverting at the end makes leading zero bytes count. Empty data
    // gives 0, as the two inversions cancel.
    uint32_t c = 0xFFFFFFFFu;
    for (const char byte : data)
        c = table[(c ^ uchar(byte)) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

namespace {

QByteArray trackDoubles(const framearray& values, size_t n, double missing)
{
    QByteArray b(qsizetype(n * 8), '\0');
    for (size_t k = 0; k < n; ++k)
        qToLittleEndian(k < values.size() ? values[k] : missing, b.data() + k * 8);
    return b;
}

QCborMap objectMap(int32_t lastframe, const TrackObject& o, bool withRects)
{
    const MyTargetImage& track = o.track;
    const size_t n = size_t(std::max(lastframe, 0));
    QByteArray scores(qsizetype(n * 8), '\0');
    QByteArray sources(qsizetype(n), '\0');
    for (size_t k = 0; k < n; ++k) {
        const std::optional<double> score = frameScore(track, int32_t(k));
        qToLittleEndian(score ? *score : std::numeric_limits<double>::quiet_NaN(), scores.data() + k * 8);
        sources[qsizetype(k)] = char(frameSource(track, int32_t(k)));
    }
    QCborMap object;
    object[QLatin1String("name")] = o.name;
    object[QLatin1String("score")] = scores;
    object[QLatin1String("source")] = sources;
    if (o.disguise) {
        const Disguise& disguise = *o.disguise;
        QCborMap d;
        d[QLatin1String("effect")] = disguise.effect;
        d[QLatin1String("colour")] = disguise.colour.name(QColor::HexRgb);
        d[QLatin1String("pixsize")] = disguise.pixsize;
        d[QLatin1String("blur")] = disguise.blur;
        if (!disguise.clone.isNull()) {
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            disguise.clone.save(&buffer, "PNG");
            d[QLatin1String("clone")] = png;
        }
        object[QLatin1String("disguise")] = d;
    }
    object[QLatin1String("visible")] = o.visible;
    object[QLatin1String("inverse")] = o.inverse;
    // The clip's last frame has no record; a clip written with all its frames still masks it.
    if (lastframe >= 0 && hasMask(track, lastframe)) {
        const std::optional<double> score = frameScore(track, lastframe);
        const size_t k = size_t(lastframe);
        // Readers before the source "found" refuse a last mask of a source they do not know:
        // theirs says "tracked", and "lastsource" says what it is.
        const MaskSource source = frameSource(track, lastframe);
        const MaskSource older = source > MaskSource::Carried ? MaskSource::Tracked : source;
        object[QLatin1String("last")] = QCborArray{track.FrameX[k], track.FrameY[k], track.FrameW[k], track.FrameH[k],
                                                   score ? *score : std::numeric_limits<double>::quiet_NaN(),
                                                   int(older)};
        if (older != source)
            object[QLatin1String("lastsource")] = int(source);
    }
    if (withRects) {
        object[QLatin1String("x")] = trackDoubles(track.FrameX, n, kNoMask);
        object[QLatin1String("y")] = trackDoubles(track.FrameY, n, 0.0);
        object[QLatin1String("w")] = trackDoubles(track.FrameW, n, 0.0);
        object[QLatin1String("h")] = trackDoubles(track.FrameH, n, 0.0);
    }
    return object;
}

} // namespace

ClipFacts clipFactsOf(const QString& path, int32_t frames, int32_t width, int32_t height, double seconds)
{
    ClipFacts facts;
    facts.frames = frames;
    facts.width = width;
    facts.height = height;
    facts.seconds = std::isfinite(seconds) ? seconds : -1.0;
    QFile file;
    if (openRegularFile(path, std::numeric_limits<qint64>::max(), file) == FileOpening::Opened) {
        const QByteArray start = file.read(kClipHeadBytes);
        if (start.size() == std::min(file.size(), kClipHeadBytes)) {
            facts.bytes = file.size();
            facts.head = QCryptographicHash::hash(start, QCryptographicHash::Sha256);
        }
    }
    return facts;
}

bool clipChanged(const ClipFacts& then, const ClipFacts& now)
{
    const auto differ = [](auto a, auto b) { return a > 0 && b > 0 && a != b; };
    return differ(then.frames, now.frames) || differ(then.width, now.width) || differ(then.height, now.height)
           || (then.seconds >= 0.0 && now.seconds >= 0.0 && std::abs(then.seconds - now.seconds) > 0.0005)
           || (then.bytes >= 0 && now.bytes >= 0 && then.bytes != now.bytes)
           || (!then.head.isEmpty() && !now.head.isEmpty() && then.head != now.head);
}

namespace {

// "1000 frames of 160 x 120 pixels, 40.00 s", of the facts `facts` and `known` both know.
QString picturesText(const ClipFacts& facts, const ClipFacts& known)
{
    QString text = facts.frames == 1 ? QStringLiteral("1 frame") : QStringLiteral("%1 frames").arg(facts.frames);
    if (facts.width > 0 && facts.height > 0 && known.width > 0 && known.height > 0)
        text += QStringLiteral(" of %1 x %2 pixels").arg(facts.width).arg(facts.height);
    if (facts.seconds >= 0.0 && known.seconds >= 0.0)
        text += QStringLiteral(", %1 s").arg(facts.seconds, 0, 'f', 2);
    return text;
}

} // namespace

QString clipChangeText(const ClipFacts& then, const ClipFacts& now)
{
    QString text;
    const QString was = picturesText(then, then);
    const QString is = picturesText(now, now);
    if (was != is) {
        text = QStringLiteral("it had %1, and has %2 now").arg(was, is);
    } else if (then.bytes >= 0 && now.bytes >= 0 && then.bytes != now.bytes) {
        text = QStringLiteral("it has %1 as it had, but it is another file: %2 bytes then, %3 now")
                   .arg(is)
                   .arg(then.bytes)
                   .arg(now.bytes);
    } else {
        text = QStringLiteral("it has %1 as it had, but it is another file: its first bytes differ").arg(is);
    }
    if (now.frames > 0 && then.frames > now.frames)
        text += then.frames - now.frames == 1
                    ? QStringLiteral("; the track's frame %1 lies past its end").arg(now.frames)
                    : QStringLiteral("; the track's frames %1 to %2 lie past its end").arg(now.frames).arg(then.frames - 1);
    return text;
}

QByteArray projectBlock(int32_t lastframe, const std::vector<TrackObject>& objects, const ClipFacts* clip)
{
    QCborArray list;
    for (size_t k = 0; k < objects.size(); ++k)
        list.append(objectMap(lastframe, objects[k], k > 0));
    QCborMap root;
    root[QLatin1String("program")] = QStringLiteral("Nimbrel " NIMBREL_VERSION);
    // The clip's facts come before the objects, so that they are read without the objects.
    if (clip) {
        QCborMap facts;
        if (clip->frames > 0)
            facts[QLatin1String("frames")] = clip->frames;
        if (clip->width > 0 && clip->height > 0) {
            facts[QLatin1String("width")] = clip->width;
            facts[QLatin1String("height")] = clip->height;
        }
        if (clip->seconds >= 0.0)
            facts[QLatin1String("seconds")] = clip->seconds;
        if (clip->bytes >= 0)
            facts[QLatin1String("bytes")] = clip->bytes;
        if (!clip->head.isEmpty())
            facts[QLatin1String("head")] = clip->head;
        if (!clip->cuts.empty()) {
            QCborArray cuts;
            for (const ShotChange& c : clip->cuts)
                cuts.append(QCborArray{c.first, c.last});
            facts[QLatin1String("cuts")] = cuts;
        }
        root[QLatin1String("clip")] = facts;
    }
    root[QLatin1String("objects")] = list;
    const QByteArray payload = root.toCborValue().toCbor();
    QByteArray block(kProjectBlockHeadSize, '\0');
    std::memcpy(block.data(), kProjectBlockTag, 4);
    qToLittleEndian(kProjectBlockVersion, block.data() + 4);
    qToLittleEndian(uint32_t(payload.size()), block.data() + 8);
    qToLittleEndian(crc32Of(payload), block.data() + 12);
    return block + payload;
}

// Wraps the single track in a list of one object, so that both forms give the same layout. A null
// disguise leaves the object without one.
QByteArray projectBlock(int32_t lastframe, const MyTargetImage& track, const ProjectDisguise* disguise)
{
    std::vector<TrackObject> one(1);
    one[0].name = QStringLiteral("Object 1");
    one[0].track = track;
    if (disguise)
        one[0].disguise = *disguise;
    return projectBlock(lastframe, one);
}

QString projectTooLarge(size_t objects, int32_t lastframe, qint64 available)
{
    // Every frame's records of every object are written, masked or not: 32 bytes of the first
    // object's rectangle, and in the block its score and source, 9 bytes, and the rectangles,
    // scores and sources of the others, 41 bytes each.
    const qint64 frames = std::max<int32_t>(lastframe, 0);
    const qint64 others = qint64(std::max<size_t>(objects, 1)) - 1;
    const qint64 block = frames * (9 + 41 * others) + qint64(objects) * 1024;
    if (block > qint64(kMostBlockBytes))
        return QStringLiteral("A project of %1 objects on %2 frames cannot be written: its records would take "
                              "%3 MB, and a project holds at most %4 MB.")
            .arg(objects)
            .arg(frames)
            .arg((block + (1 << 20) - 1) >> 20)
            .arg(kMostBlockBytes >> 20);
    // The block is made whole before it is written, then copied once into the file's bytes.
    const qint64 need = 3 * (block + frames * 32);
    return memoryRefusal(QStringLiteral("Writing a project of %1 objects on %2 frames").arg(objects).arg(frames), need,
                         available < 0 ? availableMemory() : available);
}

namespace {

QByteArray headAndRecords(const QString& clipPath, int32_t lastframe, const MyTargetImage& track, bool* pathCut)
{
    // The clip's absolute path, so that the project opens its clip from any folder.
    QByteArray data = projectPathBlock(clipPath.isEmpty() ? clipPath : QFileInfo(clipPath).absoluteFilePath(), pathCut);
    QByteArray count(4, '\0');
    qToLittleEndian(lastframe, count.data());
    data += count;
    for (int32_t i = 0; i < lastframe; ++i) {
        const size_t k = size_t(i);
        const auto at = [k](const framearray& a) { return k < a.size() ? a[k] : 0.0; };
        data += doubleBytes(k < track.FrameX.size() ? track.FrameX[k] : kNoMask);
        data += doubleBytes(at(track.FrameY));
        data += doubleBytes(at(track.FrameW));
        data += doubleBytes(at(track.FrameH));
    }
    return data;
}

} // namespace

QString writeProject(const QString& file, const QString& clipPath, int32_t lastframe, const MyTargetImage& track,
                     bool* pathCut, const ProjectDisguise* disguise)
{
    return writeWholeFile(file, headAndRecords(clipPath, lastframe, track, pathCut)
                                    + projectBlock(lastframe, track, disguise));
}

QString writeProject(const QString& file, const QString& clipPath, int32_t lastframe,
                     const std::vector<TrackObject>& objects, bool* pathCut, FileAccess access, const ClipFacts* clip)
{
    if (const QString refused = projectTooLarge(objects.size(), lastframe); !refused.isEmpty())
        return refused;
    static const MyTargetImage none;
    const MyTargetImage& first = objects.empty() ? none : objects.front().track;
    return writeWholeFile(file, headAndRecords(clipPath, lastframe, first, pathCut) + projectBlock(lastframe, objects, clip),
                          access);
}

QString ProjectReader::open(const QString& file)
{
    m_file.close();
    m_file.setFileName(file);
    if (QFileInfo(file).isDir())
        return fileErrorText(EACCES); // a folder is not a file to read
    int error = 0;
    switch (openRegularFile(file, kLargestProject, m_file, &error)) {
    case FileOpening::Opened:
        break;
    case FileOpening::Special:
        return QStringLiteral("This is not a project file: it is a pipe, a device or another special file.");
    case FileOpening::TooLarge:
        return QStringLiteral("This is not a project file: it is larger than %1 GB, more than any project holds.")
            .arg(kLargestProject >> 30);
    default:
        return fileErrorText(error);
    }
    const QByteArray head = m_file.read(kProjectHeadSize);
    if (head.size() < kProjectHeadSize) {
        m_file.close();
        return QStringLiteral("This is not a project file: it is shorter than a project's %1-byte head.")
            .arg(kProjectHeadSize);
    }
    const int length = uchar(head[0]);
    m_clipPath = QFile::decodeName(head.mid(1, length));
    // Every project names its clip (a clip, a picture or anything else opened as one seldom
    // starts with a name's length).
    if (m_clipPath.isEmpty()) {
        m_file.close();
        return QStringLiteral("This is not a project file: it names no clip.");
    }
    m_count = qFromLittleEndian<int32_t>(head.constData() + 256);
    m_hasBlock = false;
    m_facts = ClipFacts();
    if (m_count >= 0) {
        // The clip had one frame more than the last index; the block may know more of it.
        m_facts.frames = m_count < std::numeric_limits<int32_t>::max() ? m_count + 1 : 0;
        const qint64 at = qint64(kProjectHeadSize) + qint64(kProjectRecordSize) * m_count;
        char tag[4];
        m_hasBlock = m_file.size() >= at + kProjectBlockHeadSize && m_file.seek(at) && m_file.read(tag, 4) == 4
                     && std::memcmp(tag, kProjectBlockTag, 4) == 0;
        if (m_hasBlock)
            readClipFacts(m_file, at, m_facts);
        m_file.seek(kProjectHeadSize);
    }
    return {};
}

namespace {

void readDoubles(const QCborValue& value, size_t n, framearray& into, bool mask, bool& sound)
{
    if (!value.isByteArray() || size_t(value.toByteArray().size()) < n * 8) {
        sound = false;
        return;
    }
    const QByteArray b = value.toByteArray();
    for (size_t k = 0; k < n && k < into.size(); ++k) {
        const double v = qFromLittleEndian<double>(b.constData() + k * 8);
        into[k] = std::isfinite(v) ? v : (mask ? kNoMask : 0.0);
    }
}

// What clone patches may still take while a block is read.
struct PatchBudget {
    // Left invalid, it sets no limit by frame; the limit of 16384 pixels a side still holds.
    QSize frame;                        // the clip's frame, when known
    qint64 left = kClonePixelBudget;    // pixels
    QStringList refused;                // the objects whose patch did not fit in the budget
};

// One object of the block into `o`, whose track has one element per frame. What could not be
// read is named in `lost`; false when the object's own rectangles could not be, and nothing
// more was read.
// The last frame's mask, kept apart from the records: read only when every record before it was.
// `lastframe` is the last frame the project was saved with: on a clip longer now, its mask goes
// on that frame still.
void readLastFrame(const QCborMap& map, int32_t lastframe, size_t n, MyTargetImage& track)
{
    const QCborArray last = map.value(QLatin1String("last")).toArray();
    if (lastframe < 0 || n != size_t(lastframe) || size_t(lastframe) >= track.FrameX.size() || last.size() != 6)
        return;
    double v[5];
    for (int i = 0; i < 5; ++i)
        v[i] = last.at(i).toDouble(std::numeric_limits<double>::quiet_NaN());
    const qint64 source = last.at(5).toInteger(-1);
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(v[i]) || std::abs(v[i]) > 1e9)
            return;
    if (v[0] == kNoMask || v[2] < 0.0 || v[3] < 0.0 || source < 0 || source > qint64(MaskSource::Carried))
        return;
    const size_t k = size_t(lastframe);
    track.FrameX[k] = v[0];
    track.FrameY[k] = v[1];
    track.FrameW[k] = v[2];
    track.FrameH[k] = v[3];
    if (k < track.FrameScore.size())
        track.FrameScore[k] = std::isfinite(v[4]) ? std::clamp(v[4], -1.0, 1.0) : kNoScore;
    if (k < track.FrameSource.size()) {
        track.FrameSource[k] = MaskSource(source);
        const qint64 newer = map.value(QLatin1String("lastsource")).toInteger(-1);
        if (newer > qint64(MaskSource::Carried) && newer <= qint64(MaskSource::Found))
            track.FrameSource[k] = MaskSource(newer);
    }
}

bool readObject(const QCborMap& map, size_t n, TrackObject& o, QStringList& lost, bool withRects, PatchBudget& budget)
{
    MyTargetImage& track = o.track;
    const QCborValue name = map.value(QLatin1String("name"));
    if (name.isString())
        o.name = name.toString().simplified().left(100);
    if (withRects) {
        bool sound = true;
        readDoubles(map.value(QLatin1String("x")), n, track.FrameX, true, sound);
        readDoubles(map.value(QLatin1String("y")), n, track.FrameY, false, sound);
        readDoubles(map.value(QLatin1String("w")), n, track.FrameW, false, sound);
        readDoubles(map.value(QLatin1String("h")), n, track.FrameH, false, sound);
        if (!sound) {
            track.FrameX.assign(track.FrameX.size(), kNoMask);
            lost << QStringLiteral("masks of %1").arg(o.name.isEmpty() ? QStringLiteral("an object") : o.name);
            return false;
        }
        // A rectangle of negative width or height is kept as it is, as the records keep it: the
        // callers say so (nothing would be disguised there).
        for (size_t k = 0; k < n && k < track.FrameSource.size(); ++k)
            track.FrameSource[k] = track.FrameX[k] != kNoMask ? MaskSource::Tracked : MaskSource::None;
    }
    const QCborValue scores = map.value(QLatin1String("score"));
    if (scores.isByteArray() && size_t(scores.toByteArray().size()) >= n * 8) {
        const QByteArray b = scores.toByteArray();
        for (size_t k = 0; k < n && k < track.FrameScore.size(); ++k) {
            const double v = qFromLittleEndian<double>(b.constData() + k * 8);
            track.FrameScore[k] = std::isfinite(v) ? std::clamp(v, -1.0, 1.0) : kNoScore;
        }
    } else if (!scores.isUndefined()) {
        lost << QStringLiteral("scores");
    }
    const QCborValue sources = map.value(QLatin1String("source"));
    if (sources.isByteArray() && size_t(sources.toByteArray().size()) >= n) {
        const QByteArray b = sources.toByteArray();
        for (size_t k = 0; k < n && k < track.FrameSource.size(); ++k) {
            const uchar v = uchar(b[qsizetype(k)]);
            track.FrameSource[k] = v <= uchar(MaskSource::Found) ? MaskSource(v) : MaskSource::Tracked;
        }
    } else if (!sources.isUndefined()) {
        lost << QStringLiteral("mask sources");
    }
    const QCborValue d = map.value(QLatin1String("disguise"));
    if (d.isMap()) {
        const QCborMap m = d.toMap();
        Disguise out;
        const qint64 effect = m.value(QLatin1String("effect")).toInteger(-1);
        const QColor colour(m.value(QLatin1String("colour")).toString());
        const qint64 pixsize = m.value(QLatin1String("pixsize")).toInteger(-1);
        const qint64 blur = m.value(QLatin1String("blur")).toInteger(-1);
        const QCborValue clone = m.value(QLatin1String("clone"));
        bool sound = effect >= 0 && effect <= 3 && colour.isValid() && pixsize >= 1 && pixsize <= 100000
                     && blur >= 0 && blur <= 100000;
        bool overBudget = false;
        if (clone.isByteArray()) {
            // The patch's size comes from the PNG's head: one too large is never decoded.
            QByteArray png = clone.toByteArray();
            QBuffer buffer(&png);
            buffer.open(QIODevice::ReadOnly);
            QImageReader image(&buffer, "PNG");
            const QSize size = image.size();
            const qint64 pixels = size.isValid() ? qint64(size.width()) * size.height() : 0;
            const bool fits = !size.isEmpty() && size.width() <= 16384 && size.height() <= 16384
                              && (!budget.frame.isValid()
                                  || (size.width() <= budget.frame.width() && size.height() <= budget.frame.height()));
            overBudget = sound && fits && pixels > budget.left;
            if (sound && fits && !overBudget) {
                out.clone = image.read();
                sound = !out.clone.isNull() && out.clone.size() == size;
                if (sound)
                    budget.left -= pixels;
            } else {
                sound = false;
            }
        }
        if (overBudget) {
            budget.refused << (o.name.isEmpty() ? QStringLiteral("an object") : o.name);
        } else if (sound) {
            out.effect = int(effect);
            out.colour = colour;
            out.pixsize = int32_t(pixsize);
            out.blur = int32_t(blur);
            if (!out.clone.isNull())
                out.clone = out.clone.convertToFormat(QImage::Format_RGB32);
            o.disguise = out;
        } else {
            lost << QStringLiteral("disguise");
        }
    } else if (!d.isUndefined()) {
        lost << QStringLiteral("disguise");
    }
    o.visible = map.value(QLatin1String("visible")).toBool(true);
    o.inverse = map.value(QLatin1String("inverse")).toBool(false);
    return true;
}

} // namespace

namespace {

// How many items the value at `r` holds, itself and map keys included, walked without being
// built; -1 past `limit` items, past 64 levels of nesting or on a fault.
qsizetype itemsIn(QCborStreamReader& r, qsizetype limit)
{
    // Walks with a depth counter instead of recursion. For {"a": [1, 2]} it counts the map, the
    // key, the array and the two numbers, which makes 5.
    qsizetype items = 0;
    int depth = 0;
    while (r.lastError() == QCborError::NoError) {
        bool tagged = false;
        // The end of a container is handled before counting, as leaving it is a step and not an
        // item.
        if (depth > 0 && !r.hasNext()) {
            if (!r.leaveContainer())
                return -1;
            --depth;
        } else if (++items > limit) {
            return -1;
        } else if (r.isContainer()) {
            if (++depth > 64 || !r.enterContainer())
                return -1;
        } else {
            tagged = r.isTag(); // the item it marks follows
            if (!r.next())
                return -1;
        }
        // Back at depth 0 the value is complete, unless what was just read is a tag, whose item is
        // still to come.
        if (depth == 0 && !tagged)
            break;
    }
    return r.lastError() == QCborError::NoError ? items : -1;
}

// The text of the map key at `r`, read; a key that is no text gives an empty one.
QString mapKey(QCborStreamReader& r)
{
    // Stepping over the key, even one that is a container, leaves the reader on its value, as the
    // caller expects.
    if (!r.isString()) {
        r.next();
        return {};
    }
    QString key;
    auto chunk = r.readString();
    while (chunk.status == QCborStreamReader::Ok) {
        // A long key stops growing, but its remaining chunks are still read; otherwise the reader
        // would not get past the string.
        if (key.size() < 64)
            key += chunk.data;
        chunk = r.readString();
    }
    return chunk.status == QCborStreamReader::EndOfString ? key : QString();
}

void readClipFacts(QFile& file, qint64 at, ClipFacts& facts)
{
    // The facts lie before the objects: the payload's start is read, not the whole of it, and
    // what is damaged or missing there leaves the facts as the head gives them.
    if (!file.seek(at))
        return;
    const QByteArray head = file.read(kProjectBlockHeadSize);
    if (head.size() < kProjectBlockHeadSize)
        return;
    const uint32_t length = qFromLittleEndian<uint32_t>(head.constData() + 8);
    const QByteArray start = file.read(std::min<qint64>(length, 64 * 1024));
    QCborStreamReader r(start);
    if (!r.isMap() || !r.enterContainer())
        return;
    while (r.hasNext() && r.lastError() == QCborError::NoError) {
        const QString key = mapKey(r);
        if (key == QLatin1String("objects"))
            return;
        if (key != QLatin1String("clip") || !r.isMap()) {
            r.next();
            continue;
        }
        const QCborMap map = QCborValue::fromCbor(r).toMap();
        if (r.lastError() != QCborError::NoError)
            return;
        const auto whole = [&](const char* name, qint64 high) {
            const qint64 v = map.value(QLatin1String(name)).toInteger(-1);
            return v >= 1 && v <= high ? v : 0;
        };
        ClipFacts read = facts;
        if (const qint64 frames = whole("frames", std::numeric_limits<int32_t>::max()))
            read.frames = int32_t(frames);
        const qint64 width = whole("width", 1 << 20);
        const qint64 height = whole("height", 1 << 20);
        if (width > 0 && height > 0) {
            read.width = int32_t(width);
            read.height = int32_t(height);
        }
        const double seconds = map.value(QLatin1String("seconds")).toDouble(-1.0);
        if (std::isfinite(seconds) && seconds >= 0.0)
            read.seconds = seconds;
        const qint64 bytes = map.value(QLatin1String("bytes")).toInteger(-1);
        if (bytes >= 0)
            read.bytes = bytes;
        const QByteArray hash = map.value(QLatin1String("head")).toByteArray();
        if (hash.size() == 32)
            read.head = hash;
        // Changes in order, each within itself and after the one before; others are passed over.
        const QCborArray cuts = map.value(QLatin1String("cuts")).toArray();
        read.cuts.clear();
        for (qsizetype i = 0; i < std::min(cuts.size(), kMostCuts); ++i) {
            const QCborArray pair = cuts.at(i).toArray();
            const qint64 first = pair.size() == 2 ? pair.at(0).toInteger(-1) : -1;
            const qint64 last = pair.size() == 2 ? pair.at(1).toInteger(-1) : -1;
            if (first < 0 || last < first || last > std::numeric_limits<int32_t>::max()
                || (!read.cuts.empty() && first <= read.cuts.back().last))
                continue;
            read.cuts.push_back({int32_t(first), int32_t(last)});
        }
        facts = read;
        return;
    }
}

} // namespace

QString ProjectReader::readObjects(int32_t lastframe, std::vector<TrackObject>& objects, QSize frame)
{
    if (!m_hasBlock || objects.empty())
        return {};
    const QString damaged = QStringLiteral("The project's masks were loaded, but its %1 could not be read: that "
                                           "part of the file is damaged.");
    const QString everything = QStringLiteral("scores, mask sources and disguise");
    const qint64 at = qint64(kProjectHeadSize) + qint64(kProjectRecordSize) * m_count;
    if (!m_file.seek(at))
        return fileErrorText(lastError());
    const QByteArray head = m_file.read(kProjectBlockHeadSize);
    if (head.size() < kProjectBlockHeadSize)
        return damaged.arg(everything);
    const uint32_t version = qFromLittleEndian<uint32_t>(head.constData() + 4);
    const uint32_t length = qFromLittleEndian<uint32_t>(head.constData() + 8);
    const uint32_t crc = qFromLittleEndian<uint32_t>(head.constData() + 12);
    if (version < 1 || length > uint32_t(std::max<qint64>(m_file.size() - at - kProjectBlockHeadSize, 0)))
        return damaged.arg(everything);
    // The block is read whole, and the objects are built beside it.
    if (const QString refused =
            memoryRefusal(QStringLiteral("reading its other objects, scores, mask sources and disguise"),
                          2 * qint64(length), availableMemory());
        !refused.isEmpty())
        return QStringLiteral("The project's first object was loaded, but not the rest: ") + refused;
    const QByteArray payload = m_file.read(qint64(length));
    if (payload.size() != qsizetype(length) || crc32Of(payload) != crc)
        return damaged.arg(everything);
    // The payload is walked first without being built: a fault anywhere in it leaves everything
    // as it was. Then only the objects kept are built, one at a time, so that a block of a great
    // many small items costs no more than the file.
    {
        QCborStreamReader check(payload);
        if (!check.isMap() || !check.next() || check.lastError() != QCborError::NoError)
            return damaged.arg(everything);
    }
    QCborStreamReader r(payload);
    r.enterContainer();
    bool found = false;
    while (r.hasNext() && !found) {
        found = mapKey(r) == QLatin1String("objects") && r.isArray();
        if (!found)
            r.next();
    }
    if (!found || !r.enterContainer() || !r.hasNext() || !r.isMap())
        return damaged.arg(everything);
    QStringList lost;
    PatchBudget budget;
    budget.frame = frame;
    const int32_t frames = int32_t(objects[0].track.FrameX.size());
    // Every frame of the clip that has a record in the file (its last one too, on a clip shorter
    // now than the project's).
    const size_t n = std::min({size_t(std::max(lastframe, 0)) + 1, size_t(m_count), size_t(frames)});
    std::vector<TrackObject> read;
    qsizetype listed = 0;
    for (; r.hasNext() && r.lastError() == QCborError::NoError; ++listed) {
        // More objects than anyone tracks by hand is a damaged file, not a project: those past
        // the limit are counted only.
        if (listed >= kMostObjects) {
            r.next();
            continue;
        }
        QCborStreamReader count(payload.constData() + r.currentOffset(), payload.size() - r.currentOffset());
        const bool isMap = r.isMap();
        if (!isMap || itemsIn(count, kMostItemsPerObject) < 0) {
            if (listed == 0)
                return damaged.arg(everything);
            lost << QStringLiteral("objects");
            r.next();
            continue;
        }
        const QCborMap map = QCborValue::fromCbor(r).toMap();
        if (r.lastError() != QCborError::NoError)
            return damaged.arg(everything);
        if (listed == 0) {
            TrackObject first = objects[0];
            first.id = 0;
            readObject(map, n, first, lost, false, budget);
            readLastFrame(map, m_count, n, first.track);
            read.push_back(std::move(first));
            continue;
        }
        // An object without its rectangles is left out: every object kept holds its N records
        // in the file, so that a small file cannot ask for a great many empty tracks.
        TrackObject o;
        o.id = int(listed);
        resetTrack(o.track, frames);
        if (readObject(map, n, o, lost, true, budget)) {
            readLastFrame(map, m_count, n, o.track);
            read.push_back(std::move(o));
        }
    }
    if (r.lastError() != QCborError::NoError)
        return damaged.arg(everything);
    m_objectsInFile = listed;
    objects = std::move(read);
    // Every object has a name of its own.
    for (size_t k = 0; k < objects.size(); ++k) {
        const QString name = objects[k].name;
        const bool taken = name.isEmpty() || std::any_of(objects.begin(), objects.begin() + qsizetype(k),
                                                         [&](const TrackObject& o) { return o.name == name; });
        if (taken) {
            objects[k].name.clear();
            objects[k].name = freeObjectName(objects);
        }
    }
    lost.removeDuplicates();
    QStringList said;
    if (!lost.isEmpty()) {
        const QString last = lost.takeLast();
        said << damaged.arg(lost.isEmpty() ? last : lost.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last);
    }
    if (!budget.refused.isEmpty())
        said << QStringLiteral("The clone patches of %1 were not loaded: together the project's patches would hold "
                               "more than %2 million pixels.")
                    .arg(budget.refused.size() == 1 ? budget.refused.first()
                                                    : QStringLiteral("%1 objects").arg(budget.refused.size()))
                    .arg(kClonePixelBudget >> 20);
    return said.join(u' ');
}

// Runs readObjects on a list of one and drops the objects after the first. The track is swapped in
// and out, not copied, and comes back on failure too, as the list is then unchanged. `disguise`
// keeps its value when the block gives none.
QString ProjectReader::readBlock(int32_t lastframe, MyTargetImage& track, std::optional<ProjectDisguise>& disguise)
{
    std::vector<TrackObject> objects(1);
    std::swap(objects[0].track, track);
    const QString result = readObjects(lastframe, objects);
    std::swap(objects[0].track, track);
    if (objects[0].disguise)
        disguise = objects[0].disguise;
    return result;
}

QString ProjectReader::readRecords(int32_t lastframe, MyTargetImage& track)
{
    // The records stop before the saved clip's last frame. On a clip shorter now, its own last
    // frame has a record like the others; on a longer one, no more than the records are read.
    int32_t upto = lastframe;
    if (m_count > lastframe && lastframe >= 0)
        upto = lastframe + 1;
    else if (m_hasBlock)
        upto = std::min(lastframe, m_count);
    for (int32_t i = 0; i < upto; ++i) {
        const size_t k = size_t(i);
        if (k >= track.FrameX.size())
            break;
        double values[4];
        int got = 0;
        for (; got < 4; ++got) {
            char bytes[8];
            errno = 0;
            const qint64 n = m_file.read(bytes, 8);
            if (n < 0)
                return fileErrorText(lastError());
            if (n < 8)
                break; // the end of the file: nothing more is delivered
            values[got] = qFromLittleEndian<double>(bytes);
        }
        bool sound = true;
        for (int v = 0; v < got; ++v)
            sound = sound && std::isfinite(values[v]);
        if (!sound) {
            track.FrameX[k] = kNoMask;
        } else {
            framearray* arrays[4] = {&track.FrameX, &track.FrameY, &track.FrameW, &track.FrameH};
            for (int v = 0; v < got; ++v)
                (*arrays[v])[k] = values[v];
            if (got > 0 && k < track.FrameSource.size())
                track.FrameSource[k] = track.FrameX[k] != kNoMask ? MaskSource::Tracked : MaskSource::None;
        }
        if (got < 4)
            break;
    }
    return {};
}

} // namespace nimbrel
