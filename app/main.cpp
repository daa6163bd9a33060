#include "masterform.h"
#include "nimbrelversion.h"

#include <QApplication>
#include <QStandardPaths>
#include <cstdio>
#include <string_view>

extern "C" {
#include <libavutil/log.h>
}

namespace {

// What `nimbrel --help` prints; the manual page is made from it.
const char* const kUsage =
    "Usage: nimbrel [CLIP]\n"
    "Follow a moving object in a video clip and disguise it.\n"
    "\n"
    "Open a clip, drag a rectangle round the object (Set Mask Area), choose a disguise (a colour,\n"
    "pixellation, blur or a patch cloned from elsewhere in the picture) and press Search and\n"
    "Disguise: the object is followed from frame to frame and disguised. File > Write AVI... writes\n"
    "the disguised clip as AVI, MP4, MOV or Matroska, with its sound; File > Save as Project keeps\n"
    "the track. CLIP, when given, opens at start; any clip FFmpeg reads will do (AVI, MP4, MOV, MKV,\n"
    "WebM, MPEG transport streams and others). Help > Contents explains every command.\n"
    "\n"
    "Options:\n"
    "  -h, --help     Show this help.\n"
    "  --version      Show the version.\n"
    "\n"
    "Files:\n"
    "  /etc/nimbrel/machine.reg         the settings every user starts with\n"
    "  ~/.config/nimbrel/user.reg       the user's own settings, read first\n"
    "  ~/.config/nimbrel/state.ini      recent clips, dialog folders, window size and zoom\n"
    "  ~/.local/share/nimbrel/autosave.nmd  the unsaved track, offered back after a crash\n";

} // namespace

int main(int argc, char* argv[])
{
    // Answered before any window is made, so that no display is needed for them.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--version") {
            std::printf("nimbrel %s\n", NIMBREL_VERSION);
            return 0;
        }
        if (arg == "--help" || arg == "-h") {
            std::printf("%s", kUsage);
            return 0;
        }
    }
    QApplication app(argc, argv);
    // The codecs report only what went wrong.
    av_log_set_level(AV_LOG_ERROR);
    QApplication::setApplicationName(QStringLiteral("Nimbrel"));
    // No display name: the window system would add it to every window's caption, and the
    // captions are exactly the program's own. Message boxes name the program themselves.
    QApplication::setApplicationDisplayName(QString());
    // NIMBREL_HIVE names another settings hive, for tests that start the program itself. The
    // user's own hive is read first and takes what is saved: a user who may not write the
    // machine's settings keeps their own.
    const QString hive = qEnvironmentVariableIsSet("NIMBREL_HIVE") ? qEnvironmentVariable("NIMBREL_HIVE")
                                                                   : nimbrel::machineHivePath();
    const QString userHive = qEnvironmentVariableIsSet("NIMBREL_USER_HIVE") ? qEnvironmentVariable("NIMBREL_USER_HIVE")
                                                                             : nimbrel::userHivePath();
    nimbrel::Tmasterform masterform(nullptr, hive, nullptr, userHive);
    // The track is kept every minute in the user's data folder until it is saved, and a track
    // a crash left there is offered back (never one of another copy still running) before the
    // clip named on the command line opens.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!data.isEmpty())
        masterform.setAutosave(data + QStringLiteral("/nimbrel/autosave.nmd"));
    masterform.show();
    masterform.startUp(QApplication::arguments());
    return app.exec();
}
