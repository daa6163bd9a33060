#include "masterform.h"

#include <QApplication>

extern "C" {
#include <libavutil/log.h>
}

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // The codecs report only what went wrong.
    av_log_set_level(AV_LOG_ERROR);
    QApplication::setApplicationName(QStringLiteral("Nimbrel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Nimbrel"));
    nimbrel::Tmasterform masterform;
    masterform.show();
    // A clip named on the command line (as the desktop passes it) opens at once.
    const QStringList args = QApplication::arguments();
    if (args.size() > 1)
        masterform.openavi(args.at(1));
    return app.exec();
}
