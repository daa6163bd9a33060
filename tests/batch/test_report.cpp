// The report beside a rendered file, and the warning about a weak disguise, through nimbrel-batch.
#include "effects.h"
#include "files.h"
#include "filesizelimit.h"
#include "projectfile.h"
#include "testclips.h"
#include "testhive.h"
#include "tracktext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace nimbrel;

namespace {

// One finished run of nimbrel-batch as the tests see it. The status stays -1 when the program
// could not be started or did not end in time, and is -2 when it crashed, so neither can be taken
// for one of the exit codes the tests expect.
struct Run {
    int status = -1;
    QStringList err; // standard error without the progress lines
};

// `bytes` above zero: the program may take no more memory than that (its address space; under
// AddressSanitizer, which maps far more address space than it uses, its resident memory).
Run batch(const QStringList& args, rlim_t bytes = 0)
{
    QProcess p;
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer takes its limit in whole mebibytes, hence the shift by 20: a bound of 2 <<
    // 30 bytes becomes 2048. Options already in the environment are kept in front of it, joined by
    // a colon, so a setting made for the whole test run still reaches the child.
    if (bytes > 0) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString options = env.value(QStringLiteral("ASAN_OPTIONS"));
        env.insert(QStringLiteral("ASAN_OPTIONS"), (options.isEmpty() ? QString() : options + u':')
                                                       + QStringLiteral("hard_rss_limit_mb=%1").arg(bytes >> 20));
        p.setProcessEnvironment(env);
    }
#else
    // The modifier runs in the child process before the program is loaded, so the limit binds
    // nimbrel-batch and leaves the test's own process as it was. The byte count is captured by
    // value.
    if (bytes > 0)
        p.setChildProcessModifier([bytes] {
            const rlimit limit{bytes, bytes};
            setrlimit(RLIMIT_AS, &limit);
        });
#endif
    p.start(QStringLiteral(NIMBREL_BATCH), args);
    Run r;
    // The wait is five minutes, and it also returns false when the program never started. Leaving
    // here destroys the QProcess, which kills a child still running, so a hung render does not
    // live on past its test.
    if (!p.waitForFinished(300000))
        return r;
    // After a crash the exit code means nothing, so it is not read. A program killed for taking
    // too much memory shows up as -2 here and not as one of its own refusals.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    // Progress lines are dropped because several tests demand exactly one line of error, or look
    // at the first or the last one. A new kind of progress line has to be added here, or those
    // counts break.
    for (const QString& line : QString::fromUtf8(p.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts))
        if (!line.startsWith(QLatin1String("rendering ")) && !line.startsWith(QLatin1String("indexing ")))
            r.err << line;
    return r;
}

// What a program prints, or an empty string when it fails.
QString output(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    // Failure to start, a run over one minute, a crash and a non-zero exit all give the same empty
    // string. A caller comparing two results has to make sure that at least one is not empty, or
    // two failures would compare as equal.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The tool prints the hash, then blanks and the name, so the part before the first blank is the
// hash. It is empty when the tool fails.
QString sha256sum(const QString& path)
{
    return output(QStringLiteral("sha256sum"), {path}).section(u' ', 0, 0);
}

// A file that cannot be opened reads as empty, the same as a file with nothing in it. Tests that
// look for text being absent must therefore check first that something was read.
QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky: a
// regular file's 0100600 gives 0600. A file that cannot be examined gives 0, which matches none of
// the modes expected below.
unsigned modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

// The report read by Python's own JSON reader: one "key<TAB>value" line per fact asked for.
const char* const kReader = R"(
import datetime, json, sys
r = json.load(open(sys.argv[1], encoding="utf-8"))
when = datetime.datetime.fromisoformat(r["date"].replace("Z", "+00:00"))
print("date\t" + str(when.tzinfo is not None and abs(datetime.datetime.now(datetime.timezone.utc) - when).total_seconds() < 3600))
print("source\t" + r["source"]["sha256"] + "\t" + str(r["source"]["size"]) + "\t" + r["source"]["name"])
print("output\t" + r["output"]["sha256"] + "\t" + str(r["output"]["size"]) + "\t" + r["output"]["name"])
print("frames\t" + str(r["frames_written"]))
print("sound\t" + str(r["sound_tracks_source"]) + "\t" + str(r["sound_tracks_kept"]))
print("video\t" + r["video_codec"])
print("encoder\t" + str(r["encoder"]))
print("operator\t" + str(r["operator"]) + "\t" + str("user" in r))
print("program\t" + r["program"])
for o in r["objects"]:
    d = o["disguise"]
    print("object\t" + o["name"] + "\t" + d["effect"] + "\t" + str(d.get("pixsize", d.get("colour"))) + "\t"
          + json.dumps(o["frames_masked"]) + "\t" + json.dumps(o["masks_by_source"], sort_keys=True) + "\t"
          + str(o["weakest_score"]) + "@" + str(o["weakest_frame"]) + "\t"
          + (str(o["weak_disguise_kept"]["safe"]) if o["weak_disguise_kept"] else "-"))
    print("undisguised\t" + str(o["written_undisguised"]))
print("gaps\t" + str(r["gaps_answer"]))
for m in r["metadata_removed"]:
    print("removed\t" + m)
print("checks\t" + str(r["read_back"]["ran"]) + "\t" + str(r["read_back"]["passed"]) + "\t" + str(r["face_check"]["ran"]))
)";

// The script goes to Python by -c, so the path of the report arrives as sys.argv[1]. The script
// indexes the required keys directly, and a missing one ends it with an error. The list is then
// empty, even if earlier facts were already printed.
QStringList readReport(const QString& json)
{
    return output(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(kReader), json})
        .split(u'\n', Qt::SkipEmptyParts);
}

// The tab is part of the match, so a key cannot match a longer key that begins with it. Only the
// key and its tab are cut off: "sound<TAB>1<TAB>1" gives "1<TAB>1", and the caller splits the
// rest. Lines keep the order of the report, so objects come out in project order.
QStringList linesStarting(const QStringList& lines, const QString& key)
{
    QStringList found;
    for (const QString& l : lines)
        if (l.startsWith(key + u'\t'))
            found << l.mid(key.size() + 1);
    return found;
}

} // namespace

// The slots share the clip, project and hive that initTestCase makes, and one temporary folder.
// Each slot picks output names of its own in it, because several checks rest on a file not being
// there. A new slot must not reuse those names or change the shared inputs.
class ReportTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Set once by initTestCase and only read after that. The hive is handed to the program with
    // --settings on each run, so the tests choose the settings the renders work with.
    QString m_clip, m_project, m_hive;
    // The name holds the characters that HTML must have escaped: both angle brackets, the
    // ampersand and the double quote. The "<1>" in it looks like a tag, so the page can be
    // searched for the raw form as well as the escaped one.
    const QString m_faceName = QStringLiteral("Face <1> & \"A\"");

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // A project of the clip: a face pixellated in cells of 4 (too weak for its 48-pixel masks) on
    // frames 0 to 5, and a plate in colour on frame 2 to 3, where it was set by hand.
    QString makeProject(const QString& name) const
    {
        std::vector<TrackObject> objects(2);
        objects[0].name = m_faceName;
        objects[0].disguise = Disguise{EffectPixellate, Qt::black, 4, 4, {}};
        objects[1].id = 1;
        objects[1].name = QStringLiteral("Plate");
        objects[1].disguise = Disguise{EffectColour, QColor(0x12, 0x34, 0x56), 4, 4, {}};
        // The tracks are reset to 8 frames, the length of the clip, before the loops below write
        // into them by frame number. Frames that the loops leave alone have no mask.
        for (TrackObject& o : objects)
            resetTrack(o.track, 8);
        // Frames 6 and 7 are left without a mask on purpose: they are the "2 frames after the last
        // masked frame" that the render must warn of.
        for (int f = 0; f < 6; ++f) {
            MyTargetImage& t = objects[0].track;
            t.FrameX[size_t(f)] = 20 + 4 * f;
            t.FrameY[size_t(f)] = 20;
            t.FrameW[size_t(f)] = t.FrameH[size_t(f)] = 48;
            // The scores fall by an eighth a frame, from 0.875 on frame 1 to 0.375 on frame 5, so
            // the weakest is known: the report must say 0.375 at frame 5. Eighths are exact in
            // binary and print without rounding. Frame 0 is set by hand and has no score, which
            // makes the counts 1 by hand and 5 tracked.
            setFrameOrigin(t, f, f == 0 ? MaskSource::Hand : MaskSource::Tracked, f == 0 ? kNoScore : 1.0 - f / 8.0);
        }
        // Only frames 2 and 3 are masked, so 4 frames are open from frame 4 on. No score is given
        // for either, and the report must then show none for the weakest score and its frame.
        for (int f = 2; f < 4; ++f) {
            MyTargetImage& t = objects[1].track;
            t.FrameX[size_t(f)] = 100;
            t.FrameY[size_t(f)] = 80;
            t.FrameW[size_t(f)] = 30;
            t.FrameH[size_t(f)] = 12;
            setFrameOrigin(t, f, MaskSource::Hand);
        }
        const QString file = path(name);
        // The error text of writeProject is empty on success. A failure is passed on as an empty
        // path, which initTestCase checks before any test uses the project.
        return writeProject(file, m_clip, 7, objects).isEmpty() ? file : QString();
    }

private slots:
    // Qt Test runs this slot before the others and skips them when it fails, so they need not
    // check the shared files again. The order inside matters too: the project names the clip, so
    // the clip's path is set first.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // A clip carrying what a phone's clip carries: a title, a place, a time, a device.
        m_clip = path(QStringLiteral("holiday.mp4"));
        // The picture stops after 8 frames, 0.8 seconds at 10 a second, and -shortest ends the
        // tone with it, as the sine source has no end of its own. Without use_metadata_tags the
        // MP4 writer would drop the device tags, whose names it does not know, and the test could
        // not see them removed.
        QVERIFY(testclips::runFfmpeg(
            {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc2=size=160x120:rate=10"),
             QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440:sample_rate=22050"),
             QStringLiteral("-frames:v"), QStringLiteral("8"), QStringLiteral("-shortest"), QStringLiteral("-c:v"),
             QStringLiteral("mpeg4"), QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-movflags"),
             QStringLiteral("+use_metadata_tags"), QStringLiteral("-metadata"), QStringLiteral("artist=Ann"), QStringLiteral("-metadata"),
             QStringLiteral("title=Ann at the beach"), QStringLiteral("-metadata"), QStringLiteral("location=+48.8584+002.2945/"),
             QStringLiteral("-metadata"), QStringLiteral("creation_time=2025-07-14T10:00:00Z"), QStringLiteral("-metadata"),
             QStringLiteral("com.apple.quicktime.make=Phone Maker"), QStringLiteral("-metadata"),
             QStringLiteral("com.apple.quicktime.model=Phone 9"), m_clip}));
        m_project = makeProject(QStringLiteral("holiday.nmd"));
        m_hive = testhive::standardHive();
        QVERIFY(!m_project.isEmpty() && !m_hive.isEmpty());
    }

    // A real render: the report read by an independent reader, its hashes recomputed, its page
    // escaping the names; the weak disguise said before writing, and painted as given.
    void reportOfARender()
    {
        const QString out = path(QStringLiteral("release.mkv"));
        const Run r = batch({QStringLiteral("render"), m_project, QStringLiteral("-o"), out, QStringLiteral("--settings"), m_hive});
        // Gaps and a weak disguise are warnings here, not failures, because the render is run
        // without --strict. The messages are compared whole, so a change of wording or of their
        // order shows up at once.
        QCOMPARE(r.status, 0);
        // The gaps after the masks are said and written, as before; then the weak disguise.
        QCOMPARE(r.err.join(u'\n'), QStringLiteral("nimbrel-batch: Face <1> & \"A\": 2 frames after the last masked frame "
                                                   "have no mask, from frame 6 on. Plate: 4 frames after the last masked "
                                                   "frame have no mask, from frame 4 on. They are written undisguised.\n"
                                                   "nimbrel-batch: Face <1> & \"A\": pixel cells of 4 may leave a face "
                                                   "recognisable at 48 pixels across (frame 0); 6 would be safe "
                                                   "(--pixsize 6); written as given"));
        const QString json = out + QStringLiteral(".report.json");
        const QStringList report = readReport(json);
        // An empty list means more than bad JSON: a key the script asks for and does not find ends
        // up here as well.
        QVERIFY2(!report.isEmpty(), "python3 could not read the report");

        // A fact line holds hash, size and name, parted by tabs. Reading by value() gives an empty
        // string where a line or a column is missing, so a short report fails a comparison instead
        // of stopping the test program.
        const QStringList source = linesStarting(report, QStringLiteral("source")).value(0).split(u'\t');
        const QStringList written = linesStarting(report, QStringLiteral("output")).value(0).split(u'\t');
        QCOMPARE(source.value(0), sha256sum(m_clip));
        QCOMPARE(written.value(0), sha256sum(out));
        // Without this check an empty hash in the report could match an empty result from a
        // sha256sum that failed. The two hashes must also differ, as a report that gave the clip's
        // hash twice would be wrong.
        QVERIFY(!written.value(0).isEmpty() && written.value(0) != source.value(0));
        QCOMPARE(source.value(1), QString::number(QFileInfo(m_clip).size()));
        QCOMPARE(written.value(1), QString::number(QFileInfo(out).size()));
        // Each file by its name alone: the folders say where, and often whose, they are.
        QCOMPARE(source.value(2), QStringLiteral("holiday.mp4"));
        QCOMPARE(written.value(2), QStringLiteral("release.mkv"));
        QCOMPARE(linesStarting(report, QStringLiteral("frames")), QStringList{QStringLiteral("8")});
        QCOMPARE(linesStarting(report, QStringLiteral("sound")), QStringList{QStringLiteral("1\t1")});
        // The codec as ffprobe reads it from the written file.
        const QString probed = output(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"),
                                                                  QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                                                                  QStringLiteral("-show_entries"), QStringLiteral("stream=codec_name"),
                                                                  QStringLiteral("-of"), QStringLiteral("csv=p=0"), out})
                                   .trimmed();
        // Makes sure that ffprobe ran and found a video stream, so that the comparison with the
        // report's codec is not one of two empty strings.
        QVERIFY(!probed.isEmpty());
        QCOMPARE(linesStarting(report, QStringLiteral("video")), QStringList{probed});
        // The encoder with the settings that shape the file, none of them the machine's.
        const QString encoder = linesStarting(report, QStringLiteral("encoder")).value(0);
        // Only the start of the text and the preset are fixed. The value after crf is left open,
        // so a change to it does not break this test.
        QVERIFY2(encoder.startsWith(QLatin1String("libx264 (yuv420p, 4 threads, crf ")) && encoder.contains(QLatin1String("preset fast")),
                 qPrintable(encoder));
        // No one is named unless the user says who.
        QCOMPARE(linesStarting(report, QStringLiteral("operator")), QStringList{QStringLiteral("None\tFalse")});
        QCOMPARE(linesStarting(report, QStringLiteral("date")), QStringList{QStringLiteral("True")}); // now, with its offset
        QVERIFY(linesStarting(report, QStringLiteral("program")).value(0).startsWith(QLatin1String("Nimbrel ")));
        // Runs of masked frames count both ends, so [0, 5] is six frames, the same as the 1 by
        // hand and 5 tracked beside it. The last column is the cell size that would have been
        // safe, 6 for the face, and a dash for the plate, whose flat colour has no such entry.
        QCOMPARE(linesStarting(report, QStringLiteral("object")),
                 (QStringList{m_faceName + QStringLiteral("\tpixellate\t4\t[[0, 5]]\t{\"carried\": 0, \"filled\": 0, "
                                                          "\"found\": 0, \"hand\": 1, \"tracked\": 5}\t0.375@5\t6"),
                              QStringLiteral("Plate\tcolour\t#123456\t[[2, 3]]\t{\"carried\": 0, \"filled\": 0, \"found\": 0, "
                                             "\"hand\": 2, \"tracked\": 0}\tNone@None\t-")}));
        QCOMPARE(linesStarting(report, QStringLiteral("gaps")),
                 QStringList{QStringLiteral("written anyway: render was run without --strict")});
        QCOMPARE(linesStarting(report, QStringLiteral("undisguised")),
                 (QStringList{m_faceName + QStringLiteral(": 2 frames after the last masked frame have no mask, from frame 6 on."),
                              QStringLiteral("Plate: 4 frames after the last masked frame have no mask, from frame 4 on.")}));
        // What the source carried and the written file does not: each tag by its name and kind,
        // and nowhere in either file what it said, nor where the files are.
        const QStringList removed = linesStarting(report, QStringLiteral("removed"));
        // Each tag is looked for by itself, so the report may list more than these, such as tags
        // the MP4 writer adds. The file's type of information is given in brackets after the tag's
        // name.
        for (const char* tag : {"file: title (name or text)", "file: location (place)", "file: artist (name or text)",
                                "file: com.apple.quicktime.make (device)", "file: com.apple.quicktime.model (device)",
                                "file: creation_time (date)"})
            QVERIFY2(removed.contains(QLatin1String(tag)), qPrintable(removed.join(u'\n')));
        for (const QString& file : {json, out + QStringLiteral(".report.html")}) {
            const QByteArray text = contents(file);
            QVERIFY(!text.isEmpty());
            // The values are searched as short pieces of raw bytes, so they are found even when
            // reformatted: the coordinates without sign or slash, the time by its day alone. "Ann"
            // matches inside longer words too, so no fixed wording of the report may contain it.
            for (const char* value : {"48.8584", "002.2945", "Phone Maker", "Phone 9", "at the beach", "2025-07-14",
                                      "Ann"})
                QVERIFY2(!text.contains(value), value);
            // Clip, project and outputs all lie under this folder, so a full path to one of them
            // in the report would contain it.
            QVERIFY(!text.contains(QFile::encodeName(m_dir.path())));
            // The user's alone.
            QCOMPARE(modeOf(file), 0600u);
        }
        // The written file was read back and found as meant; no face check has run.
        QCOMPARE(linesStarting(report, QStringLiteral("checks")), QStringList{QStringLiteral("True\tTrue\tFalse")});

        const QString page = QString::fromUtf8(contents(out + QStringLiteral(".report.html")));
        QVERIFY(page.contains(QStringLiteral("Face &lt;1&gt; &amp; &quot;A&quot;")));
        QVERIFY(!page.contains(QStringLiteral("<1>")));
        // The hash searched for was read from the JSON report, so this also holds the page and the
        // JSON to the same file.
        QVERIFY(page.contains(written.value(0)));
        QVERIFY(!page.contains(QStringLiteral("Operator")));
    }

    // Who wrote the file is named when the user gives the name, and the report is as readable
    // as asked; what cannot be a name or a mode is refused before anything is written.
    void operatorAndModeWhenAsked()
    {
        const QString out = path(QStringLiteral("named.mkv"));
        // The name is given with blanks around it and three in the middle. The report must show it
        // trimmed, with the inner run cut to one blank.
        const Run r = batch({QStringLiteral("render"), m_project, QStringLiteral("-o"), out, QStringLiteral("--report-operator"),
                             QStringLiteral("  Jo   Smith "), QStringLiteral("--report-mode"), QStringLiteral("644"),
                             QStringLiteral("--settings"), m_hive});
        QCOMPARE(r.status, 0);
        const QString json = out + QStringLiteral(".report.json"), html = out + QStringLiteral(".report.html");
        QCOMPARE(linesStarting(readReport(json), QStringLiteral("operator")), QStringList{QStringLiteral("Jo Smith\tFalse")});
        QVERIFY(contents(html).contains("<tr><th>Operator</th><td>Jo Smith</td></tr>"));
        QCOMPARE(modeOf(json), 0644u);
        QCOMPARE(modeOf(html), 0644u);

        // Each case adds its arguments to the same render that is otherwise valid, so the refusal
        // can come only from them. Mode 444 lacks the owner's write bit, and 4755 has a bit above
        // 777, though both are proper octal numbers.
        const struct {
            const char* name;
            QStringList args;
            const char* says;
        } refused[] = {
            {"an empty operator", {QStringLiteral("--report-operator"), QStringLiteral("  ")}, "needs a name"},
            {"a mode the owner cannot write", {QStringLiteral("--report-mode"), QStringLiteral("444")}, "not '444'"},
            {"a mode that is no octal", {QStringLiteral("--report-mode"), QStringLiteral("rw-r--r--")}, "in octal"},
            {"a mode past 777", {QStringLiteral("--report-mode"), QStringLiteral("4755")}, "not '4755'"},
            {"an operator with no report", {QStringLiteral("--report-operator"), QStringLiteral("Jo"), QStringLiteral("--no-report")},
             "cannot both be given"},
        };
        const QString none = path(QStringLiteral("refused.mkv"));
        for (const auto& c : refused) {
            const Run no = batch(QStringList{QStringLiteral("render"), m_project, QStringLiteral("-o"), none} + c.args
                                 + QStringList{QStringLiteral("--settings"), m_hive});
            QVERIFY2(no.status == 1, c.name);
            // The project has gaps and a weak disguise, yet a single line is expected: the refusal
            // must come before those warnings are worked out. The count is tested first, so the
            // index is never used on an empty list.
            QVERIFY2(no.err.size() == 1 && no.err[0].contains(QLatin1String(c.says)), qPrintable(no.err.join(u'\n')));
            QVERIFY2(!QFileInfo::exists(none), c.name);
        }
    }

    // A report the disk cannot take fails the render with the report named (the clip is written);
    // the report there before is left as it was, and what a full disk left empty is replaced.
    void aReportTheDiskCannotTake()
    {
        // A clip of a few small frames and a project of many objects: its report is far larger
        // than the clip written.
        const QString tiny = path(QStringLiteral("tiny.mkv"));
        QVERIFY(testclips::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("color=c=gray:size=32x32:rate=5"), QStringLiteral("-frames:v"),
                                      QStringLiteral("4"), QStringLiteral("-c:v"), QStringLiteral("ffv1"), tiny}));
        // The report lists each object, so 150 of them swell it, while they all paint the same
        // black square and the four small frames stay cheap to store. The last name, "Object
        // number 150", serves below to show that the report was written to its end.
        std::vector<TrackObject> objects(150);
        for (size_t k = 0; k < objects.size(); ++k) {
            objects[k].id = int(k);
            objects[k].name = QStringLiteral("Object number %1").arg(k + 1);
            objects[k].disguise = Disguise{EffectColour, Qt::black, 8, 8, {}};
            resetTrack(objects[k].track, 4);
            for (int f = 0; f < 4; ++f) {
                MyTargetImage& t = objects[k].track;
                t.FrameX[size_t(f)] = t.FrameY[size_t(f)] = 8;
                t.FrameW[size_t(f)] = t.FrameH[size_t(f)] = 16;
                setFrameOrigin(t, f, MaskSource::Hand);
            }
        }
        const QString project = path(QStringLiteral("many.nmd"));
        QCOMPARE(writeProject(project, tiny, 3, objects), QString());
        const QString out = path(QStringLiteral("many.mkv"));
        const QString json = out + QStringLiteral(".report.json"), html = out + QStringLiteral(".report.html");
        const QStringList render{QStringLiteral("render"), project, QStringLiteral("-o"), out, QStringLiteral("--settings"), m_hive};
        // This first render runs without a limit and gives the sizes from which the limit is
        // worked out, and the reports that must survive the failure.
        QCOMPARE(batch(render).status, 0);
        // The smaller of the two reports counts, because the limit has to be too small for both.
        const qint64 clipSize = QFileInfo(out).size(), reportSize = std::min(QFileInfo(json).size(), QFileInfo(html).size());
        // The limit is set halfway between clip and report. With a clip of 2000 bytes and a report
        // of 10000 it is 6000, which the clip fits with room to spare and the report does not. The
        // factor of 4 keeps those distances wide, and the test fails here if the sizes ever come
        // too close.
        QVERIFY2(clipSize > 0 && reportSize > 4 * clipSize, qPrintable(QStringLiteral("%1 %2").arg(clipSize).arg(reportSize)));
        const QByteArray jsonBefore = contents(json), htmlBefore = contents(html);
        // With the first output gone, a clip found after the limited run can only have been
        // written by that run.
        QVERIFY(QFile::remove(out));

        // Declared outside the block so that the result outlives the limit. The limit object ends
        // with the block, before the test goes on to write files and render again.
        Run full;
        {
            // The clip fits, its report does not.
            FileSizeLimit limit(rlim_t(clipSize + (reportSize - clipSize) / 2));
            full = batch(render);
        }
        QCOMPARE(full.status, 4);
        // The JSON file is the one named, so it is the first the program fails on. The text after
        // the colon is the reason, and it is not compared.
        QVERIFY2(full.err.size() == 1
                     && full.err[0].startsWith(QStringLiteral("nimbrel-batch: '%1' was written, but not its report: cannot "
                                                              "write '%2': ")
                                                   .arg(out, json)),
                 qPrintable(full.err.join(u'\n')));
        QCOMPARE(QFileInfo(out).size(), clipSize);
        QCOMPARE(contents(json), jsonBefore);
        QCOMPARE(contents(html), htmlBefore);
        // The pattern has a star on both sides and hidden files are listed, so a half-written
        // temporary file with "many" in its name would be found, whether it had gained a prefix or
        // a suffix. The listing is sorted by name, and the expected names stand in that order.
        const QStringList left = QDir(m_dir.path()).entryList({QStringLiteral("*many*")}, QDir::Files | QDir::Hidden);
        QCOMPARE(left, (QStringList{QStringLiteral("many.mkv"), QStringLiteral("many.mkv.report.html"),
                                    QStringLiteral("many.mkv.report.json"), QStringLiteral("many.nmd")}));

        // Empty files at the report's names, as a full disk left them before, are replaced.
        QVERIFY(testfiles::writeAll(json, QByteArray()) && testfiles::writeAll(html, QByteArray()));
        // The clip from the limited run is still there too, so this render replaces all three
        // files.
        const Run again = batch(render);
        QVERIFY2(again.status == 0, qPrintable(again.err.join(u'\n')));
        QVERIFY(contents(json).contains("Object number 150"));
        QVERIFY(contents(html).contains("Object number 150"));
    }

    // No report on --no-report or with the stored setting off; --report names one anyway.
    void noReport()
    {
        const QString out = path(QStringLiteral("none.mp4"));
        QCOMPARE(batch({QStringLiteral("render"), m_project, QStringLiteral("-o"), out, QStringLiteral("--no-report"),
                        QStringLiteral("--settings"), m_hive})
                     .status,
                 0);
        QVERIFY(QFileInfo::exists(out));
        QVERIFY(!QFileInfo::exists(out + QStringLiteral(".report.json")));
        QVERIFY(!QFileInfo::exists(out + QStringLiteral(".report.html")));

        // In registry text a value belongs to the key named last above it, so the added line falls
        // under the last key of the standard hive. Should that hive gain another key at its end,
        // this setting would land in the wrong place.
        const QString off = testhive::makeHive(testhive::kStandardHive + "\"report\"=dword:00000000\n");
        const QString out2 = path(QStringLiteral("off.mp4"));
        QCOMPARE(batch({QStringLiteral("render"), m_project, QStringLiteral("-o"), out2, QStringLiteral("--settings"), off}).status, 0);
        QVERIFY(QFileInfo::exists(out2));
        QVERIFY(!QFileInfo::exists(out2 + QStringLiteral(".report.json")));
        const QString named = path(QStringLiteral("asked.json"));
        // The same output is rendered again, over the file of the run before. Only the JSON name
        // is given, and the page takes it with the ending changed: asked.json brings asked.html.
        QCOMPARE(batch({QStringLiteral("render"), m_project, QStringLiteral("-o"), out2, QStringLiteral("--report"), named,
                        QStringLiteral("--settings"), off})
                     .status,
                 0);
        QVERIFY(QFileInfo::exists(named) && QFileInfo::exists(path(QStringLiteral("asked.html"))));
        // Both options at once are refused even though the stored setting is off as well.
        QCOMPARE(batch({QStringLiteral("render"), m_project, QStringLiteral("-o"), out2, QStringLiteral("--report"), named,
                        QStringLiteral("--no-report"), QStringLiteral("--settings"), off})
                     .status,
                 1);
    }

    // A file is checked later from the report written with it: its objects, masks and
    // disguises as they were painted (whatever options the render was given) and its clip,
    // found by name beside the report or the file, or named, and known by its SHA-256.
    void checkFromTheReport()
    {
        // The clip, project and renders get a folder to themselves, so that "holiday.mp4" is found
        // beside each report. The copy has the same bytes as the shared clip and so the same
        // SHA-256.
        const QString clipPlace = path(QStringLiteral("take2"));
        QVERIFY(QDir().mkpath(clipPlace));
        const QString project = path(QStringLiteral("take2/holiday.nmd"));
        const QString clip = path(QStringLiteral("take2/holiday.mp4"));
        QVERIFY(QFile::copy(m_clip, clip));
        std::vector<TrackObject> objects(1);
        objects[0].name = QStringLiteral("Face");
        resetTrack(objects[0].track, 8);
        // All 8 frames are masked, so there are no gaps to warn of. The mask moves 5 pixels a
        // frame and drops by 10 at frame 4. The object keeps its default disguise: what is painted
        // comes from each render's options and is known afterwards only from the report.
        for (int f = 0; f < 8; ++f) {
            MyTargetImage& t = objects[0].track;
            t.FrameX[size_t(f)] = 30 + 5 * f;
            t.FrameY[size_t(f)] = f < 4 ? 20 : 30;
            t.FrameW[size_t(f)] = t.FrameH[size_t(f)] = 40;
        }
        QCOMPARE(writeProject(project, clip, 7, objects), QString());
        const struct {
            const char* name;
            QStringList options;
        } renders[] = {
            {"pixellate", {QStringLiteral("--effect"), QStringLiteral("pixellate"), QStringLiteral("--pixsize"), QStringLiteral("10")}},
            {"blur", {QStringLiteral("--effect"), QStringLiteral("blur"), QStringLiteral("--blur"), QStringLiteral("9")}},
            {"colour", {QStringLiteral("--effect"), QStringLiteral("colour"), QStringLiteral("--colour"), QStringLiteral("20c040")}},
            {"clone", {QStringLiteral("--effect"), QStringLiteral("clone"), QStringLiteral("--clone-from"), QStringLiteral("2:100,60")}},
        };
        // Each output is named after its effect, and the cases further down rely on blur.mkv and
        // colour.mkv being left in place by this loop.
        for (const auto& r : renders) {
            const QString out = clipPlace + QStringLiteral("/%1.mkv").arg(QLatin1String(r.name));
            const Run made = batch(QStringList{QStringLiteral("render"), project, QStringLiteral("-o"), out} + r.options
                                   + QStringList{QStringLiteral("--settings"), m_hive});
            QVERIFY2(made.status == 0, qPrintable(made.err.join(u'\n')));
            // Against the project alone, without the render's options, the file is not as meant...
            QVERIFY2(batch({QStringLiteral("check"), out, QStringLiteral("--project"), project, QStringLiteral("--settings"), m_hive})
                             .status
                         == 6,
                     r.name);
            // ...and against its report it is.
            const Run checked = batch({QStringLiteral("check"), out, QStringLiteral("--settings"), m_hive});
            QVERIFY2(checked.status == 0, qPrintable(r.name + QStringLiteral(": ") + checked.err.join(u'\n')));
        }

        // Moved with its report, the file finds its clip no more, unless named; another clip
        // (the same pictures re-encoded) is not taken for it.
        const QString moved = path(QStringLiteral("published"));
        QVERIFY(QDir().mkpath(moved));
        const QString out = moved + QStringLiteral("/blur.mkv"), report = out + QStringLiteral(".report.json");
        QVERIFY(QFile::copy(clipPlace + QStringLiteral("/blur.mkv"), out));
        QVERIFY(QFile::copy(clipPlace + QStringLiteral("/blur.mkv.report.json"), report));
        const QString other = path(QStringLiteral("other.mp4"));
        // Encoding again changes the bytes and so the hash, though the length and pictures match.
        // It shows that the clip is known by its hash and not by how it looks.
        QVERIFY(testclips::runFfmpeg({QStringLiteral("-i"), m_clip, QStringLiteral("-c:v"), QStringLiteral("mpeg4"),
                                      QStringLiteral("-q:v"), QStringLiteral("2"), other}));
        const QString blurred = clipPlace + QStringLiteral("/blur.mkv");
        // The report kept in the clip's folder under a name of its own finds the clip beside it.
        const QString record = clipPlace + QStringLiteral("/blur-record.json");
        QVERIFY(QFile::copy(report, record));
        // In this table status 2 goes with a clip or report that cannot be used, 1 with arguments
        // that are refused, and 6 with a file that was read and differs from what its report
        // describes.
        const struct {
            const char* name;
            QStringList args;
            int status;
            const char* says; // the last line on standard error
        } cases[] = {
            {"moved, the clip not beside", {out}, 2, "cannot find the clip the report was written from, 'holiday.mp4' of SHA-256"},
            {"moved, the clip named", {out, QStringLiteral("--clip"), clip}, 0, ""},
            {"another clip named", {out, QStringLiteral("--clip"), other}, 2, "is not the clip the report was written from"},
            {"the report named, kept elsewhere", {out, QStringLiteral("--report"), record}, 0, ""},
            {"another file against the report", {blurred, QStringLiteral("--report"), clipPlace + QStringLiteral("/colour.mkv.report.json")},
             6, "is not as it was meant to be written"},
            {"an object of the report", {blurred, QStringLiteral("--object"), QStringLiteral("Face")}, 0, ""},
            {"an object the report has not", {blurred, QStringLiteral("--object"), QStringLiteral("Plate")}, 1, "names no object called 'Plate'"},
            {"a disguise option", {blurred, QStringLiteral("--effect"), QStringLiteral("blur")}, 1, "takes the disguises from the report"},
            {"with a project", {blurred, QStringLiteral("--report"), report, QStringLiteral("--project"), project}, 1,
             "--report only without --project"},
            {"a report of no one's", {blurred, QStringLiteral("--report"), m_project}, 2, "it is no report of this program"},
        };
        for (const auto& c : cases) {
            const Run r = batch(QStringList{QStringLiteral("check")} + c.args + QStringList{QStringLiteral("--settings"), m_hive});
            QVERIFY2(r.status == c.status, qPrintable(QStringLiteral("%1: %2 %3").arg(QLatin1String(c.name)).arg(r.status).arg(r.err.join(u'\n'))));
            QVERIFY2(QString(c.says).isEmpty() || r.err.last().contains(QLatin1String(c.says)),
                     qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(c.name), r.err.join(u'\n'))));
        }
        // A file that is not the one written is said to be another, and checked all the same.
        const Run another = batch({QStringLiteral("check"), blurred, QStringLiteral("--report"),
                                   clipPlace + QStringLiteral("/colour.mkv.report.json"), QStringLiteral("--settings"), m_hive});
        // This is the same command as one case of the table, where the last line was the verdict
        // on the pictures. The first line must say that the file's hash is not the report's, and
        // the check must still go on to that verdict.
        QVERIFY(another.err.first().contains(QStringLiteral("is not the file the report was written with")));
        // Masks edited into the report to reach past the clip, or past the frames written, or
        // not of the form, are refused before anything is read back; a valid report checks
        // under the same bound on memory.
        const QByteArray written = contents(report);
        // Qt's JSON values are copies, so the changed object has to be put back into the list and
        // the list into the document, or the edit would be lost. Empty masks and a zero count
        // leave the report's facts as they were, which is what the "as written" case uses.
        const auto withMasks = [&](const QString& masks, int framesWritten) {
            QJsonObject doc = QJsonDocument::fromJson(written).object();
            QJsonArray list = doc[QStringLiteral("objects")].toArray();
            QJsonObject face = list[0].toObject();
            if (!masks.isEmpty())
                face[QStringLiteral("masks")] = masks;
            list[0] = face;
            doc[QStringLiteral("objects")] = list;
            if (framesWritten > 0)
                doc[QStringLiteral("frames_written")] = framesWritten;
            return QJsonDocument(doc).toJson();
        };
        // A mask entry is a frame or a run of frames, then four numbers, with semicolons between
        // entries. The clip's frames are 0 to 7, so a run of 4 to 8 goes one too far. With 5
        // frames written the last is 4, so 0 to 5 fails though the clip has those frames.
        // 2147483647 is the largest 32-bit int, where adding one to get a count would overflow.
        const struct {
            const char* name;
            const char* masks;
            int framesWritten;
            int status;
            const char* says;
        } crafted[] = {
            {"as written", "", 0, 0, ""},
            {"a run past the clip's end", "0-3,20,20,60,50;4-8,20,20,60,50", 0, 2,
             "the masks of 'Face' do not fit the clip '%1' (its run of frames 4 to 8 reaches past frame 7, the clip's last)"},
            {"a run to the largest frame", "0-2147483647,20,20,60,50", 0, 2,
             "(its run of frames 0 to 2147483647 reaches past frame 7, the clip's last)"},
            {"the largest frame alone", "2147483647,20,20,60,50", 0, 2, "(its run of frames 2147483647 to 2147483647 reaches past frame 7"},
            {"past the frames written", "0-5,20,20,60,50", 5, 2, "(its run of frames 0 to 5 reaches past frame 4, the last written)"},
            {"a negative frame", "-1,20,20,60,50", 0, 2, "object 'Face': its masks cannot be read"},
            {"a negative run", "-3-2,20,20,60,50", 0, 2, "object 'Face': its masks cannot be read"},
            {"a reversed run", "5-2,20,20,60,50", 0, 2, "object 'Face': its masks cannot be read"},
            {"a mask under a pixel wide", "0-7,20,20,0.25,50", 0, 2, "(its mask on frames 0 to 7 is less than one pixel wide or high)"},
        };
        for (const auto& c : crafted) {
            QVERIFY(testfiles::writeAll(report, withMasks(QLatin1String(c.masks), c.framesWritten)));
            // The bound is 2 GiB. A run up to frame 2147483647 is 2147483648 frames, so even one
            // byte set aside for each would use it up. The program has to compare the run with the
            // clip before it makes room for the masks.
            const Run r = batch({QStringLiteral("check"), out, QStringLiteral("--clip"), clip, QStringLiteral("--settings"), m_hive},
                                rlim_t(2) << 30);
            // The clip's path is put in by replace() and not by arg(), since most of these texts
            // have no %1 for arg() to fill.
            const QString says = QString::fromLatin1(c.says).replace(QLatin1String("%1"), clip);
            QVERIFY2(r.status == c.status, qPrintable(QStringLiteral("%1: %2 %3").arg(QLatin1String(c.name)).arg(r.status).arg(r.err.join(u'\n'))));
            QVERIFY2(says.isEmpty() || (!r.err.isEmpty() && r.err.last().contains(says)),
                     qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(c.name), r.err.join(u'\n'))));
        }
        QVERIFY(testfiles::writeAll(report, written));
        // A report of an older version, without the masks, sends the user to the project.
        QByteArray older = contents(report);
        const qsizetype at = older.indexOf("\"masks\": \"");
        QVERIFY(at > 0);
        // The eight bytes replaced are the key with its quotes and colon. Renaming the key keeps
        // the JSON valid, so the program meets a report that reads well and merely lacks masks.
        older.replace(at, 8, "\"masks_\":");
        QVERIFY(testfiles::writeAll(report, older));
        const Run old = batch({QStringLiteral("check"), out, QStringLiteral("--clip"), clip, QStringLiteral("--settings"), m_hive});
        QCOMPARE(old.status, 2);
        QVERIFY2(old.err.last().contains(QStringLiteral("has no masks (a report of an older version); check the file with --project")),
                 qPrintable(old.err.join(u'\n')));
    }

    // A report whose name would be an input is refused before anything is written.
    void reportOverAnInputRefused()
    {
        // A JSON track that happens to bear the name the output's report would take.
        MyTargetImage t;
        resetTrack(t, 8);
        for (int f = 0; f < 8; ++f) {
            t.FrameX[size_t(f)] = t.FrameY[size_t(f)] = 10;
            t.FrameW[size_t(f)] = t.FrameH[size_t(f)] = 20;
        }
        const QString track = path(QStringLiteral("clip.mp4.report.json"));
        // The text is kept to compare with the file at the end, which shows that the refused
        // renders left the track alone.
        const QByteArray text = trackJson(t, 8);
        {
            // The block closes the file, and so writes out what is buffered, before the program
            // reads it.
            QFile f(track);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(text) == text.size());
        }
        // The first case gives no report name: the output clip.mp4 leads by itself to
        // clip.mp4.report.json, which is the track. The second is caught by its ending, as a
        // project is no .json file, and the third names the track outright.
        const struct {
            const char* name;
            QStringList args;
            const char* says;
        } cases[] = {
            {"made from the output", {track, QStringLiteral("--clip"), m_clip, QStringLiteral("-o"), path(QStringLiteral("clip.mp4"))},
             "is the track being read"},
            {"named the project", {m_project, QStringLiteral("-o"), path(QStringLiteral("p.mp4")), QStringLiteral("--report"), m_project},
             "must end in .json"},
            {"named the track", {track, QStringLiteral("--clip"), m_clip, QStringLiteral("-o"), path(QStringLiteral("q.mp4")),
                                 QStringLiteral("--report"), track},
             "is the track being read"},
        };
        const QByteArray clipBefore = contents(m_clip);
        for (const auto& c : cases) {
            const Run r = batch(QStringList{QStringLiteral("render")} + c.args + QStringList{QStringLiteral("--settings"), m_hive});
            QVERIFY2(r.status == 1, c.name);
            QVERIFY2(r.err.size() == 1 && r.err[0].contains(QLatin1String(c.says)), qPrintable(r.err.join(u'\n')));
        }
        QCOMPARE(contents(track), text);
        QCOMPARE(contents(m_clip), clipBefore);
        // The pages are looked for as well as the clips, since a page has a name of its own that
        // is no input. The name clip.mp4.report.json is not in the list because the track itself
        // bears it.
        for (const char* name : {"clip.mp4", "p.mp4", "q.mp4", "q.mp4.report.html", "clip.mp4.report.html"})
            QVERIFY2(!QFileInfo::exists(path(QLatin1String(name))), name);
    }
};

// This main starts Qt without a GUI, so the tests need no display. The moc file is included below
// it because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(ReportTest)
#include "test_report.moc"
