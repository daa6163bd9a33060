// Long clips: a 1,000-frame and a 20,000-frame 160x120 clip are played, tracked and exported in
// the real window offscreen; the peak memory after each shows whether memory stays flat.
// Prints one line per figure: NAME VALUE UNIT.
#include "strictdialogs.h"
#include "globals.h"
#include "masterform.h"
#include "report.h"
#include "ui_masterform.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>

using namespace nimbrel;

namespace {

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Plays, tracks and exports the clip; false when any step did not reach the clip's end.
bool work(const QString& clip, const QString& hive, const QString& out, const char* name)
{
    auto dialogs = std::make_unique<StrictDialogs>();
    StrictDialogs* said = dialogs.get();
    Tmasterform form(std::move(dialogs), hive);
    if (!form.openavi(clip))
        return false;
    // Played as fast as frames come ("Play as fast as possible"): what is measured is the
    // fetching and painting, not the clip's own speed.
    playfast = true;
    auto t = std::chrono::steady_clock::now();
    form.playbutClick();
    playfast = false;
    std::printf("long.play.%s %.2f s\n", name, seconds(t));
    form.rewbutClick();
    form.ui().SpeedButton1->setChecked(true);
    form.SpeedButton1Click();
    // The card starts at (56, 56).
    form.AVIImageMouseDown(56, 56);
    form.AVIImageMouseMove(80, 80);
    form.AVIImageMouseUp(80, 80);
    t = std::chrono::steady_clock::now();
    form.SandDbutClick();
    std::printf("long.track.%s %.2f s\n", name, seconds(t));
    const bool tracked = form.currentframe == form.lastframe;
    form.StopSearchButClick();
    t = std::chrono::steady_clock::now();
    form.writeavi(out);
    std::printf("long.export.%s %.2f s\n", name, seconds(t));
    if (!tracked || said->messages != QStringList{QStringLiteral("Done")}) {
        std::fprintf(stderr, "%s: tracked to the end %d, messages: %s\n", name, int(tracked),
                     qPrintable(said->messages.join(QStringLiteral(" | "))));
        return false;
    }
    std::printf("long.peak_rss.%s %.1f MB\n", name, benchreport::peakRssMb());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    av_log_set_level(AV_LOG_QUIET);
    const QString clips = qEnvironmentVariable("NIMBREL_BENCH_CLIPS", QStringLiteral("."));
    QTemporaryDir dir;
    const QString hive = dir.filePath(QStringLiteral("machine.reg"));
    // The export is timed with its read-back and without the search for faces left bare, which
    // bench_detect times.
    if (!benchreport::writeStandardHive(hive, "\"facecheck\"=dword:00000000\n"))
        return 1;
    const bool ok = work(clips + QStringLiteral("/long1000.avi"), hive, dir.filePath(QStringLiteral("a.avi")), "1000")
                    && work(clips + QStringLiteral("/long20000.avi"), hive, dir.filePath(QStringLiteral("b.avi")), "20000");
    return ok ? 0 : 1;
}
