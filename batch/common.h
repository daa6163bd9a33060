#pragma once
// What every command of nimbrel-batch shares: its exit statuses, saying a failure, the checks on
// an output, the stored settings as it reads them and opening a clip.
#include "projectfile.h"
#include "storedsettings.h"
#include "userfiles.h"

#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <memory>

namespace nimbrel {

class VideoClip;

namespace batch {

// NoMemory is no exit status of its own: a search that ran out of memory exits as Accuracy does.
enum Status { Ok = 0, Usage = 1, BadInput = 2, Accuracy = 3, BadOutput = 4, Gaps = 5, CheckFailed = 6, NothingFound = 7, FacesBare = 8, ClipChanged = 9, NoMemory = 100 };

// Says `text` on standard error after the program's name; returns `status`.
int fail(int status, const QString& text);

// The settings stores every command reads first: an output must never be one of them.
extern QList<ReadFile> settingsInputs;

// The checks on -o before a command does its work: a name refused is a usage error, a place that
// cannot take the file an output error.
int refusedOutput(const QString& command, const QString& out, const QList<ReadFile>& inputs, const QStringList& suffixes);

// The stored settings as the window reads them; each of the four that cannot be read takes its
// Reset value instead of stopping the run.
struct Stored {
    int32_t Coeff = kResetCoeff, surround = kResetSurround, pixsize = kResetPixsize, blur = kResetBlur;
    bool steady = false, followSize = false;
    bool report = true;
};
Stored readStored(const QString& hive, const QString& userHive);

// Opens the clip for work, its indexing shown; a status other than Ok has been said.
int openClip(const QString& path, std::unique_ptr<VideoClip>& clip);
// What a project written now keeps of the open clip.
ClipFacts factsOf(const VideoClip& clip);
// Refuses, as ClipChanged, a project read by `reader` whose clip `clip` has changed since it
// was saved (`doing` says what is refused, "cannot render 'p.nmd'"; `instead` what --replace
// does); with --replace it says so on standard error and returns Ok.
int refusedChangedClip(const QCommandLineParser& p, const ProjectReader& reader, const VideoClip& clip,
                       const QString& doing, const QString& instead);

// The commands.
int detect(const QCommandLineParser& p, const QString& clipPath, const Stored& stored);
int render(const QCommandLineParser& p, const QString& projectPath, const Stored& stored);
int check(const QCommandLineParser& p, const QString& written, const Stored& stored);

} // namespace batch
} // namespace nimbrel
