/*
 * Runs the nimbrel-batch program as a child process and checks its exit status, its lines on both
 * output streams and the files it leaves; some tests open the result in a TestWindow as well.
 * Tests go through batch(), which sorts the output into a Run, and look at written pictures with
 * frameOf(). Tests that signal the process or change its surroundings start it themselves. The
 * clips, the settings and nearly all results share one temporary folder that lasts for the whole
 * class. Qt Test runs the slots in the order they are declared, and some depend on it: moving.nmd
 * comes from trackPrintsTheKnownMotion() and the checked files from
 * checkReadsBackWhatWasWritten().
 */
#include "filesizelimit.h"
#include "files.h"
#include "movingobject.h"
#include "objectlist.h"
#include "projectfile.h"
#include "tracktext.h"
#include "testclips.h"
#include "testwindow.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <csignal>
#include <sys/types.h>
#include <QTemporaryDir>
#include <functional>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

using namespace nimbrel;
using testclips::movingObject;

namespace {

// What one run of the program left behind. The default status of -1 stays when the run did not
// finish in time, and batch() puts -2 for a crash, so neither can be mistaken for one of the small
// positive statuses the tests expect.
struct Run {
    int status = -1;
    QStringList out;
    QStringList err; // lines on standard error, progress lines left out
    bool progressed = false; // a progress line was written: the work began
};

// Runs the program to its end and sorts what it printed. Blank lines are dropped from both
// streams, so a test that wants exactly one line of error counts lines with text in them. The call
// blocks, so a test that must act while the program works starts its own QProcess instead.
Run batch(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral(NIMBREL_BATCH), args);
    Run r;
    // Ten minutes. This also returns false when the program could not be started, so a wrong path
    // shows up as status -1 with both lists empty; the QProcess destructor then ends a child that
    // is still running.
    if (!p.waitForFinished(600000))
        return r;
    // After a crash the exit code means nothing, so it is not read: -2 is given, which no test
    // accepts.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    // Three kinds of progress line are taken out here and noted in progressed. Lines that begin
    // with "checking " are not among them and stay in err, which is why the tests of the read-back
    // pass their Run through checked() before they count lines.
    for (const QString& line : QString::fromUtf8(p.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts))
        if (!line.startsWith(QLatin1String("tracking ")) && !line.startsWith(QLatin1String("rendering "))
            && !line.startsWith(QLatin1String("indexing ")))
            r.err << line;
        else
            r.progressed = true;
    return r;
}


// Opens the clip afresh for each call, so a file rewritten between two calls is read as it is now.
// A clip that does not open gives a null image. Two null images compare equal, so a comparison of
// two files proves something only when one side is known to hold a picture.
QImage frameOf(const QString& path, int n)
{
    std::unique_ptr<VideoClip> clip;
    QImage image;
    if (VideoClip::open(path, clip).stage == VideoClip::OpenStage::Ok)
        clip->fetch(n, image);
    return image;
}

} // namespace

// One temporary folder, two clips and one settings store serve all the tests. Files made by one
// test stay for the next ones, so a new test should pick names of its own unless it means to reuse
// a file, and a test moved up or down may lose the file it reads.
class BatchTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // The clips made once by initTestCase(): eight frames with a square that moves 3 pixels right
    // and 2 down a frame, and six frames whose square is gone from frame 3 on. m_hive is the
    // standard settings store, passed with --settings so that a run does not depend on the
    // settings of the machine.
    QString m_moving, m_vanishes, m_hive;

    // Gives a place in the shared folder; it neither makes the file nor looks whether it is there.
    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    // A project of the moving clip with `count` objects, each masked on frames 0 to 6 (all the
    // AVI export writes), changed by `change` before it is written.
    QString projectOf(const char* name, int count, const std::function<void(std::vector<TrackObject>&)>& change = {}) const
    {
        // Object 0 lies exactly on the moving square: on frame 2 its mask starts at 46, 34. The
        // others are shifted by k % 50 and k % 40, so even a thousand objects stay in view: the
        // largest x is 40 + 18 + 49 = 107, and with the width of 24 the mask ends at 131 of the
        // clip's 160 pixels.
        std::vector<TrackObject> objects(static_cast<size_t>(count));
        for (int k = 0; k < count; ++k) {
            TrackObject& o = objects[size_t(k)];
            o.id = k;
            o.name = QStringLiteral("o%1").arg(k);
            resetTrack(o.track, 8);
            for (int f = 0; f < 7; ++f) {
                const size_t i = size_t(f);
                o.track.FrameX[i] = 40 + 3 * f + k % 50;
                o.track.FrameY[i] = 30 + 2 * f + k % 40;
                o.track.FrameW[i] = o.track.FrameH[i] = 24;
                setFrameOrigin(o.track, f, MaskSource::Tracked);
            }
        }
        // Runs after the regular masks are set, so a caller overrides just the values its case is
        // about. The default is an empty std::function, and calling that would throw, hence the
        // test before the call.
        if (change)
            change(objects);
        // An empty string stands for a failed write, since writeProject() answers with an error
        // text that is empty on success. Callers check the returned path, otherwise the row would
        // fail later as though the program had refused a good project.
        const QString file = path(name);
        return writeProject(file, m_moving, 7, objects).isEmpty() ? file : QString();
    }

    // A track text naming `count` objects, one mask each.
    QString csvOf(const char* name, int count) const
    {
        // With a count of 0 the text is the header line alone, which is how the row of a track
        // without masks is made. With 1000 objects it holds 8000 mask lines, eight for each name
        // from o0 to o999.
        QByteArray text = "frame,x,y,w,h,object\n";
        // Every frame of the 8-frame clips masked, so that nothing is left to be said.
        for (int k = 0; k < count; ++k)
            for (int f = 0; f < 8; ++f)
                text += QByteArray::number(f) + ",1,1,4,4,o" + QByteArray::number(k) + "\n";
        // The file name is handed back only when every byte was taken by the write; otherwise the
        // path is empty and the caller's check stops the test.
        QFile f(path(name));
        return f.open(QIODevice::WriteOnly) && f.write(text) == text.size() ? f.fileName() : QString();
    }

private slots:
    // Qt Test calls this before the first test, and a failed check in here keeps the others from
    // running, so they need not look at the clips again. Both clips are written from images held
    // in memory, so the position of the square on each frame is known exactly.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_moving = testclips::makeClipFromImages(QDir(m_dir.path()), "moving.avi", movingObject(8));
        m_vanishes = testclips::makeClipFromImages(QDir(m_dir.path()), "vanishes.avi", movingObject(6, 3));
        m_hive = testhive::standardHive();
        QVERIFY(!m_moving.isEmpty() && !m_vanishes.isEmpty());
    }

    // info has to give the clip's facts as JSON, with audio_codec present and null for a silent
    // clip: a key left out would be undefined, and isNull() is false for that. The codec list is
    // then built three ways, from the text, from the JSON and from videoCodecOffers(), and all
    // three must agree in content and in order.
    void infoAndCodecs()
    {
        const Run info = batch({QStringLiteral("info"), m_moving, QStringLiteral("--json")});
        QCOMPARE(info.status, 0);
        const QJsonObject o = QJsonDocument::fromJson(info.out.join(u'\n').toUtf8()).object();
        QCOMPARE(o.value(QStringLiteral("frames")).toInt(), 8);
        QCOMPARE(o.value(QStringLiteral("width")).toInt(), 160);
        QCOMPARE(o.value(QStringLiteral("frame_rate")).toString(), QStringLiteral("10/1"));
        QCOMPARE(o.value(QStringLiteral("video_codec")).toString(), QStringLiteral("ffv1"));
        QVERIFY(o.value(QStringLiteral("audio_codec")).isNull());

        // codecs lists what the save dialog offers for each container, and render takes each.
        const Run codecs = batch({QStringLiteral("codecs")});
        QCOMPARE(codecs.status, 0);
        const Run codecsJson = batch({QStringLiteral("codecs"), QStringLiteral("--json")});
        QCOMPARE(codecsJson.status, 0);
        const QJsonArray listed = QJsonDocument::fromJson(codecsJson.out.join(u'\n').toUtf8()).array();
        QStringList offered, fromJson;
        // Each expected line is the file suffix, the encoder name and the title with tabs between
        // them, which is also the form of a line in the plain listing. The JSON entries are put
        // together in the same form below, so one comparison covers both outputs.
        for (const char* suffix : {"avi", "mp4", "mov", "mkv"})
            for (const VideoCodecOffer& c : videoCodecOffers(containerForPath(QStringLiteral("x.") + QLatin1String(suffix))))
                offered << QLatin1String(suffix) + u'\t' + c.encoder + u'\t' + c.title;
        for (const QJsonValue& v : listed)
            fromJson << v[QStringLiteral("container")].toString() + u'\t' + v[QStringLiteral("name")].toString() + u'\t'
                            + v[QStringLiteral("title")].toString();
        QCOMPARE(codecs.out, offered);
        QCOMPARE(fromJson, offered);
        // MP4 and Matroska files have codecs of their own listed.
        QVERIFY(!offered.filter(QRegularExpression(QStringLiteral("^mp4\t"))).isEmpty());
        QVERIFY(!offered.filter(QRegularExpression(QStringLiteral("^mkv\t"))).isEmpty());
    }

    // An intra-only clip whose times all repeat opens with its frames in stored order, and info
    // says its times are unusable; a clip with good times says nothing of the kind.
    void infoSaysTimestampsAreUnusable()
    {
        // The setts filter gives all 50 packets the time 0, so no order can be drawn from the
        // times. Motion JPEG frames each stand alone, so the stored order is still a usable one,
        // and the clip must open with all 50 frames.
        const QString clip = path("sametime.mkv");
        QVERIFY(testclips::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25", "-frames:v", "50", "-c:v", "mjpeg",
                                      "-bsf:v", "setts=ts=0", clip}));
        const Run plain = batch({QStringLiteral("info"), clip});
        QCOMPARE(plain.status, 0);
        QVERIFY(plain.out.contains(QStringLiteral("frames 50")));
        // The pattern is anchored at the start of a line and must match once, so the warning has
        // to be a line of its own and may not be repeated.
        QCOMPARE(plain.out.filter(QRegularExpression(QStringLiteral("^timestamps unusable: .*stores them"))).size(), 1);
        const Run json = batch({QStringLiteral("info"), clip, QStringLiteral("--json")});
        QCOMPARE(json.status, 0);
        QCOMPARE(QJsonDocument::fromJson(json.out.join(u'\n').toUtf8()).object().value(QStringLiteral("timestamps_unusable")).toBool(),
                 true);
        // The opposite case: the word may not turn up anywhere in the output for a clip whose
        // times are good, or the warning would lose its meaning.
        const Run good = batch({QStringLiteral("info"), m_moving});
        QCOMPARE(good.status, 0);
        QVERIFY(good.out.filter(QStringLiteral("timestamps")).isEmpty());
    }

    // An MP4 clip with sound through info, frame, track and render: the container and its kind of
    // output by default, every frame written, the sound kept.
    void mp4ClipThroughEveryCommand()
    {
        // Follows one clip through the commands in turn, each step using what the one before it
        // left: the encoded clip, then the project tracked on it, then the file rendered from that
        // project.
        const QString clip = path("moving.mp4");
        QVERIFY(testclips::runFfmpeg({"-i", m_moving, "-f", "lavfi", "-i", "sine=sample_rate=44100", "-c:v", "libx264",
                                      "-crf", "12", "-c:a", "aac", "-shortest", clip}));
        const Run info = batch({QStringLiteral("info"), clip, QStringLiteral("--json")});
        QCOMPARE(info.status, 0);
        const QJsonObject o = QJsonDocument::fromJson(info.out.join(u'\n').toUtf8()).object();
        QCOMPARE(o.value(QStringLiteral("frames")).toInt(), 8);
        QCOMPARE(o.value(QStringLiteral("container")).toString(), QStringLiteral("mp4"));
        QCOMPARE(o.value(QStringLiteral("rotation")).toInt(), 0);
        QCOMPARE(o.value(QStringLiteral("variable_frame_rate")).toBool(), false);
        QCOMPARE(o.value(QStringLiteral("audio_codec")).toString(), QStringLiteral("aac"));
        QVERIFY(o.value(QStringLiteral("colour")).toString().startsWith(QStringLiteral("yuv")));

        // frame writes the picture a fetch gives.
        QCOMPARE(batch({QStringLiteral("frame"), clip, QStringLiteral("5"), QStringLiteral("-o"), path("five.png")}).status, 0);
        // The comparison of two QImages takes their pixel format into account, and a PNG may load
        // in another format than a fetched frame has. Without the conversion equal pictures could
        // count as different.
        QCOMPARE(QImage(path("five.png")).convertToFormat(QImage::Format_RGB32), frameOf(clip, 5));
        // The frames are numbered 0 to 7, so 8 is the first number past the end. It is refused as
        // a usage error, and no picture file may be left behind.
        QCOMPARE(batch({QStringLiteral("frame"), clip, QStringLiteral("8"), QStringLiteral("-o"), path("none.png")}).status, 1);
        QVERIFY(!QFile::exists(path("none.png")));

        // The mask is given by its edges, left, top, right and bottom: 40,30,64,54 is the square
        // of 24 by 24 pixels at 40, 30 where the object stands on frame 0. The same four numbers
        // start most runs below.
        QCOMPARE(batch({QStringLiteral("track"), clip, QStringLiteral("--frame"), QStringLiteral("0"), QStringLiteral("--mask"),
                        QStringLiteral("40,30,64,54"), QStringLiteral("-o"), path("mp4.nmd"), QStringLiteral("--settings"), m_hive})
                     .status,
                 0);
        // The output name decides the container. No codec is given, so the checks that follow also
        // pin the defaults for MP4: H.264 pictures and AAC sound, with all 8 frames in the file.
        const QString out = path("disguised.mp4");
        const Run render = batch({QStringLiteral("render"), path("mp4.nmd"), QStringLiteral("-o"), out, QStringLiteral("--settings"), m_hive});
        QCOMPARE(render.status, 0);
        std::unique_ptr<VideoClip> written;
        QCOMPARE(int(VideoClip::open(out, written).stage), int(VideoClip::OpenStage::Ok));
        QCOMPARE(written->frameCount(), 8);
        QCOMPARE(written->containerName(), QStringLiteral("mp4"));
        QCOMPARE(written->streamInfo().codecName, QStringLiteral("h264"));
        QCOMPARE(written->audioCodecName(), QStringLiteral("aac"));
        // The clip is written whole, so its last frame is tracked and written disguised too.
        for (int f : {6, 7}) {
            // The probe is the middle of the moving square: 70, 54 on frame 6 and 73, 56 on frame
            // 7. H.264 does not keep colours exactly, so the disguise counts as dark below 40 in
            // each channel instead of at exactly 0.
            const QColor c = frameOf(out, f).pixelColor(40 + 3 * f + 12, 30 + 2 * f + 12);
            QVERIFY2(c.red() < 40 && c.green() < 40 && c.blue() < 40, qPrintable(QStringLiteral("frame %1").arg(f)));
        }
        // A codec the file cannot hold is a usage error.
        QCOMPARE(batch({QStringLiteral("render"), path("mp4.nmd"), QStringLiteral("-o"), path("x.mp4"), QStringLiteral("--codec"),
                        QStringLiteral("utvideo")})
                     .status,
                 1);
    }

    // --audio writes the sound as named into every container that takes it, and is refused in
    // one line where the container does not.
    void theSoundIsWrittenAsAsked()
    {
        // The source sound is plain PCM, so all three ways of --audio have something to show: kept
        // as it is, written as PCM, or compressed to AAC. One project is tracked once and rendered
        // for each row.
        const QString clip = path("pcm-sound.mkv");
        QVERIFY(testclips::runFfmpeg({"-i", m_moving, "-f", "lavfi", "-i", "sine=sample_rate=44100", "-c:v", "ffv1",
                                      "-c:a", "pcm_s16le", "-shortest", clip}));
        QCOMPARE(batch({QStringLiteral("track"), clip, QStringLiteral("--frame"), QStringLiteral("0"), QStringLiteral("--mask"),
                        QStringLiteral("40,30,64,54"), QStringLiteral("-o"), path("pcm-sound.nmd"), QStringLiteral("--settings"), m_hive})
                     .status,
                 0);
        // A null in the last member marks a refusal, and then the loop expects status 1 and no
        // file. Every row has an output name of its own, so a file left by one row cannot make the
        // next look written.
        struct Row {
            const char* out;
            const char* audio;
            const char* written; // the sound's codec in the output, null when refused
        };
        // Copying into Matroska must give pcm_s16le, the codec of the source, which shows that the
        // sound was not compressed on the way. PCM into MP4 and AAC into AVI are the two pairs
        // that are refused.
        const Row rows[] = {{"s-aac.mkv", "aac", "aac"},       {"s-aac.mov", "aac", "aac"},
                            {"s-aac.mp4", "aac", "aac"},       {"s-pcm.mkv", "pcm", "pcm_s16le"},
                            {"s-pcm.mov", "pcm", "pcm_s16le"}, {"s-pcm.avi", "pcm", "pcm_s16le"},
                            {"s-copy.mkv", "copy", "pcm_s16le"}, {"s-pcm.mp4", "pcm", nullptr},
                            {"s-aac.avi", "aac", nullptr}};
        for (const Row& row : rows) {
            // A refusal and a success are told apart by the table, not by the status that came
            // back, so a pair that is wrongly accepted fails just as one that is wrongly refused.
            const QString out = path(row.out);
            const Run r = batch({QStringLiteral("render"), path("pcm-sound.nmd"), QStringLiteral("-o"), out,
                                 QStringLiteral("--audio"), QString::fromLatin1(row.audio), QStringLiteral("--settings"), m_hive});
            if (!row.written) {
                QCOMPARE(r.status, 1);
                QCOMPARE(r.err.size(), 1);
                QVERIFY2(r.err.first().contains(QStringLiteral("--audio %1 cannot go into").arg(QLatin1String(row.audio))),
                         qPrintable(r.err.first()));
                QVERIFY(!QFile::exists(out));
                continue;
            }
            QVERIFY2(r.status == 0, row.out);
            // The codec is read from the finished file itself, not from anything the program
            // printed, so a message that says one thing while the file holds another is caught.
            std::unique_ptr<VideoClip> written;
            QCOMPARE(int(VideoClip::open(out, written).stage), int(VideoClip::OpenStage::Ok));
            QVERIFY2(written->audioCodecName() == QLatin1String(row.written),
                     qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(row.out), written->audioCodecName())));
        }
        // The option's help and the usage line name the same choices.
        const QString help = batch({QStringLiteral("--help")}).out.join(u'\n').simplified();
        // The help text is wrapped to the width of a line. simplified() turns each run of blanks
        // and line ends into one space, so a sentence is found wherever it happens to be broken.
        QVERIFY(help.contains(QStringLiteral("--audio copy|pcm|aac")));
        QVERIFY(help.contains(QStringLiteral("copy (where the file takes it, else recompressed), pcm (not into MP4) or aac")));
    }

    // render of a clip whose frame rate varies into AVI says, in one line, how many frames were
    // repeated and left out, and --help says which files keep every frame's own time; every
    // sound track is written, --audio holding for each.
    void renderTellsTheFramesRepeatedAndWritesEverySoundTrack()
    {
        // The first ten frames come 0.05 s apart and the rest 0.2 s apart: frame 9 is shown at
        // 0.45 s, frame 10 at 0.5 s and frame 19 at 2.3 s. A file with one fixed rate between
        // these two has to leave out some of the early frames and repeat some of the late ones, so
        // both counts in the message are above zero.
        const QString clip = path("vfr-two-tracks.mkv");
        QVERIFY(testclips::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=20", "-f", "lavfi", "-i",
                                      "sine=frequency=440:sample_rate=22050", "-f", "lavfi", "-i",
                                      "sine=frequency=880:sample_rate=22050", "-frames:v", "20", "-t", "2.5", "-map", "0:v",
                                      "-map", "1:a", "-map", "2:a", "-vf", "setpts='(if(lt(N,10),N*0.05,0.5+(N-10)*0.2))/TB'",
                                      "-fps_mode", "passthrough", "-c:v", "mjpeg", "-c:a", "mp2", "-metadata:s:a:0",
                                      "language=eng", "-metadata:s:a:1", "language=deu", clip}));
        QFile csv(path("vfr.csv"));
        QVERIFY(csv.open(QIODevice::WriteOnly));
        // Every one of the 20 frames gets a mask, so no line about frames without a mask is
        // printed and the count of one error line below belongs to the frame rate alone. The last
        // column is left empty: an object need not have a name.
        QByteArray text = "frame,x,y,w,h,object\n";
        for (int f = 0; f < 20; ++f)
            text += QByteArray::number(f) + ",10,10,20,20,\n";
        csv.write(text);
        csv.close();
        const Run avi = batch({QStringLiteral("render"), csv.fileName(), QStringLiteral("--clip"), clip, QStringLiteral("-o"),
                               path("vfr.avi"), QStringLiteral("--settings"), m_hive});
        // The run succeeds, since a changed frame rhythm is something to be told and no failure.
        // The pattern asks for numbers that start with 1 to 9, so a message with a count of 0 does
        // not pass.
        QCOMPARE(avi.status, 0);
        QCOMPARE(avi.err.size(), 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^nimbrel-batch: The clip's frame rate varies and an AVI file has one "
                                                   "\\(.* frames a second\\): [1-9][0-9]* frames were repeated and [1-9][0-9]* "
                                                   "left out .*MP4 or MKV keep every frame's own time\\.$"))
                     .match(avi.err.first())
                     .hasMatch(),
                 qPrintable(avi.err.first()));
        // MP4 keeps the times: nothing to tell. Both tracks become AAC, English first.
        const Run mp4 = batch({QStringLiteral("render"), csv.fileName(), QStringLiteral("--clip"), clip, QStringLiteral("-o"),
                               path("vfr.mp4"), QStringLiteral("--audio"), QStringLiteral("aac"), QStringLiteral("--settings"), m_hive});
        QCOMPARE(mp4.status, 0);
        QCOMPARE(mp4.err, QStringList{});
        // ffprobe reads the file independently of the program's own code and prints one line for
        // each sound stream, with codec and language in the order the file stores them. The source
        // had them as MP2, English before German.
        QProcess probe;
        probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "a", "-show_entries",
                                                "stream=codec_name:stream_tags=language", "-of", "csv=p=0", path("vfr.mp4")});
        QVERIFY(probe.waitForFinished(60000));
        QCOMPARE(QString::fromUtf8(probe.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts),
                 (QStringList{QStringLiteral("aac,eng"), QStringLiteral("aac,deu")}));
        const QString help = batch({QStringLiteral("--help")}).out.join(u'\n').simplified();
        QVERIFY(help.contains(QStringLiteral("MP4 or MKV keep every frame's own time")));
    }

    // The motion of the clip is known, so every printed number can be worked out: on frame 2 the
    // line must read 46 34 24 24 after the frame number. The project written here, moving.nmd, is
    // read again by several later tests, which makes this one more than a check of its own.
    void trackPrintsTheKnownMotion()
    {
        const Run r = batch({QStringLiteral("track"), m_moving, QStringLiteral("--frame"), QStringLiteral("0"),
                             QStringLiteral("--mask"), QStringLiteral("40,30,64,54"), QStringLiteral("-o"),
                             path("moving.nmd"), QStringLiteral("--print"), QStringLiteral("--settings"), m_hive});
        QCOMPARE(r.status, 0);
        // Seven lines for the frames 0 to 6 and one that says why the run ended. An AVI clip of 8
        // frames is tracked and written without its last frame, which is why the numbers 7 and 8
        // both appear in these tests.
        QCOMPARE(r.out.size(), 8);
        for (int f = 0; f < 7; ++f) {
            const QStringList w = r.out[f].split(u' ');
            QCOMPARE(w.mid(0, 6), (QStringList{QStringLiteral("frame"), QString::number(f), QString::number(40 + 3 * f),
                                               QString::number(30 + 2 * f), QStringLiteral("24"), QStringLiteral("24")}));
            // The seventh word is the score of the match. The clip is stored without loss and the
            // square does not change, so the score must be all but perfect; it is compared with a
            // bound because it is a calculated fraction.
            QVERIFY(w[6].toDouble() > 0.999);
        }
        QCOMPARE(r.out.last(), QStringLiteral("end lastframe 7"));
        // The head and seven records, then the program's own block.
        QFile project(path("moving.nmd"));
        QVERIFY(project.open(QIODevice::ReadOnly));
        // The head takes 260 bytes and each frame's record 32, so with seven records the extra
        // block must begin at byte 260 + 224 = 484. Readers that know just the head and the
        // records depend on nothing standing before them.
        QVERIFY(project.seek(260 + 32 * 7));
        QCOMPARE(project.read(4), QByteArray("NMBX"));
    }

    // --backwards tracks from the frame towards frame 0 and ends there; into a project of the
    // same clip it keeps what it does not reach and stops at a frame set by hand.
    void tracksBackwardsIntoAProject()
    {
        // track adds to a project that already exists, so a file left from before would change
        // what this test finds. It is taken away first.
        const QString project = path("backwards.nmd");
        QFile::remove(project);
        const Run r = batch({QStringLiteral("track"), m_moving, QStringLiteral("--frame"), QStringLiteral("5"),
                             QStringLiteral("--mask"), QStringLiteral("55,40,79,64"), QStringLiteral("--backwards"),
                             QStringLiteral("-o"), project, QStringLiteral("--print"), QStringLiteral("--settings"), m_hive});
        QCOMPARE(r.status, 0);
        // Six frame lines, 5 down to 0, and the closing line. The start mask 55,40 is where the
        // square stands on frame 5, 40 + 15 and 30 + 10, and the run must come back to 40, 30 on
        // frame 0.
        QCOMPARE(r.out.size(), 7);
        QVERIFY(r.out.first().startsWith(QStringLiteral("frame 5 55 40 24 24 ")));
        QVERIFY(r.out.at(5).startsWith(QStringLiteral("frame 0 40 30 24 24 ")));
        QCOMPARE(r.out.last(), QStringLiteral("end firstframe 0"));

        // A forward run from frame 1 into it, stopping at the hand-set frame 5 when told to.
        const Run f = batch({QStringLiteral("track"), m_moving, QStringLiteral("--frame"), QStringLiteral("1"),
                             QStringLiteral("--mask"), QStringLiteral("43,32,67,56"), QStringLiteral("--stop-at-hand-set"),
                             QStringLiteral("-o"), project, QStringLiteral("--print"), QStringLiteral("--settings"), m_hive});
        // The frames 1 to 4 are printed and then the end: the mask the backwards run was started
        // from counts as set by hand, and frame 5 is reached but neither searched nor written
        // over.
        QCOMPARE(f.status, 0);
        QCOMPARE(f.out.size(), 5);
        QCOMPARE(f.out.last(), QStringLiteral("end handset 5"));
        // The project is opened in the window to see what the two runs left together. The path is
        // put in the queue of answers first, since the open action asks its fake file dialog for a
        // name at once.
        TestWindow w(m_hive);
        w.dialogs->answers.push_back(project);
        w.ui().OpenProject1->trigger();
        QVERIFY(w.dialogs->messages.isEmpty());
        QCOMPARE(w.form->target.FrameX[0], 40.0); // from the backwards run, not reached again
        // The starting mask of a run is a hand-set one, on frame 1 as on frame 5. Frame 3 was
        // tracked by both runs, and frame 6 was reached by neither, so it must still be bare.
        QCOMPARE(frameSource(w.form->target, 1), MaskSource::Hand);
        QCOMPARE(frameSource(w.form->target, 3), MaskSource::Tracked);
        QCOMPARE(frameSource(w.form->target, 5), MaskSource::Hand);
        QVERIFY(!hasMask(w.form->target, 6));

        // --format prints the track as CSV after the run.
        const Run c = batch({QStringLiteral("track"), m_moving, QStringLiteral("--frame"), QStringLiteral("0"),
                             QStringLiteral("--mask"), QStringLiteral("40,30,64,54"), QStringLiteral("-o"),
                             path("formatted.nmd"), QStringLiteral("--format"), QStringLiteral("csv"),
                             QStringLiteral("--settings"), m_hive});
        QCOMPARE(c.status, 0);
        // One heading and seven frames. The starting mask stands there with a score of 1 and the
        // source "hand", and frame 6 must lie at 40 + 18 = 58 and 30 + 12 = 42.
        QCOMPARE(c.out.size(), 8);
        QCOMPARE(c.out.first(), QStringLiteral("frame,x,y,w,h,score,source"));
        QCOMPARE(c.out.at(1), QStringLiteral("0,40,30,24,24,1,hand"));
        QVERIFY(c.out.at(7).startsWith(QStringLiteral("6,58,42,24,24,")));
    }

    // A project of several objects: track adds or retracks one by --object and keeps the
    // others, render paints every shown object with its own disguise or only those named, and
    // a CSV track with an object column paints each of its objects.
    void tracksAndRendersSeveralObjects()
    {
        using testclips::squareA;
        using testclips::squareB;
        // Two squares move in one clip, each on a path that squareA() and squareB() give for any
        // frame, so the tests below ask those functions where to look.
        const QList<QImage> frames = testclips::twoSquares(8);
        const QString clip = testclips::makeClipFromImages(QDir(m_dir.path()), "two.avi", frames);
        QVERIFY(!clip.isEmpty());
        const QString project = path("two.nmd");
        // All three runs write to the same project, so each meets what the one before it left.
        // Without --object the track goes to the first object, and a name the project does not
        // hold yet adds one.
        const auto track = [&](const QStringList& more) {
            return batch(QStringList{QStringLiteral("track"), clip, QStringLiteral("--frame"), QStringLiteral("0"),
                                     QStringLiteral("-o"), project, QStringLiteral("--settings"), m_hive}
                         + more);
        };
        QCOMPARE(track({QStringLiteral("--mask"), QStringLiteral("20,20,44,44")}).status, 0);
        QCOMPARE(track({QStringLiteral("--mask"), QStringLiteral("150,100,174,124"), QStringLiteral("--object"),
                        QStringLiteral("Plate")})
                     .status,
                 0);
        // Tracked again, the named object is retracked, not added.
        QCOMPARE(track({QStringLiteral("--mask"), QStringLiteral("150,100,174,124"), QStringLiteral("--object"),
                        QStringLiteral("Plate")})
                     .status,
                 0);
        {
            // The reading has a fixed order: open, then the records into the first object, then
            // the list of objects. The vector starts with one object whose track is reset to the
            // clip's 8 frames, and readObjects() makes it longer to hold the others. The count of
            // 7 is the number of stored records, one less than the frames.
            ProjectReader reader;
            QCOMPARE(reader.open(project), QString());
            std::vector<TrackObject> objects(1);
            resetTrack(objects[0].track, 8);
            QCOMPARE(reader.readRecords(7, objects[0].track), QString());
            QCOMPARE(reader.readObjects(7, objects), QString());
            QCOMPARE(objects.size(), size_t(2));
            QCOMPARE(objects[0].name, QStringLiteral("Object 1"));
            QCOMPARE(objects[1].name, QStringLiteral("Plate"));
            QCOMPARE(objects[0].track.FrameX[6], double(squareA(6).x()));
            QCOMPARE(objects[1].track.FrameX[6], double(squareB(6).x()));
            QCOMPARE(objects[1].track.FrameY[6], double(squareB(6).y()));
        }

        // Red is far from both squares' textures and the ground, through a lossy codec too.
        const auto red = [](QRgb c) { return qRed(c) > 180 && qGreen(c) < 80 && qBlue(c) < 80; };
        // Renders with a red disguise and gives back frame 5. The old output is removed first, so
        // a run that writes nothing cannot be judged by the picture of the run before, and a
        // failed run gives a null image.
        const auto render = [&](const QString& source, const QStringList& more) {
            const QString out = path("objects.avi");
            QFile::remove(out);
            const Run r = batch(QStringList{QStringLiteral("render"), source, QStringLiteral("-o"), out,
                                            QStringLiteral("--effect"), QStringLiteral("colour"), QStringLiteral("--colour"),
                                            QStringLiteral("ff0000"), QStringLiteral("--settings"), m_hive}
                                + more);
            return r.status == 0 ? frameOf(out, 5) : QImage();
        };
        // With no object named both squares must be painted. The pixel at 100, 75 lies between
        // them and must keep its own colour, or a render that paints the whole frame would pass.
        QImage both = render(project, {});
        QVERIFY(!both.isNull());
        QVERIFY(red(both.pixel(squareA(5).center())));
        QVERIFY(red(both.pixel(squareB(5).center())));
        QVERIFY(!red(both.pixel(100, 75)));
        const QImage plate = render(project, {QStringLiteral("--object"), QStringLiteral("Plate")});
        QVERIFY(!red(plate.pixel(squareA(5).center())));
        QVERIFY(red(plate.pixel(squareB(5).center())));
        // A name that is not in the project has to be an error. If it were passed over, the file
        // would be written with nothing of the wanted object hidden.
        const Run unknown = batch({QStringLiteral("render"), project, QStringLiteral("-o"), path("none.avi"),
                                   QStringLiteral("--object"), QStringLiteral("Nobody"), QStringLiteral("--settings"), m_hive});
        QCOMPARE(unknown.status, 1);
        QCOMPARE(unknown.err, QStringList{QStringLiteral("nimbrel-batch: the track has no object called 'Nobody'")});

        // A CSV track naming its objects.
        const QString csv = path("objects.csv");
        QFile f(csv);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Only frame 5 is masked, the one render() looks at. The second name holds a comma and so
        // stands in quotes, which checks the reading of quoted cells and, below, that --object
        // takes such a name whole instead of splitting it at the comma.
        f.write("frame,x,y,w,h,object\n5,35,30,24,24,face\n5,140,95,24,24,\"plate, rear\"\n");
        f.close();
        const QImage fromCsv = render(csv, {QStringLiteral("--clip"), clip});
        QVERIFY(!fromCsv.isNull());
        QVERIFY(red(fromCsv.pixel(squareA(5).center())));
        QVERIFY(red(fromCsv.pixel(squareB(5).center())));
        const QImage rear = render(csv, {QStringLiteral("--clip"), clip, QStringLiteral("--object"), QStringLiteral("plate, rear")});
        QVERIFY(!red(rear.pixel(squareA(5).center())));
        QVERIFY(red(rear.pixel(squareB(5).center())));
    }

    // --mode steady tracks the same motion, to a fraction of a pixel; --scale needs it.
    void tracksInSteadyMode()
    {
        // Asks for the steady search together with --scale and prints the track as CSV, whose
        // cells can hold fractions. The positions are therefore compared with the known path
        // within half a pixel and not for equality.
        const Run r = batch({QStringLiteral("track"), m_moving, QStringLiteral("--frame"), QStringLiteral("0"),
                             QStringLiteral("--mask"), QStringLiteral("40,30,64,54"), QStringLiteral("--mode"),
                             QStringLiteral("steady"), QStringLiteral("--scale"), QStringLiteral("-o"), path("steady.nmd"),
                             QStringLiteral("--format"), QStringLiteral("csv"), QStringLiteral("--settings"), m_hive});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out.size(), 8);
        for (int f = 0; f < 7; ++f) {
            // Row 0 is the heading, so frame f stands in row f + 1. The width must still be 24:
            // the square keeps its size, and letting the scale change may not make the mask drift.
            const QStringList cells = r.out.at(f + 1).split(u',');
            QCOMPARE(cells.at(0).toInt(), f);
            QVERIFY2(std::abs(cells.at(1).toDouble() - (40 + 3 * f)) < 0.5, qPrintable(r.out.at(f + 1)));
            QVERIFY2(std::abs(cells.at(2).toDouble() - (30 + 2 * f)) < 0.5, qPrintable(r.out.at(f + 1)));
            QCOMPARE(cells.at(3), QStringLiteral("24"));
        }
        // The same call without --mode steady. --scale has no meaning for the other search, so it
        // is refused as a usage error instead of being quietly passed over.
        const Run bad = batch({QStringLiteral("track"), m_moving, QStringLiteral("--frame"), QStringLiteral("0"),
                               QStringLiteral("--mask"), QStringLiteral("40,30,64,54"), QStringLiteral("--scale"),
                               QStringLiteral("-o"), path("bad.nmd"), QStringLiteral("--settings"), m_hive});
        QCOMPARE(bad.status, 1);
    }

    // A steady run stops where the shot changes, says so and is no failure; a classic run goes on.
    void aSteadyRunStopsAtAShotChange()
    {
        // Thirty frames with the change of shot at frame 20. The object would have to be found in
        // a new scene there, so what a run does at that point is what sets the two modes apart.
        const QString clip = testclips::makeClipFromImages(QDir(m_dir.path()), "cut.avi",
                                                           testclips::movingAcrossAShotChange(30, 20));
        QVERIFY(!clip.isEmpty());
        const auto track = [&](const QString& mode) {
            // The mode is part of the file name, so the steady and the classic run get a project
            // each and the second does not track into the first one's.
            return batch({QStringLiteral("track"), clip, QStringLiteral("--frame"), QStringLiteral("0"), QStringLiteral("--mask"),
                          QStringLiteral("40,30,64,54"), QStringLiteral("--mode"), mode, QStringLiteral("--print"),
                          QStringLiteral("-o"), path(qPrintable(QStringLiteral("cut-") + mode + QStringLiteral(".nmd"))), QStringLiteral("--settings"), m_hive});
        };
        const Run steady = track(QStringLiteral("steady"));
        QVERIFY2(steady.status == 0, qPrintable(steady.err.join(u'\n')));
        // The message names the first frame of the new shot and the last frame that was followed,
        // 20 and 19. The status stays 0: the run ended where it should.
        QCOMPARE(steady.err.filter(QStringLiteral("shot")),
                 QStringList{QStringLiteral("nimbrel-batch: The shot changes at frame 20: Object 1 was followed to frame 19.")});
        QCOMPARE(steady.out.last(), QStringLiteral("end shotchange 20"));
        QVERIFY(steady.out.at(19).startsWith(QStringLiteral("frame 19 ")));
        // The project keeps the change, for the window's strip.
        ProjectReader kept;
        QCOMPARE(kept.open(path("cut-steady.nmd")), QString());
        // The stored change must be the pair 20, 20. The render below relies on it to tell the
        // frames of the next shot from frames where the object was lost.
        QVERIFY(kept.clipFacts().cuts == (std::vector<ShotChange>{{20, 20}}));
        // Rendered, the next shot's frames are no gap: nothing is said, --strict writes.
        const Run rendered = batch({QStringLiteral("render"), path("cut-steady.nmd"), QStringLiteral("-o"),
                                    path("cut-steady.avi"), QStringLiteral("--strict"), QStringLiteral("--no-check"),
                                    QStringLiteral("--settings"), m_hive});
        QVERIFY2(rendered.status == 0, qPrintable(rendered.err.join(u'\n')));
        QVERIFY2(rendered.err.filter(QStringLiteral("no mask")).isEmpty(), qPrintable(rendered.err.join(u'\n')));
        const Run classic = track(QStringLiteral("classic"));
        QCOMPARE(classic.status, 0);
        QCOMPARE(classic.out.last(), QStringLiteral("end lastframe 29"));
    }

    // A CSV track renders on the clip it names; frames without a mask inside the track are
    // said on stderr, and refused with status 5 under --strict.
    void rendersACsvTrackAndSaysWhereItHasGaps()
    {
        const QString csv = path("gapped.csv");
        QFile f(csv);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Masks on 0, 1 and 4 of an 8-frame AVI clip, of which the frames 0 to 6 are written. That
        // leaves 2 and 3 bare between masks and 5 and 6 after the last one; frame 7 is not
        // counted, as it is not written. Both kinds of gap appear in the one message.
        f.write("frame,x,y,w,h\n0,40,30,24,24\n1,43,32,24,24\n4,52,38,24,24\n");
        f.close();
        const QString strictOut = path("strict.avi");
        const Run strict = batch({QStringLiteral("render"), csv, QStringLiteral("--clip"), m_moving, QStringLiteral("-o"),
                                  strictOut, QStringLiteral("--strict"), QStringLiteral("--settings"), m_hive});
        QCOMPARE(strict.status, 5);
        QCOMPARE(strict.err, QStringList{QStringLiteral("nimbrel-batch: 2 frames between the first and the last masked "
                                                        "frame have no mask; the first is frame 2. 2 frames after the last "
                                                        "masked frame have no mask, from frame 5 on. Nothing was written (--strict).")});
        QVERIFY(!QFileInfo::exists(strictOut));
        const QString out = path("gapped.avi");
        // The same track without --strict: the gaps are still said, in one line, but the file is
        // written and the status is 0. The two runs differ in what follows from the gaps, not in
        // what is said about them.
        const Run r = batch({QStringLiteral("render"), csv, QStringLiteral("--clip"), m_moving, QStringLiteral("-o"), out,
                             QStringLiteral("--settings"), m_hive});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err.filter(QStringLiteral("have no mask")).size(), 1);
        QVERIFY(QFileInfo(out).size() > 0);
        // A CSV track holds no clip path, unlike a project, so without --clip there is nothing to
        // render and the call is a usage error.
        const Run noClip = batch({QStringLiteral("render"), csv, QStringLiteral("-o"), out, QStringLiteral("--settings"), m_hive});
        QCOMPARE(noClip.status, 1);
    }

    // The JSON track --format json prints renders on its clip as the project of the same run
    // does, whatever the file is called; named objects keep their names; a JSON text that is no
    // track is refused in one line.
    void rendersAJsonTrack()
    {
        const Run tracked = batch({QStringLiteral("track"), m_moving, QStringLiteral("--frame"), QStringLiteral("0"),
                                   QStringLiteral("--mask"), QStringLiteral("40,30,64,54"), QStringLiteral("-o"),
                                   path("json.nmd"), QStringLiteral("--format"), QStringLiteral("json"),
                                   QStringLiteral("--settings"), m_hive});
        QCOMPARE(tracked.status, 0);
        const QByteArray json = tracked.out.join(u'\n').toUtf8();
        // The same text under two names. With .txt the extension says nothing about JSON, so the
        // kind of track has to be found from the content.
        QVERIFY(testfiles::writeAll(path("track.json"), json) && testfiles::writeAll(path("track.txt"), json));
        // The options every render here shares. FFV1 stores pictures without loss, so frames from
        // two files can be compared for equality; with a lossy codec the test would need a
        // tolerance.
        const QStringList look{QStringLiteral("--effect"), QStringLiteral("colour"), QStringLiteral("--colour"),
                               QStringLiteral("ff0000"), QStringLiteral("--codec"), QStringLiteral("ffv1"),
                               QStringLiteral("--settings"), m_hive};
        QCOMPARE(batch(QStringList{QStringLiteral("render"), path("json.nmd"), QStringLiteral("-o"), path("from-nmd.mkv")} + look)
                     .status,
                 0);
        for (const char* name : {"track.json", "track.txt"}) {
            const QString out = path("from-json.mkv");
            QFile::remove(out);
            // One output name serves both passes, and the old file is taken away before each, so a
            // failed second render cannot be compared through the first one's file.
            const Run r = batch(QStringList{QStringLiteral("render"), path(name), QStringLiteral("--clip"), m_moving,
                                            QStringLiteral("-o"), out} + look);
            QVERIFY2(r.status == 0, qPrintable(r.err.join(u'\n')));
            for (int f = 0; f < 8; ++f)
                QVERIFY2(frameOf(out, f) == frameOf(path("from-nmd.mkv"), f), name);
        }
        // Names a spreadsheet would take as formulas, or holding commas and quotes, come back as written.
        std::vector<TrackObject> objects(2);
        objects[0].name = QStringLiteral("=SUM(A1, \"B\")");
        objects[1].name = QStringLiteral("'plate");
        for (size_t k = 0; k < 2; ++k) {
            resetTrack(objects[k].track, 8);
            for (int f = 0; f < 8; ++f) {
                // The first object covers x from 10 to 29 and the second from 70 to 89, both from
                // y 10. They do not touch, so a single probe inside each tells which of them was
                // painted.
                objects[k].track.FrameX[size_t(f)] = 10 + 60 * double(k);
                objects[k].track.FrameY[size_t(f)] = 10;
                objects[k].track.FrameW[size_t(f)] = objects[k].track.FrameH[size_t(f)] = 20;
            }
        }
        QVERIFY(testfiles::writeAll(path("objects.json"), objectsJson(objects, 8)));
        for (const QString& object : {objects[0].name, objects[1].name}) {
            const QString out = path("object.mkv");
            QFile::remove(out);
            const Run r = batch(QStringList{QStringLiteral("render"), path("objects.json"), QStringLiteral("--clip"), m_moving,
                                            QStringLiteral("--object"), object, QStringLiteral("-o"), out} + look);
            QVERIFY2(r.status == 0, qPrintable(r.err.join(u'\n')));
            // Probes at 15 and 75 on row 15, one inside each mask. The object that was asked for
            // must be red and the other must not, so a name mixed up on its way through the JSON
            // is seen from either side.
            const int x = object == objects[0].name ? 15 : 75;
            const auto red = [&](int at) {
                const QColor c = frameOf(out, 3).pixelColor(at, 15);
                return c.red() > 200 && c.green() < 60 && c.blue() < 60;
            };
            QVERIFY(red(x));
            QVERIFY(!red(x == 15 ? 75 : 15));
        }
        // This is proper JSON, so it gets past the parser and is refused for what it does not
        // hold. The status is 2, bad input, where the call without --clip below is a usage error
        // with status 1.
        QVERIFY(testfiles::writeAll(path("other.json"), "{\"name\": \"not a track\"}"));
        const Run bad = batch(QStringList{QStringLiteral("render"), path("other.json"), QStringLiteral("--clip"), m_moving,
                                          QStringLiteral("-o"), path("never.mkv")} + look);
        QCOMPARE(bad.status, 2);
        QCOMPARE(bad.err.size(), 1);
        QVERIFY2(bad.err.first().contains(QStringLiteral("holds no \"masks\" list")), qPrintable(bad.err.first()));
        QVERIFY(!QFile::exists(path("never.mkv")));
        const Run noClip = batch({QStringLiteral("render"), path("track.txt"), QStringLiteral("-o"), path("never.mkv")});
        QCOMPARE(noClip.status, 1);
        QCOMPARE(noClip.err, QStringList{QStringLiteral("nimbrel-batch: render of a JSON track needs --clip CLIP")});
    }

    // The square is gone from frame 3 on, so the search falls below the wanted accuracy there. The
    // run stops with status 3, yet the project is written with the masks found so far: frame 2 at
    // 40 + 6 = 46 and nothing on frame 3.
    void lostObjectStopsWithStatusThreeAndKeepsTheTrackSoFar()
    {
        const Run r = batch({QStringLiteral("track"), m_vanishes, QStringLiteral("--frame"), QStringLiteral("0"),
                             QStringLiteral("--mask"), QStringLiteral("40,30,64,54"), QStringLiteral("-o"),
                             path("lost.nmd"), QStringLiteral("--print"), QStringLiteral("--settings"), m_hive});
        QCOMPARE(r.status, 3);
        QCOMPARE(r.out.last(), QStringLiteral("end accuracy 3"));
        QCOMPARE(r.err.size(), 1);
        TestWindow w(m_hive);
        w.dialogs->answers.push_back(path("lost.nmd"));
        w.ui().OpenProject1->trigger();
        QCOMPARE(w.form->target.FrameX[2], 46.0);
        QCOMPARE(w.form->target.FrameX[3], kNoMask);

        // Settings from the store: an accuracy past 100 % is taken as 100 %, and said.
        const QString strict = testhive::makeHive(
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarsewell\\Nimbrel]\n\"Coeff\"=dword:7fffffff\n");
        const Run s = batch({QStringLiteral("track"), m_moving, QStringLiteral("--frame"), QStringLiteral("0"),
                             QStringLiteral("--mask"), QStringLiteral("40,30,64,54"), QStringLiteral("-o"),
                             path("strict.nmd"), QStringLiteral("--print"), QStringLiteral("--settings"), strict});
        QCOMPARE(s.status, 3);
        QVERIFY2(s.out.last().startsWith(QStringLiteral("end accuracy ")), qPrintable(s.out.join(u'\n')));
        // Two lines in a fixed order: first the setting that was corrected, then the reason the
        // run stopped, which must name the corrected 100 % and not the stored number.
        QCOMPARE(s.err.size(), 2);
        QCOMPARE(s.err.first(), QStringLiteral("nimbrel-batch: The settings store's 'Coeff' (Search Accuracy) is 2147483647, "
                                               "outside 0 to 100 %: 100 % is used."));
        QVERIFY2(s.err.last().endsWith(QStringLiteral("(best match below 100 %)")), qPrintable(s.err.last()));
    }

    // Renders one project twice, through the program and through the window's own Write action,
    // and compares the pictures. Both files use FFV1, so any difference comes from the painting
    // and not from the codec.
    void renderMatchesTheWindowsExportFrameForFrame()
    {
        QVERIFY(batch({QStringLiteral("track"), m_moving, QStringLiteral("--frame"), QStringLiteral("0"), QStringLiteral("--mask"),
                       QStringLiteral("40,30,64,54"), QStringLiteral("-o"), path("same.nmd"), QStringLiteral("--settings"), m_hive})
                     .status == 0);
        // The effect and its cell size are given here as options, while in the window just the
        // effect is clicked. The frames can match only as long as the window's own cell size is 4
        // as well.
        const Run r = batch({QStringLiteral("render"), path("same.nmd"), QStringLiteral("-o"), path("batch.avi"),
                             QStringLiteral("--effect"), QStringLiteral("pixellate"), QStringLiteral("--pixsize"),
                             QStringLiteral("4"), QStringLiteral("--codec"), QStringLiteral("ffv1")});
        QCOMPARE(r.status, 0);
        QVERIFY(r.err.isEmpty());

        TestWindow w(m_hive);
        // The fake dialogs hand out their answers in the order they are asked: the project to
        // open, then the name to write, with the codec in a queue of its own. An answer that is
        // not in its queue by the time an action asks for it comes too late.
        w.dialogs->answers.push_back(path("same.nmd"));
        w.ui().OpenProject1->trigger();
        w.click(w.ui().radioPixellate);
        CompressionChoice lossless;
        lossless.encoder = QStringLiteral("ffv1");
        w.dialogs->answers.push_back(path("window.avi"));
        w.dialogs->compressions.push_back(lossless);
        w.ui().Write1->trigger();
        QCOMPARE(w.dialogs->messages, QStringList{QStringLiteral("Done")});
        for (int f = 0; f < 7; ++f) {
            // The null check matters: if neither file could be read, both images would be null and
            // would compare equal.
            const QImage fromBatch = frameOf(path("batch.avi"), f);
            QVERIFY(!fromBatch.isNull());
            QCOMPARE(fromBatch, frameOf(path("window.avi"), f));
        }
        QVERIFY(frameOf(path("batch.avi"), 3) != frameOf(m_moving, 3)); // disguised
    }

    // A run that lost the object leaves the rest of the clip bare: render names the frame it
    // was lost on, and --strict refuses it.
    void aLostRunIsSaidAndRefusedUnderStrict()
    {
        // Tracks the clip whose square vanishes. Status 3 is expected and the project is kept,
        // together with the fact that the object was lost, which is what the render repeats below.
        const Run t = batch({QStringLiteral("track"), m_vanishes, QStringLiteral("--frame"), QStringLiteral("0"),
                             QStringLiteral("--mask"), QStringLiteral("40,30,64,54"), QStringLiteral("-o"),
                             path("lostrun.nmd"), QStringLiteral("--settings"), m_hive});
        QCOMPARE(t.status, 3);
        // Six frames, masked to frame 2, lost on 3; the AVI export writes frames 3 and 4 of the rest.
        const QString said = QStringLiteral("nimbrel-batch: 2 frames after the last masked frame have no mask: the object "
                                            "was lost from frame 3.");
        const QString strictOut = path("lostrun-strict.avi");
        const Run strict = batch({QStringLiteral("render"), path("lostrun.nmd"), QStringLiteral("-o"), strictOut,
                                  QStringLiteral("--strict"), QStringLiteral("--settings"), m_hive});
        QCOMPARE(strict.status, 5);
        // The first half of the message is the same in both runs and the second half says what
        // became of it, so the two full texts differ just after the reason.
        QCOMPARE(strict.err, QStringList{said + QStringLiteral(" Nothing was written (--strict).")});
        QVERIFY(!QFileInfo::exists(strictOut));
        const QString out = path("lostrun.avi");
        const Run r = batch({QStringLiteral("render"), path("lostrun.nmd"), QStringLiteral("-o"), out,
                             QStringLiteral("--codec"), QStringLiteral("ffv1"), QStringLiteral("--settings"), m_hive});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err, QStringList{said + QStringLiteral(" They are written undisguised.")});
        // The source and the output are both stored without loss, so the bare frame must come out
        // equal to the source pixel for pixel. This shows that the message about undisguised
        // frames is true.
        QCOMPARE(frameOf(out, 4), frameOf(m_vanishes, 4));

        // The window's Write asks the same before writing, and Go to frame goes where it was lost.
        TestWindow w(m_hive);
        w.dialogs->answers.push_back(path("lostrun.nmd"));
        w.ui().OpenProject1->trigger();
        QVERIFY(w.dialogs->messages.isEmpty());
        // Button 1 is Go to frame, and -1 says that no row was chosen, so the window goes to the
        // first row's frame.
        w.dialogs->listAnswers.push_back({1, -1});
        w.ui().Write1->trigger();
        QCOMPARE(w.dialogs->lists.size(), 1);
        const QList<QStringList> rows{{QStringLiteral("Object 1"), QStringLiteral("3 to 4 (2 frames)"),
                                       QStringLiteral("the object was lost from frame 3")}};
        QCOMPARE(w.dialogs->lists[0].rows, rows);
        // Frame 3 is the first of the bare stretch. The count of codec dialogs must be 0: choosing
        // to go to a frame gives up the write before anything else is asked.
        QCOMPARE(w.form->currentframe, 3);
        QCOMPARE(w.dialogs->compressionDialogs, 0);
    }

    // What render cannot paint as asked is refused with one line and nothing written: nothing to
    // disguise (status 5), a mask of negative size or more objects than the 1000 a project or a
    // track text may hold (status 2). Exactly 1000 are rendered.
    void whatCannotBePaintedIsRefused_data()
    {
        // Each row gives the source arguments, the status and a piece of the message. The projects
        // and track texts are made while the table is built, so all of them exist before the first
        // row runs; the two limits are tested at 1000 and at 1001.
        QTest::addColumn<QStringList>("source");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");
        const QStringList clip{QStringLiteral("--clip"), m_moving};
        QTest::newRow("every object hidden")
            << QStringList{projectOf("hidden.nmd", 2, [](std::vector<TrackObject>& o) { o[0].visible = o[1].visible = false; })}
            << 5 << QStringLiteral("no shown object has a mask");
        QTest::newRow("no mask at all")
            << QStringList{projectOf("bare.nmd", 1, [](std::vector<TrackObject>& o) { resetTrack(o[0].track, 8); })} << 5
            << QStringLiteral("nothing would be disguised");
        QTest::newRow("the object named has no mask")
            << QStringList{projectOf("one-bare.nmd", 2, [](std::vector<TrackObject>& o) { resetTrack(o[1].track, 8); }),
                           QStringLiteral("--object"), QStringLiteral("o1")}
            << 5 << QStringLiteral("no object named has a mask");
        QTest::newRow("a track text without masks") << QStringList{csvOf("none.csv", 0)} + clip << 5
                                                    << QStringLiteral("nothing would be disguised");
        // One bad mask is named directly, frame and object. With two of them, as in the next row,
        // the message gives the count and the first, so the wording for one and for several is
        // covered.
        QTest::newRow("negative width in the records")
            << QStringList{projectOf("narrow.nmd", 1, [](std::vector<TrackObject>& o) { o[0].track.FrameW[2] = -24; })} << 2
            << QStringLiteral("1 mask has a negative width or height: frame 2 of o0.");
        QTest::newRow("negative height of another object")
            << QStringList{projectOf("low.nmd", 3, [](std::vector<TrackObject>& o) {
                   o[2].track.FrameH[5] = -1;
                   o[2].track.FrameH[6] = -1;
               })}
            << 2 << QStringLiteral("2 masks have a negative width or height; the first is frame 5 of o2.");
        QTest::newRow("1001 objects in a project") << QStringList{projectOf("many.nmd", 1001)} << 2
                                                   << QStringLiteral("holds 1001 objects, more than the 1000");
        // The largest count that is accepted. An empty text in the last column goes with status 0:
        // then the test expects no error line at all and a changed picture.
        QTest::newRow("1000 objects in a project") << QStringList{projectOf("thousand.nmd", 1000)} << 0 << QString();
        QTest::newRow("1001 objects in a track text") << QStringList{csvOf("many.csv", 1001)} + clip << 2
                                                      << QStringLiteral("The track names more than 1000 objects.");
        QTest::newRow("1000 objects in a track text") << QStringList{csvOf("thousand.csv", 1000)} + clip << 0 << QString();
    }

    void whatCannotBePaintedIsRefused()
    {
        QFETCH(QStringList, source);
        QFETCH(int, status);
        QFETCH(QString, says);
        // projectOf() and csvOf() return an empty path when they cannot write. Without this check
        // the program would be given an empty name, and the failure would look like its own.
        QVERIFY(!source.first().isEmpty());
        const QString out = path("painted.avi");
        QFile::remove(out);
        const Run r = batch(QStringList{QStringLiteral("render")} + source
                            + QStringList{QStringLiteral("-o"), out, QStringLiteral("--settings"), m_hive});
        QCOMPARE(r.status, status);
        if (status == 0) {
            QVERIFY2(r.err.isEmpty(), qPrintable(r.err.join(u'\n')));
            // Success is checked on the picture too: frame 0 must differ from the source, so a run
            // that accepts the thousand objects but paints none of them fails.
            QVERIFY(frameOf(out, 0) != frameOf(m_moving, 0));
            return;
        }
        QCOMPARE(r.err.size(), 1);
        QVERIFY2(r.err.first().startsWith(QStringLiteral("nimbrel-batch: ")) && r.err.first().contains(says),
                 qPrintable(r.err.first()));
        QVERIFY(!QFileInfo::exists(out));
    }

    // The window opens such a project with what it can, and says what it could not.
    void theWindowSaysWhatAProjectAsksBeyondItsLimits()
    {
        // Two troubles in one project, too many objects and a mask of negative width. The bad mask
        // belongs to o1, which is among the first 1000, so it is loaded and must be named in the
        // message.
        const QString project = projectOf("beyond.nmd", 1001, [](std::vector<TrackObject>& o) { o[1].track.FrameW[3] = -24; });
        QVERIFY(!project.isEmpty());
        TestWindow w(m_hive);
        w.dialogs->answers.push_back(project);
        w.ui().OpenProject1->trigger();
        QCOMPARE(w.form->objects().size(), size_t(1000));
        // The list must hold exactly one message: both troubles are told in a single box and not
        // one after the other.
        QCOMPARE(w.dialogs->messages,
                 QStringList{QStringLiteral("The project holds 1001 objects; only the first 1000 were loaded. 1 mask has a "
                                            "negative width or height: frame 3 of o1. Such a mask disguises nothing.")});
    }

    // Tracking into a project whose own block is damaged would write back only what could be
    // read, losing the rest: refused, the file left as it was.
    void aDamagedProjectIsNotTrackedInto()
    {
        const QString project = path("damaged.nmd");
        std::vector<TrackObject> two(2);
        for (size_t k = 0; k < two.size(); ++k) {
            two[k].id = int(k);
            two[k].name = QStringLiteral("Object %1").arg(k + 1);
            resetTrack(two[k].track, 8);
            two[k].track.FrameX[3] = 10.0 + double(k);
            two[k].track.FrameW[3] = two[k].track.FrameH[3] = 8.0;
        }
        QCOMPARE(writeProject(project, m_moving, 7, two), QString());
        QByteArray bytes = testfiles::readAll(project);
        // An exclusive or with a value other than zero changes the byte whatever it was, so the
        // damage is certain. The head and the records in front stay as they are, so the file still
        // opens as a project and only its block is unreadable.
        bytes[bytes.size() - 3] = char(bytes[bytes.size() - 3] ^ 0x5a); // the block's checksum no longer holds
        QVERIFY(testfiles::writeAll(project, bytes));
        const Run r = batch({QStringLiteral("track"), m_moving, QStringLiteral("--frame"), QStringLiteral("0"), QStringLiteral("--mask"),
                             QStringLiteral("40,30,64,54"), QStringLiteral("-o"), project, QStringLiteral("--settings"), m_hive});
        QCOMPARE(r.status, 2);
        QCOMPARE(r.err.size(), 1);
        // The message has to name --replace, the way to go on when the old contents may be given
        // up. The file is then compared byte for byte, since a project rewritten with fewer
        // objects would still look like a project.
        QVERIFY2(r.err.first().contains(QStringLiteral("--replace")), qPrintable(r.err.first()));
        QCOMPARE(testfiles::readAll(project), bytes);

        // A project of more objects than are read would be written back without the rest.
        std::vector<TrackObject> many(size_t(kMostObjects) + 1, two[0]);
        for (size_t k = 0; k < many.size(); ++k) {
            many[k].id = int(k);
            many[k].name = QStringLiteral("Object %1").arg(k + 1);
        }
        QCOMPARE(writeProject(project, m_moving, 7, many), QString());
        const QByteArray full = testfiles::readAll(project);
        const Run more = batch({QStringLiteral("track"), m_moving, QStringLiteral("--frame"), QStringLiteral("0"), QStringLiteral("--mask"),
                                QStringLiteral("40,30,64,54"), QStringLiteral("-o"), project, QStringLiteral("--settings"), m_hive});
        QCOMPARE(more.status, 2);
        QCOMPARE(testfiles::readAll(project), full);
    }

    // Each row is a full command line, the status it must end with and the file that must not
    // exist afterwards; an empty name means that the command has no output to look for. The two
    // names beginning with "never" are shared by many rows, so a single row that wrote one would
    // make later rows fail too.
    void everyErrorHasItsLineAndStatus_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("output");
        const QString out = m_dir.filePath(QStringLiteral("never.avi"));
        const QString nmd = m_dir.filePath(QStringLiteral("never.nmd"));
        // Nine bytes, far less than the 260 of a project's head, so the file ends before the clip
        // name can be read.
        QFile bad(m_dir.filePath(QStringLiteral("bad.nmd")));
        bad.open(QIODevice::WriteOnly);
        bad.write("too short");
        bad.close();
        const QStringList track{QStringLiteral("track"), m_moving, QStringLiteral("--frame"), QStringLiteral("0")};
        QTest::newRow("no command") << QStringList() << 1 << QString();
        QTest::newRow("unknown command") << QStringList{QStringLiteral("paint"), m_moving} << 1 << QString();
        QTest::newRow("unknown option") << QStringList{QStringLiteral("info"), m_moving, QStringLiteral("--bogus")} << 1 << QString();
        QTest::newRow("mask of three numbers") << track + QStringList{QStringLiteral("--mask"), QStringLiteral("1,2,3"), QStringLiteral("-o"), nmd} << 1 << nmd;
        QTest::newRow("frame not a number") << QStringList{QStringLiteral("track"), m_moving, QStringLiteral("--frame"), QStringLiteral("x"), QStringLiteral("--mask"), QStringLiteral("1,1,9,9"), QStringLiteral("-o"), nmd} << 1 << nmd;
        // The clip has 8 frames, so 8 is one past the last valid number. The row after it gives a
        // mask that lies wholly outside the picture.
        QTest::newRow("frame beyond the clip") << QStringList{QStringLiteral("track"), m_moving, QStringLiteral("--frame"), QStringLiteral("8"), QStringLiteral("--mask"), QStringLiteral("1,1,9,9"), QStringLiteral("-o"), nmd} << 1 << nmd;
        QTest::newRow("mask outside") << track + QStringList{QStringLiteral("--mask"), QStringLiteral("500,500,600,600"), QStringLiteral("-o"), nmd} << 1 << nmd;
        QTest::newRow("missing clip") << QStringList{QStringLiteral("track"), m_dir.filePath(QStringLiteral("none.avi")), QStringLiteral("--frame"), QStringLiteral("0"), QStringLiteral("--mask"), QStringLiteral("1,1,9,9"), QStringLiteral("-o"), nmd} << 2 << nmd;
        QTest::newRow("unwritable project") << track + QStringList{QStringLiteral("--mask"), QStringLiteral("40,30,64,54"), QStringLiteral("-o"), m_dir.filePath(QStringLiteral("no/dir/x.nmd"))} << 4 << m_dir.filePath(QStringLiteral("no/dir/x.nmd"));
        QTest::newRow("bad project") << QStringList{QStringLiteral("render"), bad.fileName(), QStringLiteral("-o"), out} << 2 << out;
        QTest::newRow("missing project") << QStringList{QStringLiteral("render"), m_dir.filePath(QStringLiteral("none.nmd")), QStringLiteral("-o"), out} << 2 << out;
        // These rows read moving.nmd, written by trackPrintsTheKnownMotion(). They expect status 1
        // for the option; without the project the status could be 2 for the unreadable input
        // instead.
        QTest::newRow("unknown codec") << QStringList{QStringLiteral("render"), m_dir.filePath(QStringLiteral("moving.nmd")), QStringLiteral("-o"), out, QStringLiteral("--codec"), QStringLiteral("nope")} << 1 << out;
        QTest::newRow("unknown effect") << QStringList{QStringLiteral("render"), m_dir.filePath(QStringLiteral("moving.nmd")), QStringLiteral("-o"), out, QStringLiteral("--effect"), QStringLiteral("smear")} << 1 << out;
        QTest::newRow("bad colour") << QStringList{QStringLiteral("render"), m_dir.filePath(QStringLiteral("moving.nmd")), QStringLiteral("-o"), out, QStringLiteral("--colour"), QStringLiteral("red")} << 1 << out;
        QTest::newRow("unwritable output") << QStringList{QStringLiteral("render"), m_dir.filePath(QStringLiteral("moving.nmd")), QStringLiteral("-o"), m_dir.filePath(QStringLiteral("no/dir/x.avi"))} << 4 << m_dir.filePath(QStringLiteral("no/dir/x.avi"));
        // Files that would block for ever or take the machine's memory are not read.
        const auto pipe = [&](const char* name) {
            // Opening a named pipe for reading waits until something opens it for writing, and
            // here nothing does. A program that simply opened it would hang until batch() gives
            // up, and the row would fail with -1.
            const QString path = m_dir.filePath(QString::fromLatin1(name));
            QFile::remove(path);
            return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0 ? path : QString();
        };
        const auto huge = [&](const char* name, const QByteArray& start) {
            // Writes a valid beginning and then stretches the file to 64 GiB. On a file system
            // that stores holes this takes next to no space, but a program that read the whole
            // file into memory would run out of it.
            const QString path = m_dir.filePath(QString::fromLatin1(name));
            return testfiles::writeAll(path, start) && QFile(path).resize(qint64(64) << 30) ? path : QString();
        };
        // A project's head made by hand: the first byte is the length of the clip path, the path
        // follows, and zeros fill up the 260 bytes. replace() puts in as many bytes as it takes
        // out, so the size does not change. The head is valid, so the row tests the size of the
        // file and not its contents.
        QByteArray head(260, '\0');
        const QByteArray clipName = QFile::encodeName(m_moving);
        head[0] = char(clipName.size());
        head.replace(1, clipName.size(), clipName);
        // The same head, but the path in it leads to a pipe. The project can be read; what must be
        // turned down is the clip it names.
        QByteArray pipeHead(260, '\0');
        const QByteArray pipeName = QFile::encodeName(pipe("clip-pipe.avi"));
        pipeHead[0] = char(pipeName.size());
        pipeHead.replace(1, pipeName.size(), pipeName);
        QVERIFY(testfiles::writeAll(m_dir.filePath(QStringLiteral("names-a-pipe.nmd")), pipeHead));
        QTest::newRow("project that is a pipe") << QStringList{QStringLiteral("render"), pipe("pipe.nmd"), QStringLiteral("-o"), out} << 2 << out;
        QTest::newRow("project larger than any") << QStringList{QStringLiteral("render"), huge("huge.nmd", head), QStringLiteral("-o"), out} << 2 << out;
        QTest::newRow("project naming a pipe as its clip") << QStringList{QStringLiteral("render"), m_dir.filePath(QStringLiteral("names-a-pipe.nmd")), QStringLiteral("-o"), out} << 2 << out;
        QTest::newRow("track text that is a pipe") << QStringList{QStringLiteral("render"), pipe("pipe.csv"), QStringLiteral("--clip"), m_moving, QStringLiteral("-o"), out} << 2 << out;
        QTest::newRow("track text larger than any") << QStringList{QStringLiteral("render"), huge("huge.csv", "frame,x,y,w,h\n"), QStringLiteral("--clip"), m_moving, QStringLiteral("-o"), out} << 2 << out;
        QTest::newRow("clip that is a pipe") << QStringList{QStringLiteral("info"), pipe("info-pipe.avi")} << 2 << QString();
    }

    // No --settings is added here, so the rows run just as they are written; the first one has no
    // arguments at all and would otherwise be another case. Exactly one line with the program's
    // name in front is expected whatever the cause.
    void everyErrorHasItsLineAndStatus()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, output);
        const Run r = batch(args);
        QCOMPARE(r.status, status);
        QCOMPARE(r.err.size(), 1);
        QVERIFY2(r.err.first().startsWith(QStringLiteral("nimbrel-batch: ")), qPrintable(r.err.first()));
        if (!output.isEmpty())
            QVERIFY(!QFile::exists(output));
    }

    // A clip that does not open is refused with the reason the window shows under Show Details.
    void aClipThatDoesNotOpenSaysWhy_data()
    {
        QTest::addColumn<QString>("clip");
        QTest::addColumn<QString>("says");
        // The files are made here and stay for both commands of each row. Making folder.mp4 also
        // makes the folder around it, so this has to come before the files are written.
        QDir dir(m_dir.filePath(QStringLiteral("unopened")));
        QVERIFY(dir.mkpath(QStringLiteral("folder.mp4")));
        const auto at = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
        QVERIFY(testfiles::writeAll(at("empty.mp4"), QByteArray()));
        QVERIFY(testfiles::writeAll(at("letter.mp4"), "Dear Sir, this is no clip.\n"));
        // Sound without a picture in a container that opens well, so the reason given must be
        // about the stream and not about the file.
        QVERIFY(testclips::runFfmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac", at("sound.m4a")}));
        QTest::newRow("missing") << at("none.mp4") << "none.mp4 does not exist.";
        QTest::newRow("folder") << at("folder.mp4") << "folder.mp4 is a folder, not a clip.";
        QTest::newRow("empty") << at("empty.mp4") << "empty.mp4 is empty.";
        QTest::newRow("text") << at("letter.mp4") << "letter.mp4 is not a video clip Nimbrel can open";
        QTest::newRow("sound only") << at("sound.m4a") << "sound.m4a holds no video stream";
    }

    void aClipThatDoesNotOpenSaysWhy()
    {
        QFETCH(QString, clip);
        QFETCH(QString, says);
        // Both commands must give the same reason, since a clip is refused when it is opened,
        // before either does its own work. The track call is otherwise a valid one, so nothing but
        // the clip can be at fault.
        for (const QStringList& args : {QStringList{QStringLiteral("info"), clip},
                                        QStringList{QStringLiteral("track"), clip, QStringLiteral("--frame"), QStringLiteral("0"),
                                                    QStringLiteral("--mask"), QStringLiteral("1,1,9,9"), QStringLiteral("-o"),
                                                    path("unopened.nmd"), QStringLiteral("--settings"), m_hive}}) {
            const Run r = batch(args);
            QCOMPARE(r.status, 2);
            QCOMPARE(r.err.size(), 1);
            QVERIFY2(r.err.first().startsWith(QStringLiteral("nimbrel-batch: cannot open clip '%1': ").arg(clip))
                         && r.err.first().contains(says),
                     qPrintable(r.err.first()));
        }
        QVERIFY(!QFile::exists(path("unopened.nmd")));
    }

    // A search that cannot get the memory it needs names the option that sets its reach.
    void aSearchOutOfMemoryNamesSpeed()
    {
#ifdef NIMBREL_SANITIZED
        // A sanitizer reserves a very large range of addresses at the start, so the program would
        // fail before it reaches the search.
        QSKIP("the sanitizers' shadow memory does not fit under an address space limit");
#endif
        const QString clip = path("big.mkv");
        // Two frames are enough, as the search fails on the way from the first to the second.
        // Their size of 3000 by 3000 is what makes the memory it needs large.
        QVERIFY(testclips::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=3000x3000:rate=5", "-frames:v", "2", "-c:v", "ffv1", clip}));
        // Under 1.5 GB of address space the search round a whole 3000-pixel frame cannot be held.
        QProcess p;
        // The limit of ulimit -v is in units of 1024 bytes and holds for the shell and what it
        // starts. bash -c takes the first argument after the script as $0, so exec runs the
        // program itself with the rest as its arguments; exec also puts it in the place of the
        // shell, so the exit code is the program's.
        p.start(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral("ulimit -v 1500000 && exec \"$0\" \"$@\""),
                                         QStringLiteral(NIMBREL_BATCH), QStringLiteral("track"), clip, QStringLiteral("--frame"),
                                         QStringLiteral("0"), QStringLiteral("--mask"), QStringLiteral("1000,1000,2000,2000"),
                                         QStringLiteral("--speed"), QStringLiteral("3000"), QStringLiteral("-o"), path("big.nmd"),
                                         QStringLiteral("--settings"), m_hive});
        QVERIFY(p.waitForFinished(300000));
        QCOMPARE(p.exitCode(), 3);
        // The run does not go through batch(), so the progress lines have to be left out by hand.
        // What remains must be the one sentence that names the option and the value that was
        // given.
        QStringList err;
        for (const QString& line : QString::fromUtf8(p.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts))
            if (!line.startsWith(QLatin1String("tracking ")))
                err << line;
        QCOMPARE(err, QStringList{QStringLiteral("nimbrel-batch: frame 0: there is not enough memory to search so far round the "
                                                 "object; please give a smaller --speed than 3000")});
    }

    // An output that is one of the command's inputs, however it is named, or a file of a kind the
    // command does not write, is refused with one line; a write that fails leaves the file at the
    // output path as it was. `kept` is byte for byte the same afterwards (or still absent).
    void outputsNeverDestroyAFile_data()
    {
        // The rows hold just paths and arguments. The files themselves are made by the test before
        // each row, so a row that damaged one would not carry over into the next.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QString>("says");
        QTest::addColumn<int>("sizeLimit"); // bytes a file may grow to, 0 for no limit
        // The folder need not exist yet; filePath() only joins the names.
        const QDir dir(m_dir.filePath(QStringLiteral("guarded")));
        const auto at = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
        const QString clip = at("v.avi");
        const QString o = QStringLiteral("-o");
        const QStringList frame{QStringLiteral("frame"), clip, QStringLiteral("0"), o};
        const QStringList trackTo{QStringLiteral("track"), clip, QStringLiteral("--frame"), QStringLiteral("0"),
                                  QStringLiteral("--mask"), QStringLiteral("40,30,64,54"), o};
        const QStringList render{QStringLiteral("render"), at("P.nmd"), o};
        const QStringList renderCsv{QStringLiteral("render"), at("T.csv"), QStringLiteral("--clip"), clip, o};
        const QString clipRead = QStringLiteral("is the clip being read");
        QTest::newRow("frame over a document") << frame + QStringList{at("thesis.doc")} << 1 << at("thesis.doc") << "must end in ." << 0;
        QTest::newRow("frame over its clip") << frame + QStringList{clip} << 1 << clip << clipRead << 0;
        QTest::newRow("frame over its clip by a link") << frame + QStringList{at("v-link.png")} << 1 << clip << clipRead << 0;
        QTest::newRow("frame over its clip by a hard link") << frame + QStringList{at("v-hard.png")} << 1 << clip << clipRead << 0;
        QTest::newRow("frame over its clip spelt another way")
            << frame + QStringList{at("sub/../v.avi")} << 1 << clip << clipRead << 0;
        // The limit of 64 bytes lets the output be started and makes the write fail. The old
        // picture at that path must still be there afterwards, so the program may not write
        // straight over it. The render row at the end does the same with 4096 bytes.
        QTest::newRow("frame that fails to write") << frame + QStringList{at("old.png")} << 4 << at("old.png") << "cannot write" << 64;
        QTest::newRow("track over its clip") << trackTo + QStringList{clip} << 1 << clip << clipRead << 0;
        QTest::newRow("track over its clip by a link") << trackTo + QStringList{at("v-link.nmd")} << 1 << clip << clipRead << 0;
        QTest::newRow("track into a project of another clip") << trackTo + QStringList{at("other.nmd")} << 1 << at("other.nmd")
                                                              << "project of another clip" << 0;
        QTest::newRow("track into a file that is no project") << trackTo + QStringList{at("notes.nmd")} << 1 << at("notes.nmd")
                                                              << "--replace writes" << 0;
        QTest::newRow("track a new object into a full project")
            << trackTo + QStringList{at("full.nmd"), QStringLiteral("--object"), QStringLiteral("One more")} << 1 << at("full.nmd")
            << "holds 1000 objects, the most a project keeps" << 0;
        QTest::newRow("track to an unknown extension") << trackTo + QStringList{at("v.project")} << 1 << at("v.project") << "end in .nmd" << 0;
        QTest::newRow("render over the project's clip") << render + QStringList{clip} << 1 << clip << clipRead << 0;
        QTest::newRow("render over its project") << render + QStringList{at("P.nmd")} << 1 << at("P.nmd")
                                                 << "is the project being read" << 0;
        QTest::newRow("render a track over itself") << renderCsv + QStringList{at("T.csv")} << 1 << at("T.csv")
                                                    << "is the track being read" << 0;
        QTest::newRow("render a track over its clip") << renderCsv + QStringList{clip} << 1 << clip << clipRead << 0;
        QTest::newRow("render to an unknown extension") << render + QStringList{at("out.xyz")} << 1 << at("out.xyz")
                                                        << "end in .avi, .mp4, .m4v, .mov, .mkv" << 0;
        QTest::newRow("render over a document") << render + QStringList{at("thesis.doc")} << 1 << at("thesis.doc") << "end in .avi" << 0;
        // The output path is a folder that bears the name of a clip. kept is empty, as there is no
        // file to compare; the listing of the folder before and after still shows that nothing
        // changed.
        QTest::newRow("render over a folder") << render + QStringList{at("folder.avi")} << 1 << QString() << "not a regular file" << 0;
        QTest::newRow("render that fails to write") << render + QStringList{at("old.avi")} << 4 << at("old.avi") << "cannot write" << 4096;
    }

    void outputsNeverDestroyAFile()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, kept);
        QFETCH(QString, says);
        QFETCH(int, sizeLimit);
        // The files each row may reach, made afresh: a clip, links to it, a project and a
        // track of it, and files that are none of these.
        QDir dir(m_dir.filePath(QStringLiteral("guarded")));
        // Clears what the row before left. removeRecursively() is also content when the folder is
        // not there, as on the first row.
        QVERIFY(dir.removeRecursively());
        QVERIFY(dir.mkpath(QStringLiteral("sub")) && dir.mkpath(QStringLiteral("folder.avi")));
        const auto at = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
        const QString clip = at("v.avi");
        QVERIFY(QFile::copy(m_moving, clip));
        // Three other ways to reach the same clip. A symbolic link can be followed to its target,
        // but a hard link is an equal second name for the same file, with no path leading from one
        // to the other, so comparing path names would not show that the output is the clip.
        QVERIFY(QFile::link(clip, at("v-link.png")) && QFile::link(clip, at("v-link.nmd")));
        QVERIFY(::link(QFile::encodeName(clip).constData(), QFile::encodeName(at("v-hard.png")).constData()) == 0);
        MyTargetImage track;
        resetTrack(track, 8);
        for (int f = 0; f < 7; ++f) { // every frame written
            track.FrameX[f] = 40;
            track.FrameY[f] = 30;
            track.FrameW[f] = track.FrameH[f] = 24;
        }
        QCOMPARE(writeProject(at("P.nmd"), clip, 7, track), QString());
        QVERIFY(testfiles::writeAll(at("T.csv"), "frame,x,y,w,h\n0,40,30,24,24\n"));
        QVERIFY(testfiles::writeAll(at("thesis.doc"), "Chapter 1\n"));
        QVERIFY(testfiles::writeAll(at("old.png"), "an earlier picture"));
        QVERIFY(testfiles::writeAll(at("old.avi"), "an earlier clip"));
        // A sound project of a different clip, so it is refused for the clip it names. notes.nmd
        // has the right ending and no project in it, and full.nmd already holds the 1000 objects a
        // project may keep.
        QCOMPARE(writeProject(at("other.nmd"), m_vanishes, 5, track), QString());
        QVERIFY(testfiles::writeAll(at("notes.nmd"), "not a project, though named like one"));
        std::vector<TrackObject> full(static_cast<size_t>(kMostObjects));
        for (size_t k = 0; k < full.size(); ++k) {
            full[k].id = int(k);
            full[k].name = QStringLiteral("Object %1").arg(k + 1);
            full[k].track = track;
        }
        QCOMPARE(writeProject(at("full.nmd"), clip, 7, full), QString());

        // The listing includes hidden names, so a temporary file left beside the output is noticed
        // as well as one left in its place.
        const QStringList files = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        // Whether the file was there is noted before the run, so the check afterwards fits both a
        // file that must stay as it is and one that must still be absent.
        const bool existed = !kept.isEmpty() && QFileInfo::exists(kept);
        const QByteArray before = existed ? testfiles::readAll(kept) : QByteArray();
        Run r;
        {
            // The limit on the size of files holds inside these braces alone and is lifted when
            // they close, so it covers the program's run and not the reading and comparing that
            // follow. With a sizeLimit of 0 no limit is made.
            std::optional<FileSizeLimit> limit;
            if (sizeLimit > 0)
                limit.emplace(rlim_t(sizeLimit));
            r = batch(args + QStringList{QStringLiteral("--settings"), m_hive});
        }
        QCOMPARE(r.status, status);
        QCOMPARE(r.err.size(), 1);
        QVERIFY2(r.err.first().startsWith(QStringLiteral("nimbrel-batch: ")) && r.err.first().contains(says),
                 qPrintable(r.err.first()));
        if (!kept.isEmpty()) {
            QCOMPARE(QFileInfo::exists(kept), existed);
            QVERIFY(testfiles::readAll(kept) == before);
        }
        // Nothing is made or left beside the outputs either.
        QCOMPARE(dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), files);
    }

    // Where the output cannot go is said in plain words before any frame is tracked or rendered,
    // with nothing left behind.
    void outputPlacesAreCheckedFirst_data()
    {
        // Name faults such as an empty name, a folder or too many bytes give status 1; faults of
        // the place, a folder that is absent, no folder or not writable, give 4. The test makes
        // the folder called places, with a file and a locked folder in it, before every row.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");
        const QString o = QStringLiteral("-o");
        const QStringList render{QStringLiteral("render"), path("moving.nmd"), o};
        const QStringList track{QStringLiteral("track"), m_moving, QStringLiteral("--frame"), QStringLiteral("0"),
                                QStringLiteral("--mask"), QStringLiteral("40,30,64,54"), o};
        const QStringList frame{QStringLiteral("frame"), m_moving, QStringLiteral("0"), o};
        const QString places = m_dir.filePath(QStringLiteral("places"));
        QTest::newRow("render to no name") << render + QStringList{QString()} << 1 << "-o names no file";
        QTest::newRow("track to no name") << track + QStringList{QString()} << 1 << "-o names no file";
        QTest::newRow("frame to no name") << frame + QStringList{QString()} << 1 << "-o names no file";
        QTest::newRow("render to a folder's path") << render + QStringList{places + QStringLiteral("/out/")} << 1 << "names a folder";
        QTest::newRow("render to a folder that is an .avi") << render + QStringList{places + QStringLiteral("/out.avi/")} << 1 << "names a folder";
        QTest::newRow("track to a folder's path") << track + QStringList{places + QStringLiteral("/")} << 1 << "names a folder";
        QTest::newRow("render into a missing folder") << render + QStringList{places + QStringLiteral("/none/x.avi")} << 4
                                                      << "the folder '" + places + "/none' does not exist";
        QTest::newRow("track into a missing folder") << track + QStringList{places + QStringLiteral("/none/x.nmd")} << 4 << "does not exist";
        QTest::newRow("render into a file as a folder") << render + QStringList{places + QStringLiteral("/file/x.avi")} << 4 << "is not a folder";
        // 252 letters and the four characters of .avi make 256 bytes, one more than a file name
        // may have. aLongOutputNameIsWritten() has the other side of this limit, a name of exactly
        // 255.
        QTest::newRow("render to a name of 256 bytes")
            << render + QStringList{places + u'/' + QString(252, u'n') + QStringLiteral(".avi")} << 1 << "longer than the 255 bytes";
        if (::geteuid() != 0) // the system lets root write into any folder
            QTest::newRow("render into a read-only folder") << render + QStringList{places + QStringLiteral("/locked/x.avi")} << 4
                                                            << "Permission denied";
    }

    void outputPlacesAreCheckedFirst()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, says);
        QDir places(m_dir.filePath(QStringLiteral("places")));
        // The second half covers a folder that is already gone. An earlier row's locked folder can
        // be removed here because its permissions are given back right after each run.
        QVERIFY(places.removeRecursively() || !places.exists());
        QVERIFY(places.mkpath(QStringLiteral("locked")) && testfiles::writeAll(places.filePath(QStringLiteral("file")), "x"));
        // Reading and entering stay allowed and writing does not, so the folder is found and
        // listed, and just making a file in it fails.
        QVERIFY(QFile::setPermissions(places.filePath(QStringLiteral("locked")), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        const Run r = batch(args + QStringList{QStringLiteral("--settings"), m_hive});
        // Given back before the first check, since a failed QCOMPARE leaves the function at once
        // and the temporary folder could then not be cleared away.
        QFile::setPermissions(places.filePath(QStringLiteral("locked")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(r.status, status);
        QCOMPARE(r.err.size(), 1);
        QVERIFY2(r.err.first().contains(says), qPrintable(r.err.first()));
        QVERIFY2(!r.err.first().contains(QStringLiteral("AVIERR")), qPrintable(r.err.first()));
        // No progress line at all shows that the place was looked at before the work began: an
        // hour of rendering may not end in a message that could have come at the start.
        QVERIFY(!r.progressed);
        QCOMPARE(places.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("file"), QStringLiteral("locked")}));
        QVERIFY(QDir(places.filePath(QStringLiteral("locked"))).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }

    // A name as long as the file system takes is written: the hidden name it is written under
    // first stays within the limit too.
    void aLongOutputNameIsWritten()
    {
        QDir dir(m_dir.filePath(QStringLiteral("long")));
        QVERIFY(dir.mkpath(QStringLiteral(".")));
        // The names have 250, 255 and 245 bytes. The last one counts differently in characters:
        // its 120 accented letters take two bytes each in UTF-8, so 125 characters make 245 bytes.
        // A limit counted in characters would let a longer hidden name through.
        for (const QString& name : {QString(246, u'n') + QStringLiteral(".avi"), QString(251, u'n') + QStringLiteral(".avi"),
                                    QString(120, QChar(0x00e9)) + QStringLiteral("n.avi")}) {
            const Run r = batch({QStringLiteral("render"), path("moving.nmd"), QStringLiteral("-o"), dir.filePath(name),
                                 QStringLiteral("--settings"), m_hive});
            QVERIFY2(r.status == 0, qPrintable(r.err.join(u'\n')));
            // The listing must hold the wanted name and nothing else, hidden files included, so
            // the temporary name has to be gone. The file is then removed, as the next name is
            // checked against the same folder.
            QCOMPARE(dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{name});
            QVERIFY(dir.remove(name));
        }
    }

    // A disk that fills up during the render is said in plain words, and the partial file goes.
    void aFullDiskIsSaidInPlainWords()
    {
        QDir dir(m_dir.filePath(QStringLiteral("small-disk")));
        QVERIFY(dir.mkpath(QStringLiteral(".")));
        // A small memory-backed file system of its own, where the system lets the test make one.
        QProcess mount;
        // 64 KiB in memory. The render uses rawvideo, which does not compress, so seven frames
        // cannot fit and the disk is sure to fill up in the middle.
        mount.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                              QStringLiteral("size=64k"), QStringLiteral("tmpfs"), dir.path()});
        // Mounting usually needs rights that a normal user lacks, so a failure here says nothing
        // about the program and the test is skipped.
        if (!mount.waitForFinished(10000) || mount.exitStatus() != QProcess::NormalExit || mount.exitCode() != 0)
            QSKIP("no small file system can be mounted here");
        const Run r = batch({QStringLiteral("render"), path("moving.nmd"), QStringLiteral("-o"), dir.filePath(QStringLiteral("x.mkv")),
                             QStringLiteral("--codec"), QStringLiteral("rawvideo"), QStringLiteral("--settings"), m_hive});
        // The order counts: the folder is listed while the small disk is still mounted, as its
        // contents are out of sight afterwards, and it is unmounted before the checks, as a failed
        // one would leave the function with the disk in place.
        const QStringList left = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QProcess::execute(QStringLiteral("umount"), {dir.path()});
        QCOMPARE(r.status, 4);
        QCOMPARE(r.err.size(), 1);
        QVERIFY2(r.err.first().contains(QStringLiteral("No space left on device")), qPrintable(r.err.first()));
        QCOMPARE(left, QStringList());
    }

    // --replace writes a new project of the clip over one of another clip, its objects gone.
    void replaceWritesANewProjectOverAnotherClips()
    {
        const QString project = path("replaced.nmd");
        // The old project belongs to the other clip, has six frames and holds two objects. Each of
        // these would show if anything of it were kept.
        std::vector<TrackObject> two(2);
        two[0].name = QStringLiteral("Face");
        two[1].name = QStringLiteral("Plate");
        for (TrackObject& o : two)
            resetTrack(o.track, 6);
        QCOMPARE(writeProject(project, m_vanishes, 5, two), QString());
        const Run r = batch({QStringLiteral("track"), m_moving, QStringLiteral("--frame"), QStringLiteral("0"), QStringLiteral("--mask"),
                             QStringLiteral("40,30,64,54"), QStringLiteral("-o"), project, QStringLiteral("--replace"),
                             QStringLiteral("--settings"), m_hive});
        // Without --replace the same call is refused, as a row of outputsNeverDestroyAFile()
        // shows. With it the new project must name the new clip by its full path and hold the one
        // object of this run, at 58 on frame 6.
        QCOMPARE(r.status, 0);
        ProjectReader reader;
        QCOMPARE(reader.open(project), QString());
        QCOMPARE(reader.clipPath(), QFileInfo(m_moving).absoluteFilePath());
        std::vector<TrackObject> objects(1);
        resetTrack(objects[0].track, 8);
        QCOMPARE(reader.readRecords(7, objects[0].track), QString());
        QCOMPARE(reader.readObjects(7, objects), QString());
        QCOMPARE(objects.size(), size_t(1));
        QCOMPARE(objects[0].name, QStringLiteral("Object 1"));
        QCOMPARE(objects[0].track.FrameX[6], 58.0);
    }

    // A project whose clip changed since it was saved (cut short, encoded again) is neither
    // tracked into, rendered nor checked against without --replace: status 9, the project and
    // the output as they were, and the message says what the clip was and is. With --replace the
    // work goes on; a clip as it was saved goes on without a word.
    void aClipChangedSinceItsProjectIsRefusedUnlessReplaced()
    {
        // The project always names the same path, clip.avi, and the test puts different clips
        // there. Each row of the table sets up the clip, the project and an already rendered file,
        // runs one command and looks at all of them again.
        QDir dir(m_dir.filePath(QStringLiteral("changed")));
        QVERIFY(dir.mkpath(QStringLiteral(".")));
        const QString clip = dir.filePath(QStringLiteral("clip.avi"));
        const QString longer = testclips::makeClip(dir, QStringLiteral("long.avi"), 30);
        const QString shorter = testclips::makeClip(dir, QStringLiteral("short.avi"), 10);
        const QString again = testclips::makeClip(dir, QStringLiteral("again.avi"), 30, 160, 120, false, QStringLiteral("ffv1"));
        QVERIFY(!longer.isEmpty() && !shorter.isEmpty() && !again.isEmpty());
        // QFile::copy() does not write over a file that exists, so the old clip is removed first.
        const auto clipIs = [&](const QString& from) { return (!QFileInfo::exists(clip) || QFile::remove(clip)) && QFile::copy(from, clip); };
        const QString project = dir.filePath(QStringLiteral("p.nmd"));
        const QString out = dir.filePath(QStringLiteral("out.avi"));
        // Shared by render and check. track takes its settings without --no-report, so its
        // arguments are written out in full.
        const QStringList hive{QStringLiteral("--settings"), m_hive, QStringLiteral("--no-report")};
        const QStringList trackInto{QStringLiteral("track"), clip, QStringLiteral("--frame"), QStringLiteral("0"),
                                    QStringLiteral("--mask"), QStringLiteral("20,20,60,60"), QStringLiteral("--not-tracking"),
                                    QStringLiteral("--object"), QStringLiteral("Second"), QStringLiteral("-o"), project,
                                    QStringLiteral("--settings"), m_hive};
        // The project as the batch tool saves it, Object 1 masked on all 30 frames; the same as
        // an earlier version saved it (its frame count alone); a file written from it.
        QVERIFY(clipIs(longer));
        // With --not-tracking the mask is put on every frame without a search, so the project's
        // masks do not depend on what the clip shows.
        Run made = batch({QStringLiteral("track"), clip, QStringLiteral("--frame"), QStringLiteral("0"), QStringLiteral("--mask"),
                          QStringLiteral("40,30,64,54"), QStringLiteral("--not-tracking"), QStringLiteral("-o"), project,
                          QStringLiteral("--settings"), m_hive});
        QVERIFY2(made.status == 0, qPrintable(made.err.join(u'\n')));
        const QByteArray saved = testfiles::readAll(project);
        // The second project has the same masks but is written straight by writeProject(), so it
        // holds the frame count and none of the other facts about the clip. Its message can
        // therefore say how many frames there were and not their size or length.
        std::vector<TrackObject> one(1);
        one[0].name = QStringLiteral("Object 1");
        resetTrack(one[0].track, 30);
        for (size_t f = 0; f < 30; ++f) {
            one[0].track.FrameX[f] = 40;
            one[0].track.FrameY[f] = 30;
            one[0].track.FrameW[f] = one[0].track.FrameH[f] = 24;
            setFrameOrigin(one[0].track, int32_t(f), MaskSource::Tracked);
        }
        const QString oldFile = dir.filePath(QStringLiteral("old.nmd"));
        QCOMPARE(writeProject(oldFile, clip, 29, one), QString());
        const QByteArray old = testfiles::readAll(oldFile);
        made = batch(QStringList{QStringLiteral("render"), project, QStringLiteral("-o"), out} + hive);
        QVERIFY2(made.status == 0, qPrintable(made.err.join(u'\n')));
        // The bytes of the rendered file are kept, to be put back before every row and compared
        // after each refusal.
        const QByteArray written = testfiles::readAll(out);

        // The clips run at 10 frames a second, so 30 frames last 3.00 s and 10 last 1.00 s. The
        // masks reach to frame 29 and the short clip ends at 9, which leaves the frames 10 to 29
        // without a picture.
        const QString cut = QStringLiteral("it had 30 frames of 160 x 120 pixels, 3.00 s, and has 10 frames of 160 x 120 "
                                           "pixels, 1.00 s now; the track's frames 10 to 29 lie past its end");
        // A row with frames above 0 expects the project to be written and says for how many
        // frames; with 0 it must be the same bytes as before. An empty text in said means that
        // standard error must be empty, not that it is left unchecked.
        struct Row {
            const char* name;
            QString now;         // the clip at the project's path now
            bool earlier;        // the project as an earlier version saved it
            QStringList command;
            int status;
            QString said;        // on standard error (empty: nothing)
            int frames;          // the project's frames afterwards (0: the project as it was)
        };
        const QStringList render{QStringLiteral("render"), project, QStringLiteral("-o"), out};
        const QStringList check{QStringLiteral("check"), out, QStringLiteral("--project"), project};
        const QStringList replace{QStringLiteral("--replace")};
        const std::vector<Row> rows = {
            {"track into, the clip as saved", longer, false, trackInto, 0, {}, 30},
            {"track into, cut short", shorter, false, trackInto, 9, cut, 0},
            {"track into, cut short, --replace", shorter, false, trackInto + replace, 0, {}, 10},
            {"track into, earlier project, cut short", shorter, true, trackInto, 9,
             QStringLiteral("it had 30 frames, and has 10 frames of 160 x 120 pixels, 1.00 s now"), 0},
            {"render, the clip as saved", longer, false, render + hive, 0, {}, 0},
            {"render, cut short", shorter, false, render + hive, 9, cut, 0},
            {"render, encoded again", again, false, render + hive, 9,
             QStringLiteral("it has 30 frames of 160 x 120 pixels, 3.00 s as it had, but it is another file"), 0},
            {"render, earlier project, cut short", shorter, true, render + hive, 9, QStringLiteral("it had 30 frames,"), 0},
            {"render, cut short, --replace", shorter, false, render + hive + replace, 0,
             QStringLiteral("--replace renders the project on the clip as it is, as asked"), 0},
            {"check, cut short", shorter, false, check + hive, 9, cut, 0},
        };
        for (const Row& r : rows) {
            // All three files are put back for each row, so the rows do not depend on their order
            // and one that fails does not spoil the next.
            QVERIFY2(clipIs(r.now), r.name);
            QVERIFY2(testfiles::writeAll(project, r.earlier ? old : saved), r.name);
            QVERIFY2(testfiles::writeAll(out, written), r.name);
            const Run run = batch(r.command);
            const QString said = run.err.join(u'\n');
            QVERIFY2(run.status == r.status, qPrintable(QStringLiteral("%1: %2 %3").arg(QLatin1String(r.name)).arg(run.status).arg(said)));
            QVERIFY2(r.said.isEmpty() ? run.err.isEmpty() : said.contains(r.said), qPrintable(QLatin1String(r.name) + u' ' + said));
            // Status 9 is kept for this one cause, a clip that is not the one the project was
            // saved with, so a script can tell it from a project that cannot be read.
            if (r.status == 9) {
                QVERIFY2(said.contains(QStringLiteral("has changed since the project was saved")), r.name);
                QVERIFY2(testfiles::readAll(out) == written, r.name); // nothing written
            }
            if (r.frames == 0) {
                QVERIFY2(testfiles::readAll(project) == (r.earlier ? old : saved), r.name);
                continue;
            }
            ProjectReader reader;
            QVERIFY2(reader.open(project).isEmpty(), r.name);
            // A project stores one record fewer than the clip has frames, so 30 frames give 29
            // records and the shortened clip gives 9.
            QVERIFY2(reader.storedCount() == r.frames - 1, r.name);
            const ProjectObjects read = readProjectObjects(reader, r.frames - 1, QSize(160, 120));
            // Tracked into, the project keeps Object 1 on every frame; written anew, it holds Second.
            QVERIFY2(objectIndex(read.objects, QStringLiteral("Second")) >= 0, r.name);
            // The two results of a track run in one line: added to the 30-frame project, Object 1
            // is still first; written anew for the 10-frame clip, it must be gone. The check of
            // frame 28 after it looks at the last stored record, so the old masks must have
            // survived to the end.
            QVERIFY2((objectIndex(read.objects, QStringLiteral("Object 1")) == 0) == (r.frames == 30), r.name);
            if (r.frames == 30)
                QVERIFY2(hasMask(read.objects[0].track, 28), r.name);
        }
    }

    // The help is an answer and no error, so it goes to standard output with status 0. The version
    // line is compared whole.
    void helpAndVersion()
    {
        const Run help = batch({QStringLiteral("--help")});
        QCOMPARE(help.status, 0);
        QVERIFY(help.out.join(u'\n').contains(QStringLiteral("Exit status")));
        QCOMPARE(batch({QStringLiteral("--version")}).out, QStringList{QStringLiteral("nimbrel-batch 1.0")});
    }

    void everyCorpusClipThroughAllFourCommands_data()
    {
        QTest::addColumn<QString>("clip");
        // The clips are files outside the tests. Without them the test is skipped, so a checkout
        // that lacks them still passes.
        const QDir corpus(QStringLiteral(NIMBREL_CORPUS_DIR));
        const QStringList names = corpus.entryList({QStringLiteral("*.avi")}, QDir::Files, QDir::Name);
        if (names.isEmpty())
            QSKIP("the corpus is not beside the repository");
        for (const QString& name : names)
            QTest::newRow(name.toLatin1().constData()) << corpus.filePath(name);
        // The clips in other containers beside them are tracked and written as AVI files too
        // (in the plain build: under the sanitizers this table would take a quarter of an hour).
#ifdef NIMBREL_SANITIZED
        return;
#endif
        // A second folder beside the first. Files ending in .tsv and .md are notes and tables
        // among the clips and get no row.
        const QDir video(corpus.filePath(QStringLiteral("../corpus-video")));
        for (const QString& name : video.entryList(QDir::Files, QDir::Name))
            if (!name.endsWith(QLatin1String(".tsv")) && !name.endsWith(QLatin1String(".md")))
                QTest::newRow(name.toLatin1().constData()) << video.filePath(name);
    }

    // Values that would make the search or the disguise reach past any frame are refused
    // before any work, with one line and the usage status.
    void outOfRangeArgumentsAreUsageErrors_data()
    {
        // A table of arguments alone, as every row must end the same way. The values stand just
        // outside a range, such as 101 or -1, or at the ends of a 32-bit integer, where adding a
        // width or a radius would overflow if the range were not checked first.
        QTest::addColumn<QStringList>("args");
        const QStringList track{QStringLiteral("track"), m_moving, QStringLiteral("--frame"), QStringLiteral("0"),
                                QStringLiteral("-o"), path("refused.nmd")};
        const QString mask = QStringLiteral("--mask");
        const QString box = QStringLiteral("40,30,64,54");
        QTest::newRow("speed 2^30") << track + QStringList{mask, box, QStringLiteral("--speed"), QStringLiteral("1073741824")};
        QTest::newRow("speed 100000") << track + QStringList{mask, box, QStringLiteral("--speed"), QStringLiteral("100000")};
        QTest::newRow("speed -1") << track + QStringList{mask, box, QStringLiteral("--speed"), QStringLiteral("-1")};
        QTest::newRow("accuracy 101") << track + QStringList{mask, box, QStringLiteral("--accuracy"), QStringLiteral("101")};
        QTest::newRow("accuracy -1") << track + QStringList{mask, box, QStringLiteral("--accuracy"), QStringLiteral("-1")};
        QTest::newRow("mask 2^31-1") << track + QStringList{mask, QStringLiteral("0,0,2147483647,2147483647")};
        QTest::newRow("mask -2^31") << track + QStringList{mask, QStringLiteral("-2147483648,0,20,20")};
        // The right edge 99 lies before the left edge 100, and in the next row the bottom 30 lies
        // above the top 60. Either would make a mask of negative size.
        QTest::newRow("mask right before left") << track + QStringList{mask, QStringLiteral("100,100,99,140")};
        QTest::newRow("mask bottom before top") << track + QStringList{mask, QStringLiteral("40,60,64,30")};
        const QStringList render{QStringLiteral("render"), path("moving.nmd"), QStringLiteral("-o"), path("refused.avi")};
        QTest::newRow("pixsize 0") << render + QStringList{QStringLiteral("--pixsize"), QStringLiteral("0")};
        QTest::newRow("pixsize 2^30") << render + QStringList{QStringLiteral("--pixsize"), QStringLiteral("1073741824")};
        QTest::newRow("blur -1") << render + QStringList{QStringLiteral("--blur"), QStringLiteral("-1")};
        QTest::newRow("blur 2^30") << render + QStringList{QStringLiteral("--blur"), QStringLiteral("1073741824")};
        QTest::newRow("quality 0") << render + QStringList{QStringLiteral("--quality"), QStringLiteral("0")};
        QTest::newRow("quality 101") << render + QStringList{QStringLiteral("--quality"), QStringLiteral("101")};
        QTest::newRow("keyframes 0") << render + QStringList{QStringLiteral("--keyframes"), QStringLiteral("0")};
        QTest::newRow("keyframes -5") << render + QStringList{QStringLiteral("--keyframes"), QStringLiteral("-5")};
    }

    void outOfRangeArgumentsAreUsageErrors()
    {
        QFETCH(QStringList, args);
        // The words "must lie from" are looked for, so the message has to give the range that is
        // allowed. Neither of the two outputs may exist, which shows that the refusal came before
        // any file was opened for writing.
        const Run r = batch(args + QStringList{QStringLiteral("--settings"), m_hive});
        QCOMPARE(r.status, 1);
        QCOMPARE(r.err.size(), 1);
        QVERIFY2(r.err.first().contains(QStringLiteral("must lie from")), qPrintable(r.err.first()));
        QVERIFY(!QFile::exists(path("refused.nmd")));
        QVERIFY(!QFile::exists(path("refused.avi")));
    }

    // A stored radius far past any frame is cut to the frame: the search runs, where it once crashed.
    // A render stopped by SIGINT, SIGTERM or SIGHUP takes its half-written file with it, leaves
    // the output unmade and ends with the signal's status.
    void anInterruptedRenderLeavesNoPartFile()
    {
        const QDir dir(path("interrupted"));
        QVERIFY(QDir().mkpath(dir.path()));
        // 1500 frames of 320 by 240 take long enough to render that the signal arrives while the
        // program is at work.
        const QString clip = testclips::makeClip(QDir(m_dir.path()), QStringLiteral("long.avi"), 1500, 320, 240);
        QVERIFY(!clip.isEmpty());
        const QString track = dir.filePath(QStringLiteral("long.csv"));
        QFile t(track);
        QVERIFY(t.open(QIODevice::WriteOnly) && t.write("frame,x,y,w,h\n0,10,10,40,40\n") > 0);
        t.close();
        const QString out = dir.filePath(QStringLiteral("long-out.avi"));
        // While it renders, the program writes to a hidden file whose name begins with a dot and
        // ends in .part. The test uses it twice: its appearance shows that the writing has begun,
        // and its absence afterwards that it was cleared away.
        const auto parts = [&] {
            return dir.entryList(QStringList{QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden);
        };
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            QProcess p;
            p.start(QStringLiteral(NIMBREL_BATCH), {QStringLiteral("render"), track, QStringLiteral("--clip"), clip,
                                                   QStringLiteral("-o"), out, QStringLiteral("--settings"), m_hive});
            QVERIFY(p.waitForStarted());
            // Waits for either of two things, the part file or the end of the program, so a run
            // that ends early does not use up the whole minute. The next check then tells the two
            // apart.
            QTRY_VERIFY_WITH_TIMEOUT(!parts().isEmpty() || p.state() == QProcess::NotRunning, 60000);
            QVERIFY2(p.state() == QProcess::Running, "the render ended before it could be interrupted");
            QCOMPARE(::kill(pid_t(p.processId()), signal), 0);
            QVERIFY(p.waitForFinished(60000));
            QCOMPARE(p.exitStatus(), QProcess::NormalExit);
            // A program ended by the signal itself would be reported as a crash. Here it must exit
            // by its own doing with 128 plus the signal's number: 130 for SIGINT, 143 for SIGTERM
            // and 129 for SIGHUP, as a shell would report it.
            QCOMPARE(p.exitCode(), 128 + signal);
            QCOMPARE(parts(), QStringList());
            QVERIFY(!QFileInfo::exists(out));
        }
    }

    // A signal while the written file is read back stops the check, not the file: the file is in
    // place and whole, its report says it was not checked, and the last line says what is true
    // (not that nothing was written). The signal comes exactly as the read-back starts.
    void aSignalDuringTheReadBackLeavesTheFileWrittenAndSaysSo()
    {
        const QDir dir(path("stopped-check"));
        QVERIFY(QDir().mkpath(dir.path()));
        const QString clip = testclips::makeClip(dir, QStringLiteral("short.avi"), 8, 160, 120);
        QVERIFY(!clip.isEmpty());
        const QString track = dir.filePath(QStringLiteral("short.csv"));
        QVERIFY(testfiles::writeAll(track, "frame,x,y,w,h\n0,10,10,40,40\n1,10,10,40,40\n"));
        const QString out = dir.filePath(QStringLiteral("out.avi"));
        const QString report = dir.filePath(QStringLiteral("out.report.json"));
        // The same course twice, with and without a report, because the last line of the message
        // must say truthfully which of the two holds.
        for (const bool withReport : {true, false}) {
            // Something already stands at the output path, so the test also shows that the new
            // file had taken its place by the time the signal came.
            QVERIFY(testfiles::writeAll(out, "the file before"));
            QFile::remove(report);
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // The program reads this variable and sends itself the signal when the read-back
            // starts. Sent from outside, it could come too early or too late, since the check of a
            // short clip is over quickly.
            env.insert(QStringLiteral("NIMBREL_TEST_SIGNAL_AT_CHECK"), QString::number(SIGTERM));
            p.setProcessEnvironment(env);
            QStringList args{QStringLiteral("render"), track, QStringLiteral("--clip"), clip, QStringLiteral("-o"), out,
                             QStringLiteral("--settings"), m_hive};
            args += withReport ? QStringList{QStringLiteral("--report"), report} : QStringList{QStringLiteral("--no-report")};
            p.start(QStringLiteral(NIMBREL_BATCH), args);
            QVERIFY(p.waitForFinished(120000));
            QCOMPARE(p.exitStatus(), QProcess::NormalExit);
            QCOMPARE(p.exitCode(), 128 + SIGTERM);
            const QStringList err = QString::fromUtf8(p.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
            QVERIFY(!err.isEmpty());
            // The texts for %2 and %3 are put in by one call of arg(), so a percent sign inside a
            // path is not taken for a place to fill.
            const QString said = QStringLiteral("nimbrel-batch: stopped by signal %1; '%2' was written, but not checked; %3")
                                     .arg(SIGTERM)
                                     .arg(out, withReport ? QStringLiteral("its report, '%1', says so").arg(report)
                                                          : QStringLiteral("no report was written"));
            QCOMPARE(err.last(), said);
            std::unique_ptr<VideoClip> written;
            QCOMPARE(VideoClip::open(out, written).stage, VideoClip::OpenStage::Ok);
            // The source is an AVI clip of 8 frames, of which 7 are written, so this is the whole
            // file and not one cut off by the signal.
            QCOMPARE(written->frameCount(), 7);
            QCOMPARE(dir.entryList(QStringList{QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden), QStringList());
            QCOMPARE(QFileInfo::exists(report), withReport);
            if (withReport) {
                const QJsonObject r = QJsonDocument::fromJson(testfiles::readAll(report)).object();
                // Compared with a JSON false on purpose: a key that is absent would give an
                // undefined value, and toBool() would turn that into false as well.
                QCOMPARE(r.value(QStringLiteral("read_back")).toObject().value(QStringLiteral("ran")), QJsonValue(false));
            }
        }
    }

    void aHugeStoredRadiusStillSearches()
    {
        // Changes one value of the standard settings, the search radius, from 12 to hexadecimal
        // 40000000, which is 1073741824. Everything else stays usual, so the radius alone is
        // tested.
        const QString hive = testhive::makeHive(QByteArray(testhive::kStandardHive)
                                                    .replace("\"surround\"=dword:0000000c", "\"surround\"=dword:40000000"));
        const Run r = batch({QStringLiteral("track"), m_moving, QStringLiteral("--frame"), QStringLiteral("0"),
                             QStringLiteral("--mask"), QStringLiteral("40,30,64,54"), QStringLiteral("-o"),
                             path("wide.nmd"), QStringLiteral("--print"), QStringLiteral("--settings"), hive});
        // Either end is good here, the last frame or an object that was not found well enough.
        // What counts is that the run comes to a regular end, prints its lines and writes the
        // project.
        QVERIFY2(r.status == 0 || r.status == 3, qPrintable(r.err.join(u'\n')));
        QVERIFY(r.out.last().startsWith(QStringLiteral("end ")));
        QVERIFY(r.out.first().startsWith(QStringLiteral("frame 0 ")));
        QVERIFY(QFile::exists(path("wide.nmd")));
    }

    // A project may hold any rectangle; the clone patch is sized from it cut to the frame.
    void aHugeRectangleClonesFromThePatchCutToTheFrame()
    {
        // One mask that starts at 10, 10 and is a million pixels wide and high. Only frame 0 has
        // it, so the patch has to be cut to the picture there.
        MyTargetImage track;
        resetTrack(track, 8);
        track.FrameX[0] = 10;
        track.FrameY[0] = 10;
        track.FrameW[0] = 1.0e6;
        track.FrameH[0] = 1.0e6;
        const QString project = path("huge.nmd");
        QCOMPARE(writeProject(project, m_moving, 7, track), QString());
        // The clone source reads as frame 2, moved by -5 across and 3 down. FFV1 makes exact pixel
        // comparison possible.
        const Run r = batch({QStringLiteral("render"), project, QStringLiteral("-o"), path("huge.avi"), QStringLiteral("--effect"),
                             QStringLiteral("clone"), QStringLiteral("--clone-from"), QStringLiteral("2:-5,3"), QStringLiteral("--codec"),
                             QStringLiteral("ffv1"), QStringLiteral("--settings"), m_hive});
        QCOMPARE(r.status, 0);
        // Frame 0 is covered from (10, 10) on by frame 2's picture from (-5, 3): black where
        // that reaches past the picture's left edge.
        std::unique_ptr<VideoClip> out, in;
        QCOMPARE(VideoClip::open(path("huge.avi"), out).code, 0u);
        QCOMPARE(VideoClip::open(m_moving, in).code, 0u);
        QImage written, source;
        QCOMPARE(out->fetch(0, written), 0u);
        QCOMPARE(in->fetch(2, source), 0u);
        // The pixel at 100, 100 lies 90 pixels into the mask each way, so it is taken from frame 2
        // at 90 - 5 = 85 and 90 + 3 = 93. The pixel at 14, 50 would come from 14 - 10 - 5 = -1,
        // one step left of the picture, and is therefore black.
        QCOMPARE(written.pixel(100, 100), source.pixel(100 - 10 - 5, 100 - 10 + 3));
        QCOMPARE(written.pixel(14, 50), qRgb(0, 0, 0));
    }

    // A clip path past the project's 255 bytes is cut, and the batch tool says so as the window does.
    void aLongClipPathIsCutWithAWarning()
    {
        QString folder = m_dir.path();
        // Adds folders until the path is longer than the 255 bytes a project can hold. Each name
        // is short, since a single one may not be that long; it is the whole path that has to be.
        while (folder.toUtf8().size() < 260)
            folder += QStringLiteral("/a-rather-long-folder-name-for-the-clip");
        QVERIFY(QDir().mkpath(folder));
        const QString clip = folder + QStringLiteral("/moving.avi");
        QVERIFY(QFile::copy(m_moving, clip));
        const Run r = batch({QStringLiteral("track"), clip, QStringLiteral("--frame"), QStringLiteral("0"), QStringLiteral("--mask"),
                             QStringLiteral("40,30,64,54"), QStringLiteral("-o"), path("long.nmd"), QStringLiteral("--settings"), m_hive});
        // The run still succeeds, as the track is good even if the stored path is not complete, so
        // the warning on standard error is the one sign of it.
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err.filter(QStringLiteral("longer than 255 bytes")).size(), 1);
        QVERIFY(QFile::exists(path("long.nmd")));
    }

    // Clone without a clone area would leave the object in view.
    void cloneWithoutACloneAreaIsAUsageError()
    {
        // The other options are in order and the project exists, so the refusal is about the clone
        // area. Nothing may be written, not even a file with another effect in its place.
        const Run r = batch({QStringLiteral("render"), path("moving.nmd"), QStringLiteral("-o"), path("noclone.avi"),
                             QStringLiteral("--effect"), QStringLiteral("clone"), QStringLiteral("--settings"), m_hive});
        QCOMPARE(r.status, 1);
        QCOMPARE(r.err.size(), 1);
        QVERIFY(!QFile::exists(path("noclone.avi")));
    }

    // The read-back's own lines: the check's progress left out.
    static QStringList checked(const Run& r)
    {
        // batch() leaves these progress lines in err, and how many there are is of no interest to
        // a test. Tests that count or compare the lines of a read-back use this list instead of
        // r.err.
        QStringList out;
        for (const QString& line : r.err)
            if (!line.startsWith(QLatin1String("checking ")))
                out << line;
        return out;
    }

    // render reads back what it wrote; check reads back any written file against the project it
    // was written from, and lists the frames that are not as meant, with a status of their own.
    void checkReadsBackWhatWasWritten()
    {
        // Two projects that differ in one mask: the second has none on frame 4. Rendering each and
        // then checking the second file against the first project gives a written file with one
        // known fault.
        const QString full = projectOf("checked.nmd", 1);
        const QString lacking = projectOf("lacking.nmd", 1, [](std::vector<TrackObject>& o) {
            o[0].track.FrameX[4] = kNoMask;
        });
        QVERIFY(!full.isEmpty() && !lacking.isEmpty());
        const QString good = path("checked.mp4"), leak = path("lacking.mp4");
        const QStringList colour{QStringLiteral("--effect"), QStringLiteral("colour"), QStringLiteral("--settings"), m_hive};
        // Written as its own project asks, each reads back as meant.
        const Run written = batch(QStringList{QStringLiteral("render"), full, QStringLiteral("-o"), good} + colour);
        QCOMPARE(written.status, 0);
        QCOMPARE(checked(written), QStringList());
        const Run gap = batch(QStringList{QStringLiteral("render"), lacking, QStringLiteral("-o"), leak} + colour);
        QCOMPARE(gap.status, 0);
        // The project asks for no mask on frame 4, so the read-back has nothing against it. The
        // one line left is the notice about the gap before the writing.
        QCOMPARE(checked(gap).size(), 1); // the gap said before writing, nothing after
        const Run fine = batch(QStringList{QStringLiteral("check"), good, QStringLiteral("--project"), full} + colour);
        QCOMPARE(fine.status, 0);
        QCOMPARE(checked(fine), QStringList());
        QVERIFY(fine.progressed || !fine.err.isEmpty());

        // The file with the gap, against the whole track: that frame, and only it.
        const Run found = batch(QStringList{QStringLiteral("check"), leak, QStringLiteral("--project"), full} + colour);
        // Status 6 is kept for a file that was read and found not as meant, apart from 2 for one
        // that cannot be read. The faults are listed first, and the last line gives their number.
        QCOMPARE(found.status, 6);
        QCOMPARE(checked(found),
                 (QStringList{QStringLiteral("Frame 4: o0 is not disguised in the written file"),
                              QStringLiteral("nimbrel-batch: '%1' is not as it was meant to be written: 1 fault found").arg(leak)}));
        // The same through the track as CSV on its clip.
        const QString csv = path("checked.csv");
        {
            // The same masks as in the full project, written out as text: frame 4 lies at 52, 38.
            // The name o0 is given too, so the message must come out word for word the same.
            QByteArray text = "frame,x,y,w,h,object\n";
            for (int f = 0; f < 7; ++f)
                text += QByteArray::number(f) + "," + QByteArray::number(40 + 3 * f) + "," + QByteArray::number(30 + 2 * f)
                        + ",24,24,o0\n";
            QFile file(csv);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
        }
        const Run byTrack = batch(QStringList{QStringLiteral("check"), leak, QStringLiteral("--track"), csv,
                                              QStringLiteral("--clip"), m_moving} + colour);
        QCOMPARE(byTrack.status, 6);
        QCOMPARE(checked(byTrack).value(0), QStringLiteral("Frame 4: o0 is not disguised in the written file"));

        // --no-check writes without reading back; the file is the same.
        const Run unchecked = batch(QStringList{QStringLiteral("render"), full, QStringLiteral("-o"), path("unchecked.mp4"),
                                                QStringLiteral("--no-check")} + colour);
        QCOMPARE(unchecked.status, 0);
        QVERIFY(!unchecked.err.join(u'\n').contains(QLatin1String("checking")));
        QVERIFY(QFile::exists(path("unchecked.mp4")));
    }

    // H.264 stores whole 2 x 2 blocks: an odd-sized clip is written a pixel wider and higher, with
    // copies of its last column and row. The render and a later check read it back as meant, and
    // the report says what size was written.
    void anOddSizedClipReadsBackInEveryContainer_data()
    {
        // One row for each container, as each has its own way of storing the picture size.
        QTest::addColumn<QString>("suffix");
        for (const char* s : {"mp4", "mov", "mkv"})
            QTest::newRow(s) << QString::fromLatin1(s);
    }

    void anOddSizedClipReadsBackInEveryContainer()
    {
        QFETCH(QString, suffix);
        // The clip is made by the first row and used again by the others. It is cropped in a
        // format with full colour resolution, as formats that store colour for pairs of pixels
        // have no exact odd size.
        const QString clip = path("oddclip.mkv");
        if (!QFile::exists(clip))
            QVERIFY(testclips::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=162x122:rate=10", "-vf",
                                          "format=yuv444p,crop=161:121:0:0", "-frames:v", "8", "-c:v", "ffv1", clip}));
        const QString csv = path("odd.csv");
        {
            QByteArray text = "frame,x,y,w,h,object\n";
            // The mask reaches the edges that are copied: it covers rows 80 to 120, the last of
            // the clip's 121, and on frame 7 it starts at 121 and ends with column 160, the last
            // of 161. The added column and row then lie right beside disguised pixels.
            for (int f = 0; f < 8; ++f)
                text += QByteArray::number(f) + "," + QByteArray::number(100 + 3 * f) + ",80,40,41,o0\n";
            QFile file(csv);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
        }
        const QString out = m_dir.filePath(QStringLiteral("odd.") + suffix);
        const QString report = m_dir.filePath(QStringLiteral("odd-%1.report.json").arg(suffix));
        const QStringList common{QStringLiteral("--effect"), QStringLiteral("pixellate"), QStringLiteral("--pixsize"),
                                 QStringLiteral("8"), QStringLiteral("--settings"), m_hive};
        const Run render = batch(QStringList{QStringLiteral("render"), csv, QStringLiteral("--clip"), clip, QStringLiteral("-o"),
                                             out, QStringLiteral("--report"), report} + common);
        QVERIFY2(render.status == 0, qPrintable(render.err.join(u'\n')));
        std::unique_ptr<VideoClip> written;
        QCOMPARE(int(VideoClip::open(out, written).stage), int(VideoClip::OpenStage::Ok));
        QCOMPARE(written->streamInfo().codecName, QStringLiteral("h264"));
        // H.264 rounds both sizes up to even numbers, 161 to 162 and 121 to 122.
        QCOMPARE(QSize(written->fileInfo().width, written->fileInfo().height), QSize(162, 122));
        QFile json(report);
        QVERIFY(json.open(QIODevice::ReadOnly));
        const QJsonObject readBack = QJsonDocument::fromJson(json.readAll()).object().value(QStringLiteral("read_back")).toObject();
        QCOMPARE(readBack.value(QStringLiteral("passed")).toBool(), true);
        // The report keeps its lines as a JSON list; they are joined so that the sentence is found
        // whichever line it is.
        const QString lines = readBack.value(QStringLiteral("lines")).toVariant().toStringList().join(u'\n');
        QVERIFY2(lines.contains(QStringLiteral("pictures are 162 x 122 pixels: the clip's 161 x 121")), qPrintable(lines));
        const Run check = batch(QStringList{QStringLiteral("check"), out, QStringLiteral("--track"), csv, QStringLiteral("--clip"),
                                            clip} + common);
        QVERIFY2(check.status == 0, qPrintable(check.err.join(u'\n')));
        // The copies of the last column and row are not taken for the clip's own pixels: a file
        // two pixels wider is not this clip's.
        const QString wide = m_dir.filePath(QStringLiteral("wide.") + suffix);
        // Pads the written file from 162 to 164 pixels, two more than the rounding explains. A
        // check that merely allowed any larger picture would take it; this one must refuse it with
        // status 2 and name both sizes.
        QVERIFY(testclips::runFfmpeg({"-i", out, "-vf", "pad=164:122", "-c:v", "libx264", wide}));
        const Run other = batch(QStringList{QStringLiteral("check"), wide, QStringLiteral("--track"), csv, QStringLiteral("--clip"),
                                            clip} + common);
        QCOMPARE(other.status, 2);
        QVERIFY2(other.err.join(u'\n').contains(QStringLiteral("164 x 122 pixels, not the clip's 161 x 121")),
                 qPrintable(other.err.join(u'\n')));
    }

    // A damaged clip gives the same file on every render, each one reads back as meant, and a
    // later check agrees.
    void aDamagedClipRendersTheSameEveryTime()
    {
        // A decoder may fill in for damaged data differently from one run to the next, for example
        // with the number of threads. Such a clip is where equal renders cannot be taken for
        // granted.
        const QString clip = testclips::makeDamagedClip(QDir(m_dir.path()), QStringLiteral("damaged.mov"));
        QVERIFY(!clip.isEmpty());
        const QString csv = path("damaged.csv");
        {
            QByteArray text = "frame,x,y,w,h,object\n";
            for (int f = 0; f < 60; ++f)
                text += QByteArray::number(f) + "," + QByteArray::number(200 + 3 * f) + ",120,64,48,o0\n";
            QFile file(csv);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
        }
        // These are the options as check needs them. render takes the track as its first argument
        // and not through --track, so it gets the list from the third entry on.
        const QStringList common{QStringLiteral("--track"), csv, QStringLiteral("--clip"), clip, QStringLiteral("--effect"),
                                 QStringLiteral("blur"), QStringLiteral("--blur"), QStringLiteral("8"), QStringLiteral("--settings"),
                                 m_hive};
        // A set keeps one copy of equal values, so three renders leave a single checksum when all
        // the files are the same, and two or three when any differs.
        QSet<QByteArray> files;
        for (int run = 0; run < 3; ++run) {
            const QString out = m_dir.filePath(QStringLiteral("damaged%1.mp4").arg(run));
            const Run render = batch(QStringList{QStringLiteral("render"), csv, QStringLiteral("--clip"), clip,
                                                 QStringLiteral("-o"), out} + common.mid(2));
            QVERIFY2(render.status == 0, qPrintable(render.err.join(u'\n')));
            QFile written(out);
            QVERIFY(written.open(QIODevice::ReadOnly));
            files.insert(QCryptographicHash::hash(written.readAll(), QCryptographicHash::Sha256));
            // Each file is checked by a separate process, which decodes the damaged clip again; it
            // has to arrive at the same pictures as the render did.
            const Run check = batch(QStringList{QStringLiteral("check"), out} + common);
            QVERIFY2(check.status == 0, qPrintable(check.err.join(u'\n')));
        }
        QCOMPARE(files.size(), 1);
    }

    // A pixellation in cells of one pixel or a blur of nought would write the object as it is:
    // refused with the range, from the options, the project or the settings, with --strict or
    // without, and nothing is written. The same values under another effect change nothing.
    void aDisguiseThatChangesNothingIsRefused_data()
    {
        // said holds the part of the message after the object's name. It is empty for the last
        // row, where the same small values are given but the effect is a plain colour, and the
        // render must succeed.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("said");
        // The value 1 in the disguise is the cell size, stored with the object itself. The row
        // that uses this project gives no option for it, so the size must come from the project.
        const QString saved = projectOf("cells1.nmd", 1, [](std::vector<TrackObject>& o) {
            o[0].disguise = Disguise{EffectPixellate, Qt::black, 1, 4, {}};
        });
        QTest::newRow("--pixsize 1") << QStringList{path("moving.nmd"), QStringLiteral("--effect"), QStringLiteral("pixellate"),
                                                    QStringLiteral("--pixsize"), QStringLiteral("1")}
                                     << QStringLiteral("pixel cells of 1 change nothing (--pixsize takes 2 to 16384)");
        QTest::newRow("--blur 0 --strict") << QStringList{path("moving.nmd"), QStringLiteral("--effect"), QStringLiteral("blur"),
                                                          QStringLiteral("--blur"), QStringLiteral("0"), QStringLiteral("--strict")}
                                           << QStringLiteral("a blur of 0 changes nothing (--blur takes 1 to 16384)");
        QTest::newRow("the project's cells of 1") << QStringList{saved}
                                                  << QStringLiteral("pixel cells of 1 change nothing (--pixsize takes 2 to 16384)");
        // This row brings its own --settings with the blur set to 0, and no --blur, so the bad
        // value comes from the store. The test adds the standard settings just to rows that have
        // none.
        QTest::newRow("the settings' blur of 0")
            << QStringList{path("moving.nmd"), QStringLiteral("--effect"), QStringLiteral("blur"), QStringLiteral("--settings"),
                           testhive::makeHive(QByteArray(testhive::kStandardHive).replace("\"blur\"=dword:00000004", "\"blur\"=dword:00000000"))}
            << QStringLiteral("a blur of 0 changes nothing (--blur takes 1 to 16384)");
        QTest::newRow("colour with cells of 1") << QStringList{path("moving.nmd"), QStringLiteral("--effect"), QStringLiteral("colour"),
                                                               QStringLiteral("--pixsize"), QStringLiteral("1"), QStringLiteral("--blur"),
                                                               QStringLiteral("0")}
                                                << QString();
    }

    void aDisguiseThatChangesNothingIsRefused()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, said);
        // Writes moving.nmd anew through projectOf(), so that its object is called o0, the name
        // the expected message begins with. The project from the tracking test, whose object has
        // another name, is replaced from here on.
        QVERIFY(!projectOf("moving.nmd", 1).isEmpty());
        const QString out = path("nothing.avi");
        QFile::remove(out);
        if (!args.contains(QStringLiteral("--settings")))
            args += {QStringLiteral("--settings"), m_hive};
        const Run r = batch(QStringList{QStringLiteral("render")} + args + QStringList{QStringLiteral("-o"), out});
        if (said.isEmpty()) {
            QVERIFY2(r.status == 0, qPrintable(r.err.join(u'\n')));
            return;
        }
        QCOMPARE(r.status, 2);
        // The line is compared as a whole: one line, with the object, the reason and the allowed
        // range. The status is 2 even when the value came from an option, unlike a number outside
        // the range, which gives 1.
        QCOMPARE(r.err, QStringList{QStringLiteral("nimbrel-batch: o0 would be written as it is: ") + said});
        QVERIFY(!QFile::exists(out));
    }

    void checkRefusesWhatItCannotRead_data()
    {
        // The files named here come from checkReadsBackWhatWasWritten(), so that test has to run
        // first. Status 1 is for arguments that do not fit together and 2 for files that cannot be
        // used.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        const QString project = path("checked.nmd"), good = path("checked.mp4");
        // A clip with no report beside it: nothing says what it was written from.
        QTest::newRow("no project, track or report") << QStringList{QStringLiteral("check"), m_moving} << 1;
        QTest::newRow("both") << QStringList{QStringLiteral("check"), good, QStringLiteral("--project"), project,
                                             QStringLiteral("--track"), path("checked.csv"), QStringLiteral("--clip"), m_moving}
                              << 1;
        QTest::newRow("a project with --clip") << QStringList{QStringLiteral("check"), good, QStringLiteral("--project"), project,
                                                              QStringLiteral("--clip"), m_moving}
                                               << 1;
        QTest::newRow("a CSV track without its clip")
            << QStringList{QStringLiteral("check"), good, QStringLiteral("--track"), path("checked.csv")} << 1;
        QTest::newRow("no written file") << QStringList{QStringLiteral("check"), path("none.mp4"), QStringLiteral("--project"), project}
                                         << 2;
        // The project is given in both places: it is good as a project and no clip at all, so the
        // fault is the written file's.
        QTest::newRow("a written file that is no clip")
            << QStringList{QStringLiteral("check"), project, QStringLiteral("--project"), project} << 2;
        // A CSV text under --project is a mistake in the call, status 1, while a video file there,
        // in the next row, is a project that cannot be read, status 2.
        QTest::newRow("a track as a project")
            << QStringList{QStringLiteral("check"), good, QStringLiteral("--project"), path("checked.csv")} << 1;
        QTest::newRow("a project that cannot be read")
            << QStringList{QStringLiteral("check"), good, QStringLiteral("--project"), good} << 2;
        QTest::newRow("two files") << QStringList{QStringLiteral("check"), good, good, QStringLiteral("--project"), project} << 1;
    }

    // Each refusal is one line on standard error; a file written elsewhere of another size is
    // said to be no export of the clip.
    void checkRefusesWhatItCannotRead()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        // Without the file nearly every row would be refused for another reason than its own, and
        // some would still show the right status.
        QVERIFY(QFile::exists(path("checked.mp4"))); // from checkReadsBackWhatWasWritten
        const Run r = batch(args + QStringList{QStringLiteral("--settings"), m_hive});
        QCOMPARE(r.status, status);
        QCOMPARE(checked(r).size(), 1);
        QVERIFY(checked(r)[0].startsWith(QLatin1String("nimbrel-batch: ")));
    }

    // Takes a clip of unknown make through info, track and render, so the size and the frame count
    // are read from the JSON of info and not written down here.
    void everyCorpusClipThroughAllFourCommands()
    {
        QFETCH(QString, clip);
        const Run info = batch({QStringLiteral("info"), clip, QStringLiteral("--json")});
        if (info.status != 0) {
            QCOMPARE(info.status, 2); // a clip that does not open says so
            QCOMPARE(info.err.size(), 1);
            return;
        }
        const QJsonObject o = QJsonDocument::fromJson(info.out.join(u'\n').toUtf8()).object();
        const int w = o.value(QStringLiteral("width")).toInt();
        const int h = o.value(QStringLiteral("height")).toInt();
        // The mask starts a quarter of the way in and is a quarter of the picture wide and high:
        // for 160 by 120 pixels that is 40,30,80,60. A picture under four pixels would give a size
        // of 0, so at least 1 is taken.
        const QString mask = QStringLiteral("%1,%2,%3,%4").arg(w / 4).arg(h / 4).arg(w / 4 + std::max(w / 4, 1)).arg(h / 4 + std::max(h / 4, 1));
        // One project for every clip: each run writes a new one over the last.
        const QString project = path("corpus.nmd");
        // Accuracy 0 lets the run go on through poor matches, and a speed of 4 keeps the search
        // small, as real clips can be large. --replace is needed because the project in place
        // belongs to the clip before.
        const Run track = batch({QStringLiteral("track"), clip, QStringLiteral("--frame"), QStringLiteral("0"), QStringLiteral("--mask"),
                                 mask, QStringLiteral("--accuracy"), QStringLiteral("0"), QStringLiteral("--speed"), QStringLiteral("4"),
                                 QStringLiteral("-o"), project, QStringLiteral("--replace"), QStringLiteral("--print")});
        // Accuracy 0 still stops where every correlation is negative; the track so far is kept.
        if (track.status == 3)
            QVERIFY(track.out.last().startsWith(QStringLiteral("end accuracy ")));
        else {
            QCOMPARE(track.status, 0);
            // The JSON counts the frames and the run names the last one, so the two differ by one.
            QCOMPARE(track.out.last(), QStringLiteral("end lastframe %1").arg(o.value(QStringLiteral("frames")).toInt() - 1));
        }
        const Run render = batch({QStringLiteral("render"), project, QStringLiteral("-o"), path("corpus.avi"),
                                  QStringLiteral("--effect"), QStringLiteral("blur")});
        // An AVI clip of one frame writes no frame, so its mask disguises nothing, which render
        // says, writing nothing; a clip of another kind writes its one frame, disguised.
        if (o.value(QStringLiteral("frames")).toInt() == 1 && clip.endsWith(QLatin1String(".avi"), Qt::CaseInsensitive)) {
            QCOMPARE(render.status, 5);
            QCOMPARE(render.err.size(), 1);
            QVERIFY(!QFile::exists(path("corpus.avi")));
            return;
        }
        QCOMPARE(render.status, 0);
        QVERIFY(QFile::exists(path("corpus.avi")));
        // Removed so that the next clip's check for the file cannot be met by this one's output.
        QFile::remove(path("corpus.avi"));
    }
};

// Makes the main function that runs the slots. The class is declared in a source file and not in a
// header, so what moc generates for its Q_OBJECT has to be included here, after the class.
QTEST_MAIN(BatchTest)
#include "test_batch.moc"
