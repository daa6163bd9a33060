#pragma once
#include "readback.h"
#include "renderer.h"

#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace nimbrel {

class VideoClip;
struct CompressionChoice;

// How an export run ended, and what to tell of it.
struct ExportResult {
    enum class End {
        Written,      // the file is in place
        Stopped,      // a hook stopped the run; nothing was written
        NotBegun,     // the writer could not be opened (`operation` names the step), or the export
                      // would need more memory than the machine has (`reason` says how much)
        NotConverted, // frame `frame` could not be converted for the encoder
        NotWritten,   // frame `frame` could not be written ("Write Frame")
        NotSaved,     // the file could not be finished ("save")
    };
    End end = End::Written;
    int32_t frame = -1;   // the frame a conversion or write failed on
    uint32_t code = 0;    // the writer's code, 0 when none
    QString operation;    // the step that failed, as avierrorText names it
    QString reason;       // the system's reason for a failed open or write, empty when none
    QStringList notes;    // what the writer tells after a written file (frames repeated, sound left out)
    QString encoder;      // the encoders and their settings, for a written file
    // The written file read back as it was written, where asked.
    std::optional<ReadBackResult> readBack;

    bool written() const { return end == End::Written; }
    // The compression chosen cannot take frames of the clip's size.
    bool badSize() const;
    // The failure in plain words: the system's reason where there is one, else the code's text.
    QString failureText() const;
};

// What the window says of a run that did not write its file: the short words (none for a run
// stopped on purpose, or written), whether they tell of an error, and the plain reason under them.
struct ExportSaid {
    QString text;
    QString details;
    bool error = false;
};
ExportSaid windowSays(const ExportResult& result, int width, int height);

// What the caller does while an export runs.
struct ExportHooks {
    // The writer is open: the run is about to start. false ends it with nothing written.
    std::function<bool()> started;
    // Before frame `done` of `total` is fetched, and once more with done == total before the file
    // is finished. false stops the run with nothing written.
    std::function<bool(int32_t done, int32_t total)> progress;
    // Frame i could not be decoded: the picture before it stands in.
    std::function<void(int32_t i)> fetchFailed;
    // Frame i fetched and painted (`changed` is what its disguises changed), just before it is
    // written. false stops the run with nothing written.
    std::function<bool(int32_t i, const QRect& changed)> painted;
};

// The objects painted on frame i, later ones over earlier ones.
using PaintedAt = std::function<std::vector<PaintedObject>(int32_t i)>;

// Writes the disguised clip to `path`: opens the writer with `choice`, then for every frame an
// export writes fetches it into `frame` (which keeps the picture before when a fetch fails),
// paints the objects' disguises on it and writes it with the decoded source picture for the
// pixels left untouched; then puts the file in place, or on any failure or stop drops it, so a
// file already at `path` stays as it was. With `readBackObjects` the file is read back as it is
// written (ReadBackWhileWriting), against those objects, and the result says what was found.
ExportResult runExport(VideoClip& clip, const QString& path, const CompressionChoice& choice, QImage& frame,
                       const PaintedAt& paintedAt, const ExportHooks& hooks,
                       const std::vector<ReadBackObject>* readBackObjects = nullptr);

} // namespace nimbrel
