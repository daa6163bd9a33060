#include "exportrun.h"

#include "avierror.h"
#include "clipfacts.h"
#include "clipwriter.h"
#include "memoryneed.h"
#include "videoclip.h"

namespace nimbrel {

bool ExportResult::badSize() const
{
    return end == End::NotBegun && code == AVIERR_BADSIZE;
}

QString ExportResult::failureText() const
{
    return reason.isEmpty() ? avierrorText(operation, code) : reason;
}

ExportSaid windowSays(const ExportResult& result, int width, int height)
{
    if (result.badSize())
        return {badSizeText(width, height), {}, true};
    if (result.end == ExportResult::End::NotConverted)
        return {QStringLiteral("get Dib  Failed : frame ") + QString::number(result.frame), {}, false};
    if (result.code != 0)
        return {avierrorText(result.operation, result.code), result.reason, false};
    if (result.end == ExportResult::End::NotBegun && !result.reason.isEmpty())
        return {result.reason, {}, true};
    return {};
}

ExportResult runExport(VideoClip& clip, const QString& path, const CompressionChoice& choice, QImage& frame,
                       const PaintedAt& paintedAt, const ExportHooks& hooks,
                       const std::vector<ReadBackObject>* readBackObjects)
{
    ExportResult result;
    // The read-back outlives the writer that hands it the file's packets.
    std::unique_ptr<ReadBackWhileWriting> reading;
    if (readBackObjects)
        reading = std::make_unique<ReadBackWhileWriting>(clip, containerForPath(path), *readBackObjects);
    ClipWriter output; // its destructor drops an unfinished file, as abandon() does
    const auto failed = [&](ExportResult::End end, uint32_t code, const QString& operation, int32_t i) {
        result.end = end;
        result.code = code;
        result.operation = operation;
        result.frame = i;
        result.reason = end == ExportResult::End::NotConverted ? QString() : output.failureReason();
        output.abandon();
        return result;
    };
    const auto stopped = [&] {
        result.end = ExportResult::End::Stopped;
        output.abandon();
        return result;
    };
    // Work that would not fit in the memory the machine has is refused before any file is made.
    const int width = clip.fileInfo().width, height = clip.fileInfo().height;
    const QString tooLarge = memoryRefusal(QStringLiteral("An export of %1 x %2 pixels").arg(width).arg(height),
                                           exportMemoryNeed(width, height, framesExported(clip), choice.encoder),
                                           availableMemory());
    if (!tooLarge.isEmpty()) {
        result.end = ExportResult::End::NotBegun;
        result.reason = tooLarge;
        return result;
    }
    QString operation;
    if (const uint32_t code = output.begin(path, clip, choice, operation))
        return failed(ExportResult::End::NotBegun, code, operation, -1);
    // A compression this build cannot decode is read back once the file is written.
    if (reading && reading->begin(output.videoEncoder(), output.soundTracksWritten()))
        output.setTap(reading.get());
    else
        reading.reset();
    if (hooks.started && !hooks.started())
        return stopped();
    const int32_t frames = framesExported(clip);
    // A picture still held elsewhere (the window shows the frame written last) is left there, and
    // the frame is fetched into the one before it once that is let go, so that no frame needs new
    // memory.
    QImage spare;
    for (int32_t i = 0; i < frames; ++i) {
        if (hooks.progress && !hooks.progress(i, frames))
            return stopped();
        const bool swapped = !frame.isDetached();
        if (swapped)
            std::swap(frame, spare);
        const bool fetched = clip.fetch(i, frame) == 0;
        // A frame that could not be decoded goes out as the picture kept before it.
        if (!fetched && swapped)
            std::swap(frame, spare);
        if (!fetched && hooks.fetchFailed)
            hooks.fetchFailed(i);
        if (reading)
            reading->fetched(i, fetched, fetched ? clip.lastDecoded() : nullptr, frame);
        const QRect changed = paintedAt ? renderObjects(frame, paintedAt(i), i) : QRect();
        if (hooks.painted && !hooks.painted(i, changed))
            return stopped();
        bool convertFailed = false;
        const uint32_t code = output.writeFrame(i, frame, fetched ? clip.lastDecoded() : nullptr, changed, convertFailed);
        if (convertFailed)
            return failed(ExportResult::End::NotConverted, 0, QString(), i);
        if (code)
            return failed(ExportResult::End::NotWritten, code, QStringLiteral("Write Frame"), i);
    }
    if (hooks.progress && !hooks.progress(frames, frames))
        return stopped();
    if (const uint32_t code = output.finish())
        return failed(ExportResult::End::NotSaved, code, QStringLiteral("save"), -1);
    result.notes = output.notes();
    result.encoder = output.encoderSettings();
    if (reading)
        result.readBack = reading->finish(path);
    else if (readBackObjects)
        result.readBack = readBack(clip, path, *readBackObjects);
    return result;
}

} // namespace nimbrel
