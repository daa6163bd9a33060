/*
 * Reads a media file's container name, streams, chapter count and metadata tags into one record,
 * then compares two such records to tell which of a source's tags an output lost or kept. Each tag
 * carries a place to show and a separate place to match, so two files can be compared even when
 * their streams are numbered differently. The reader fills both, and the comparisons turn one side
 * into a set of strings and look up the other side's tags in it. The error field should be checked
 * before comparing, since a file that failed to open has no tags and would make every source tag
 * look lost.
 */
#include "mediafacts.h"

#include "ffmpegptr.h"

#include <QMap>
#include <QSet>

namespace nimbrel {

namespace {

// These words are also compared as text by count(), codecOf() and dropped(), so a changed spelling
// here changes their results.
QString kindOf(AVMediaType type)
{
    switch (type) {
    case AVMEDIA_TYPE_VIDEO: return QStringLiteral("video");
    case AVMEDIA_TYPE_AUDIO: return QStringLiteral("audio");
    case AVMEDIA_TYPE_SUBTITLE: return QStringLiteral("subtitle");
    case AVMEDIA_TYPE_DATA: return QStringLiteral("data");
    case AVMEDIA_TYPE_ATTACHMENT: return QStringLiteral("attachment");
    default: return QStringLiteral("unknown");
    }
}

void addTags(QList<MediaTag>& into, const QString& place, const QString& match, const AVDictionary* tags)
{
    // Handing the previous entry back in continues the walk after it; the null after the last
    // entry ends the loop. A null dictionary adds nothing.
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(tags, "", e, AV_DICT_IGNORE_SUFFIX)))
        into.append({place, QString::fromUtf8(e->key), QString::fromUtf8(e->value), match});
}

QString streamPlace(int index, const MediaStream& s)
{
    return QStringLiteral("stream %1 (%2)").arg(index).arg(s.kind);
}

QString tagLine(const MediaTag& t)
{
    return t.place + QStringLiteral(": ") + t.key + u'=' + t.value;
}

// A tag as it is compared between two files: at the same place, the same key and value.
QString compared(const MediaTag& t)
{
    // The key's case is ignored but the value's is not: "Title=Sea" under "file" matches
    // "title=Sea", not "title=sea".
    return t.match + u'\n' + t.key.toLower() + u'=' + t.value;
}

QSet<QString> keyValues(const MediaFacts& facts)
{
    QSet<QString> set;
    for (const MediaTag& t : facts.tags)
        set.insert(compared(t));
    return set;
}

} // namespace

int MediaFacts::count(const QString& kind) const
{
    int n = 0;
    for (const MediaStream& s : streams)
        n += s.kind == kind && !s.picture;
    return n;
}

// The first stream of that kind in file order decides; the result is empty when there is none.
// Cover art is skipped, though its kind is "video".
QString MediaFacts::codecOf(const QString& kind) const
{
    for (const MediaStream& s : streams)
        if (s.kind == kind && !s.picture)
            return s.codec;
    return {};
}

MediaFacts readMediaFacts(const QString& path)
{
    MediaFacts facts;
    AVFormatContext* raw = nullptr;
    const QByteArray name = path.toUtf8();
    if (avformat_open_input(&raw, name.constData(), nullptr, nullptr) < 0) {
        facts.error = QStringLiteral("the file cannot be read as a media file");
        return facts;
    }
    // Ownership is taken only after a successful open, because a failed avformat_open_input leaves
    // nothing to close.
    const InputContextPtr fc(raw);
    facts.container = QString::fromLatin1(fc->iformat->name);
    addTags(facts.tags, QStringLiteral("file"), QStringLiteral("file"), fc->metadata);
    // Counts streams per kind, attached pictures apart from video. Streams video, audio, audio
    // match as "video 0", "audio 0", "audio 1", so an output with its audio first still pairs
    // them.
    QMap<QString, int> ranks;
    for (unsigned i = 0; i < fc->nb_streams; ++i) {
        const AVStream* st = fc->streams[i];
        MediaStream s;
        s.kind = kindOf(st->codecpar->codec_type);
        const char* codec = avcodec_get_name(st->codecpar->codec_id);
        s.codec = codec ? QString::fromLatin1(codec) : QStringLiteral("none");
        s.picture = (st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
        facts.streams.append(s);
        const QString kind = s.picture ? QStringLiteral("picture") : s.kind;
        addTags(facts.tags, streamPlace(int(i), s), kind + u' ' + QString::number(ranks[kind]++), st->metadata);
    }
    facts.chapters = int(fc->nb_chapters);
    for (unsigned i = 0; i < fc->nb_chapters; ++i)
        addTags(facts.tags, QStringLiteral("chapter %1").arg(i), QStringLiteral("chapter %1").arg(i), fc->chapters[i]->metadata);
    return facts;
}

namespace {

QStringList dropped(const MediaFacts& source, const MediaFacts& output, bool values)
{
    QStringList lines;
    // A set suffices: one tag in the output covers repeated identical tags in the source.
    const QSet<QString> carried = keyValues(output);
    for (const MediaTag& t : source.tags) {
        if (carried.contains(compared(t)))
            continue;
        if (values) {
            lines << tagLine(t);
            continue;
        }
        const QString kind = tagKind(t.key);
        lines << t.place + QStringLiteral(": ") + t.key + (kind.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(kind));
    }
    // These lines come from the source alone; the output's streams are not consulted.
    for (qsizetype i = 0; i < source.streams.size(); ++i) {
        const MediaStream& s = source.streams[i];
        if (s.picture)
            lines << streamPlace(int(i), s) + QStringLiteral(": an attached picture (%1)").arg(s.codec);
        else if (s.kind != QLatin1String("video") && s.kind != QLatin1String("audio"))
            lines << streamPlace(int(i), s) + QStringLiteral(": a %1 stream (%2)").arg(s.kind, s.codec);
    }
    // Only an output with no chapters at all gets this line; a smaller count gives none.
    if (source.chapters > 0 && output.chapters == 0)
        lines << QStringLiteral("file: %1 chapter%2").arg(source.chapters).arg(source.chapters == 1 ? "" : "s");
    return lines;
}

} // namespace

QStringList droppedFrom(const MediaFacts& source, const MediaFacts& output)
{
    return dropped(source, output, true);
}

// Gives each tag's key and kind without its value, so a location tag is named but the place itself
// is not shown.
QStringList droppedNamesFrom(const MediaFacts& source, const MediaFacts& output)
{
    return dropped(source, output, false);
}

QString tagKind(const QString& key)
{
    // The key's last words, as containers spell them: "location", "location-eng",
    // "com.apple.quicktime.location.ISO6709", "com.android.manufacturer", "creation_time".
    const QString k = key.toLower();
    const auto has = [&k](std::initializer_list<const char*> words) {
        for (const char* w : words)
            if (k.contains(QLatin1String(w)))
                return true;
        return false;
    };
    // The order of the tests decides: "com.apple.quicktime.make" also contains "time", and
    // "handler_name" contains "name", yet both are "device" because that test comes before the
    // date and text ones.
    if (has({"location", "gps", "iso6709", "xyz", "latitude", "longitude", "altitude", "place"}))
        return QStringLiteral("place");
    if (has({"make", "model", "manufacturer", "camera", "lens", "serial", "device", "software", "android.version",
             "firmware", "encoder", "handler_name"}))
        return QStringLiteral("device");
    if (has({"date", "time", "year"}))
        return QStringLiteral("date");
    if (has({"artist", "author", "title", "comment", "description", "copyright", "album", "composer", "owner",
             "keyword", "name", "genre", "performer", "publisher", "synopsis", "lyrics", "subtitle", "credits"}))
        return QStringLiteral("name or text");
    return {};
}

// The complement of droppedFrom() for tags, in the source's order.
QStringList keptFrom(const MediaFacts& source, const MediaFacts& output)
{
    QStringList lines;
    const QSet<QString> carried = keyValues(output);
    for (const MediaTag& t : source.tags)
        if (carried.contains(compared(t)))
            lines << tagLine(t);
    return lines;
}

} // namespace nimbrel
