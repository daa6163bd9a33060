#pragma once
#include "disguisestrength.h"
#include "exportcheck.h"
#include "trackglobs.h"
#include "trackobjects.h"
#include "userfiles.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace nimbrel {

// A check run on the written file (the read-back, the face check): whether it ran, whether it
// passed, and what it says, one line each. Filled by the check's own unit; not run, it is said so.
struct ReportCheck {
    bool ran = false;
    bool passed = false;
    QStringList lines;
};

// A face the face check found bare: the clip's frames first to last, where it was on the first
// (in the written file's pixels), and the detector's highest score for it.
struct ReportBareFace {
    int32_t first = 0, last = 0;
    QRectF box;
    double score = 0.0;
};

// A file the report names: its file name (never the folder it is in, which would tell where, and
// often whose, it is), size and SHA-256 (hex), or why it could not be read.
struct ReportFile {
    QString name;
    qint64 size = -1;
    QString sha256;
    QString error;
};
// Reads the file at `path` through and gives its name, size and hash.
ReportFile reportFile(const QString& path);

// How many of an object's masks came to be each way.
struct MaskCounts {
    int32_t hand = 0, tracked = 0, found = 0, filled = 0, carried = 0;
};

// A mask as the report keeps it: a run of frames `first` to `last` with the same rectangle.
struct ReportMask {
    int32_t first = 0, last = 0;
    double x = 0, y = 0, w = 0, h = 0;
    bool operator==(const ReportMask&) const = default;
};

// One object as the export painted it.
struct ReportObject {
    QString name;
    Disguise disguise;          // its effect and values (the clone patch's size only is told)
    bool inverse = false;
    QList<QPair<int32_t, int32_t>> ranges; // the frames masked, first and last of each run
    std::vector<ReportMask> masks;          // each frame's mask, runs of one rectangle together
    MaskCounts sources;
    std::optional<double> weakestScore;    // the lowest score of its frames (a correlation, 1 at best), and where
    int32_t weakestFrame = -1;
    QString gaps;               // what was written undisguised, empty when nothing
    std::optional<WeakDisguise> weak;      // its disguise was weaker than the safe value, kept
};

// An object as the export painted it: its name, how it was painted, and what the export check
// said would be written undisguised (empty for nothing).
struct PaintedReportObject {
    QString name;
    PaintedObject painted;
    QString gaps;
};
// What the report says of the object: its disguise, its masks on the frames 0 to `written` - 1,
// and the weak disguise of `weak` (weakDisguises' list) whose index is `index`, if any.
ReportObject reportObject(const PaintedReportObject& painted, int32_t written,
                          const std::vector<WeakDisguise>& weak, int index);

// An object an export paints, named, with its index in the export's ExportCheck.
struct ExportedPainted {
    QString name;
    PaintedObject painted;
    int checked = -1;
};
// The weak disguises among them, in the list's indices (see weakDisguises).
std::vector<WeakDisguise> weakAmong(const std::vector<ExportedPainted>& objects, int32_t written, QSize frame);
// What the report says of each, with the gaps `check` found in it.
std::vector<ReportObject> reportObjects(const std::vector<ExportedPainted>& objects, const ExportCheck& check,
                                        int32_t written, const std::vector<WeakDisguise>& weak);

// Everything the report says of one export.
struct ExportReport {
    QString program;   // "Nimbrel 1.0"
    QString when;      // ISO 8601, in UTC (the local offset would tell where the user is)
    QString operatorName; // who wrote the file, as the user gave it; empty unless given
    ReportFile source, output;
    QString container, videoCodec;
    QString encoder; // the encoders and their settings, as the writer opened them
    QStringList audioCodecs;
    int32_t framesWritten = 0;
    int soundTracksSource = 0, soundTracksKept = 0;
    std::vector<ReportObject> objects;
    // The objects of the track this export did not paint (hidden, or not asked for) that have
    // masks: their names, with why ("Face 3: hidden").
    QStringList objectsLeftOut;
    QString gapAnswer;             // what the user answered to the gaps ("written anyway"), empty when none
    QStringList metadataRemoved;   // what the source carried that the written file does not, by name and
                                   // kind, never a value
    QStringList metadataKept;      // the source's tags the written file still carries
    QStringList notes;             // what the writer told (frames repeated, a sound track left out)
    QString factsError;            // why a file's streams and tags could not be read, empty when they were
    ReportCheck readBack, faceCheck;
    // The face check's faces left bare, a run of frames each, and the detector that looked (see
    // Detector::describe()), with why another looked in its place when it fell back.
    std::vector<ReportBareFace> bareFaces;
    QString faceDetector, faceDetectorFellBack;
};

// The report of a written export: the program, the time, both files' facts and hashes, the
// objects, and what was removed (which tags, not what they said). The operator is the caller's
// to give. The checks are left as not run for their units.
ExportReport makeReport(const QString& sourcePath, const QString& outputPath, int32_t framesWritten,
                        std::vector<ReportObject> objects, const QString& gapAnswer, const QStringList& notes);

// The report of a written export of `named` (as `check` and `weak` found them), with the user's
// answer about undisguised frames, the writer's notes and the read-back's result (none: not run).
ExportReport exportReport(const QString& sourcePath, const QString& outputPath, int32_t written,
                          const std::vector<ExportedPainted>& named, const ExportCheck& check,
                          const std::vector<WeakDisguise>& weak, const QString& gapAnswer, const QStringList& notes,
                          const struct ReadBackResult* readBack);

// The report as JSON and as a page to read (every name and value escaped). The JSON keeps each
// object's masks and its clone patch, so that the written file can be checked against it later.
QByteArray reportJson(const ExportReport& report);
QByteArray reportHtml(const ExportReport& report);

// What a JSON report says of the export, as a check takes it back: the files by name, size and
// hash, the frames written, and each object painted (its name, disguise with the clone patch,
// inverse and masks; the rest is left empty).
struct ReadReport {
    ReportFile source, output;
    int32_t framesWritten = 0;
    std::vector<ReportObject> objects;
};
// Whether the regular file at `path` is a JSON report of this program (of any version).
bool isJsonReport(const QString& path);
// Reads the JSON report at `path`: the error in words (no report of this program, one that names
// no masks as older ones did, a value out of its range), empty on success.
QString readReport(const QString& path, ReadReport& out);
// Sets the masks into `track`, a track of at least `frames` frames, as masks set by hand. Nothing
// is changed when a run reaches frame `frames` or past it, the frame after the last of `lastIs`
// ("the clip's last"), or a mask is less than a pixel wide or high or lies a million pixels out:
// the error says which run, empty on success.
QString setReportMasks(const std::vector<ReportMask>& masks, int32_t frames, const QString& lastIs, MyTargetImage& track);

// Where the report goes: `json` and `html`; or `refusal` saying why the export is refused; or
// `skipped` saying why no report is written beside an export that goes ahead.
struct ReportTargets {
    QString json, html;
    QString refusal;
    QString skipped;
    bool refused() const { return !refusal.isEmpty(); }
};
// The report's names for the output `output`: OUTPUT.report.json and OUTPUT.report.html, or,
// when `given` names the JSON report (ending in .json), it and the same name ending in .html.
// Refused when either is the output or one of the files `read` (however named), or fails the
// checks on any output; and when a file is at a name the user did not give (both made from the
// output, or the page beside a JSON named) and is neither empty nor a report this program wrote
// (it is left alone).
// Names made from an output whose own name is as long as its folder takes are too long to be
// made: the report is skipped, and --report names one elsewhere.
ReportTargets reportTargets(const QString& output, const QString& given, const QList<ReadFile>& read);

// A report is the user's alone unless asked otherwise.
constexpr unsigned kReportMode = 0600;
// Writes both files, each whole or not at all, with the permission bits `mode`. Returns the error
// text naming the file, empty on success.
QString writeReport(const ExportReport& report, const ReportTargets& targets, unsigned mode = kReportMode);

} // namespace nimbrel
