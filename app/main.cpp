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
    return app.exec();
}
