// Find Faces, the shot-change finder and the check of written files on footage of real people,
// against faces marked by hand (bench/data/people/*.tsv: frame x y w h, one face a line, the
// box from hairline to chin and ear to ear) and the dinner scene's shot changes marked by hand
// (bench/data/dinner_cuts.tsv: first last). Find Faces runs as the window and `nimbrel-batch
// detect` run it: the default settings, the smallest size following the clip's picture.
// The clips: the street square (every 25th frame marked), the dinner scene with its cuts (every
// 48th), and the group and crowd photographs under a virtual camera that pans, zooms and turns,
// their marks carried through the same transform (every 10th frame looked at).
// Prints one line per figure: NAME VALUE UNIT.
//   detect.people.recall          marked faces at least 20 px wide with at least half their box
//                                 under an object's box, over all those faces
//   detect.people.uncovered       the mean share of such a face's box that no object covers
//                                 (both also for each clip alone: .street, .dinner, .group_six,
//                                 .crowd_selfie)
//   detect.people.false_objects   objects seen on a marked frame that overlap no marked face on
//                                 any, per clip (not counted on the crowd, whose faces under
//                                 about 12 px in the photograph are not marked)
//   detect.cuts.missed            shot changes marked or made that the finder did not give
//   detect.cuts.false             changes it gave where there is none (made clips: a cut, a fade,
//                                 a fast pan, a flash; and the dinner scene)
//   check.people.flagged          of the marked frames showing a face bare in a file written with
//                                 nothing disguised, the share the face check names
//   detect.run.street_720.vs_decode  Find Faces on the street clip over decoding it, on 2 cores
//   detect.run.street_720.cpu_vs_decode  the same in processor time of all threads (the wall
//                                 time's figure suffers most when the machine is busy)
//   detect.peak_rss.1080          peak memory of `nimbrel-batch detect` on the street clip
//                                 scaled to 1920x1080, in MB (measured by GNU time)
// Each clip's own figures go to standard error. NIMBREL_BENCH_PEOPLE names the folder of the
// footage; NIMBREL_BENCH_CLIPS where the made clips are kept. With NIMBREL_PEOPLE_MISSES set,
// each counted face left more than half bare is listed on standard error.
#include "detector.h"
#include "facecheck.h"
#include "facefinder.h"
#include "madesequence.h"
#include "report.h"
#include "videoclip.h"
#ifdef NIMBREL_HAVE_SHOTCUTS
#include "shotcuts.h"
#endif

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTextStream>
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <memory>
#include <string_view>
#include <tuple>
#include <vector>

using namespace nimbrel;

namespace {

constexpr double kLeastWidth = 20.0; // faces narrower than this are not counted in recall
constexpr int kMadeStep = 10;        // the frames of a made clip that are looked at

QString g_people;  // the footage
QString g_clipDir; // made clips
QString g_timedClip;

// frame -> the faces marked on it (turned boxes for the made clips)
using Marks = QMap<int, std::vector<QPolygonF>>;

// Reads a marks file: a header line, then frame x y w h separated by tabs. An empty frame list
// when the file cannot be read.
bool readMarks(const QString& path, Marks& out)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    QTextStream in(&f);
    in.readLine();
    while (!in.atEnd()) {
        const QStringList p = in.readLine().split(u'\t');
        if (p.size() < 5)
            continue;
        out[p[0].toInt()].push_back(QPolygonF(QRectF(p[1].toDouble(), p[2].toDouble(), p[3].toDouble(), p[4].toDouble())));
    }
    return true;
}

std::vector<QRectF> markedBoxes(const QString& name)
{
    Marks m;
    readMarks(QStringLiteral(NIMBREL_PEOPLE_MARKS "/people/") + name, m);
    std::vector<QRectF> out;
    for (const QPolygonF& p : m.value(0))
        out.push_back(p.boundingRect());
    return out;
}

// The share of `face` (inside `frame`) that lies in none of `covers`, on a pixel grid.
double bareShare(const QPolygonF& face, const std::vector<QRectF>& covers, const QRect& frame)
{
    const QRect box = face.boundingRect().toAlignedRect().intersected(frame);
    int64_t all = 0, bare = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const QPointF c(x + 0.5, y + 0.5);
            if (!face.containsPoint(c, Qt::OddEvenFill))
                continue;
            ++all;
            if (std::none_of(covers.begin(), covers.end(), [&](const QRectF& r) { return r.contains(c); }))
                ++bare;
        }
    return all ? double(bare) / double(all) : 0.0;
}

// Whether a marked face counts: at least kLeastWidth wide and at least half of it in the frame.
bool counted(const QPolygonF& face, const QRect& frame)
{
    const QRectF b = face.boundingRect();
    const QRectF in = b.intersected(QRectF(frame));
    return b.width() >= kLeastWidth && in.width() * in.height() >= 0.5 * b.width() * b.height();
}

FindSettings defaultFind()
{
    FindSettings s;
    s.detect.minSize = 0; // as the window and `nimbrel-batch detect` ask: findInClip settles it
    return s;
}

struct ClipFigures {
    int faces = 0;       // counted faces on the frames looked at
    int found = 0;       // of them, at least half covered
    double bare = 0.0;   // the sum of their bare shares
    int objects = 0;     // objects seen on a frame looked at
    int falses = 0;      // of them, overlapping no marked face
    int bareFrames = 0;  // frames looked at with a counted face (nothing disguised)
    int flagged = 0;     // of them, named by the check
};

ClipFigures measureFind(const QString& path, const Marks& marks, int step, QString& error)
{
    ClipFigures out;
    std::unique_ptr<VideoClip> clip;
    if (VideoClip::open(path, clip).code != 0) {
        error = QStringLiteral("cannot open ") + path;
        return out;
    }
    const QRect frame(0, 0, clip->storedWidth(), clip->storedHeight());
    const FindResult r = findInClip(*clip, defaultFind());
    if (!r.error.isEmpty()) {
        error = r.error;
        return out;
    }
    std::vector<int> seen(r.objects.size(), 0), onFace(r.objects.size(), 0);
    std::vector<QString> where(r.objects.size()); // each object's first box on a frame looked at
    for (int f = 0; f < clip->frameCount(); f += step) {
        const std::vector<QPolygonF> faces = marks.value(f);
        std::vector<QRectF> covers;
        for (size_t i = 0; i < r.objects.size(); ++i) {
            const MyTargetImage& t = r.objects[i].track;
            if (!hasMask(t, f))
                continue;
            const QRectF rect(t.FrameX[size_t(f)], t.FrameY[size_t(f)], t.FrameW[size_t(f)], t.FrameH[size_t(f)]);
            covers.push_back(rect);
            if (!seen[i])
                where[i] = QStringLiteral("frame %1 at %2,%3 %4x%5").arg(f).arg(rect.x(), 0, 'f', 0).arg(rect.y(), 0, 'f', 0)
                               .arg(rect.width(), 0, 'f', 0).arg(rect.height(), 0, 'f', 0);
            seen[i] = 1;
            for (const QPolygonF& face : faces)
                if (overlapOfSmaller(rect, face.boundingRect()) >= 0.2)
                    onFace[i] = 1;
        }
        for (const QPolygonF& face : faces) {
            if (!counted(face, frame))
                continue;
            const double b = bareShare(face, covers, frame);
            if (b > 0.5 && qEnvironmentVariableIsSet("NIMBREL_PEOPLE_MISSES")) {
                const QRectF box = face.boundingRect();
                std::fprintf(stderr, "missed: %s frame %d at %.0f,%.0f %.0fx%.0f, %.0f %% bare\n",
                             qPrintable(QFileInfo(path).fileName()), f, box.x(), box.y(), box.width(), box.height(),
                             100.0 * b);
            }
            ++out.faces;
            out.bare += b;
            out.found += b <= 0.5 ? 1 : 0;
        }
    }
    for (size_t i = 0; i < seen.size(); ++i) {
        out.objects += seen[i];
        out.falses += seen[i] && !onFace[i] ? 1 : 0;
        if (seen[i] && !onFace[i] && qEnvironmentVariableIsSet("NIMBREL_PEOPLE_MISSES"))
            std::fprintf(stderr, "false: %s %s first seen %s\n", qPrintable(QFileInfo(path).fileName()),
                         qPrintable(r.objects[i].name), qPrintable(where[i]));
    }
    std::fprintf(stderr, "%s: %zu objects (%d on marked frames, %d false), %d of %d faces found, %.3f bare\n",
                 qPrintable(QFileInfo(path).fileName()), r.objects.size(), out.objects, out.falses, out.found,
                 out.faces, out.faces ? out.bare / out.faces : 0.0);
    return out;
}

// The check of `path` written with nothing disguised (the finder's objects removed): of the
// marked frames that show a counted face, those inside one of the check's runs.
void measureCheck(const QString& path, const Marks& marks, ClipFigures& out, QString& error)
{
    const FaceCheckSettings settings;
    QString fellBack;
    std::unique_ptr<Detector> detector = makeCheckDetector(settings, error, fellBack);
    if (!detector)
        return;
    const FaceCheckResult r = checkFaces(path, {}, *detector, settings);
    if (r.end != FaceCheckResult::End::Checked) {
        error = r.error.isEmpty() ? QStringLiteral("cannot check ") + path : r.error;
        return;
    }
    std::unique_ptr<VideoClip> clip;
    if (VideoClip::open(path, clip).code != 0) {
        error = QStringLiteral("cannot open ") + path;
        return;
    }
    const QRect frame(0, 0, clip->storedWidth(), clip->storedHeight());
    for (auto it = marks.begin(); it != marks.end(); ++it) {
        if (it.key() >= clip->frameCount()
            || std::none_of(it.value().begin(), it.value().end(), [&](const QPolygonF& p) { return counted(p, frame); }))
            continue;
        ++out.bareFrames;
        const int f = it.key();
        if (std::any_of(r.runs.begin(), r.runs.end(), [f](const BareFaceRun& run) { return run.first <= f && f <= run.last; }))
            ++out.flagged;
    }
    std::fprintf(stderr, "%s: the check named %d of %d frames showing a bare face (%zu runs, %d frames looked at)\n",
                 qPrintable(QFileInfo(path).fileName()), out.flagged, out.bareFrames, r.runs.size(), r.framesLooked);
}

bool runFfmpeg(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + args);
    return p.waitForStarted() && p.waitForFinished(-1) && p.exitCode() == 0;
}

// A moving clip made from a marked photograph, and its marks on every kMadeStep-th frame.
bool madeClip(const QString& photo, const QString& marksFile, const QString& name, QString& path, Marks& marks)
{
    const testclips::MadeSequence seq(QImage(g_people + u'/' + photo), markedBoxes(marksFile), testclips::CameraMove{});
    path = g_clipDir + QStringLiteral("/people_") + name + QStringLiteral(".mp4");
    if (!QFileInfo::exists(path) && !testclips::writeSequence(seq, path))
        return false;
    for (int f = 0; f < seq.frames(); f += kMadeStep)
        for (const QPolygonF& p : seq.faces(f))
            marks[f].push_back(p);
    return true;
}

// Shot changes: a found one matches a true one when their frames lie within two of each other.
struct CutFigures {
    int missed = 0;
    int falses = 0;
};

#ifdef NIMBREL_HAVE_SHOTCUTS
CutFigures compareCuts(const QString& name, const std::vector<ShotChange>& truth, const std::vector<ShotChange>& found)
{
    const auto near = [](const ShotChange& a, const ShotChange& b) {
        return a.first <= b.last + 2 && b.first <= a.last + 2;
    };
    CutFigures out;
    for (const ShotChange& t : truth)
        out.missed += std::none_of(found.begin(), found.end(), [&](const ShotChange& c) { return near(t, c); }) ? 1 : 0;
    for (const ShotChange& c : found)
        out.falses += std::none_of(truth.begin(), truth.end(), [&](const ShotChange& t) { return near(t, c); }) ? 1 : 0;
    QStringList given;
    for (const ShotChange& c : found)
        given << (c.first == c.last ? QString::number(c.first) : QStringLiteral("%1-%2").arg(c.first).arg(c.last));
    std::fprintf(stderr, "%s: %zu changes marked, %zu found (%s), %d missed, %d false\n", qPrintable(name), truth.size(),
                 found.size(), qPrintable(given.join(u' ')), out.missed, out.falses);
    return out;
}

std::vector<ShotChange> findCuts(const QString& path, QString& error)
{
    std::unique_ptr<VideoClip> clip;
    if (VideoClip::open(path, clip).code != 0) {
        error = QStringLiteral("cannot open ") + path;
        return {};
    }
    ShotCutFinder finder;
    QImage image;
    for (int f = 0; f < clip->frameCount(); ++f)
        if (clip->fetch(f, image) == 0)
            finder.add(f, image);
    return finder.finish();
}

// Made clips of 120 frames at 1280x720 from the two photographs, with the changes they hold.
struct MadeCutClip {
    QString name;
    std::function<QImage(int)> frame;
    std::vector<ShotChange> truth;
};

std::vector<MadeCutClip> madeCutClips()
{
    const QImage group(g_people + QStringLiteral("/group_six_faces_1280x886.jpg"));
    const QImage crowd(g_people + QStringLiteral("/crowd_selfie_800x449.jpg"));
    auto slow = [](const QImage& photo, int f) { // a slow pan and zoom
        testclips::CameraMove m;
        m.frames = 120;
        m.zoomTo = 1.2;
        m.turn = 1.0;
        return testclips::MadeSequence(photo, {}, m).frame(f);
    };
    auto mix = [](const QImage& a, const QImage& b, double t) {
        QImage out = a.convertToFormat(QImage::Format_RGB32);
        QPainter p(&out);
        p.setOpacity(t);
        p.drawImage(0, 0, b);
        return out;
    };
    std::vector<MadeCutClip> out;
    out.push_back({QStringLiteral("cut"), [=](int f) { return f < 60 ? slow(group, f) : slow(crowd, f); }, {{60, 60}}});
    // A fade over frames 50 to 69: frame 70 is wholly the new shot.
    out.push_back({QStringLiteral("fade"),
                   [=](int f) { return mix(slow(group, f), slow(crowd, f), std::clamp((f - 49) / 21.0, 0.0, 1.0)); },
                   {{50, 70}}});
    // A fast pan: the camera sweeps the crowd at zoom 2 from side to side, up to about 90
    // pixels a frame, and back the same way.
    out.push_back({QStringLiteral("fastpan"),
                   [=](int f) {
                       testclips::CameraMove m;
                       m.frames = 60;
                       m.zoomFrom = m.zoomTo = 2.0;
                       m.turn = 0.0;
                       m.pan = 1.0;
                       return testclips::MadeSequence(crowd, {}, m).frame(f < 60 ? f : 119 - f);
                   },
                   {}});
    // A flash: two frames washed out to white and one half way back.
    out.push_back({QStringLiteral("flash"),
                   [=](int f) {
                       const QImage base = slow(group, f);
                       const double white = f == 60 || f == 61 ? 0.9 : f == 62 ? 0.45 : 0.0;
                       if (white == 0.0)
                           return base;
                       QImage w(base.size(), QImage::Format_RGB32);
                       w.fill(Qt::white);
                       return mix(base, w, white);
                   },
                   {}});
    return out;
}
#endif

// The processor time of all the process's threads, in seconds.
double processSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The processor time each timed run took, by benchmark: decodes and runs keep to two cores, so a
// machine busy with other work slows their wall time far more than this.
std::map<std::string, std::vector<double>> g_processorTimes;

double medianOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

void decode(benchmark::State& state)
{
    for (auto _ : state) {
        const double start = processSeconds();
        std::unique_ptr<VideoClip> c;
        if (VideoClip::open(g_timedClip, c).code != 0) {
            state.SkipWithError("cannot open clip");
            return;
        }
        QImage image;
        for (int i = 0; i < c->frameCount(); ++i)
            benchmark::DoNotOptimize(c->fetch(i, image));
        g_processorTimes["decode"].push_back(processSeconds() - start);
    }
}

void find(benchmark::State& state)
{
    for (auto _ : state) {
        const double start = processSeconds();
        std::unique_ptr<VideoClip> c;
        if (VideoClip::open(g_timedClip, c).code != 0) {
            state.SkipWithError("cannot open clip");
            return;
        }
        const FindResult r = findInClip(*c, defaultFind());
        g_processorTimes["find"].push_back(processSeconds() - start);
        if (!r.error.isEmpty()) {
            state.SkipWithError(r.error.toStdString().c_str());
            return;
        }
    }
}

// Runs `nimbrel-batch detect` on `clip` under GNU time, which starts it from a process of its
// own (a child forked from this one would count the pages it held before its exec); the run's
// peak resident memory in MB, or a negative number when it did not run to its end.
double childPeakMb(const QString& clip)
{
    const QString project = QDir::temp().filePath(QStringLiteral("bench_people_%1.nmd").arg(getpid()));
    const QString peak = QDir::temp().filePath(QStringLiteral("bench_people_%1.rss").arg(getpid()));
    QProcess run;
    run.setStandardOutputFile(QProcess::nullDevice());
    run.setStandardErrorFile(QProcess::nullDevice());
    run.start(QStringLiteral("/usr/bin/time"), {"-f", "%M", "-o", peak, QStringLiteral(NIMBREL_BATCH_PROGRAM), "detect",
                                                 clip, "-o", project, "--replace"});
    const bool ran = run.waitForStarted() && run.waitForFinished(-1) && run.exitStatus() == QProcess::NormalExit;
    QFile::remove(project);
    QFile said(peak);
    const QByteArray text = said.open(QIODevice::ReadOnly) ? said.readAll() : QByteArray();
    said.remove();
    // 0 is done, 7 nothing was found: either way the run went through the clip. GNU time puts a
    // line before the figure when the program's status is not 0: the figure is the last line.
    if (!ran || (run.exitCode() != 0 && run.exitCode() != 7))
        return -1.0;
    bool number = false;
    const double kb = text.trimmed().split('\n').last().trimmed().toDouble(&number);
    return number ? kb / 1024.0 : -1.0;
}

// Keeps this thread, and the threads it starts from now on, to the first two cores it may use.
bool useTwoCores()
{
    cpu_set_t allowed, two;
    CPU_ZERO(&two);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0)
        return false;
    int taken = 0;
    for (int c = 0; c < CPU_SETSIZE && taken < 2; ++c)
        if (CPU_ISSET(c, &allowed)) {
            CPU_SET(c, &two);
            ++taken;
        }
    return taken == 2 && sched_setaffinity(0, sizeof(two), &two) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    g_clipDir = qEnvironmentVariable("NIMBREL_BENCH_CLIPS", QStringLiteral("."));
    g_people = qEnvironmentVariable("NIMBREL_BENCH_PEOPLE", QStringLiteral(NIMBREL_PEOPLE_DIR));
    const QString street = g_people + QStringLiteral("/street_square_1280x720.avi");
    const QString dinner = g_people + QStringLiteral("/dinner_scene_cuts_1280x720.mp4");
    if (!QFileInfo::exists(street) || !QFileInfo::exists(dinner)) {
        std::fprintf(stderr, "no footage at %s\n", qPrintable(g_people));
        return 1;
    }
    QDir().mkpath(g_clipDir);

    // Find Faces on each clip, and the check on the clip written with nothing disguised.
    struct Clip {
        QString name; // in the figures of the clip alone
        QString path;
        Marks marks;
        int step = kMadeStep; // every step-th frame from frame 0 was looked at and marked
        // Every face of the picture is marked: the crowd's marks stop at about 12 pixels, so
        // its objects on the smaller faces behind are no false objects.
        bool allMarked = true;
    };
    std::vector<Clip> clips(2);
    clips[0].name = QStringLiteral("street");
    clips[0].path = street;
    clips[0].step = 25;
    clips[1].name = QStringLiteral("dinner");
    clips[1].path = dinner;
    clips[1].step = 48;
    if (!readMarks(QStringLiteral(NIMBREL_PEOPLE_MARKS "/people/street_square.tsv"), clips[0].marks)
        || !readMarks(QStringLiteral(NIMBREL_PEOPLE_MARKS "/people/dinner_scene.tsv"), clips[1].marks)) {
        std::fprintf(stderr, "no marks at %s\n", NIMBREL_PEOPLE_MARKS);
        return 1;
    }
    for (const auto& [photo, marks, name] :
         {std::tuple{"group_six_faces_1280x886.jpg", "group_six_faces.tsv", "group_six"},
          std::tuple{"crowd_selfie_800x449.jpg", "crowd_selfie.tsv", "crowd_selfie"}}) {
        Clip c;
        c.name = QString::fromLatin1(name);
        c.allMarked = std::string_view(name) != "crowd_selfie";
        if (!madeClip(QString::fromLatin1(photo), QString::fromLatin1(marks), QString::fromLatin1(name), c.path, c.marks)) {
            std::fprintf(stderr, "cannot write the clip made from %s\n", photo);
            return 1;
        }
        clips.push_back(std::move(c));
    }
    ClipFigures all;
    std::vector<std::pair<QString, ClipFigures>> each;
    int judged = 0; // clips whose false objects are counted
    QString findError, checkError;
    for (const Clip& c : clips) {
        const ClipFigures f = measureFind(c.path, c.marks, c.step, findError);
        each.emplace_back(c.name, f);
        all.faces += f.faces;
        all.found += f.found;
        all.bare += f.bare;
        if (c.allMarked) {
            all.objects += f.objects;
            all.falses += f.falses;
            ++judged;
        }
        // The written file with nothing disguised: the clip as H.264 in MP4.
        const QString written = g_clipDir + QStringLiteral("/written_") + QFileInfo(c.path).completeBaseName()
                                + QStringLiteral(".mp4");
        if (!QFileInfo::exists(written)
            && !runFfmpeg({"-i", c.path, "-an", "-c:v", "libx264", "-preset", "fast", "-crf", "20", written})) {
            checkError = QStringLiteral("cannot write ") + written;
            continue;
        }
        ClipFigures checked;
        measureCheck(written, c.marks, checked, checkError);
        all.bareFrames += checked.bareFrames;
        all.flagged += checked.flagged;
    }
    if (!findError.isEmpty()) {
        std::printf("detect.people.recall failed: %s\n", qPrintable(findError));
    } else {
        std::printf("detect.people.recall %.3f ratio\n", all.faces ? double(all.found) / all.faces : 0.0);
        std::printf("detect.people.uncovered %.3f ratio\n", all.faces ? all.bare / all.faces : 0.0);
        std::printf("detect.people.false_objects %.3f perclip\n", judged ? double(all.falses) / judged : 0.0);
        for (const auto& [name, f] : each) {
            std::printf("detect.people.recall.%s %.3f ratio\n", qPrintable(name), f.faces ? double(f.found) / f.faces : 0.0);
            std::printf("detect.people.uncovered.%s %.3f ratio\n", qPrintable(name), f.faces ? f.bare / f.faces : 0.0);
        }
    }
    if (!checkError.isEmpty())
        std::printf("check.people.flagged failed: %s\n", qPrintable(checkError));
    else
        std::printf("check.people.flagged %.3f ratio\n", all.bareFrames ? double(all.flagged) / all.bareFrames : 0.0);
    std::fflush(stdout);

    // The shot changes: on the made clips and on the dinner scene.
#ifdef NIMBREL_HAVE_SHOTCUTS
    {
        CutFigures cuts;
        QString error;
        for (const MadeCutClip& m : madeCutClips()) {
            const QString path = g_clipDir + QStringLiteral("/cuts_") + m.name + QStringLiteral(".mp4");
            if (!QFileInfo::exists(path) && !testclips::writeFramesMp4(120, QSize(1280, 720), m.frame, path)) {
                error = QStringLiteral("cannot write ") + path;
                break;
            }
            const CutFigures c = compareCuts(m.name, m.truth, findCuts(path, error));
            cuts.missed += c.missed;
            cuts.falses += c.falses;
        }
        QFile marked(QStringLiteral(NIMBREL_PEOPLE_MARKS "/dinner_cuts.tsv"));
        if (error.isEmpty() && marked.open(QIODevice::ReadOnly)) {
            std::vector<ShotChange> truth;
            QTextStream in(&marked);
            in.readLine();
            while (!in.atEnd()) {
                const QStringList p = in.readLine().split(QRegularExpression(QStringLiteral("[\t, ]+")));
                if (p.size() >= 2)
                    truth.push_back({p[0].toInt(), p[1].toInt()});
            }
            const CutFigures c = compareCuts(QStringLiteral("dinner"), truth, findCuts(dinner, error));
            cuts.missed += c.missed;
            cuts.falses += c.falses;
        } else if (error.isEmpty()) {
            error = QStringLiteral("the dinner scene's changes are not marked");
        }
        if (!error.isEmpty()) {
            std::printf("detect.cuts.missed failed: %s\n", qPrintable(error));
        } else {
            std::printf("detect.cuts.missed %d count\n", cuts.missed);
            std::printf("detect.cuts.false %d count\n", cuts.falses);
        }
    }
#else
    std::printf("detect.cuts.missed failed: no shot-change finder in this build\n");
#endif

    // Peak memory on a 1080p clip, in a child process of its own.
    const QString big = g_clipDir + QStringLiteral("/street_1080.mp4");
    if (!QFileInfo::exists(big)
        && !runFfmpeg({"-i", street, "-an", "-vf", "scale=1920:1080", "-c:v", "libx264", "-preset", "fast", "-crf",
                       "20", big}))
        std::printf("detect.peak_rss.1080 failed: cannot write %s\n", qPrintable(big));
    else if (const double mb = childPeakMb(big); mb < 0)
        std::printf("detect.peak_rss.1080 failed: nimbrel-batch detect did not run through %s\n", qPrintable(big));
    else
        std::printf("detect.peak_rss.1080 %.1f MB\n", mb);
    std::fflush(stdout);

    // Find Faces over a decode of the street clip, both on two cores.
    g_timedClip = street;
    if (!useTwoCores()) {
        std::printf("detect.run.street_720.vs_decode failed: cannot keep to two cores\n");
        return 0;
    }
    // The decodes and the runs take turns, so that a change in the machine's load falls on both.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RegisterBenchmark("decode.street_720", decode)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("detect.run.street_720", find)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchreport::Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchreport::printTimes();
    benchreport::printRatio("detect.run.street_720.vs_decode", "detect.run.street_720", "decode.street_720");
    const double decodeSeconds = medianOf(g_processorTimes["decode"]);
    if (decodeSeconds > 0 && !g_processorTimes["find"].empty())
        std::printf("detect.run.street_720.cpu_vs_decode %.3f ratio\n", medianOf(g_processorTimes["find"]) / decodeSeconds);
    return 0;
}
