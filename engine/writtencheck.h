#pragma once
#include "facecheck.h"
#include "readback.h"

#include <QRectF>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace nimbrel {

class VideoClip;
struct ExportReport;

// The checks run on a file once it is written.
struct WrittenCheckAsked {
    bool readBack = true; // read it back against the clip painted as the export paints it
    bool faces = false;   // look for faces no disguise covers
};

// What they found; a check not run is left empty.
struct WrittenChecks {
    std::optional<ReadBackResult> readBack;
    std::optional<FaceCheckResult> faces;

    bool cancelled() const;
    // Every check run passed (nothing run passes).
    bool passed() const;
    // The first frame of the clip a check found wrong, and the object shown there (-1 none);
    // nothing when every check passed or none could say where.
    struct Place {
        int32_t frame = -1;
        int object = -1;
        QRectF face; // the bare face found there, in the file's pixels; empty for another fault
    };
    std::optional<Place> firstFault() const;
    // What the checks found, a line each: the read-back's faults, then the frames that may
    // still show a face, at most `most` lines and one for the rest.
    QStringList lines(int most = 12) const;
    // Fills the report's two checks (a check cancelled or not run stays "not run").
    void intoReport(ExportReport& report) const;
};

// Which check is running, and how far it has come (0 to 1); false stops the checks.
enum class WrittenCheckStage { ReadBack, Faces };
using WrittenCheckProgress = std::function<bool(WrittenCheckStage stage, double done)>;

// Runs the checks asked for on `written`, exported from `clip` with `objects`: the read-back,
// then the faces (not when the file could not be read back at all). The face check maps the
// file's frames to the clip's as the export wrote them into that container. `clip` is read
// from its first frame on.
WrittenChecks checkWrittenFile(VideoClip& clip, const QString& written, const std::vector<ReadBackObject>& objects,
                               const WrittenCheckAsked& asked, const WrittenCheckProgress& progress = {});

// The same with the clip at `clipPath` read by a reader of its own, opened first (`opening` is told
// how far the open has come and may stop it, which ends the checks as cancelled); a clip that
// cannot be opened again leaves the file not read back.
WrittenChecks checkWrittenFile(const QString& clipPath, const QString& written, const std::vector<ReadBackObject>& objects,
                               const WrittenCheckAsked& asked, const WrittenCheckProgress& progress,
                               const std::function<bool(double done)>& opening);

// The checks of a file read back as it was written (`readBack` what that found, see
// ReadBackWhileWriting): `progress` is told the read-back is done (false ends the checks as
// cancelled), then with `faces` the file is searched for faces as above.
WrittenChecks checkWrittenFile(const ReadBackResult& readBack, const QString& clipPath, const QString& written,
                               const std::vector<ReadBackObject>& objects, bool faces,
                               const WrittenCheckProgress& progress, const std::function<bool(double done)>& opening);

} // namespace nimbrel
