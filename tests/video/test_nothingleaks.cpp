// A written file carries the pictures and the sound, and nothing else of the clip: none of its
// tags (title, comment, place, time, device), cover art, chapters, subtitle or data streams, nor
// its file name.
#include "clipwriter.h"
#include "mediafacts.h"
#include "testclips.h"
#include "videoclip.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace nimbrel;

namespace {

// Every word the clip tells of itself, beside its pictures and sound.
const char* const kTold[] = {"Secret Title", "Secret Comment", "+51.5074-000.1278", "2020-01-02", "SecretCam",
                             "Secret Chapter", "Secret subtitle", "SecretVideo", "SecretAudio"};
// The clip's file name says whose holiday it is.
const char* const kName = "Anna-Smith_at-home_2020";

// Returns ffprobe's whole report on the file as one JSON object, or an empty object when the run
// fails. An empty report holds no forbidden word either, so a caller looking for absent things
// must first check that it is not empty.
QJsonObject probeAll(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_format"),
                                        QStringLiteral("-show_streams"), QStringLiteral("-show_chapters"),
                                        QStringLiteral("-show_programs"), QStringLiteral("-of"), QStringLiteral("json"), path});
    // The wait also comes back false when ffprobe never started, so a missing tool and a run
    // longer than 60 seconds both end in the empty object.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    // Output that doesn't parse gives a null document, whose object is empty too, so it reads as a
    // failure like the others.
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// A clip holding all of it: MP4 with a cover picture, chapters (a data stream of their own) and a
// subtitle stream; Matroska with place and device tags, the cover as an attachment, chapters and
// subtitles.
QString makeTellingClip(const QDir& dir, const QString& suffix)
{
    QFile meta(dir.filePath(QStringLiteral("meta.txt")));
    if (!meta.open(QIODevice::WriteOnly))
        return {};
    // The chapter runs from 0 to 500 in units of 1/1000 s, which is half a second, so it lies
    // inside the one-second clip, as does the subtitle that ends at 0.8 s.
    meta.write(";FFMETADATA1\ntitle=Secret Title\ncomment=Secret Comment\nlocation=+51.5074-000.1278/\n"
               "creation_time=2020-01-02T03:04:05Z\nencoder=SecretCam 9\nmake=SecretCam\nmodel=SecretCam Pro\n"
               "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\ntitle=Secret Chapter\n");
    // Closing flushes the buffered text to disk; ffmpeg is another process and reads the file by
    // its name further down.
    meta.close();
    QFile srt(dir.filePath(QStringLiteral("subs.srt")));
    if (!srt.open(QIODevice::WriteOnly))
        return {};
    srt.write("1\n00:00:00,000 --> 00:00:00,800\nSecret subtitle\n");
    srt.close();
    const QString cover = dir.filePath(QStringLiteral("cover.png"));
    if (!testclips::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                               QStringLiteral("color=c=red:size=64x64"), QStringLiteral("-frames:v"), QStringLiteral("1"), cover}))
        return {};
    const QString path = dir.filePath(QString::fromLatin1(kName) + u'.' + suffix);
    // The order of the inputs sets the numbers used by the -map options below: 0 the pictures, 1
    // the sound, 2 the metadata text, 3 the subtitles and, for MP4 alone, 4 the cover.
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc2=size=160x120:rate=10"),
                     QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=sample_rate=22050"),
                     QStringLiteral("-i"), meta.fileName(), QStringLiteral("-i"), srt.fileName()};
    const bool mp4 = suffix == QLatin1String("mp4");
    if (mp4)
        args += {QStringLiteral("-i"), cover};
    // Both generated sources run without end, so -t 1 is what stops them: at 10 frames a second
    // the clip gets 10 pictures. The tags from input 2 go to the file as a whole, so the titles of
    // the two streams are set one by one.
    args += {QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-map"), QStringLiteral("1:a"), QStringLiteral("-map"),
             QStringLiteral("3"), QStringLiteral("-map_metadata"), QStringLiteral("2"), QStringLiteral("-map_chapters"), QStringLiteral("2"),
             QStringLiteral("-t"), QStringLiteral("1"), QStringLiteral("-metadata:s:v:0"), QStringLiteral("title=SecretVideo"),
             QStringLiteral("-metadata:s:a:0"), QStringLiteral("title=SecretAudio")};
    // Input 4 is mapped after 0:v, so the cover becomes the second video stream, v:1, and takes
    // its own codec and the attached_pic mark. Matroska takes the cover through -attach instead,
    // and an attachment there needs a mimetype.
    if (mp4)
        args += {QStringLiteral("-map"), QStringLiteral("4"), QStringLiteral("-c:v:0"), QStringLiteral("mjpeg"), QStringLiteral("-c:v:1"),
                 QStringLiteral("png"), QStringLiteral("-disposition:v:1"), QStringLiteral("attached_pic"), QStringLiteral("-c:a"),
                 QStringLiteral("aac"), QStringLiteral("-c:s"), QStringLiteral("mov_text")};
    else
        args += {QStringLiteral("-c:v"), QStringLiteral("ffv1"), QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), QStringLiteral("-c:s"),
                 QStringLiteral("srt"), QStringLiteral("-attach"), cover, QStringLiteral("-metadata:s:t"), QStringLiteral("mimetype=image/png")};
    // The path comes last because ffmpeg applies the options before an output name to that output.
    args << path;
    return testclips::runFfmpeg(args) ? path : QString();
}

// Writes the clip to `out` as the export does, every frame as decoded.
bool writeClip(VideoClip& clip, const QString& out)
{
    ClipWriter writer;
    CompressionChoice choice;
    // The encoder follows from the container that the output's path asks for, so one clip can be
    // written as mp4, mov, mkv and avi with no other setting.
    choice.encoder = defaultEncoderFor(containerForPath(out));
    QString operation;
    if (writer.begin(out, clip, choice, operation) != 0)
        return false;
    QImage frame;
    for (int32_t i = 0; i < framesExported(clip); ++i) {
        bool convertFailed = false;
        // The fetch comes first and a failure there skips the write, so a frame left from the
        // round before is never written under a new index.
        if (clip.fetch(i, frame) != 0 || writer.writeFrame(i, frame, clip.lastDecoded(), QRect(), convertFailed) != 0)
            return false;
    }
    return writer.finish() == 0;
}

// Makes two source clips and writes each to four containers, eight files in all. Each is examined
// twice: through ffprobe's report, which shows streams and tags, and as raw bytes, which also show
// what ffprobe doesn't report.
TEST(NothingLeaks, TheWrittenFileCarriesOnlyThePicturesAndTheSound)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const QString& source : {QStringLiteral("mp4"), QStringLiteral("mkv")}) {
        const QString clipPath = makeTellingClip(QDir(dir.path()), source);
        ASSERT_FALSE(clipPath.isEmpty()) << qPrintable(source);
        // The clip does hold what the written file must not.
        const QByteArray told = QJsonDocument(probeAll(clipPath)).toJson();
        // Without this the checks for absence would also pass on a clip that lost its tags while
        // being made. The text "attached_pic": 1 is matched with its space, which the default
        // indented form of toJson writes.
        EXPECT_TRUE(told.contains("Secret Title") && told.contains("Secret Chapter") && told.contains("\"subtitle\"")
                    && told.contains("\"attached_pic\": 1") && told.contains("2020-01-02"))
            << told.constData();
        if (source == QLatin1String("mp4"))
            EXPECT_TRUE(told.contains("\"data\"")) << told.constData();
        else
            EXPECT_TRUE(told.contains("+51.5074-000.1278") && told.contains("SecretCam Pro")) << told.constData();
        std::unique_ptr<VideoClip> clip;
        ASSERT_EQ(VideoClip::open(clipPath, clip).stage, VideoClip::OpenStage::Ok);
        for (const QString& out : {QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("mkv"), QStringLiteral("avi")}) {
            const QString where = source + QStringLiteral(" to ") + out;
            // The output's name must hold none of the clip's words: ffprobe reports the path of
            // the file it reads, so a word in the name would be found in the report.
            const QString written = QDir(dir.path()).filePath(QStringLiteral("written_from_%1.%2").arg(source, out));
            ASSERT_TRUE(writeClip(*clip, written)) << qPrintable(where);
            const QJsonObject probed = probeAll(written);
            ASSERT_FALSE(probed.isEmpty()) << qPrintable(where);
            const QByteArray text = QJsonDocument(probed).toJson();
            for (const char* word : kTold)
                EXPECT_FALSE(text.contains(word)) << qPrintable(where) << ": " << word << " in\n" << text.constData();
            EXPECT_TRUE(probed.value(QStringLiteral("chapters")).toArray().isEmpty()) << qPrintable(where);
            QStringList kinds;
            // Cover art has the codec type video as well, so the kind alone can't tell it from the
            // pictures and its disposition is checked too.
            for (const QJsonValue& v : probed.value(QStringLiteral("streams")).toArray()) {
                const QJsonObject s = v.toObject();
                kinds << s.value(QStringLiteral("codec_type")).toString();
                EXPECT_EQ(s.value(QStringLiteral("disposition")).toObject().value(QStringLiteral("attached_pic")).toInt(), 0)
                    << qPrintable(where);
                const QJsonObject tags = s.value(QStringLiteral("tags")).toObject();
                // The key itself is refused, whatever its value: a time of writing would fail here
                // just as the clip's own time would.
                EXPECT_FALSE(tags.contains(QStringLiteral("creation_time"))) << qPrintable(where);
                EXPECT_FALSE(tags.contains(QStringLiteral("mimetype"))) << qPrintable(where);
            }
            // The joined text fixes number and order at once: one video stream, then one audio
            // stream. A subtitle stream left over would give "video,audio,subtitle".
            EXPECT_EQ(kinds.join(u','), QStringLiteral("video,audio")) << qPrintable(where);
            const QJsonObject format = probed.value(QStringLiteral("format")).toObject().value(QStringLiteral("tags")).toObject();
            // These keys may not appear even with a harmless value. The key encoder is not among
            // them, so a file may name what wrote it, as long as that is none of the clip's words.
            for (const char* key : {"title", "comment", "location", "creation_time", "make", "model", "date"})
                EXPECT_FALSE(format.contains(QString::fromLatin1(key))) << qPrintable(where) << ": " << key;
            // Nowhere in the bytes: not the clip's name, nor any of its words.
            QFile f(written);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            const QByteArray bytes = f.readAll();
            EXPECT_FALSE(bytes.contains(kName)) << qPrintable(where);
            // Catches a name that was cut short or stored without its ending, which the search for
            // the full name would miss.
            EXPECT_FALSE(bytes.contains("Anna-Smith")) << qPrintable(where);
            for (const char* word : kTold)
                EXPECT_FALSE(bytes.contains(word)) << qPrintable(where) << ": " << word;
        }
    }
}

// What the report says was kept is only what the written file carries at the same place: a tag
// of a stream the file has no counterpart for (data, subtitles, cover art) is removed, however
// the file's own streams are tagged; and none of the clip's words is said kept.
TEST(NothingLeaks, OnlyTagsAtTheSamePlaceAreSaidKept)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const QString& source : {QStringLiteral("mp4"), QStringLiteral("mkv")}) {
        const QString clipPath = makeTellingClip(QDir(dir.path()), source);
        ASSERT_FALSE(clipPath.isEmpty()) << qPrintable(source);
        std::unique_ptr<VideoClip> clip;
        ASSERT_EQ(VideoClip::open(clipPath, clip).stage, VideoClip::OpenStage::Ok);
        const MediaFacts in = readMediaFacts(clipPath);
        for (const QString& out : {QStringLiteral("mp4"), QStringLiteral("mkv")}) {
            const QString where = source + QStringLiteral(" to ") + out;
            const QString written = QDir(dir.path()).filePath(QStringLiteral("kept_from_%1.%2").arg(source, out));
            ASSERT_TRUE(writeClip(*clip, written)) << qPrintable(where);
            const MediaFacts outFacts = readMediaFacts(written);
            // Both lists come from the same pair of facts, the clip's and the written file's, so
            // together they can be held against the clip's tags below.
            const QStringList kept = keptFrom(in, outFacts);
            const QStringList removed = droppedFrom(in, outFacts);
            for (const QString& line : kept) {
                EXPECT_TRUE(line.startsWith(QLatin1String("file: ")) || line.contains(QLatin1String("(video): "))
                            || line.contains(QLatin1String("(audio): ")))
                    << qPrintable(where) << ": " << qPrintable(line);
                for (const char* word : kTold)
                    EXPECT_FALSE(line.contains(QLatin1String(word))) << qPrintable(where) << ": " << qPrintable(line);
            }
            // Every tag of the clip is said once, kept or removed.
            qsizetype tagLines = 0;
            // The removed list may hold lines that are not tags, so only those with an equals
            // sign, as in key=value, are counted.
            for (const QString& line : removed)
                tagLines += line.contains(u'=') ? 1 : 0;
            // If the clip had 12 tags and 3 were kept, 9 tag lines must be removed; a tag missing
            // from both lists makes the sum too small, and one in both makes it too large.
            EXPECT_EQ(kept.size() + tagLines, in.tags.size()) << qPrintable(where);
            for (const MediaTag& t : in.tags) {
                if (t.place.contains(QLatin1String("(data)")) || t.place.contains(QLatin1String("(subtitle)"))
                    || t.place.contains(QLatin1String("(attachment)"))) {
                    // The expected line is built as place, colon, space, key=value and must match
                    // the report's own line to the letter, so a change of that format has to be
                    // made here too.
                    EXPECT_TRUE(removed.contains(t.place + QStringLiteral(": ") + t.key + u'=' + t.value))
                        << qPrintable(where) << ": " << qPrintable(t.place + u' ' + t.key);
                }
            }
        }
    }
}

} // namespace
