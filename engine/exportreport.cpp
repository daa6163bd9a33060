/*
 * Builds the report of one export, writes it as JSON and as an HTML page, and reads the JSON back.
 * exportReport() gathers an ExportReport through reportObjects() and makeReport(), which hash both
 * clips and read their media facts, so the output must be complete by then. reportTargets()
 * settles the two paths or says why there are none, and writeReport() renders and writes both.
 * readReport() turns the JSON into a ReadReport, and setReportMasks() puts masks from it onto a
 * track. Writer and reader share the JSON keys, the effect names and the text form of the masks,
 * which must change together.
 */
#include "exportreport.h"
#include "filehash.h"
#include "readback.h"

#include "effects.h"
#include "mediafacts.h"
#include "nimbrelversion.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <cstring>

namespace nimbrel {

namespace {

// What a page this program wrote begins with, and what its JSON holds, so that a report is
// written over only by another.
const char* const kHtmlMark = "<!DOCTYPE html>\n<!-- nimbrel export report -->";
// The key alone is the mark: ourReportOrNone() and readReport() ask whether it is there and do not
// look at its value.
const char* const kJsonMark = "nimbrel_report";

// The effects by the names the report gives them.
const std::pair<int, const char*> kEffectNames[] = {
    {EffectColour, "colour"}, {EffectPixellate, "pixellate"}, {EffectBlur, "blur"}, {EffectClone, "clone"}};

// readReport() searches the same table, so a name changed there makes it refuse reports written
// with the old one. It refuses "none" as well.
QString effectName(int effect)
{
    for (const auto& [e, name] : kEffectNames)
        if (e == effect)
            return QString::fromLatin1(name);
    return QStringLiteral("none");
}

// A default QJsonValue is null, so a text that is empty is told as absent and not as "".
QJsonValue orNull(const QString& s)
{
    return s.isEmpty() ? QJsonValue() : QJsonValue(s);
}

// A negative size means it is not known and is written as null, which readReport() turns back into
// -1. JSON numbers are doubles, exact for whole numbers up to 2^53.
QJsonObject fileJson(const ReportFile& f)
{
    return {{QStringLiteral("name"), f.name},
            {QStringLiteral("size"), f.size >= 0 ? QJsonValue(double(f.size)) : QJsonValue()},
            {QStringLiteral("sha256"), orNull(f.sha256)},
            {QStringLiteral("error"), orNull(f.error)}};
}

// `passed` is null for a check that did not run, so that nobody takes it for a failed one.
QJsonObject checkJson(const ReportCheck& c)
{
    return {{QStringLiteral("ran"), c.ran},
            {QStringLiteral("passed"), c.ran ? QJsonValue(c.passed) : QJsonValue()},
            {QStringLiteral("lines"), QJsonArray::fromStringList(c.lines)}};
}

// The face check as the other checks are told, with the faces it found bare (frames and box)
// and the detector that looked.
QJsonObject faceCheckJson(const ExportReport& r)
{
    QJsonObject out = checkJson(r.faceCheck);
    // The keys below exist only when the check ran: an empty "bare_faces" means that it looked and
    // found none, a missing one that it did not look.
    if (!r.faceCheck.ran)
        return out;
    QJsonArray bare;
    for (const ReportBareFace& b : r.bareFaces)
        bare.append(QJsonObject{{QStringLiteral("first"), b.first},
                                {QStringLiteral("last"), b.last},
                                {QStringLiteral("box"), QJsonObject{{QStringLiteral("x"), b.box.x()},
                                                                    {QStringLiteral("y"), b.box.y()},
                                                                    {QStringLiteral("w"), b.box.width()},
                                                                    {QStringLiteral("h"), b.box.height()}}},
                                {QStringLiteral("score"), b.score}});
    out.insert(QStringLiteral("bare_faces"), bare);
    out.insert(QStringLiteral("detector"), orNull(r.faceDetector));
    out.insert(QStringLiteral("detector_fell_back"), orNull(r.faceDetectorFellBack));
    return out;
}

// The disguise's values as words: "pixellate, cells of 12 px".
QString disguiseWords(const ReportObject& o)
{
    const Disguise& d = o.disguise;
    QString words;
    switch (d.effect) {
    case EffectColour: words = QStringLiteral("colour %1").arg(d.colour.name()); break;
    case EffectPixellate: words = QStringLiteral("pixellate, cells of %1 px").arg(d.pixsize); break;
    case EffectBlur: words = QStringLiteral("blur of %1").arg(d.blur); break;
    case EffectClone:
        words = QStringLiteral("clone, a patch of %1 x %2 px").arg(d.clone.width()).arg(d.clone.height());
        break;
    default: words = effectName(d.effect);
    }
    return o.inverse ? words + QStringLiteral(", over all but the object") : words;
}

// Frames 0 to 4 and frame 7 give "0-4, 7".
QString rangesWords(const QList<QPair<int32_t, int32_t>>& ranges)
{
    QStringList parts;
    for (const auto& r : ranges)
        parts << (r.first == r.second ? QString::number(r.first) : QStringLiteral("%1-%2").arg(r.first).arg(r.second));
    return parts.isEmpty() ? QStringLiteral("none") : parts.join(QStringLiteral(", "));
}

// 17 significant digits are enough for any double to read back as the same value, which a shorter
// form does not promise: 0.1 is written as 0.10000000000000001.
QString number(double v)
{
    return QString::number(v, 'g', 17);
}

// The masks in a line: "FIRST[-LAST],X,Y,W,H" for each run, separated by ';'.
QByteArray masksText(const std::vector<ReportMask>& masks)
{
    // One box of 30 x 40 at 10, 20 held on frames 3 to 9 gives "3-9,10,20,30,40".
    QStringList runs;
    for (const ReportMask& m : masks)
        runs << (m.first == m.last ? QString::number(m.first) : QStringLiteral("%1-%2").arg(m.first).arg(m.last))
                    + QStringLiteral(",%1,%2,%3,%4").arg(number(m.x), number(m.y), number(m.w), number(m.h));
    return runs.join(u';').toLatin1();
}

// The masks of masksText(); false when the text is not of that form.
bool readMasksText(const QString& text, std::vector<ReportMask>& out)
{
    // Empty parts are skipped, so an empty text is read as no masks and not as a fault. On a false
    // return `out` may already hold the runs before the bad one.
    for (const QString& run : text.split(u';', Qt::SkipEmptyParts)) {
        const QStringList cells = run.split(u',');
        if (cells.size() != 5)
            return false;
        // Only the first cell is split at '-', so a negative x or y keeps its sign.
        const QStringList frames = cells[0].split(u'-');
        bool ok = frames.size() <= 2;
        ReportMask m;
        m.first = frames.value(0).toInt(&ok);
        bool lastOk = true;
        m.last = frames.size() == 2 ? frames[1].toInt(&lastOk) : m.first;
        double* values[] = {&m.x, &m.y, &m.w, &m.h};
        for (int k = 0; k < 4 && ok; ++k) {
            *values[k] = cells[k + 1].toDouble(&ok);
            ok = ok && std::isfinite(*values[k]);
        }
        // The number of frame parts is tested here because toInt() has set `ok` anew. Runs must
        // rise without overlap, so that no frame gets two masks: a run starting at 4 after one of
        // 0-4 is refused.
        if (!ok || !lastOk || frames.size() > 2 || m.first < 0 || m.last < m.first || m.w <= 0 || m.h <= 0
            || (!out.empty() && m.first <= out.back().last))
            return false;
        out.push_back(m);
    }
    return true;
}

QString esc(const QString& s)
{
    return s.toHtmlEscaped();
}

// Whether a file at `path` may be written over by the report: none is there, an empty one (all
// a report cut short by a full disk may have left; nothing is lost with it), or one this program
// wrote. Any other file is the user's, and stays.
bool ourReportOrNone(const QString& path, bool html)
{
    QFile f(path);
    const QFileInfo info(path);
    // exists() follows a link and is false when its target is gone. Without isSymLink() such a
    // link would pass for a free name.
    if (!info.exists() && !info.isSymLink())
        return true;
    if (!info.isFile() || !f.open(QIODevice::ReadOnly))
        return false;
    // The allowance for an empty file does not reach one behind a link; that has to carry the
    // mark.
    if (f.size() == 0 && !info.isSymLink())
        return true;
    const QByteArray start = f.read(1 << 16);
    if (html)
        return start.startsWith(kHtmlMark);
    f.seek(0);
    // The mark is a key and may stand anywhere in the text, so the JSON has to be parsed from its
    // start, not just sniffed. At most 64 MiB is read; a text cut there does not parse, gives an
    // empty object and counts as not ours.
    const QJsonObject o = QJsonDocument::fromJson(f.read(64 << 20)).object();
    return o.contains(QLatin1String(kJsonMark));
}

} // namespace

// Size and sum are filled in only after the whole file was read. On a failure the name and the
// error are set and the function still returns, so a report can be made about a file that cannot
// be read.
ReportFile reportFile(const QString& path)
{
    ReportFile r;
    // The name goes in without its folder, so the report does not tell where the clip lay.
    r.name = QFileInfo(path).fileName();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        r.error = f.errorString();
        return r;
    }
    bool read = false;
    const QByteArray sum = sha256Of(f, read);
    if (!read) {
        r.error = f.errorString();
        return r;
    }
    r.size = f.size();
    r.sha256 = QString::fromLatin1(sum.toHex());
    return r;
}

// One pass over the frames builds two lists. `ranges` joins neighbouring masked frames whatever
// their boxes, while `masks` joins them only as long as the box stays the same. Masks on frames 0
// to 3, with the box moved on frame 3, give the one range 0-3 but the two runs 0-2 and 3.
ReportObject reportObject(const PaintedReportObject& painted, int32_t written, const std::vector<WeakDisguise>& weak,
                          int index)
{
    ReportObject r;
    r.name = painted.name;
    const PaintedObject& p = painted.painted;
    r.disguise = Disguise{p.effect, p.inputs.colour, p.inputs.pixsize, p.inputs.blur, p.inputs.clone};
    r.inverse = p.inverse;
    r.gaps = painted.gaps;
    // Without a track the name, the disguise and the gaps are still reported, with no masks.
    if (!p.track)
        return r;
    const MyTargetImage& t = *p.track;
    const int32_t frames = std::min<int32_t>(written, int32_t(t.FrameX.size()));
    for (int32_t i = 0; i < frames; ++i) {
        if (!hasMask(t, i))
            continue;
        if (!r.ranges.isEmpty() && r.ranges.last().second == i - 1)
            r.ranges.last().second = i;
        else
            r.ranges.append({i, i});
        const size_t k = size_t(i);
        const ReportMask m{i, i, t.FrameX[k], t.FrameY[k], t.FrameW[k], t.FrameH[k]};
        // The boxes are compared exactly on purpose: a run stands for every frame in it, so even a
        // tiny move has to start a new one.
        if (!r.masks.empty() && r.masks.back().last == i - 1 && r.masks.back().x == m.x && r.masks.back().y == m.y
            && r.masks.back().w == m.w && r.masks.back().h == m.h)
            r.masks.back().last = i;
        else
            r.masks.push_back(m);
        // Counted by frame and not by run, so the five counts add up to the number of masked
        // frames.
        switch (frameSource(t, i)) {
        case MaskSource::Hand: ++r.sources.hand; break;
        case MaskSource::Filled: ++r.sources.filled; break;
        case MaskSource::Carried: ++r.sources.carried; break;
        case MaskSource::Found: ++r.sources.found; break;
        // A mask of an older project, recorded before its source was kept, counts as tracked.
        case MaskSource::Tracked:
        case MaskSource::None: ++r.sources.tracked; break;
        }
        // Frames without a score are passed over. Only a lower score replaces the one kept, so of
        // equal scores the earliest frame is named.
        if (const std::optional<double> s = frameScore(t, i); s && (!r.weakestScore || *s < *r.weakestScore)) {
            r.weakestScore = s;
            r.weakestFrame = i;
        }
    }
    // `object` is a position in the list weakDisguises() was given, so `index` must be the
    // position in that same list.
    for (const WeakDisguise& w : weak)
        if (w.object == index)
            r.weak = w;
    return r;
}

// Both files are hashed and read for their facts here, which takes time on long clips. The
// operator, the encoder, the objects left out and the two checks are not set here.
ExportReport makeReport(const QString& sourcePath, const QString& outputPath, int32_t framesWritten,
                        std::vector<ReportObject> objects, const QString& gapAnswer, const QStringList& notes)
{
    ExportReport r;
    r.program = QStringLiteral("Nimbrel " NIMBREL_VERSION);
    // In UTC, so the time reads the same whatever time zone the machine is set to.
    r.when = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    r.source = reportFile(sourcePath);
    r.output = reportFile(outputPath);
    r.framesWritten = framesWritten;
    r.objects = std::move(objects);
    r.gapAnswer = gapAnswer;
    r.notes = notes;
    const MediaFacts in = readMediaFacts(sourcePath);
    const MediaFacts out = readMediaFacts(outputPath);
    // Only one fault is told, and that of the written file comes first.
    if (!out.error.isEmpty())
        r.factsError = QStringLiteral("the written file: %1").arg(out.error);
    else if (!in.error.isEmpty())
        r.factsError = QStringLiteral("the source: %1").arg(in.error);
    r.container = out.container;
    r.videoCodec = out.codecOf(QStringLiteral("video"));
    for (const MediaStream& s : out.streams)
        if (s.kind == QLatin1String("audio"))
            r.audioCodecs << s.codec;
    r.soundTracksSource = in.count(QStringLiteral("audio"));
    r.soundTracksKept = out.count(QStringLiteral("audio"));
    // Tags are compared only when both files could be read. With one side unread, its missing tags
    // would look as if the export had removed them.
    if (in.error.isEmpty() && out.error.isEmpty()) {
        r.metadataRemoved = droppedNamesFrom(in, out);
        r.metadataKept = keptFrom(in, out);
    }
    return r;
}

QByteArray reportJson(const ExportReport& r)
{
    QJsonArray objects;
    for (const ReportObject& o : r.objects) {
        QJsonArray ranges;
        for (const auto& range : o.ranges)
            ranges.append(QJsonArray{range.first, range.second});
        QJsonObject disguise{{QStringLiteral("effect"), effectName(o.disguise.effect)},
                             {QStringLiteral("inverse"), o.inverse}};
        // Only the value that belongs to the effect is written, and readReport() asks for that one
        // alone.
        switch (o.disguise.effect) {
        case EffectColour: disguise[QStringLiteral("colour")] = o.disguise.colour.name(); break;
        case EffectPixellate: disguise[QStringLiteral("pixsize")] = o.disguise.pixsize; break;
        case EffectBlur: disguise[QStringLiteral("blur")] = o.disguise.blur; break;
        case EffectClone: {
            disguise[QStringLiteral("clone_size")] = QJsonArray{o.disguise.clone.width(), o.disguise.clone.height()};
            // The patch painted over the object, as it shows in the written file.
            QByteArray png;
            QBuffer buffer(&png);
            // PNG keeps the pixels without loss, so the patch read back is the one that was
            // painted, and Base64 lets it stand in a JSON text. A null or unsaved patch leaves the
            // key out, and readReport() then refuses the object.
            if (!o.disguise.clone.isNull() && buffer.open(QIODevice::WriteOnly) && o.disguise.clone.save(&buffer, "PNG"))
                disguise[QStringLiteral("clone_patch")] = QString::fromLatin1(png.toBase64());
            break;
        }
        default: break;
        }
        // Stays null unless a weak disguise was kept.
        QJsonValue weak;
        if (o.weak)
            weak = QJsonObject{{QStringLiteral("given"), o.weak->given},
                               {QStringLiteral("safe"), o.weak->safe},
                               {QStringLiteral("side"), o.weak->side},
                               {QStringLiteral("frame"), o.weak->frame}};
        objects.append(QJsonObject{
            {QStringLiteral("name"), o.name},
            {QStringLiteral("disguise"), disguise},
            {QStringLiteral("frames_masked"), ranges},
            {QStringLiteral("masks"), QString::fromLatin1(masksText(o.masks))},
            {QStringLiteral("masks_by_source"),
             QJsonObject{{QStringLiteral("hand"), o.sources.hand},
                         {QStringLiteral("tracked"), o.sources.tracked},
                         {QStringLiteral("found"), o.sources.found},
                         {QStringLiteral("filled"), o.sources.filled},
                         {QStringLiteral("carried"), o.sources.carried}}},
            {QStringLiteral("weakest_score"), o.weakestScore ? QJsonValue(*o.weakestScore) : QJsonValue()},
            {QStringLiteral("weakest_frame"), o.weakestScore ? QJsonValue(o.weakestFrame) : QJsonValue()},
            {QStringLiteral("written_undisguised"), orNull(o.gaps)},
            {QStringLiteral("weak_disguise_kept"), weak}});
    }
    QJsonArray audio;
    for (const QString& c : r.audioCodecs)
        audio.append(c);
    // QJsonObject sorts its keys, so the order in the file is not the order given here.
    const QJsonObject root{
        {QLatin1String(kJsonMark), 1},
        {QStringLiteral("program"), r.program},
        {QStringLiteral("date"), r.when},
        {QStringLiteral("operator"), orNull(r.operatorName)},
        {QStringLiteral("source"), fileJson(r.source)},
        {QStringLiteral("output"), fileJson(r.output)},
        {QStringLiteral("container"), orNull(r.container)},
        {QStringLiteral("video_codec"), orNull(r.videoCodec)},
        {QStringLiteral("encoder"), orNull(r.encoder)},
        {QStringLiteral("audio_codecs"), audio},
        {QStringLiteral("frames_written"), r.framesWritten},
        {QStringLiteral("sound_tracks_source"), r.soundTracksSource},
        {QStringLiteral("sound_tracks_kept"), r.soundTracksKept},
        {QStringLiteral("objects"), objects},
        {QStringLiteral("objects_left_out"), QJsonArray::fromStringList(r.objectsLeftOut)},
        {QStringLiteral("gaps_answer"), orNull(r.gapAnswer)},
        {QStringLiteral("metadata_removed"), QJsonArray::fromStringList(r.metadataRemoved)},
        {QStringLiteral("metadata_kept"), QJsonArray::fromStringList(r.metadataKept)},
        {QStringLiteral("notes"), QJsonArray::fromStringList(r.notes)},
        {QStringLiteral("facts_error"), orNull(r.factsError)},
        {QStringLiteral("read_back"), checkJson(r.readBack)},
        {QStringLiteral("face_check"), faceCheckJson(r)},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// Every run is checked before the first is written, so a refusal leaves the track as it was. The
// arrays of `track` must already hold at least `frames` entries, as they are indexed without a
// further test. An empty return means the masks are set.
QString setReportMasks(const std::vector<ReportMask>& masks, int32_t frames, const QString& lastIs, MyTargetImage& track)
{
    for (const ReportMask& m : masks) {
        const QString run = QStringLiteral("frames %1 to %2").arg(m.first).arg(m.last);
        if (m.first < 0 || m.last < m.first)
            return QStringLiteral("its run of %1 is no run of frames").arg(run);
        // With 100 frames the last is 99, so a run ending on frame 100 is refused and the message
        // names 99.
        if (m.last >= frames)
            return QStringLiteral("its run of %1 reaches past frame %2, %3").arg(run).arg(frames - 1).arg(lastIs);
        // Written as a negated comparison so that a NaN, for which every comparison is false, is
        // refused too. The test on the distance below works the same way.
        if (!(m.w >= 1 && m.h >= 1))
            return QStringLiteral("its mask on %1 is less than one pixel wide or high").arg(run);
        for (double v : {m.x, m.y, m.w, m.h})
            if (!(std::fabs(v) <= 1.0e6))
                return QStringLiteral("its mask on %1 lies more than a million pixels out").arg(run);
    }
    for (const ReportMask& m : masks)
        for (int64_t f = m.first; f <= m.last; ++f) {
            const size_t k = size_t(f);
            // Boxes are put on whole pixels. In the default rounding mode a half goes to the even
            // neighbour: 10.5 becomes 10 and 11.5 becomes 12.
            track.FrameX[k] = std::nearbyint(m.x);
            track.FrameY[k] = std::nearbyint(m.y);
            track.FrameW[k] = std::nearbyint(m.w);
            track.FrameH[k] = std::nearbyint(m.h);
            keepAsMask(track, int32_t(f)); // a mask at x = -1 is a mask all the same
            // The masks text holds no source for a frame, so each mask set here is recorded as
            // made by hand, whatever the report counted.
            setFrameOrigin(track, int32_t(f), MaskSource::Hand);
        }
    return {};
}

bool isJsonReport(const QString& path)
{
    // ourReportOrNone() also says yes to a missing or empty file, so both are ruled out before it
    // is asked.
    return QFileInfo(path).isFile() && QFileInfo(path).size() > 0 && ourReportOrNone(path, false);
}

// Returns an empty text on success and otherwise the reason in words. Everything is read into a
// local ReadReport that reaches `out` only at the end, so a failure leaves `out` untouched. Of
// each object only the name, the masks, the disguise and `inverse` are read; its frame ranges,
// counts and scores are not.
QString readReport(const QString& path, ReadReport& out)
{
    QFile f;
    int error = 0;
    switch (openRegularFile(path, qint64(256) << 20, f, &error)) {
    case FileOpening::Opened: break;
    case FileOpening::Missing: return QStringLiteral("there is no such file");
    case FileOpening::Special: return QStringLiteral("it is no regular file");
    case FileOpening::TooLarge: return QStringLiteral("it is larger than any report");
    case FileOpening::Failed: return QString::fromLocal8Bit(std::strerror(error));
    }
    QJsonParseError parsed{};
    const QJsonObject root = QJsonDocument::fromJson(f.readAll(), &parsed).object();
    // The parse error is looked at as well as the mark, though a text that does not parse gives an
    // empty object without the mark anyway.
    if (parsed.error != QJsonParseError::NoError || !root.contains(QLatin1String(kJsonMark)))
        return QStringLiteral("it is no report of this program");
    const auto file = [](const QJsonObject& o) {
        ReportFile r;
        r.name = o.value(QStringLiteral("name")).toString();
        // A size that is null or missing becomes -1, the sign for not known.
        r.size = qint64(o.value(QStringLiteral("size")).toDouble(-1));
        r.sha256 = o.value(QStringLiteral("sha256")).toString();
        return r;
    };
    ReadReport read;
    read.source = file(root.value(QStringLiteral("source")).toObject());
    read.output = file(root.value(QStringLiteral("output")).toObject());
    read.framesWritten = root.value(QStringLiteral("frames_written")).toInt();
    if (read.source.name.isEmpty() || read.source.sha256.isEmpty())
        return QStringLiteral("it names no source clip by name and SHA-256, as reports of this version do");
    const QJsonArray objects = root.value(QStringLiteral("objects")).toArray();
    // Tested before the loop, so an overlong list is refused before any object is built.
    if (objects.size() > kMostObjects)
        return QStringLiteral("it names %1 objects, more than the %2 a project may hold").arg(objects.size()).arg(kMostObjects);
    for (const QJsonValue& v : objects) {
        const QJsonObject o = v.toObject();
        const QJsonObject d = o.value(QStringLiteral("disguise")).toObject();
        ReportObject r;
        r.name = o.value(QStringLiteral("name")).toString();
        const QString what = QStringLiteral("object '%1'").arg(r.name);
        if (r.name.isEmpty())
            return QStringLiteral("an object has no name");
        if (!o.value(QStringLiteral("masks")).isString())
            return QStringLiteral("%1 has no masks (a report of an older version); check the file with --project or "
                                  "--track").arg(what);
        // An empty masks text passes: the object then simply has no masks.
        if (!readMasksText(o.value(QStringLiteral("masks")).toString(), r.masks))
            return QStringLiteral("%1: its masks cannot be read").arg(what);
        // Stays -1 when no known name matches, which sends the switch below to its default and
        // refuses the object.
        r.disguise.effect = -1;
        for (const auto& [effect, name] : kEffectNames)
            if (d.value(QStringLiteral("effect")).toString() == QLatin1String(name))
                r.disguise.effect = effect;
        r.inverse = d.value(QStringLiteral("inverse")).toBool();
        switch (r.disguise.effect) {
        case EffectColour:
            r.disguise.colour = QColor(d.value(QStringLiteral("colour")).toString());
            if (!r.disguise.colour.isValid())
                return QStringLiteral("%1: its colour cannot be read").arg(what);
            break;
        case EffectPixellate:
            // toInt(-1) gives -1 for a value that is missing, no number or not whole, so the range
            // test refuses all of these at once. The blur below is read the same way, but 0 is
            // allowed there.
            r.disguise.pixsize = d.value(QStringLiteral("pixsize")).toInt(-1);
            if (r.disguise.pixsize < 1 || r.disguise.pixsize > 16384)
                return QStringLiteral("%1: its pixel size is not from 1 to 16384").arg(what);
            break;
        case EffectBlur:
            r.disguise.blur = d.value(QStringLiteral("blur")).toInt(-1);
            if (r.disguise.blur < 0 || r.disguise.blur > 16384)
                return QStringLiteral("%1: its blur is not from 0 to 16384").arg(what);
            break;
        case EffectClone:
            if (!r.disguise.clone.loadFromData(QByteArray::fromBase64(d.value(QStringLiteral("clone_patch")).toString().toLatin1()),
                                               "PNG"))
                return QStringLiteral("%1: its clone patch cannot be read").arg(what);
            break;
        default: return QStringLiteral("%1: its effect '%2' is none of colour, pixellate, blur and clone")
                     .arg(what, d.value(QStringLiteral("effect")).toString());
        }
        read.objects.push_back(std::move(r));
    }
    out = std::move(read);
    return {};
}

QByteArray reportHtml(const ExportReport& r)
{
    QString h;
    // Key and value are escaped here, so callers pass plain text; text escaped beforehand would
    // show its entities on the page. Both go into one arg() call, which fills the places in a
    // single pass, so a file name holding "%2" is not taken for a place.
    const auto row = [&h](const QString& key, const QString& value) {
        h += QStringLiteral("<tr><th>%1</th><td>%2</td></tr>\n").arg(esc(key), esc(value));
    };
    // When the size or the sum is not known, the error takes its place, so the row tells why.
    const auto fileRows = [&](const QString& what, const ReportFile& f) {
        row(what, f.name);
        row(what + QStringLiteral(" size"), f.size >= 0 ? QStringLiteral("%1 bytes").arg(f.size) : f.error);
        row(what + QStringLiteral(" SHA-256"), f.sha256.isEmpty() ? f.error : f.sha256);
    };
    const auto list = [&h](const QString& title, const QStringList& lines, const QString& none) {
        h += QStringLiteral("<h2>%1</h2>\n").arg(esc(title));
        if (lines.isEmpty()) {
            h += QStringLiteral("<p>%1</p>\n").arg(esc(none));
            return;
        }
        h += QStringLiteral("<ul>\n");
        for (const QString& l : lines)
            h += QStringLiteral("<li>%1</li>\n").arg(esc(l));
        h += QStringLiteral("</ul>\n");
    };
    // The three outcomes are kept apart in the title, and `passed` is looked at only when the
    // check ran.
    const auto check = [&](const QString& title, const ReportCheck& c) {
        list(title + (c.ran ? (c.passed ? QStringLiteral(": passed") : QStringLiteral(": FAILED")) : QStringLiteral(": not run")),
             c.lines, c.ran ? QStringLiteral("Nothing to tell.") : QStringLiteral("This check did not run."));
    };
    // The mark has to be the very first text of the page, because ourReportOrNone() tests with
    // startsWith(). Anything put before it would make the next export take this page for the
    // user's own file.
    h += QLatin1String(kHtmlMark) + QStringLiteral("\n<html><head><meta charset=\"utf-8\">\n");
    h += QStringLiteral("<title>Export report: %1</title>\n").arg(esc(r.output.name));
    h += QStringLiteral("<style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse}"
                        "th,td{border:1px solid #999;padding:.2em .5em;text-align:left;vertical-align:top}"
                        "th{background:#eee}.warn{color:#a00}</style>\n</head><body>\n");
    h += QStringLiteral("<h1>Export report</h1>\n<table>\n");
    row(QStringLiteral("Program"), r.program);
    row(QStringLiteral("Date and time"), r.when);
    if (!r.operatorName.isEmpty())
        row(QStringLiteral("Operator"), r.operatorName);
    fileRows(QStringLiteral("Source"), r.source);
    fileRows(QStringLiteral("Output"), r.output);
    row(QStringLiteral("Container"), r.container);
    row(QStringLiteral("Video codec"), r.videoCodec);
    if (!r.encoder.isEmpty())
        row(QStringLiteral("Encoder"), r.encoder);
    row(QStringLiteral("Sound"), r.audioCodecs.isEmpty() ? QStringLiteral("none") : r.audioCodecs.join(QStringLiteral(", ")));
    row(QStringLiteral("Frames written"), QString::number(r.framesWritten));
    row(QStringLiteral("Sound tracks kept"), QStringLiteral("%1 of %2").arg(r.soundTracksKept).arg(r.soundTracksSource));
    if (!r.gapAnswer.isEmpty())
        row(QStringLiteral("Frames without a mask"), r.gapAnswer);
    if (!r.factsError.isEmpty())
        row(QStringLiteral("Streams and tags"), r.factsError);
    h += QStringLiteral("</table>\n<h2>Objects</h2>\n<table>\n<tr><th>Name</th><th>Disguise</th><th>Frames masked</th>"
                        "<th>Masks by source</th><th>Weakest score</th><th>Written undisguised</th></tr>\n");
    for (const ReportObject& o : r.objects) {
        // Escaped at once, because markup is added to it next; the table row below therefore takes
        // it as it is.
        QString disguise = esc(disguiseWords(o));
        if (o.weak)
            disguise += QStringLiteral("<br><span class=\"warn\">weaker than the safe %1 for %2 px across (frame %3); kept "
                                       "as chosen</span>")
                            .arg(o.weak->safe)
                            .arg(o.weak->side)
                            .arg(o.weak->frame);
        const MaskCounts& c = o.sources;
        // All six cells go into one arg() call, so a percent sign in an object's name is left
        // alone. A score of 0.873 is shown as 87.3 %.
        h += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td><td>%6</td></tr>\n")
                 .arg(esc(o.name), disguise, esc(rangesWords(o.ranges)),
                      esc(QStringLiteral("hand %1, tracked %2, found %3, filled %4, carried %5")
                              .arg(c.hand)
                              .arg(c.tracked)
                              .arg(c.found)
                              .arg(c.filled)
                              .arg(c.carried)),
                      o.weakestScore ? esc(QStringLiteral("%1 % on frame %2").arg(*o.weakestScore * 100, 0, 'f', 1).arg(o.weakestFrame))
                                     : QStringLiteral("none"),
                      o.gaps.isEmpty() ? QStringLiteral("nothing") : esc(o.gaps));
    }
    h += QStringLiteral("</table>\n");
    // The section is left out when it would be empty, so the text for an empty list is never shown
    // and can be a null string.
    if (!r.objectsLeftOut.isEmpty())
        list(QStringLiteral("Objects left out: not disguised in the written file"), r.objectsLeftOut, QString());
    list(QStringLiteral("Removed from the source"), r.metadataRemoved, QStringLiteral("The source carried no tags."));
    list(QStringLiteral("Tags the source shares with the written file"), r.metadataKept, QStringLiteral("None."));
    if (!r.notes.isEmpty())
        list(QStringLiteral("Notes"), r.notes, QString());
    check(QStringLiteral("Read-back of the written file"), r.readBack);
    check(QStringLiteral("Face check"), r.faceCheck);
    if (r.faceCheck.ran && !r.bareFaces.empty()) {
        h += QStringLiteral("<table>\n<tr><th>Faces left bare: frames</th><th>Box on the first (x, y, width, height)</th>"
                            "<th>Score</th></tr>\n");
        // The box is rounded to whole pixels for reading, while the JSON keeps the values
        // unrounded.
        for (const ReportBareFace& b : r.bareFaces)
            h += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td></tr>\n")
                     .arg(b.first == b.last ? QString::number(b.first) : QStringLiteral("%1-%2").arg(b.first).arg(b.last),
                          QStringLiteral("%1, %2, %3 x %4")
                              .arg(qRound(b.box.x()))
                              .arg(qRound(b.box.y()))
                              .arg(qRound(b.box.width()))
                              .arg(qRound(b.box.height())),
                          QString::number(b.score, 'f', 2));
        h += QStringLiteral("</table>\n");
    }
    h += QStringLiteral("</body></html>\n");
    // Must stay UTF-8 to agree with the charset named in the page's head.
    return h.toUtf8();
}

// Ends in one of three ways: both paths set, `refusal` set with the reason, or `skipped` set with
// no paths. The caller has to look at the two texts before it uses the paths, since after a
// refusal they may still be filled in.
ReportTargets reportTargets(const QString& output, const QString& given, const QList<ReadFile>& read)
{
    ReportTargets t;
    if (given.isEmpty()) {
        t.json = output + QStringLiteral(".report.json");
        t.html = output + QStringLiteral(".report.html");
    } else {
        if (!given.endsWith(QLatin1String(".json"), Qt::CaseInsensitive)) {
            t.refusal = QStringLiteral("the report's name must end in .json, not '%1'").arg(given);
            return t;
        }
        t.json = given;
        // Cuts the five characters of ".json" in whatever case they were given: "clip.JSON" leads
        // to "clip.html".
        t.html = given.left(given.size() - 5) + QStringLiteral(".html");
    }
    // The output joins the files read, so that the report's names are checked against it as well.
    const QList<ReadFile> taken = read + QList<ReadFile>{{output, "output"}};
    for (const auto& [path, suffix, html] : {std::tuple{t.json, QStringLiteral("json"), false},
                                             std::tuple{t.html, QStringLiteral("html"), true}}) {
        const OutputCheck check = checkOutput(path, taken, {suffix}, QStringLiteral("the report"));
        // A name too long is passed over only when it was derived from the output's, as the user
        // did not choose it. For a name the user gave, the same problem is a refusal below. `t` is
        // made anew so that no path is left in it.
        if (check.problem == OutputProblem::NameTooLong && given.isEmpty()) {
            t = ReportTargets{};
            t.skipped = QStringLiteral("no report is written beside '%1': %2 (--report PATH names one)")
                            .arg(output, QString(check.text).replace(QStringLiteral("the output's name"), QStringLiteral("its name")));
            return t;
        }
        if (check) {
            t.refusal = QStringLiteral("the report: ") + check.text;
            return t;
        }
        // A page beside a report the user named is the user's own choice of name only for the JSON.
        if ((given.isEmpty() || html) && !ourReportOrNone(path, html)) {
            t.refusal = QStringLiteral("the report: '%1' is there and is no report of this program; it is left as it "
                                       "is (--report PATH names another, --no-report writes none)")
                            .arg(path);
            return t;
        }
    }
    return t;
}

// Both texts are rendered before the first is written. The JSON goes first and the first failure
// ends the loop, so when the page cannot be written the new JSON is already in place.
QString writeReport(const ExportReport& report, const ReportTargets& targets, unsigned mode)
{
    // Each whole, beside its name and renamed over it, every write checked: a full disk leaves
    // what was there before, never an empty or cut report.
    for (const auto& [path, bytes] : {std::pair{targets.json, reportJson(report)}, std::pair{targets.html, reportHtml(report)}}) {
        const QString error = writeWholeFile(path, bytes, mode);
        if (!error.isEmpty())
            return QStringLiteral("cannot write '%1': %2").arg(path, error);
    }
    return {};
}

// Nothing is left out on the way, so `object` in each result is the position in `objects`.
// reportObjects() relies on this and has to be given the same list in the same order.
std::vector<WeakDisguise> weakAmong(const std::vector<ExportedPainted>& objects, int32_t written, QSize frame)
{
    std::vector<StrengthObject> weighed;
    for (const ExportedPainted& o : objects)
        weighed.push_back(strengthObject(o.name, o.painted));
    return weakDisguises(weighed, written, frame);
}

std::vector<ReportObject> reportObjects(const std::vector<ExportedPainted>& objects, const ExportCheck& check,
                                        int32_t written, const std::vector<WeakDisguise>& weak)
{
    std::vector<ReportObject> said;
    for (size_t k = 0; k < objects.size(); ++k) {
        QString gaps;
        // Two positions are at work: `checked` is the object's place in the list ExportCheck was
        // given, while `k`, passed on below, is its place in this one, which `weak` refers to.
        // They differ whenever the lists do: the first object here may have been the third one
        // checked.
        for (const UndisguisedObject& u : check.undisguised())
            if (u.object == objects[k].checked)
                gaps = u.words;
        said.push_back(reportObject({objects[k].name, objects[k].painted, gaps}, written, weak, int(k)));
    }
    return said;
}

ExportReport exportReport(const QString& sourcePath, const QString& outputPath, int32_t written,
                          const std::vector<ExportedPainted>& named, const ExportCheck& check,
                          const std::vector<WeakDisguise>& weak, const QString& gapAnswer, const QStringList& notes,
                          const ReadBackResult* readBack)
{
    ExportReport made =
        makeReport(sourcePath, outputPath, written, reportObjects(named, check, written, weak), gapAnswer, notes);
    // Without a read-back, or with one that was cancelled, `readBack` keeps its initial value,
    // since a check broken off has neither passed nor failed.
    if (readBack && readBack->end != ReadBackResult::End::Cancelled)
        made.readBack = {true, readBack->passed(), readBack->reportLines()};
    return made;
}

} // namespace nimbrel
