#pragma once
#include <QString>
#include <cstdint>

namespace nimbrel {

// Result codes of the video layer: 0 is success, anything else one of these.
enum AviErr : uint32_t {
    AVIERR_OK = 0,
    AVIERR_UNSUPPORTED = 0x80044065,
    AVIERR_BADFORMAT = 0x80044066,
    AVIERR_MEMORY = 0x80044067,
    AVIERR_INTERNAL = 0x80044068,
    AVIERR_BADFLAGS = 0x80044069,
    AVIERR_BADPARAM = 0x8004406A,
    AVIERR_BADSIZE = 0x8004406B,
    AVIERR_BADHANDLE = 0x8004406C,
    AVIERR_FILEREAD = 0x8004406D,
    AVIERR_FILEWRITE = 0x8004406E,
    AVIERR_FILEOPEN = 0x8004406F,
    AVIERR_COMPRESSOR = 0x80044070,
    AVIERR_NOCOMPRESSOR = 0x80044071,
    AVIERR_READONLY = 0x80044072,
    AVIERR_NODATA = 0x80044073,
    AVIERR_BUFFERTOOSMALL = 0x80044074,
    AVIERR_CANTCOMPRESS = 0x80044075,
    AVIERR_USERABORT = 0x800440C6,
    AVIERR_ERROR = 0x800440C7,
};

// The text shown for a failed operation: "op : NAME", or "op : Unknown Error HEX".
// Empty for code 0.
QString avierrorText(const QString& operation, uint32_t code);

// Maps an FFmpeg error (negative AVERROR) met during `stage` to the closest code.
enum class AvStage { Open, Read, Decode, Encode, Write };
uint32_t aviCodeFromAv(int averror, AvStage stage);

} // namespace nimbrel
