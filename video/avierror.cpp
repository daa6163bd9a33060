/*
 * Turns FFmpeg errors into this layer's codes, and those codes into text. aviCodeFromAv() first
 * checks for particular errors and only then falls back on the stage the call was in, so the order
 * of its checks decides the answer.
 */
#include "avierror.h"

extern "C" {
#include <libavutil/error.h>
}
#include <cerrno>

namespace nimbrel {

namespace {
struct Named {
    uint32_t code;
    const char* name;
};
// A code without a row here is shown as unknown. AVIERR_OK needs none, since avierrorText()
// returns before the search.
constexpr Named kNames[] = {
    {AVIERR_UNSUPPORTED, "AVIERR_UNSUPPORTED"}, {AVIERR_BADFORMAT, "AVIERR_BADFORMAT"},
    {AVIERR_MEMORY, "AVIERR_MEMORY"},           {AVIERR_INTERNAL, "AVIERR_INTERNAL"},
    {AVIERR_BADFLAGS, "AVIERR_BADFLAGS"},       {AVIERR_BADPARAM, "AVIERR_BADPARAM"},
    {AVIERR_BADSIZE, "AVIERR_BADSIZE"},         {AVIERR_BADHANDLE, "AVIERR_BADHANDLE"},
    {AVIERR_FILEREAD, "AVIERR_FILEREAD"},       {AVIERR_FILEWRITE, "AVIERR_FILEWRITE"},
    {AVIERR_FILEOPEN, "AVIERR_FILEOPEN"},       {AVIERR_COMPRESSOR, "AVIERR_COMPRESSOR"},
    {AVIERR_NOCOMPRESSOR, "AVIERR_NOCOMPRESSOR"}, {AVIERR_READONLY, "AVIERR_READONLY"},
    {AVIERR_NODATA, "AVIERR_NODATA"},           {AVIERR_BUFFERTOOSMALL, "AVIERR_BUFFERTOOSMALL"},
    {AVIERR_CANTCOMPRESS, "AVIERR_CANTCOMPRESS"}, {AVIERR_USERABORT, "AVIERR_USERABORT"},
    {AVIERR_ERROR, "AVIERR_ERROR"},
};
} // namespace

QString avierrorText(const QString& operation, uint32_t code)
{
    if (code == 0)
        return {};
    QString text = operation + QStringLiteral(" : ");
    for (const Named& n : kNames) {
        if (n.code == code)
            return text + QLatin1String(n.name);
    }
    // The number is in hexadecimal without a prefix: 0x800440AB ends the text as "Unknown Error
    // 800440AB".
    return text + QStringLiteral("Unknown Error ") + QString::number(code, 16).toUpper();
}

uint32_t aviCodeFromAv(int averror, AvStage stage)
{
    // FFmpeg calls may return a positive count on success, so only negative values are errors.
    if (averror >= 0)
        return AVIERR_OK;
    if (averror == AVERROR(ENOMEM))
        return AVIERR_MEMORY;
    if (averror == AVERROR_EXIT)
        return AVIERR_USERABORT;
    // Path and permission errors count as a failed open in every stage but Write.
    if (averror == AVERROR(ENOENT) || averror == AVERROR(EACCES) || averror == AVERROR(EISDIR)
        || averror == AVERROR(EPERM))
        return stage == AvStage::Write ? AVIERR_FILEWRITE : AVIERR_FILEOPEN;
    if (averror == AVERROR_ENCODER_NOT_FOUND)
        return AVIERR_NOCOMPRESSOR;
    if (averror == AVERROR_DECODER_NOT_FOUND)
        return AVIERR_UNSUPPORTED;
    switch (stage) {
    case AvStage::Open:
        // An I/O error means the file could not be read; other errors left at this point are put
        // down to its format.
        return averror == AVERROR(EIO) ? AVIERR_FILEREAD : AVIERR_BADFORMAT;
    case AvStage::Read:
        return averror == AVERROR_INVALIDDATA ? AVIERR_BADFORMAT : AVIERR_FILEREAD;
    case AvStage::Decode:
        return AVIERR_BADFORMAT;
    case AvStage::Encode:
        return AVIERR_COMPRESSOR;
    case AvStage::Write:
        return AVIERR_FILEWRITE;
    }
    return AVIERR_ERROR;
}

} // namespace nimbrel
