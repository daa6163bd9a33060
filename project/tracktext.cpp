#include "tracktext.h"

#include "memoryneed.h"
#include "userfiles.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <utility>
#include <vector>

namespace nimbrel {

namespace {

const char* sourceName(MaskSource s)
{
    switch (s) {
    case MaskSource::Hand:
        return "hand";
    case MaskSource::Filled:
        return "filled";
    case MaskSource::Carried:
        return "carried";
    case MaskSource::Found:
        return "found";
    default:
        return "tracked"; // tracked, or from a project older than sources
    }
}

QString number(double v)
{
    return QString::number(v, 'g', 10);
}

// A cell as CSV writes it: quoted when it holds a comma, a quote or a line break.
QString csvCell(const QString& text)
{
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') && !text.contains(u'\r'))
        return text;
    QString quoted = text;
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

// A spreadsheet takes a cell that starts with one of these as a formula (or the start of one).
bool startsFormula(const QString& text, qsizetype at = 0)
{
    return at < text.size() && QStringView(u"=+-@\t\r").contains(text[at]);
}

// An object's name as its cell holds it: a name a spreadsheet would take as a formula gets a
// leading apostrophe, which makes it text there. So does a name that starts with an apostrophe
// before such a character or another apostrophe, so that reading strips exactly what was added.
QString guardedName(const QString& name)
{
    const bool guard = startsFormula(name)
                       || (name.startsWith(u'\'') && (startsFormula(name, 1) || name.mid(1, 1) == QLatin1String("'")));
    return guard ? u'\'' + name : name;
}

// The name a cell written by guardedName() holds.
QString unguardedName(const QString& cell)
{
    const bool guarded = cell.startsWith(u'\'') && (startsFormula(cell, 1) || cell.mid(1, 1) == QLatin1String("'"));
    return guarded ? cell.mid(1) : cell;
}

// Hands each cell of a CSV line, quoted cells unquoted, to `take(index, cell)` in turn, up to
// the cell at `last`: what follows it is not read, so that a line of a great many cells costs
// no more than the cells wanted. `take` returns false to stop early.
template <class Take>
void forCells(QByteArrayView line, qsizetype last, Take take)
{
    QByteArray cell;
    bool quoted = false;
    qsizetype index = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            if (!take(index, cell) || index == last)
                return;
            cell.clear();
            ++index;
        } else {
            cell += c;
        }
    }
    take(index, cell);
}

void appendCsvRows(QByteArray& out, const MyTargetImage& track, int32_t frames, const QString* object)
{
    for (int32_t f = 0; f < frames; ++f) {
        if (!hasMask(track, f) || size_t(f) >= track.FrameH.size())
            continue;
        const size_t k = size_t(f);
        const std::optional<double> score = frameScore(track, f);
        QString row = QStringLiteral("%1,%2,%3,%4,%5,%6,%7")
                          .arg(f)
                          .arg(number(track.FrameX[k]), number(track.FrameY[k]), number(track.FrameW[k]),
                               number(track.FrameH[k]), score ? number(*score) : QString(),
                               QLatin1String(sourceName(frameSource(track, f))));
        if (object)
            row += u',' + csvCell(guardedName(*object));
        out += row.toUtf8() + '\n';
    }
}

void appendJsonMasks(QJsonArray& masks, const MyTargetImage& track, int32_t frames, const QString* object)
{
    for (int32_t f = 0; f < frames; ++f) {
        if (!hasMask(track, f) || size_t(f) >= track.FrameH.size())
            continue;
        const size_t k = size_t(f);
        const std::optional<double> score = frameScore(track, f);
        QJsonObject mask{{QStringLiteral("frame"), f},
                         {QStringLiteral("x"), track.FrameX[k]},
                         {QStringLiteral("y"), track.FrameY[k]},
                         {QStringLiteral("w"), track.FrameW[k]},
                         {QStringLiteral("h"), track.FrameH[k]},
                         {QStringLiteral("score"), score ? QJsonValue(*score) : QJsonValue()},
                         {QStringLiteral("source"), QLatin1String(sourceName(frameSource(track, f)))}};
        if (object)
            mask.insert(QStringLiteral("object"), *object);
        masks.append(mask);
    }
}

QByteArray framesJson(int32_t frames, const QJsonArray& masks)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("frames"), frames}, {QStringLiteral("masks"), masks}})
        .toJson(QJsonDocument::Indented);
}

} // namespace

QByteArray trackCsv(const MyTargetImage& track, int32_t frames)
{
    QByteArray out = "frame,x,y,w,h,score,source\n";
    appendCsvRows(out, track, frames, nullptr);
    return out;
}

QByteArray objectsCsv(const std::vector<TrackObject>& objects, int32_t frames)
{
    QByteArray out = "frame,x,y,w,h,score,source,object\n";
    for (const TrackObject& o : objects)
        appendCsvRows(out, o.track, frames, &o.name);
    return out;
}

QByteArray trackJson(const MyTargetImage& track, int32_t frames)
{
    QJsonArray masks;
    appendJsonMasks(masks, track, frames, nullptr);
    return framesJson(frames, masks);
}

QByteArray objectsJson(const std::vector<TrackObject>& objects, int32_t frames)
{
    QJsonArray masks;
    for (const TrackObject& o : objects)
        appendJsonMasks(masks, o.track, frames, &o.name);
    return framesJson(frames, masks);
}

QString readTrackFile(const QString& path, QByteArray& text)
{
    // A track of many hours is a few MB: no track text is larger.
    constexpr qint64 kLargest = 256 * 1024 * 1024;
    QFile in;
    int error = 0;
    switch (openRegularFile(path, kLargest, in, &error)) {
    case FileOpening::Opened:
        break;
    case FileOpening::Special:
        return QStringLiteral("it is a pipe, a device or another special file");
    case FileOpening::TooLarge:
        return QStringLiteral("it is larger than %1 MB, more than any track text holds").arg(kLargest >> 20);
    default:
        return qt_error_string(error);
    }
    text = in.read(kLargest);
    return {};
}

namespace {

// Where the CSV record that starts at `start` ends: at the first line break outside a quoted cell
// (a cell that starts with a quote, after optional blanks, and runs to its closing quote; "" in
// it is a quote). `open` tells that the text ended inside such a cell; `breaks` counts the line
// breaks inside the record.
qsizetype recordEnd(QByteArrayView all, qsizetype start, bool& open, int& breaks)
{
    open = false;
    breaks = 0;
    bool cellStart = true;
    for (qsizetype i = start; i < all.size(); ++i) {
        const char c = all[i];
        if (open) {
            if (c == '"' && i + 1 < all.size() && all[i + 1] == '"')
                ++i;
            else if (c == '"')
                open = false;
            else if (c == '\n')
                ++breaks;
        } else if (c == '\n') {
            return i;
        } else if (c == '"' && cellStart) {
            open = true;
            cellStart = false;
        } else if (c == ',') {
            cellStart = true;
        } else if (c != ' ' && c != '\t') {
            cellStart = false;
        }
    }
    return all.size();
}

struct CsvMask {
    int32_t frame = 0;
    double v[4] {};
    QString object;
};

QString parseTrackCsv(const QByteArray& text, int32_t frames, QList<CsvMask>& masks)
{
    int header = -1;
    int column[5] = {-1, -1, -1, -1, -1}; // frame, x, y, w, h
    int objectColumn = -1;
    qsizetype lastColumn = 0; // the last column read from a row
    std::vector<QByteArray> cells;
    const QByteArrayView all(text);
    qsizetype start = 0;
    // i: the record's first line, counted from 0; a quoted cell may hold line breaks.
    for (int i = 0, breaks = 0; start < all.size(); i += breaks + 1) {
        bool open = false;
        const qsizetype end = recordEnd(all, start, open, breaks);
        const QByteArrayView line = all.sliced(start, end - start).trimmed();
        start = end + 1;
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (open)
            return QStringLiteral("Line %1: a quoted cell is not closed.").arg(i + 1);
        if (header < 0) {
            header = i;
            // The first column of each name counts; the names are looked at one by one, never
            // all held at once.
            static const char* const names[] = {"frame", "x", "y", "w", "h", "object"};
            forCells(line, std::numeric_limits<qsizetype>::max(), [&](qsizetype at, const QByteArray& cell) {
                if (at > std::numeric_limits<int>::max())
                    return false;
                const QString name = QString::fromUtf8(cell).trimmed().toLower().remove(u'"');
                for (int n = 0; n < 6; ++n) {
                    int& into = n < 5 ? column[n] : objectColumn;
                    if (into < 0 && name == QLatin1String(names[n]))
                        into = int(at);
                }
                return true;
            });
            if (std::any_of(std::begin(column), std::end(column), [](int c) { return c < 0; }))
                return QStringLiteral("Line %1: the header must name the columns frame, x, y, w and h.").arg(i + 1);
            lastColumn = std::max(*std::max_element(std::begin(column), std::end(column)), objectColumn);
            cells.resize(size_t(lastColumn) + 1);
            continue;
        }
        for (QByteArray& c : cells)
            c.clear();
        forCells(line, lastColumn, [&](qsizetype at, const QByteArray& cell) {
            cells[size_t(at)] = cell;
            return true;
        });
        const auto cellAt = [&](int at) { return QString::fromUtf8(cells[size_t(at)]).trimmed(); };
        CsvMask m;
        bool ok = true;
        for (int c = 0; c < 5 && ok; ++c) {
            const QString cell = cellAt(column[c]);
            const double v = cell.toDouble(&ok);
            ok = ok && std::isfinite(v) && std::fabs(v) <= 1.0e6;
            if (c == 0) {
                ok = ok && v == std::floor(v);
                m.frame = ok ? int32_t(v) : -1;
            } else {
                m.v[c - 1] = v;
            }
        }
        if (!ok)
            return QStringLiteral("Line %1: frame, x, y, w and h must be numbers.").arg(i + 1);
        if (m.frame < 0 || m.frame >= frames)
            return QStringLiteral("Line %1: the clip has no frame %2 (it has frames 0 to %3).").arg(i + 1).arg(m.frame).arg(frames - 1);
        if (m.v[2] < 1 || m.v[3] < 1)
            return QStringLiteral("Line %1: a mask must be at least one pixel wide and high.").arg(i + 1);
        if (objectColumn >= 0)
            m.object = unguardedName(cellAt(objectColumn)).simplified().left(100);
        masks << m;
    }
    if (header < 0)
        return QStringLiteral("The file holds no header line (frame,x,y,w,h).");
    return {};
}

void applyMask(MyTargetImage& track, const CsvMask& m)
{
    const size_t k = size_t(m.frame);
    if (k >= track.FrameX.size() || k >= track.FrameH.size())
        return;
    track.FrameX[k] = std::nearbyint(m.v[0]);
    track.FrameY[k] = std::nearbyint(m.v[1]);
    track.FrameW[k] = std::nearbyint(m.v[2]);
    track.FrameH[k] = std::nearbyint(m.v[3]);
    keepAsMask(track, m.frame); // a row is a mask, even at x = -1
    setFrameOrigin(track, m.frame, MaskSource::Hand);
}

} // namespace

QString readTrackCsv(const QByteArray& text, int32_t frames, MyTargetImage& track, int32_t* read)
{
    QList<CsvMask> masks;
    const QString error = parseTrackCsv(text, frames, masks);
    if (!error.isEmpty())
        return error;
    for (const CsvMask& m : masks)
        applyMask(track, m);
    if (read)
        *read = int32_t(masks.size());
    return {};
}

QString readObjectsCsv(const QByteArray& text, int32_t frames, std::vector<TrackObject>& objects, int fallback,
                       int32_t* read, QStringList* touched)
{
    QList<CsvMask> masks;
    const QString error = parseTrackCsv(text, frames, masks);
    if (!error.isEmpty())
        return error;
    // A text naming more objects than anyone tracks is refused before anything is made.
    // Without an object at `fallback` (-1), masks without a name go to one made for them in
    // front of the others, counted only when there is such a mask.
    const bool own = fallback < 0 && std::any_of(masks.begin(), masks.end(), [](const CsvMask& m) { return m.object.isEmpty(); });
    const QString ownName = own ? freeObjectName(objects) : QString();
    QSet<QString> named;
    for (const CsvMask& m : masks)
        if (!m.object.isEmpty() && m.object != ownName && objectIndex(objects, m.object) < 0)
            named.insert(m.object);
    if (qsizetype(objects.size()) + named.size() + (own ? 1 : 0) > kMostObjects)
        return QStringLiteral("The track names more than %1 objects.").arg(kMostObjects);
    // Each mask on a page of frames no other mask of its object is on makes a page of each of its
    // records: masks spread over a long clip's every page would take as much as a full track.
    std::set<std::pair<QString, int32_t>> pages;
    for (const CsvMask& m : masks)
        pages.emplace(m.object, int32_t(size_t(m.frame) / framearray::kPage));
    constexpr qint64 pageBytes = 4 * qint64(framearray::kPage * sizeof(double)) + qint64(framearray::kPage)
                                 + 6 * 2 * qint64(sizeof(void*));
    if (const QString refused =
            memoryRefusal(QStringLiteral("Reading the track's %1 masks").arg(masks.size()),
                          qint64(pages.size()) * pageBytes, availableMemory());
        !refused.isEmpty())
        return refused;
    if (own) {
        TrackObject o;
        o.id = freeObjectId(objects);
        o.name = ownName;
        resetTrack(o.track, frames);
        objects.insert(objects.begin(), std::move(o));
        fallback = 0;
    }
    QStringList names;
    for (const CsvMask& m : masks) {
        int k = m.object.isEmpty() ? fallback : objectIndex(objects, m.object);
        if (k < 0 && !m.object.isEmpty()) {
            TrackObject o;
            o.id = freeObjectId(objects);
            o.name = m.object;
            resetTrack(o.track, frames);
            objects.push_back(std::move(o));
            k = int(objects.size()) - 1;
        }
        if (k < 0 || size_t(k) >= objects.size())
            continue;
        applyMask(objects[size_t(k)].track, m);
        if (!names.contains(objects[size_t(k)].name))
            names << objects[size_t(k)].name;
    }
    if (read)
        *read = int32_t(masks.size());
    if (touched)
        *touched = names;
    return {};
}

QString jsonTrackAsCsv(const QByteArray& json, QByteArray& csv)
{
    QJsonParseError parsed;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parsed);
    if (parsed.error != QJsonParseError::NoError)
        return QStringLiteral("it is no JSON text (%1 at byte %2)").arg(parsed.errorString()).arg(parsed.offset);
    if (!doc.isObject() || !doc.object().value(QStringLiteral("masks")).isArray())
        return QStringLiteral("it is JSON, but holds no \"masks\" list as track --format json writes it");
    csv = "frame,x,y,w,h,object\n";
    const QJsonArray masks = doc.object().value(QStringLiteral("masks")).toArray();
    for (qsizetype i = 0; i < masks.size(); ++i) {
        const QJsonObject m = masks[i].toObject();
        QStringList cells;
        for (const char* key : {"frame", "x", "y", "w", "h"}) {
            const QJsonValue v = m.value(QLatin1String(key));
            if (!v.isDouble())
                return QStringLiteral("mask %1 of its \"masks\" list has no number \"%2\"").arg(i + 1).arg(QLatin1String(key));
            cells << QString::number(v.toDouble(), 'g', 17);
        }
        const QJsonValue object = m.value(QStringLiteral("object"));
        if (!object.isUndefined() && !object.isNull() && !object.isString())
            return QStringLiteral("mask %1 of its \"masks\" list names its object with no text").arg(i + 1);
        // Always quoted, so that the reader takes the name back exactly as it is.
        QString name = object.isString() ? guardedName(object.toString()) : QString();
        name.replace(QStringLiteral("\""), QStringLiteral("\"\""));
        cells << (object.isString() ? u'"' + name + u'"' : QString());
        csv += cells.join(u',').toUtf8() + '\n';
    }
    return {};
}

QByteArray trackText(const std::vector<TrackObject>& objects, int32_t frames, bool json)
{
    if (objects.size() == 1)
        return json ? trackJson(objects[0].track, frames) : trackCsv(objects[0].track, frames);
    return json ? objectsJson(objects, frames) : objectsCsv(objects, frames);
}

} // namespace nimbrel
