/*
 * Holds the steps the commands share before their own work: saying a failure, checking an output,
 * reading the stored settings, opening the clip and comparing it with the one a project was saved
 * from. Those that can refuse return a status, having already said why, so a command passes a
 * status other than Ok straight on. settingsInputs is shared state that main fills before it runs
 * a command.
 */
#include "common.h"
#include "clipwriter.h"
#include "clipfacts.h"
#include "objectlist.h"
#include "exportcheck.h"
#include "exportrun.h"
#include "disguisestrength.h"
#include "exportreport.h"
#include "readback.h"
#include "facefinder.h"
#include "options.h"
#include "progress.h"
#include "nimbrelversion.h"
#include "storedsettings.h"
#include "trackrun.h"
#include "avierror.h"
#include "ntregistry.h"
#include "patches.h"
#include "projectfile.h"
#include "trackreview.h"
#include "tracktext.h"
#include "userfiles.h"
#include "renderer.h"
#include "searchpass.h"
#include "videoclip.h"

#include <QBuffer>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <memory>
#include <cstdio>
#include <optional>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}


namespace nimbrel::batch {


int fail(int status, const QString& text)
{
    std::fprintf(stderr, "nimbrel-batch: %s\n", qPrintable(text));
    return status;
}

QList<ReadFile> settingsInputs;

int refusedOutput(const QString& command, const QString& out, const QList<ReadFile>& inputs, const QStringList& suffixes)
{
    const OutputCheck check = checkOutput(out, inputs + settingsInputs, suffixes, command);
    // A check that holds true is a refusal. A bad name exits with 1, a place that cannot take the
    // file with 4.
    return check ? fail(check.nameRefused() ? Usage : BadOutput, check.text) : Ok;
}


Stored readStored(const QString& hive, const QString& userHive)
{
    const StoredSettings read = readStoredSettings(hive, userHive);
    // A value out of range is told but does not stop the run.
    for (const QString& line : read.outOfRange)
        std::fprintf(stderr, "nimbrel-batch: %s\n", qPrintable(line));
    Stored s;
    s.Coeff = read.Coeff.value_or(kResetCoeff);
    s.surround = read.surround.value_or(kResetSurround);
    s.pixsize = read.pixsize.value_or(kResetPixsize);
    s.blur = read.blur.value_or(kResetBlur);
    s.steady = read.steady;
    // followSize counts only together with steady: stored as on while steady is off, it reads as
    // false.
    s.followSize = read.steady && read.followSize;
    s.report = read.report;
    return s;
}

int openClip(const QString& path, std::unique_ptr<VideoClip>& clip)
{
    ClipOpening r;
    {
        // The block ends the indexing display before a failure is printed below it.
        IndexProgress indexing;
        r = openForWork(path, clip, indexing.callback());
        indexing.finished(r.refused == ClipOpening::Refused::No);
    }
    // A stop by signal is kept apart from a clip that cannot be opened, so it does not exit as
    // BadInput.
    if (r.refused == ClipOpening::Refused::Cancelled)
        return stoppedBySignal();
    if (r.refused != ClipOpening::Refused::No)
        return fail(BadInput, QStringLiteral("cannot open clip '%1': %2").arg(path, r.why));
    return Ok;
}

ClipFacts factsOf(const VideoClip& clip)
{
    return clipFactsOf(clip.path(), clip.frameCount(), clip.fileInfo().width, clip.fileInfo().height, clipSeconds(clip));
}

int refusedChangedClip(const QCommandLineParser& p, const ProjectReader& reader, const VideoClip& clip,
                       const QString& doing, const QString& instead)
{
    const ClipFacts now = factsOf(clip);
    if (!clipChanged(reader.clipFacts(), now))
        return Ok;
    const QString change = QStringLiteral("clip '%1' has changed since the project was saved: %2")
                               .arg(reader.clipPath(), clipChangeText(reader.clipFacts(), now));
    // Without --replace the caller gets ClipChanged and must stop before it writes; with it the
    // change is still told, and Ok lets the command go on.
    if (!p.isSet(QStringLiteral("replace")))
        return fail(ClipChanged,
                    QStringLiteral("%1: its %2. The project is left as it is; --replace %3.").arg(doing, change, instead));
    std::fprintf(stderr, "nimbrel-batch: the project's %s; --replace %s, as asked\n", qPrintable(change), qPrintable(instead));
    return Ok;
}

} // namespace nimbrel::batch
