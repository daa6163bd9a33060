#include "masterform.h"

#include <QApplication>
#include <QStandardPaths>

extern "C" {
#include <libavutil/log.h>
}

int main(int argc, char* argv[])
{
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
