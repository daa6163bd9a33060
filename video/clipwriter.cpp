#include "clipwriter.h"
#include "avierror.h"
#include "outputfile.h"
#include "videoclip.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace nimbrel {

namespace {

// What the save dialog and the batch tool tell of a clip whose frame rate varies.
const QString kOwnTimesNote = QStringLiteral("MP4 or MKV keep every frame's own time");

struct SwrDeleter {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;

bool isRgb(AVPixelFormat f)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
    return d && (d->flags & AV_PIX_FMT_FLAG_RGB);
}

// The pixel formats to try for an encoder, best first.
std::vector<AVPixelFormat> formatsFor(const QString& encoder, const AVCodec* codec)
{
    if (encoder == QLatin1String("rawvideo"))
        return {AV_PIX_FMT_BGR24};
    if (encoder == QLatin1String("utvideo"))
        return {AV_PIX_FMT_GBRP};
    if (encoder == QLatin1String("ffv1"))
        return {AV_PIX_FMT_BGR0};
    if (encoder == QLatin1String("mjpeg"))
        return {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ444P};
    if (encoder == QLatin1String("mpeg4"))
        return {AV_PIX_FMT_YUV420P};
    if (encoder == QLatin1String("libx264"))
        return {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV444P};
    if (encoder == QLatin1String("libx265") || encoder == QLatin1String("libvpx-vp9"))
        return {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV444P};
    std::vector<AVPixelFormat> all;
    for (const AVPixelFormat* f = codec->pix_fmts; f && *f != AV_PIX_FMT_NONE; ++f)
        all.push_back(*f);
    return all;
}

// The size an encoder compresses pictures of w x h pixels at in format f; false when it cannot.
// Motion JPEG, MPEG-4 part 2 and VP9 store any size, with the chroma of the odd row or column
// shared by one pixel. H.264 and HEVC store whole chroma blocks only (their cropping counts
// in chroma blocks too): an odd-sized picture is padded with a copy of its last column and row,
// so that it can be 4:2:0, which every player takes, rather than 4:4:4, which few do.
bool codedSize(const QString& encoder, AVPixelFormat f, int w, int h, int& cw, int& ch)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
    if (!d)
        return false;
    const int bw = 1 << d->log2_chroma_w, bh = 1 << d->log2_chroma_h;
    cw = w;
    ch = h;
    if (w % bw == 0 && h % bh == 0)
        return true;
    if (encoder == QLatin1String("mjpeg") || encoder == QLatin1String("mpeg4")
        || encoder == QLatin1String("libvpx-vp9"))
        return true;
    if (encoder == QLatin1String("libx264") || encoder == QLatin1String("libx265")) {
        cw = (w + bw - 1) / bw * bw;
        ch = (h + bh - 1) / bh * bh;
        return true;
    }
    return false;
}

// Copies `picture` into the top-left of the larger `coded` frame of the same format and fills
// the rest with copies of the picture's last column and row.
void padInto(const AVFrame* picture, AVFrame* coded)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(picture->format));
    const int planes = av_pix_fmt_count_planes(AVPixelFormat(picture->format));
    for (int p = 0; p < planes; ++p) {
        const bool chroma = (p == 1 || p == 2) && !(d->flags & AV_PIX_FMT_FLAG_RGB);
        const int sx = chroma ? d->log2_chroma_w : 0, sy = chroma ? d->log2_chroma_h : 0;
        const int w = AV_CEIL_RSHIFT(picture->width, sx), h = AV_CEIL_RSHIFT(picture->height, sy);
        const int cw = AV_CEIL_RSHIFT(coded->width, sx), ch = AV_CEIL_RSHIFT(coded->height, sy);
        for (int y = 0; y < ch; ++y) {
            const uint8_t* in = picture->data[p] + ptrdiff_t(std::min(y, h - 1)) * picture->linesize[p];
            uint8_t* out = coded->data[p] + ptrdiff_t(y) * coded->linesize[p];
            std::copy_n(in, w, out);
            std::fill(out + w, out + cw, in[w - 1]);
        }
    }
}

// The plain format and whether it is full range: the J formats are the plain ones in full range.
AVPixelFormat plainFormat(AVPixelFormat f, bool& fullRange)
{
    switch (f) {
    case AV_PIX_FMT_YUVJ420P: fullRange = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: fullRange = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: fullRange = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: fullRange = true; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: fullRange = true; return AV_PIX_FMT_YUV411P;
    default: return f;
    }
}

// Conversions into the encoder's format round every level to the nearest rather than down, and
// take each pixel's own colour before it is shared with its neighbours: the scaler's quick path
// left written pictures about a level darker than their source. Pixels that share their colour
// (4:2:0) share the mean of theirs: taking one pixel's colour for both lost the colour of a
// disguise's edge a pixel wide where it fell on the other.
constexpr int kWriterScale = SWS_AREA | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP;

// A scaler from one format to another at one size, ranges and BT.601 colours set as the frame
// fetch uses them.
SwsContext* scaler(SwsPtr& cache, int w, int h, AVPixelFormat from, bool fromFull, AVPixelFormat to, bool toFull,
                   int colourSpace = SWS_CS_DEFAULT)
{
    SwsContext* s = sws_getCachedContext(cache.release(), w, h, from, w, h, to, kWriterScale, nullptr, nullptr, nullptr);
    cache.reset(s);
    if (s) {
        const int* coefficients = sws_getCoefficients(colourSpace);
        sws_setColorspaceDetails(s, coefficients, fromFull ? 1 : 0, coefficients, toFull ? 1 : 0, 0, 1 << 16, 1 << 16);
    }
    return s;
}

// Copies an 8-bit planar YUV picture into another of the same format and size, moving its
// levels from one range to the other. The scaler copies such pictures unchanged whatever the
// ranges say, which left limited-range black grey in a full-range file. False for any other
// format.
bool copyBetweenRanges(const AVFrame* from, bool fromFull, AVFrame* to, bool toFull)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(from->format));
    if (!d || (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM))
        || !(d->flags & AV_PIX_FMT_FLAG_PLANAR) || d->nb_components < 3)
        return false;
    for (int c = 0; c < d->nb_components; ++c)
        if (d->comp[c].depth != 8 || d->comp[c].step != 1 || d->comp[c].shift != 0 || d->comp[c].offset != 0)
            return false;
    uint8_t luma[256], chroma[256];
    for (int v = 0; v < 256; ++v) {
        double y, c;
        if (fromFull && !toFull) {
            y = 16.0 + v * 219.0 / 255.0;
            c = 128.0 + (v - 128) * 224.0 / 255.0;
        } else if (!fromFull && toFull) {
            y = (v - 16) * 255.0 / 219.0;
            c = 128.0 + (v - 128) * 255.0 / 224.0;
        } else {
            y = c = v;
        }
        luma[v] = uint8_t(std::clamp(std::lround(y), 0L, 255L));
        chroma[v] = uint8_t(std::clamp(std::lround(c), 0L, 255L));
    }
    for (int c = 0; c < d->nb_components; ++c) {
        const int plane = d->comp[c].plane;
        const bool isChroma = c == 1 || c == 2;
        const int w = isChroma ? AV_CEIL_RSHIFT(from->width, d->log2_chroma_w) : from->width;
        const int h = isChroma ? AV_CEIL_RSHIFT(from->height, d->log2_chroma_h) : from->height;
        const uint8_t* lut = c == 0 ? luma : isChroma ? chroma : nullptr; // alpha is copied
        for (int y = 0; y < h; ++y) {
            const uint8_t* in = from->data[plane] + ptrdiff_t(y) * from->linesize[plane];
            uint8_t* out = to->data[plane] + ptrdiff_t(y) * to->linesize[plane];
            if (!lut)
                std::copy_n(in, w, out);
            else
                for (int x = 0; x < w; ++x)
                    out[x] = lut[in[x]];
        }
    }
    return true;
}

// The layout with a defined order that sound of `channels` channels is taken in: the usual one
// for the count, or where the encoder lists the layouts it takes and that is not among them, the
// first of them with as many channels. False when it takes none with that many.
bool usualLayout(const AVCodec* encoder, int channels, AVChannelLayout& out)
{
    av_channel_layout_default(&out, channels);
    if (!encoder->ch_layouts)
        return true;
    for (const AVChannelLayout* l = encoder->ch_layouts; l->nb_channels; ++l)
        if (av_channel_layout_compare(l, &out) == 0)
            return true;
    for (const AVChannelLayout* l = encoder->ch_layouts; l->nb_channels; ++l)
        if (l->nb_channels == channels) {
            av_channel_layout_uninit(&out);
            return av_channel_layout_copy(&out, l) == 0;
        }
    av_channel_layout_uninit(&out);
    return false;
}

int qscaleOf(int quality)
{
    return std::clamp(int(std::lround(2.0 + (100 - std::clamp(quality, 1, 100)) * 29.0 / 99.0)), 2, 31);
}

// Opens an encoder for the choice at w x h; 0 or the code.
// The colour tags a file written from a clip carries: the clip's own, for containers other than AVI.
struct ColourTags {
    AVColorSpace space = AVCOL_SPC_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
};

int crfOf(int quality, int worst)
{
    return std::clamp(int(std::lround((100 - std::clamp(quality, 1, 100)) * double(worst) / 99.0)), 0, worst);
}

// The threads every video encoder runs on, whatever the machine has, so that the same clip and
// choice give the same file everywhere.
constexpr int kEncoderThreads = 4;

uint32_t openVideoEncoder(const CompressionChoice& choice, int w, int h, AVRational frameTime, CodecContextPtr& out,
                          AVPixelFormat& format, bool globalHeader = false, const ColourTags& tags = {})
{
    const AVCodec* codec = avcodec_find_encoder_by_name(choice.encoder.toUtf8().constData());
    if (!codec || codec->type != AVMEDIA_TYPE_VIDEO)
        return AVIERR_NOCOMPRESSOR;
    bool anyFits = false;
    for (const AVPixelFormat f : formatsFor(choice.encoder, codec)) {
        int cw = w, ch = h;
        if (!codedSize(choice.encoder, f, w, h, cw, ch))
            continue;
        anyFits = true;
        CodecContextPtr ctx(avcodec_alloc_context3(codec));
        if (!ctx)
            return AVIERR_MEMORY;
        ctx->width = cw;
        ctx->height = ch;
        ctx->pix_fmt = f;
        ctx->time_base = frameTime;
        ctx->framerate = av_inv_q(frameTime);
        // A fixed count, not the machine's: the encoders split their work (slices, frames in
        // flight) by it, and the file they make would change with it.
        ctx->thread_count = kEncoderThreads;
        ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        if (choice.keyFrameEvery > 0)
            ctx->gop_size = choice.keyFrameEvery;
        if (choice.encoder == QLatin1String("mjpeg") || choice.encoder == QLatin1String("mpeg4")) {
            ctx->flags |= AV_CODEC_FLAG_QSCALE;
            ctx->global_quality = FF_QP2LAMBDA * qscaleOf(choice.quality);
        } else if (choice.encoder == QLatin1String("libx264")) {
            av_opt_set_int(ctx->priv_data, "crf", crfOf(choice.quality, 51), 0);
            av_opt_set(ctx->priv_data, "preset", "fast", 0);
        } else if (choice.encoder == QLatin1String("libx265")) {
            av_opt_set_int(ctx->priv_data, "crf", crfOf(choice.quality, 51), 0);
            av_opt_set(ctx->priv_data, "preset", "fast", 0);
            // Its own pool of threads is sized by the machine's cores unless told, and the file
            // changes with it.
            av_opt_set(ctx->priv_data, "x265-params", QStringLiteral("log-level=error:pools=%1").arg(kEncoderThreads).toLatin1().constData(), 0);
        } else if (choice.encoder == QLatin1String("libvpx-vp9")) {
            av_opt_set_int(ctx->priv_data, "crf", crfOf(choice.quality, 63), 0);
            ctx->bit_rate = 0;
            av_opt_set(ctx->priv_data, "deadline", "good", 0);
            av_opt_set_int(ctx->priv_data, "cpu-used", 4, 0);
            av_opt_set_int(ctx->priv_data, "row-mt", 1, 0);
        }
        if (globalHeader)
            ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (f == AV_PIX_FMT_YUVJ420P || f == AV_PIX_FMT_YUVJ422P || f == AV_PIX_FMT_YUVJ444P)
            ctx->color_range = AVCOL_RANGE_JPEG;
        else if (!isRgb(f) && tags.space != AVCOL_SPC_UNSPECIFIED)
            ctx->color_range = AVCOL_RANGE_MPEG;
        if (!isRgb(f)) {
            ctx->colorspace = tags.space;
            ctx->color_primaries = tags.primaries;
            ctx->color_trc = tags.transfer;
        }
        if (avcodec_open2(ctx.get(), codec, nullptr) == 0) {
            out = std::move(ctx);
            format = f;
            return 0;
        }
    }
    return anyFits ? AVIERR_COMPRESSOR : AVIERR_BADSIZE;
}

AVRational frameTimeOf(const VideoClip& clip)
{
    const ClipStreamInfo& s = clip.streamInfo();
    AVRational t{int(s.scale), int(s.rate)};
    if (t.num <= 0 || t.den <= 0)
        t = {1, 25};
    av_reduce(&t.num, &t.den, t.num, t.den, INT_MAX);
    return t;
}

// Copies the planes of `region` into `frame` with its top-left at (x, y), which lie on chroma
// block boundaries; planar 8-bit formats only.
void pastePlanes(AVFrame* frame, const AVFrame* region, int x, int y)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    const int planes = av_pix_fmt_count_planes(AVPixelFormat(frame->format));
    for (int p = 0; p < planes; ++p) {
        const bool chroma = (p == 1 || p == 2) && !(d->flags & AV_PIX_FMT_FLAG_RGB);
        const int sx = chroma ? d->log2_chroma_w : 0;
        const int sy = chroma ? d->log2_chroma_h : 0;
        av_image_copy_plane(frame->data[p] + ptrdiff_t(y >> sy) * frame->linesize[p] + (x >> sx), frame->linesize[p],
                            region->data[p], region->linesize[p], AV_CEIL_RSHIFT(region->width, sx),
                            AV_CEIL_RSHIFT(region->height, sy));
    }
}

// Whether a picture of format f and w x h pixels, as stored, can be given the turn (clockwise,
// 0, 90, 180 or 270) and the mirroring first by moving its samples: planar YUV or grey of 8 to 16
// bits, each component in a plane of its own, whose chroma blocks stay whole (a quarter turn
// keeps 4:2:0 and 4:4:4 only) and whose size is a whole number of them.
bool turnsByPlanes(AVPixelFormat f, int w, int h, int turn)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
    if (!d || (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL
                           | AV_PIX_FMT_FLAG_FLOAT))
        || av_pix_fmt_count_planes(f) != d->nb_components)
        return false;
    for (int c = 0; c < d->nb_components; ++c)
        if (d->comp[c].plane != c || d->comp[c].offset != 0 || d->comp[c].shift != 0 || d->comp[c].depth > 16
            || d->comp[c].step != (d->comp[c].depth > 8 ? 2 : 1))
            return false;
    const bool sideways = turn == 90 || turn == 270;
    if (sideways && d->log2_chroma_w != d->log2_chroma_h)
        return false;
    return w % (1 << d->log2_chroma_w) == 0 && h % (1 << d->log2_chroma_h) == 0;
}

// Puts the stored picture `from` into `to` (its format, allocated here at the turned size) turned
// as the frame fetch turns what it shows: mirrored left to right first where `mirror` says, then
// turned `turn` degrees clockwise. Every sample keeps its value. The format must pass
// turnsByPlanes(); false when the buffer cannot be had.
bool turnPlanes(const AVFrame* from, int turn, bool mirror, AVFrame* to)
{
    const AVPixelFormat f = AVPixelFormat(from->format);
    const bool sideways = turn == 90 || turn == 270;
    const int w = sideways ? from->height : from->width, h = sideways ? from->width : from->height;
    if (to->format != f || to->width != w || to->height != h || !to->data[0]) {
        av_frame_unref(to);
        to->format = f;
        to->width = w;
        to->height = h;
        if (av_frame_get_buffer(to, 0) < 0)
            return false;
    }
    to->color_range = from->color_range;
    to->colorspace = from->colorspace;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
    for (int p = 0; p < d->nb_components; ++p) {
        const bool chroma = p == 1 || p == 2;
        const int sx = chroma ? d->log2_chroma_w : 0, sy = chroma ? d->log2_chroma_h : 0;
        const int pw = from->width >> sx, ph = from->height >> sy; // the stored plane
        const int tw = sideways ? ph : pw, th = sideways ? pw : ph;  // the turned one
        const int bytes = d->comp[p].step;
        // Where the turned plane's pixel (tx, ty) comes from in the stored one.
        const auto at = [&](int tx, int ty) {
            int x = tx, y = ty;
            switch (turn) {
            case 90: x = ty; y = ph - 1 - tx; break;
            case 180: x = pw - 1 - tx; y = ph - 1 - ty; break;
            case 270: x = pw - 1 - ty; y = tx; break;
            default: break;
            }
            if (mirror)
                x = pw - 1 - x;
            return from->data[p] + ptrdiff_t(y) * from->linesize[p] + ptrdiff_t(x) * bytes;
        };
        for (int ty = 0; ty < th; ++ty) {
            const uint8_t* in = at(0, ty);
            const ptrdiff_t step = tw > 1 ? at(1, ty) - in : 0;
            uint8_t* out = to->data[p] + ptrdiff_t(ty) * to->linesize[p];
            if (bytes == 1)
                for (int tx = 0; tx < tw; ++tx, in += step)
                    out[tx] = *in;
            else
                for (int tx = 0; tx < tw; ++tx, in += step)
                    std::memcpy(out + 2 * tx, in, 2);
        }
    }
    return true;
}

} // namespace

QList<VideoCodecOffer> videoCodecOffers(const QString& container)
{
    const VideoCodecOffer raw{QStringLiteral("rawvideo"), QStringLiteral("Full Frames (Uncompressed)"), true, false};
    const VideoCodecOffer mjpeg{QStringLiteral("mjpeg"), QStringLiteral("Motion JPEG"), false, true};
    const VideoCodecOffer mpeg4{QStringLiteral("mpeg4"), QStringLiteral("MPEG-4 Part 2"), false, true};
    const VideoCodecOffer h264{QStringLiteral("libx264"), QStringLiteral("H.264"), false, true};
    const VideoCodecOffer hevc{QStringLiteral("libx265"), QStringLiteral("HEVC (H.265)"), false, true};
    const VideoCodecOffer vp9{QStringLiteral("libvpx-vp9"), QStringLiteral("VP9"), false, true};
    const VideoCodecOffer ut{QStringLiteral("utvideo"), QStringLiteral("Ut Video (lossless)"), true, false};
    const VideoCodecOffer ffv1{QStringLiteral("ffv1"), QStringLiteral("FFV1 (lossless)"), true, false};
    QList<VideoCodecOffer> all;
    if (container == QLatin1String("mp4"))
        all = {h264, hevc, mpeg4};
    else if (container == QLatin1String("mov"))
        all = {h264, hevc, mpeg4, mjpeg};
    else if (container == QLatin1String("matroska"))
        all = {h264, hevc, vp9, raw, mjpeg, mpeg4, ut, ffv1};
    else
        all = {raw, mjpeg, mpeg4, h264, ut, ffv1};
    QList<VideoCodecOffer> present;
    for (const VideoCodecOffer& o : all)
        if (avcodec_find_encoder_by_name(o.encoder.toUtf8().constData()))
            present << o;
    return present;
}

QString containerForPath(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("mp4") || suffix == QLatin1String("m4v"))
        return QStringLiteral("mp4");
    if (suffix == QLatin1String("mov"))
        return QStringLiteral("mov");
    if (suffix == QLatin1String("mkv"))
        return QStringLiteral("matroska");
    return QStringLiteral("avi");
}

QStringList exportSuffixes()
{
    return {QStringLiteral("avi"), QStringLiteral("mp4"), QStringLiteral("m4v"), QStringLiteral("mov"), QStringLiteral("mkv")};
}

QString defaultExportSuffix(const VideoClip& clip)
{
    const QString& c = clip.containerName();
    if (clip.isAvi())
        return QStringLiteral("avi");
    if (c == QLatin1String("mp4") || c == QLatin1String("mov") || c == QLatin1String("3gp"))
        return QStringLiteral("mp4");
    return QStringLiteral("mkv");
}

QString defaultEncoderFor(const QString& container)
{
    if (container == QLatin1String("avi"))
        return QStringLiteral("mjpeg");
    const QList<VideoCodecOffer> offers = videoCodecOffers(container);
    return offers.isEmpty() ? QStringLiteral("mpeg4") : offers.first().encoder;
}

namespace {
const AVOutputFormat* outputFormat(const QString& container)
{
    return av_guess_format(container == QLatin1String("matroska") ? "matroska" : container.toLatin1().constData(),
                           nullptr, nullptr);
}
} // namespace

namespace {

// Whether sound of `codec` goes into `container` packet for packet.
bool soundCopyFits(const VideoClip& clip, AVCodecID codec, const QString& container)
{
    if (container == QLatin1String("avi") && clip.isAvi())
        return true; // the sound of an AVI clip goes into an AVI file as it is, as it always did
    const AVOutputFormat* format = outputFormat(container);
    return codec != AV_CODEC_ID_NONE && format && avformat_query_codec(format, codec, FF_COMPLIANCE_NORMAL) == 1;
}

// "mp2, eng": a sound track's codec and language, as warnings name it.
QString trackDescription(const AVStream* s)
{
    QString text = s->codecpar->codec_id == AV_CODEC_ID_NONE ? QStringLiteral("unknown codec")
                                                              : QString::fromLatin1(avcodec_get_name(s->codecpar->codec_id));
    if (const AVDictionaryEntry* language = av_dict_get(s->metadata, "language", nullptr, 0))
        text += QStringLiteral(", ") + QString::fromUtf8(language->value);
    return text;
}

// The ISO 639-2 code QuickTime files know a language by: the bibliographic one where it differs
// from the terminology one ("ger" for "deu").
QByteArray olderLanguageCode(const char* code)
{
    // Only where the QuickTime table spells the language the older way: it knows "fra", "ces",
    // "ron" and "slk" as they are.
    static const char* const pairs[][2] = {{"bod", "tib"}, {"cym", "wel"}, {"deu", "ger"}, {"ell", "gre"},
                                           {"eus", "baq"}, {"fas", "per"}, {"hye", "arm"}, {"isl", "ice"},
                                           {"kat", "geo"}, {"mkd", "mac"}, {"msa", "may"}, {"mya", "bur"},
                                           {"nld", "dut"}, {"sqi", "alb"}, {"zho", "chi"}};
    for (const auto& pair : pairs)
        if (std::strcmp(code, pair[0]) == 0)
            return pair[1];
    return code;
}

// The samples a packet marks to be left out at its start (the encoder's priming), 0 where none.
int64_t skippedAtStart(const AVPacket* p)
{
    size_t size = 0;
    const uint8_t* side = av_packet_get_side_data(p, AV_PKT_DATA_SKIP_SAMPLES, &size);
    return side && size >= 4 ? int64_t(AV_RL32(side)) : 0;
}

} // namespace

bool audioCopyFits(const VideoClip& clip, const QString& container)
{
    return !clip.hasAudio() || soundCopyFits(clip, clip.audioCodecId(), container);
}

int32_t framesExported(const VideoClip& clip)
{
    return clip.isAvi() ? std::max(0, clip.frameCount() - 1) : clip.frameCount();
}

QString audioConversionName(const QString& container)
{
    return container == QLatin1String("mp4") ? QStringLiteral("AAC") : QStringLiteral("PCM");
}

bool writesOneFrameRate(const VideoClip& clip, const QString& container)
{
    return container == QLatin1String("avi") && !clip.isAvi() && clip.variableFrameRate() && clip.frameCount() > 1;
}

std::vector<ExportedFrame> exportedFrames(const VideoClip& clip, const QString& container)
{
    std::vector<ExportedFrame> out;
    const AVRational frameTime = frameTimeOf(clip);
    const int32_t frames = framesExported(clip);
    if (writesOneFrameRate(clip, container)) {
        // As writeFrame spreads the clip's frames over the ticks of the one rate.
        const AVRational base = clip.timeBase();
        const int64_t first = clip.ptsOf(0);
        const int64_t span = std::max<int64_t>(0, clip.ptsOf(clip.frameCount() - 1) - first);
        const int64_t ticks = av_rescale_q_rnd(span, base, frameTime, AV_ROUND_NEAR_INF) + 1;
        const auto tickAt = [&](int32_t i) {
            return av_rescale_q_rnd(clip.ptsOf(i) - first, base, frameTime, AV_ROUND_UP);
        };
        int64_t next = 0;
        for (int32_t n = 0; n < frames; ++n) {
            const int64_t from = std::max(next, tickAt(n));
            const int64_t until = n + 1 < clip.frameCount() ? std::min(ticks, tickAt(n + 1)) : ticks;
            for (int64_t k = from; k < until; ++k)
                out.push_back({n, double(k) * av_q2d(frameTime)});
            next = std::max(next, until);
        }
        return out;
    }
    const bool counted = container == QLatin1String("avi") || clip.isAvi();
    out.reserve(size_t(std::max(frames, 0)));
    for (int32_t n = 0; n < frames; ++n)
        out.push_back({n, counted ? double(n) * av_q2d(frameTime) : double(clip.ptsOf(n)) * av_q2d(clip.timeBase())});
    return out;
}

QString ownFrameTimesNote()
{
    return kOwnTimesNote;
}

// One sound track of the clip as it goes into the file: copied packet for packet, or decoded
// and compressed again.
struct SoundTrack {
    AVStream* ist = nullptr;
    AVStream* ast = nullptr;
    bool pcm = false;   // recompressed rather than copied
    bool toAac = false; // recompressed as AAC, as asked or as the container needs
    bool fromItsStart = false; // recompressed sound keeps the time it starts at
    CodecContextPtr adec, aenc;
    SwrPtr swr;
    AVAudioFifo* fifo = nullptr;
    int64_t pcmNext = 0;
    bool pcmStarted = false;
    int64_t lastDts = AV_NOPTS_VALUE;
    // A clock that jumps back (recordings joined) carries on from where the track's sound ended:
    // what is added to the clip's times from the jump on, and where the last packet ended.
    int64_t clockShift = 0;
    int64_t clockEnd = AV_NOPTS_VALUE;
    // Copied into MP4 or QuickTime: the priming the clip marks to discard at the sound's start,
    // in the input's time base, carried as each packet's composition offset (see holdPriming).
    int64_t priming = 0;
    bool primingSeen = false;
    ~SoundTrack() { av_audio_fifo_free(fifo); }
};

struct ClipWriter::Impl {
    QString finalPath;
    QString container = QStringLiteral("avi");
    // Each frame's time in the stream's time base, for containers other than AVI.
    std::vector<int64_t> times;
    AVRational timeBase{1, 25};
    int colourSpace = SWS_CS_DEFAULT;
    OutputFile file; // the hidden file written, until it takes the chosen name
    OutputContextPtr out;
    bool headerWritten = false;
    bool finished = false;

    // Video.
    CodecContextPtr venc;
    AVStream* vst = nullptr;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int w = 0, h = 0;
    SwsPtr pictureSws, sourceSws, regionSws;
    FramePtr frame, region;
    // The turn (clockwise) and mirroring the clip is shown with, and its decoder's picture so turned.
    int turn = 0;
    bool mirror = false;
    FramePtr turned = makeFrame();
    FramePtr coded; // the frame padded to the encoder's size, where that is larger
    // Frames of the picture and of the padded picture made before and let go by the encoder since,
    // written into again in place of new ones: an encoder working on several frames at once holds
    // those sent until it is done with them.
    std::vector<FramePtr> spareFrames, spareCoded;
    PacketPtr packet = makePacket();
    WrittenVideoTap* tap = nullptr;
    int32_t sending = 0; // the clip's frame being sent

    // An AVI file of a clip whose frame rate varies: output frame k shows the clip's frame shown
    // at k's time. shownAt holds each clip frame's time in the clip's time base, sourceBase that
    // base and ticks how many frames the file gets.
    bool oneRate = false;
    std::vector<int64_t> shownAt;
    AVRational sourceBase{1, 25};
    AVRational frameTime{1, 25};
    int64_t ticks = 0;
    int64_t nextTick = 0;
    int32_t repeated = 0, dropped = 0;

    // Sound from a reader of its own on the clip's file: every track written, in the clip's order.
    InputContextPtr ain;
    std::vector<std::unique_ptr<SoundTrack>> sounds;
    std::vector<SoundTrack*> soundOfStream; // by the reader's stream index, null for one not written
    QStringList soundWarnings;
    PacketPtr apacket = makePacket();
    bool apending = false;
    bool aend = false;
    FramePtr adecoded = makeFrame();

    int lastErrno = 0; // the system's reason for the last failed open or write of the file, 0 when none
    QString lastReason; // a reason of the program's own, where the file could not take its name
    // Keeps the system's reason behind a failed call of the libraries, where it is one.
    int noted(int averror)
    {
        if (averror < 0 && AVUNERROR(averror) > 0 && AVUNERROR(averror) < 4096)
            lastErrno = AVUNERROR(averror);
        return averror;
    }

    int64_t lastVideoDts = AV_NOPTS_VALUE;

    uint32_t openAudio(const VideoClip& clip, const CompressionChoice& choice);
    uint32_t openTrack(SoundTrack& t, QString& why);
    void holdPriming();
    uint32_t writeAudioUntil(double seconds);
    void continueClock(SoundTrack& t, AVPacket* p);
    uint32_t writeAudioPacket(SoundTrack& t);
    uint32_t encodePcm(SoundTrack& t, const AVFrame* decoded);
    uint32_t sendQueued(SoundTrack& t, bool last);
    uint32_t drainPcm(SoundTrack& t);
    uint32_t flushAudio(SoundTrack& t);
    uint32_t drainVideo();
    uint32_t sendVideo(AVFrame* f);
    // A frame like `in_use` that nothing else holds: `in_use` itself, or one of `spares` the
    // encoder has let go (`in_use` kept among them), or a new one; false when none can be made.
    static bool writableFrame(FramePtr& in_use, std::vector<FramePtr>& spares);
    uint32_t write(AVPacket* p, AVRational from, AVStream* to, int64_t& last);
};

uint32_t ClipWriter::Impl::write(AVPacket* p, AVRational from, AVStream* to, int64_t& last)
{
    av_packet_rescale_ts(p, from, to->time_base);
    // Some clips carry timestamps that do not increase; the container needs them to, so a
    // repeated one moves on by one tick, as a stream copy would make it.
    if (p->dts != AV_NOPTS_VALUE) {
        if (last != AV_NOPTS_VALUE && p->dts <= last) {
            const int64_t moved = last + 1;
            if (p->pts != AV_NOPTS_VALUE && p->pts < moved)
                p->pts = moved;
            p->dts = moved;
        }
        last = p->dts;
    }
    p->stream_index = to->index;
    p->pos = -1;
    const int r = noted(av_interleaved_write_frame(out.get(), p));
    return r < 0 ? aviCodeFromAv(r, AvStage::Write) : 0;
}

uint32_t ClipWriter::Impl::openAudio(const VideoClip& clip, const CompressionChoice& choice)
{
    const int index = clip.audioStreamIndex();
    // A transport stream tells its sound's rate and channels only in the packets; sound that
    // starts late in one is looked for further on.
    AVFormatContext* ic = nullptr;
    for (const bool further : {false, true}) {
        ic = nullptr;
        if (avformat_open_input(&ic, QFile::encodeName(clip.path()).constData(),
                                clip.isAvi() ? av_find_input_format("avi") : nullptr, nullptr) < 0)
            return AVIERR_FILEOPEN;
        ain.reset(ic);
        if (clip.isAvi())
            break;
        if (further) {
            ic->max_analyze_duration = int64_t(120) * AV_TIME_BASE;
            ic->probesize = int64_t(512) << 20;
        }
        avformat_find_stream_info(ic, nullptr);
        if (index < 0 || index >= int(ic->nb_streams) || ic->streams[index]->codecpar->sample_rate > 0)
            break;
    }
    if (index < 0 || index >= int(ic->nb_streams))
        return AVIERR_NODATA;
    soundOfStream.assign(ic->nb_streams, nullptr);
    int number = 0;
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        AVStream* s = ic->streams[i];
        s->discard = AVDISCARD_ALL;
        if (s->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        ++number;
        auto t = std::make_unique<SoundTrack>();
        t->ist = s;
        // --audio and the compression dialog's choice hold for every track alike.
        t->pcm = choice.audioPcm || choice.audioAac || !soundCopyFits(clip, s->codecpar->codec_id, container);
        t->toAac = choice.audioAac || audioConversionName(container) == QLatin1String("AAC");
        t->fromItsStart = !clip.isAvi();
        QString why;
        if (const uint32_t code = openTrack(*t, why)) {
            // Sound that cannot be made ready fails the export, as it always did; sound whose
            // rate is not known even from further in is left out and said, as another track is.
            if (int(i) == index && (s->codecpar->sample_rate > 0 || code == AVIERR_MEMORY))
                return code;
            soundWarnings << QStringLiteral("Sound track %1 (%2) was not written: %3.")
                                 .arg(number)
                                 .arg(trackDescription(s), why);
            continue;
        }
        s->discard = AVDISCARD_DEFAULT;
        soundOfStream[i] = t.get();
        sounds.push_back(std::move(t));
    }
    holdPriming();
    return 0;
}

uint32_t ClipWriter::Impl::openTrack(SoundTrack& t, QString& why)
{
    const AVStream* ist = t.ist;
    const AVCodecParameters* in = ist->codecpar;
    if (!t.pcm) {
        if (in->sample_rate <= 0 || in->ch_layout.nb_channels <= 0) {
            why = QStringLiteral("its sound's rate and channels are not known");
            return AVIERR_BADFORMAT;
        }
        t.ast = avformat_new_stream(out.get(), nullptr);
        if (!t.ast || avcodec_parameters_copy(t.ast->codecpar, in) < 0) {
            why = QStringLiteral("there was not enough memory");
            return AVIERR_MEMORY;
        }
        // The container's own tag where it knows the codec, else the clip's (AVI only: the other
        // containers name codecs their own way).
        unsigned tag = 0;
        if (container != QLatin1String("avi") || av_codec_get_tag2(out->oformat->codec_tag, in->codec_id, &tag))
            t.ast->codecpar->codec_tag = 0;
        t.ast->time_base = ist->time_base;
    } else {
        const AVCodec* decoder = avcodec_find_decoder(in->codec_id);
        const AVCodec* encoder = avcodec_find_encoder(t.toAac ? AV_CODEC_ID_AAC : AV_CODEC_ID_PCM_S16LE);
        if (!decoder || !encoder) {
            why = decoder ? QStringLiteral("no encoder for %1 is at hand").arg(t.toAac ? QStringLiteral("AAC") : QStringLiteral("PCM"))
                          : QStringLiteral("its sound cannot be decoded here, and %1 cannot hold it as it is")
                                .arg(container == QLatin1String("matroska") ? QStringLiteral("MKV") : container.toUpper());
            return AVIERR_NOCOMPRESSOR;
        }
        t.adec.reset(avcodec_alloc_context3(decoder));
        t.aenc.reset(avcodec_alloc_context3(encoder));
        if (!t.adec || !t.aenc || avcodec_parameters_to_context(t.adec.get(), in) < 0) {
            why = QStringLiteral("there was not enough memory");
            return AVIERR_MEMORY;
        }
        if (avcodec_open2(t.adec.get(), decoder, nullptr) < 0 || t.adec->sample_rate <= 0) {
            why = QStringLiteral("its sound cannot be decoded");
            return AVIERR_BADFORMAT;
        }
        AVCodecContext* adec = t.adec.get();
        AVCodecContext* aenc = t.aenc.get();
        if (adec->ch_layout.nb_channels <= 0)
            av_channel_layout_default(&adec->ch_layout, 1);
        // Sound that names its channel count but not which channel is which (PCM in AVI and
        // Matroska) is taken in the usual order for that count, one the encoder takes, and passed
        // through channel for channel.
        if (adec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            AVChannelLayout usual;
            if (!usualLayout(encoder, adec->ch_layout.nb_channels, usual)) {
                why = QStringLiteral("its %1 channels cannot be recompressed").arg(adec->ch_layout.nb_channels);
                return AVIERR_COMPRESSOR;
            }
            av_channel_layout_uninit(&adec->ch_layout);
            av_channel_layout_copy(&adec->ch_layout, &usual);
            av_channel_layout_uninit(&usual);
        }
        aenc->sample_rate = adec->sample_rate;
        aenc->sample_fmt = t.toAac ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
        av_channel_layout_copy(&aenc->ch_layout, &adec->ch_layout);
        aenc->time_base = {1, adec->sample_rate};
        if (t.toAac)
            aenc->bit_rate = 64000 * std::min(aenc->ch_layout.nb_channels, 6);
        if (out->oformat->flags & AVFMT_GLOBALHEADER)
            aenc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(aenc, encoder, nullptr) < 0) {
            why = QStringLiteral("it cannot be recompressed as %1").arg(t.toAac ? QStringLiteral("AAC") : QStringLiteral("PCM"));
            return AVIERR_COMPRESSOR;
        }
        // An encoder that takes frames of one size only gets them through a queue.
        if (aenc->frame_size > 0 && !(encoder->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) {
            t.fifo = av_audio_fifo_alloc(aenc->sample_fmt, aenc->ch_layout.nb_channels, aenc->frame_size * 2);
            if (!t.fifo) {
                why = QStringLiteral("there was not enough memory");
                return AVIERR_MEMORY;
            }
        }
        SwrContext* s = nullptr;
        if (swr_alloc_set_opts2(&s, &aenc->ch_layout, aenc->sample_fmt, aenc->sample_rate, &adec->ch_layout,
                                adec->sample_fmt, adec->sample_rate, 0, nullptr) < 0
            || swr_init(s) < 0) {
            swr_free(&s);
            why = QStringLiteral("its sound cannot be converted");
            return AVIERR_BADFORMAT;
        }
        t.swr.reset(s);
        t.ast = avformat_new_stream(out.get(), nullptr);
        if (!t.ast || avcodec_parameters_from_context(t.ast->codecpar, aenc) < 0) {
            why = QStringLiteral("there was not enough memory");
            return AVIERR_MEMORY;
        }
        t.ast->time_base = aenc->time_base;
    }
    av_dict_set(&t.ast->metadata, "title", "Audio Stream", 0);
    if (const AVDictionaryEntry* language = av_dict_get(ist->metadata, "language", nullptr, 0)) {
        // QuickTime files name languages by the older codes ("ger" for "deu"), else lose them.
        const QByteArray name = container == QLatin1String("mov") ? olderLanguageCode(language->value) : QByteArray(language->value);
        av_dict_set(&t.ast->metadata, "language", name.constData(), 0);
    }
    return 0;
}

// Copied sound whose first packet marks priming to discard (AAC's encoder delay, told by an edit
// list) keeps it and its start. The first packet of each copied track is looked at before the
// header is written, by a reader of its own, so that the stream's initial padding is set in time.
//
// MP4 and QuickTime: this FFmpeg's MP4 muxer writes one edit list per track, which holds either a
// start delay (an empty edit, when the first packet's time is above nought) or a media start
// (when it is below), not both, so copying the packets at their times started the sound at the
// priming, 48 ms early in a camera's clip. It does take a first sample whose composition time
// lies after its decoding time: the empty edit then runs to the composition time and the media
// edit starts that far into the media. So each copied packet keeps its decoding time and is
// presented `priming` later (the container keeps no composition offsets for sound): the sound
// starts at the clip's time and the priming is discarded, as ffprobe's start_time shows. This
// FFmpeg's Matroska muxer writes a codec delay for Opus only: copied AAC there keeps its packets'
// times, so it plays in step, but its priming is played from before nought.
void ClipWriter::Impl::holdPriming()
{
    std::vector<SoundTrack*> copied;
    for (const auto& t : sounds)
        if (!t->pcm && t->ist->codecpar->sample_rate > 0)
            copied.push_back(t.get());
    if (copied.empty() || container == QLatin1String("avi"))
        return;
    AVFormatContext* ic = nullptr;
    if (avformat_open_input(&ic, ain->url, ain->iformat, nullptr) < 0)
        return;
    InputContextPtr look(ic);
    PacketPtr p = makePacket();
    // Streams a reader finds only in the packets may come in later, under numbers of their own.
    std::vector<bool> seen(soundOfStream.size(), false);
    size_t left = copied.size();
    // The first packets of every track lie near the start: a few thousand packets at most.
    for (int read = 0; left > 0 && read < 20000 && av_read_frame(ic, p.get()) >= 0; ++read) {
        const int i = p->stream_index;
        if (i >= 0 && size_t(i) < soundOfStream.size() && soundOfStream[size_t(i)] && !seen[size_t(i)]
            && !soundOfStream[size_t(i)]->pcm) {
            seen[size_t(i)] = true;
            --left;
            SoundTrack& t = *soundOfStream[size_t(i)];
            const int64_t skip = skippedAtStart(p.get());
            if (skip > 0) {
                t.ast->codecpar->initial_padding = int(skip);
                if (container != QLatin1String("matroska"))
                    t.priming = av_rescale_q(skip, AVRational{1, t.ist->codecpar->sample_rate}, t.ist->time_base);
            }
        }
        av_packet_unref(p.get());
    }
}

uint32_t ClipWriter::Impl::drainPcm(SoundTrack& t)
{
    for (;;) {
        const int r = avcodec_receive_packet(t.aenc.get(), apacket.get());
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return 0;
        if (r < 0)
            return AVIERR_COMPRESSOR;
        if (uint32_t code = write(apacket.get(), t.aenc->time_base, t.ast, t.lastDts))
            return code;
    }
}

uint32_t ClipWriter::Impl::encodePcm(SoundTrack& t, const AVFrame* decoded)
{
    SwrContext* swr = t.swr.get();
    AVCodecContext* aenc = t.aenc.get();
    const int room = decoded ? int(swr_get_out_samples(swr, decoded->nb_samples)) : int(swr_get_out_samples(swr, 0));
    if (room <= 0)
        return 0;
    FramePtr converted = makeFrame();
    converted->format = aenc->sample_fmt;
    converted->sample_rate = aenc->sample_rate;
    converted->nb_samples = room;
    if (av_channel_layout_copy(&converted->ch_layout, &aenc->ch_layout) < 0 || av_frame_get_buffer(converted.get(), 0) < 0)
        return AVIERR_MEMORY;
    const int got = swr_convert(swr, converted->data, room, decoded ? const_cast<const uint8_t**>(decoded->extended_data) : nullptr,
                                decoded ? decoded->nb_samples : 0);
    if (got < 0)
        return AVIERR_BADFORMAT;
    if (got == 0)
        return 0;
    converted->nb_samples = got;
    if (t.fifo) {
        if (av_audio_fifo_write(t.fifo, reinterpret_cast<void**>(converted->data), got) < got)
            return AVIERR_MEMORY;
        return sendQueued(t, false);
    }
    converted->pts = t.pcmNext;
    t.pcmNext += got;
    if (avcodec_send_frame(aenc, converted.get()) < 0)
        return AVIERR_COMPRESSOR;
    return drainPcm(t);
}

uint32_t ClipWriter::Impl::sendQueued(SoundTrack& t, bool last)
{
    AVCodecContext* aenc = t.aenc.get();
    const int size = aenc->frame_size;
    while (t.fifo && (av_audio_fifo_size(t.fifo) >= size || (last && av_audio_fifo_size(t.fifo) > 0))) {
        const int take = std::min(size, av_audio_fifo_size(t.fifo));
        FramePtr part = makeFrame();
        if (!part)
            return AVIERR_MEMORY;
        part->format = aenc->sample_fmt;
        part->sample_rate = aenc->sample_rate;
        part->nb_samples = take;
        if (av_channel_layout_copy(&part->ch_layout, &aenc->ch_layout) < 0 || av_frame_get_buffer(part.get(), 0) < 0)
            return AVIERR_MEMORY;
        if (av_audio_fifo_read(t.fifo, reinterpret_cast<void**>(part->data), take) < take)
            return AVIERR_MEMORY;
        part->pts = t.pcmNext;
        t.pcmNext += take;
        if (avcodec_send_frame(aenc, part.get()) < 0)
            return AVIERR_COMPRESSOR;
        if (uint32_t code = drainPcm(t))
            return code;
    }
    return 0;
}

uint32_t ClipWriter::Impl::writeAudioPacket(SoundTrack& t)
{
    if (!t.pcm) {
        if (t.priming > 0 && !t.primingSeen) {
            // Sound whose priming lies wholly before nought (as the clip's own encoder wrote
            // it) already has it taken as the media's start, and goes in as it is.
            t.primingSeen = true;
            if (apacket->dts == AV_NOPTS_VALUE || apacket->dts + t.priming <= 0)
                t.priming = 0;
        }
        if (t.priming > 0 && apacket->pts != AV_NOPTS_VALUE)
            apacket->pts += t.priming; // see holdPriming
        return write(apacket.get(), t.ist->time_base, t.ast, t.lastDts);
    }
    // Undecodable audio is left out rather than ending the export.
    if (avcodec_send_packet(t.adec.get(), apacket.get()) < 0) {
        av_packet_unref(apacket.get());
        return 0;
    }
    av_packet_unref(apacket.get());
    while (avcodec_receive_frame(t.adec.get(), adecoded.get()) == 0) {
        if (t.fromItsStart && !t.pcmStarted) {
            // The recompressed sound starts when the clip's did, not at nought.
            const int64_t ts = adecoded->best_effort_timestamp;
            if (ts != AV_NOPTS_VALUE)
                t.pcmNext = av_rescale_q(ts, t.ist->time_base, AVRational{1, t.aenc->sample_rate});
        }
        t.pcmStarted = true;
        const uint32_t code = encodePcm(t, adecoded.get());
        av_frame_unref(adecoded.get());
        if (code)
            return code;
    }
    return 0;
}

uint32_t ClipWriter::Impl::flushAudio(SoundTrack& t)
{
    if (!t.pcm || !t.aenc)
        return 0;
    avcodec_send_packet(t.adec.get(), nullptr);
    while (avcodec_receive_frame(t.adec.get(), adecoded.get()) == 0) {
        const uint32_t code = encodePcm(t, adecoded.get());
        av_frame_unref(adecoded.get());
        if (code)
            return code;
    }
    if (uint32_t code = encodePcm(t, nullptr))
        return code;
    if (uint32_t code = sendQueued(t, true))
        return code;
    avcodec_send_frame(t.aenc.get(), nullptr);
    return drainPcm(t);
}

void ClipWriter::Impl::continueClock(SoundTrack& t, AVPacket* p)
{
    const int64_t ts = p->dts != AV_NOPTS_VALUE ? p->dts : p->pts;
    if (ts == AV_NOPTS_VALUE)
        return;
    // Half a second back is a new clock, as the pictures' own jump is; less is the ordinary
    // unevenness that write() smooths.
    const int64_t jump = std::max<int64_t>(1, av_rescale_q(1, AVRational{1, 2}, t.ist->time_base));
    if (t.clockEnd != AV_NOPTS_VALUE && ts + t.clockShift < t.clockEnd - jump)
        t.clockShift = t.clockEnd - ts;
    if (p->pts != AV_NOPTS_VALUE)
        p->pts += t.clockShift;
    if (p->dts != AV_NOPTS_VALUE)
        p->dts += t.clockShift;
    t.clockEnd = ts + t.clockShift + std::max<int64_t>(p->duration, 0);
}

uint32_t ClipWriter::Impl::writeAudioUntil(double seconds)
{
    if (!ain)
        return 0;
    for (;;) {
        if (!apending) {
            if (aend)
                return 0;
            int r;
            while ((r = av_read_frame(ain.get(), apacket.get())) >= 0
                   && (apacket->stream_index < 0 || size_t(apacket->stream_index) >= soundOfStream.size()
                       || !soundOfStream[size_t(apacket->stream_index)]))
                av_packet_unref(apacket.get());
            if (r < 0) {
                aend = true;
                return 0;
            }
            apending = true;
            continueClock(*soundOfStream[size_t(apacket->stream_index)], apacket.get());
        }
        SoundTrack& t = *soundOfStream[size_t(apacket->stream_index)];
        const int64_t ts = apacket->dts != AV_NOPTS_VALUE ? apacket->dts : apacket->pts;
        if (ts != AV_NOPTS_VALUE && ts * av_q2d(t.ist->time_base) > seconds)
            return 0;
        apending = false;
        if (uint32_t code = writeAudioPacket(t))
            return code;
    }
}

uint32_t ClipWriter::Impl::drainVideo()
{
    // An AVI file of a clip of varying rate counts its frames from the clip's first.
    const double start = oneRate ? double(shownAt.front()) * av_q2d(sourceBase) : 0.0;
    for (;;) {
        const int r = avcodec_receive_packet(venc.get(), packet.get());
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return 0;
        if (r < 0)
            return AVIERR_COMPRESSOR;
        // The sound up to this picture goes first, so that the streams stay interleaved.
        const int64_t ts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        if (uint32_t code = writeAudioUntil(ts == AV_NOPTS_VALUE ? 0.0 : start + ts * av_q2d(venc->time_base)))
            return code;
        if (tap)
            tap->packetWritten(packet.get());
        if (uint32_t code = write(packet.get(), venc->time_base, vst, lastVideoDts))
            return code;
    }
}

ClipWriter::ClipWriter() : d(std::make_unique<Impl>()) {}

ClipWriter::~ClipWriter()
{
    abandon();
}

AVPixelFormat ClipWriter::pixelFormat() const
{
    return d->format;
}

uint32_t ClipWriter::begin(const QString& path, const VideoClip& clip, const CompressionChoice& choice,
                          QString& operation)
{
    Impl& x = *d;
    x.w = clip.fileInfo().width;
    x.h = clip.fileInfo().height;
    x.turn = clip.rotation();
    x.mirror = clip.mirrored();
    x.container = containerForPath(path);
    const bool avi = x.container == QLatin1String("avi");
    const AVRational frameTime = frameTimeOf(clip);
    AVRational encoderTime = frameTime;
    x.timeBase = frameTime;
    ColourTags tags;
    bool globalHeader = false;
    if (!avi) {
        const AVOutputFormat* format = outputFormat(x.container);
        globalHeader = format && (format->flags & AVFMT_GLOBALHEADER);
        if (!clip.isAvi()) {
            // Every frame keeps its own time: a clip of variable frame rate stays in step.
            x.timeBase = clip.timeBase();
            x.times.resize(size_t(std::max(0, clip.frameCount())));
            for (int32_t i = 0; i < clip.frameCount(); ++i)
                x.times[size_t(i)] = clip.ptsOf(i);
            encoderTime = x.timeBase;
            // MPEG-4 part 2 counts time in at most 65535 ticks a second.
            if (choice.encoder == QLatin1String("mpeg4") && encoderTime.den > 65535)
                encoderTime = {1, 65535};
            if (const AVCodecParameters* par = clip.videoParameters()) {
                tags.space = par->color_space == AVCOL_SPC_RGB ? AVCOL_SPC_UNSPECIFIED : par->color_space;
                tags.primaries = par->color_primaries;
                tags.transfer = par->color_trc;
                x.colourSpace = swsColourSpace(tags.space);
            }
        }
    }

    if (writesOneFrameRate(clip, x.container)) {
        // An AVI file has one frame rate: that of the clip's average step (the span of its frames
        // over their count, the rate the clip reports), rather than its most common one, so that
        // the file lasts as long as the clip and as many frames are repeated as left out. Output
        // frame k shows the clip's frame shown at its time, as a player would.
        x.oneRate = true;
        x.sourceBase = clip.timeBase();
        x.frameTime = frameTime;
        x.shownAt.resize(size_t(clip.frameCount()));
        for (int32_t i = 0; i < clip.frameCount(); ++i)
            x.shownAt[size_t(i)] = clip.ptsOf(i);
        const int64_t span = std::max<int64_t>(0, x.shownAt.back() - x.shownAt.front());
        x.ticks = av_rescale_q_rnd(span, x.sourceBase, frameTime, AV_ROUND_NEAR_INF) + 1;
    }

    operation = QStringLiteral("Set Format");
    if (uint32_t code = openVideoEncoder(choice, x.w, x.h, encoderTime, x.venc, x.format, globalHeader, tags))
        return code;
    x.frame = makeFrame();
    x.frame->format = x.format;
    x.frame->width = x.w;
    x.frame->height = x.h;
    if (av_frame_get_buffer(x.frame.get(), 0) < 0)
        return AVIERR_MEMORY;
    if (x.venc->width != x.w || x.venc->height != x.h) {
        x.coded = makeFrame();
        x.coded->format = x.format;
        x.coded->width = x.venc->width;
        x.coded->height = x.venc->height;
        if (av_frame_get_buffer(x.coded.get(), 0) < 0)
            return AVIERR_MEMORY;
    }

    operation = QStringLiteral("open");
    x.finalPath = path;
    const QFileInfo target(path);
    if (!x.file.create(path)) {
        x.lastErrno = errno;
        return AVIERR_FILEOPEN;
    }
    const QByteArray tempName = QFile::encodeName(x.file.partPath());
    const QByteArray formatName = x.container.toLatin1();
    AVFormatContext* oc = nullptr;
    if (avformat_alloc_output_context2(&oc, nullptr, formatName.constData(), tempName.constData()) < 0 || !oc)
        return AVIERR_MEMORY;
    x.out.reset(oc);
    // No random identifiers (Matroska's segment and track ids) and no library version in the
    // file: the same work gives the same bytes.
    oc->flags |= AVFMT_FLAG_BITEXACT;
    x.vst = avformat_new_stream(oc, nullptr);
    if (!x.vst || avcodec_parameters_from_context(x.vst->codecpar, x.venc.get()) < 0)
        return AVIERR_MEMORY;
    x.vst->time_base = x.venc->time_base;
    x.vst->avg_frame_rate = av_inv_q(frameTime);
    // Players on every system know HEVC in MP4 and QuickTime files by this tag.
    if (!avi && x.container != QLatin1String("matroska") && x.venc->codec_id == AV_CODEC_ID_HEVC)
        x.vst->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
    av_dict_set(&x.vst->metadata, "title", "Video Stream", 0);
    if (clip.hasAudio())
        if (uint32_t code = x.openAudio(clip, choice))
            return code;
    // Written through the descriptor made with the file, never opened again by its name.
    if (!x.file.attach(oc))
        return AVIERR_MEMORY;
    // Frames keep the clip's times: the encoder's start before nought (B-frames) is not shifted in.
    if (x.container == QLatin1String("matroska"))
        oc->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
    AVDictionary* options = nullptr;
    // The index goes first, so that the file plays while it is still being read.
    if (x.container == QLatin1String("mp4") || x.container == QLatin1String("mov")) {
        av_dict_set(&options, "movflags", "+faststart", 0);
        // An MP4 or QuickTime track counts its time in 32-bit steps: how long a picture is shown,
        // and how long after it is stored it is shown, which readers take only below 2^28 ticks.
        // Where frames lie far apart, the track counts coarser than its muxer would choose, fine
        // enough for the frames' times and coarse enough for their steps.
        double longest = av_q2d(frameTime);
        if (x.times.size() > 1) {
            longest = 0;
            for (size_t i = 1; i < x.times.size(); ++i)
                longest = std::max(longest, double(x.times[i] - x.times[i - 1]) * av_q2d(x.timeBase));
        }
        // An encoder that reorders may show a picture after up to 16 B-frames and its delay.
        const bool reorders = x.venc->has_b_frames > 0 || x.venc->max_b_frames > 0;
        const double most = reorders ? double(1 << 28) / (20.0 * longest) : double(INT32_MAX) / (2.0 * longest);
        int64_t ticks = x.venc->time_base.den; // a second's ticks as the muxer chooses them
        while (ticks < 10000)
            ticks *= 2;
        if (double(ticks) > most) {
            const double fits = std::floor(most);
            if (fits < 1) {
                av_dict_free(&options);
                x.lastReason = QStringLiteral("The clip's frames lie up to %1 seconds apart, further than an %2 file can "
                                              "time them. Write it as MKV or AVI.")
                                   .arg(QString::number(longest, 'f', 0),
                                        x.container == QLatin1String("mp4") ? QStringLiteral("MP4") : QStringLiteral("MOV"));
                return AVIERR_BADFORMAT;
            }
            av_dict_set_int(&options, "video_track_timescale", int64_t(fits), 0);
        }
    }
    // Matroska has no name of its own for uncompressed RGB frames: they go in as in an AVI file,
    // which the muxer otherwise refuses.
    if (x.container == QLatin1String("matroska") && x.venc->codec_id == AV_CODEC_ID_RAWVIDEO)
        av_dict_set(&options, "allow_raw_vfw", "1", 0);
    const int header = x.noted(avformat_write_header(oc, &options));
    av_dict_free(&options);
    if (header < 0)
        return AVIERR_FILEWRITE;
    x.headerWritten = true;
    operation.clear();
    return 0;
}

uint32_t ClipWriter::writeFrame(int32_t n, const QImage& picture, const AVFrame* source, const QRect& changed,
                               bool& convertFailed)
{
    Impl& x = *d;
    convertFailed = false;
    if (!x.headerWritten || x.finished)
        return AVIERR_BADHANDLE;
    AVFrame* f = x.frame.get();
    x.sending = n;
    // The encoder may still hold the last frames: write into a buffer of our own.
    if (!Impl::writableFrame(x.frame, x.spareFrames))
        return AVIERR_MEMORY;
    f = x.frame.get();
    bool toFull = false;
    const AVPixelFormat to = plainFormat(x.format, toFull);
    const QImage rgb = picture.format() == QImage::Format_RGB32 || picture.format() == QImage::Format_ARGB32
                           ? picture
                           : picture.convertToFormat(QImage::Format_RGB32);
    // A clip shown turned or mirrored: its decoder's picture is turned the same way first, where
    // its format allows that, and otherwise the frame is made from the picture shown.
    if (source && (x.turn || x.mirror)) {
        const bool sideways = x.turn == 90 || x.turn == 270;
        const bool fits = (sideways ? QSize(source->height, source->width) : QSize(source->width, source->height))
                          == QSize(x.w, x.h);
        if (!isRgb(x.format) && fits
            && turnsByPlanes(AVPixelFormat(source->format), source->width, source->height, x.turn)) {
            if (!x.turned || !turnPlanes(source, x.turn, x.mirror, x.turned.get()))
                return AVIERR_MEMORY;
            source = x.turned.get();
        } else {
            source = nullptr;
        }
    }
    const bool useSource = source && !isRgb(x.format) && source->width == x.w && source->height == x.h
                           && source->format != AV_PIX_FMT_NONE;
    if (!useSource) {
        // RGB compressions take the picture exactly as shown.
        if (rgb.width() != x.w || rgb.height() != x.h) {
            convertFailed = true;
            return AVIERR_BADFORMAT;
        }
        SwsContext* s = scaler(x.pictureSws, x.w, x.h, AV_PIX_FMT_BGRA, true, to, toFull, x.colourSpace);
        const uint8_t* src[4] = {rgb.constBits(), nullptr, nullptr, nullptr};
        const int stride[4] = {int(rgb.bytesPerLine()), 0, 0, 0};
        if (!s || sws_scale(s, src, stride, 0, x.h, f->data, f->linesize) <= 0) {
            convertFailed = true;
            return AVIERR_BADFORMAT;
        }
    } else {
        // The decoder's own picture, so that what was not disguised keeps its exact values, with
        // the disguised part put in from the picture.
        bool fromFull = source->color_range == AVCOL_RANGE_JPEG;
        const AVPixelFormat from = plainFormat(AVPixelFormat(source->format), fromFull);
        if (source->format == x.format && fromFull == toFull) {
            if (av_frame_copy(f, source) < 0) {
                convertFailed = true;
                return AVIERR_BADFORMAT;
            }
        } else if (from == to && copyBetweenRanges(source, fromFull, f, toFull)) {
            // Same layout, other range: moved level by level.
        } else {
            // Another layout or depth: converted in the source's range, then moved level by level
            // where the ranges differ (the scaler's own move from 10-bit limited to 8-bit full
            // range came out half a level dark).
            const bool thenMove = fromFull != toFull;
            SwsContext* s = scaler(x.sourceSws, x.w, x.h, from, thenMove ? fromFull : fromFull, to,
                                   thenMove ? fromFull : toFull, x.colourSpace);
            if (!s || sws_scale(s, source->data, source->linesize, 0, x.h, f->data, f->linesize) <= 0
                || (thenMove && !copyBetweenRanges(f, fromFull, f, toFull))) {
                convertFailed = true;
                return AVIERR_BADFORMAT;
            }
        }
        const QRect inside = changed.intersected(QRect(0, 0, std::min(x.w, int(rgb.width())), std::min(x.h, int(rgb.height()))));
        if (!inside.isEmpty()) {
            const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(x.format);
            const int bw = 1 << desc->log2_chroma_w;
            const int bh = 1 << desc->log2_chroma_h;
            const int x0 = inside.left() & ~(bw - 1);
            const int y0 = inside.top() & ~(bh - 1);
            const int x1 = std::min(x.w, (inside.right() + bw) & ~(bw - 1));
            const int y1 = std::min(x.h, (inside.bottom() + bh) & ~(bh - 1));
            if (!x.region || x.region->width != x1 - x0 || x.region->height != y1 - y0) {
                x.region = makeFrame();
                x.region->format = x.format;
                x.region->width = x1 - x0;
                x.region->height = y1 - y0;
                if (av_frame_get_buffer(x.region.get(), 0) < 0)
                    return AVIERR_MEMORY;
            }
            SwsContext* s = sws_getCachedContext(x.regionSws.release(), x1 - x0, y1 - y0, AV_PIX_FMT_BGRA, x1 - x0,
                                                 y1 - y0, to, kWriterScale, nullptr, nullptr, nullptr);
            x.regionSws.reset(s);
            if (s) {
                const int* coefficients = sws_getCoefficients(x.colourSpace);
                sws_setColorspaceDetails(s, coefficients, 1, coefficients, toFull ? 1 : 0, 0, 1 << 16, 1 << 16);
            }
            const uint8_t* src[4] = {rgb.constScanLine(y0) + ptrdiff_t(x0) * 4, nullptr, nullptr, nullptr};
            const int stride[4] = {int(rgb.bytesPerLine()), 0, 0, 0};
            if (!s || sws_scale(s, src, stride, 0, y1 - y0, x.region->data, x.region->linesize) <= 0) {
                convertFailed = true;
                return AVIERR_BADFORMAT;
            }
            pastePlanes(f, x.region.get(), x0, y0);
        }
    }
    if (x.oneRate && n >= 0 && size_t(n) < x.shownAt.size()) {
        // Frame n is shown from its time to the next frame's: the file's frames whose times fall
        // in between show it, none where two of the clip's frames fall between the same two.
        const auto tickAt = [&](size_t i) {
            return av_rescale_q_rnd(x.shownAt[i] - x.shownAt.front(), x.sourceBase, x.frameTime, AV_ROUND_UP);
        };
        const int64_t from = std::max(x.nextTick, tickAt(size_t(n)));
        const int64_t until = size_t(n) + 1 < x.shownAt.size() ? std::min(x.ticks, tickAt(size_t(n) + 1)) : x.ticks;
        if (until <= from) {
            ++x.dropped;
            return 0;
        }
        x.repeated += int32_t(until - from - 1);
        for (int64_t k = from; k < until; ++k) {
            f->pts = k;
            if (uint32_t code = x.sendVideo(f))
                return code;
        }
        x.nextTick = until;
        return 0;
    }
    if (x.times.empty())
        f->pts = n;
    else
        f->pts = av_rescale_q(size_t(n) < x.times.size() ? x.times[size_t(n)] : x.times.back() + n, x.timeBase,
                              x.venc->time_base);
    return x.sendVideo(f);
}

bool ClipWriter::Impl::writableFrame(FramePtr& in_use, std::vector<FramePtr>& spares)
{
    if (av_frame_is_writable(in_use.get()))
        return true;
    const auto free = std::find_if(spares.begin(), spares.end(), [](const FramePtr& s) { return av_frame_is_writable(s.get()); });
    FramePtr next;
    if (free != spares.end()) {
        next = std::move(*free);
        spares.erase(free);
    } else {
        next = makeFrame();
        if (!next)
            return false;
        next->format = in_use->format;
        next->width = in_use->width;
        next->height = in_use->height;
        if (av_frame_get_buffer(next.get(), 0) < 0)
            return false;
    }
    if (av_frame_copy_props(next.get(), in_use.get()) < 0)
        return false;
    spares.push_back(std::move(in_use));
    in_use = std::move(next);
    return true;
}

uint32_t ClipWriter::Impl::sendVideo(AVFrame* f)
{
    Impl& x = *this;
    if (x.coded) {
        if (!writableFrame(x.coded, x.spareCoded))
            return AVIERR_MEMORY;
        padInto(f, x.coded.get());
        x.coded->pts = f->pts;
        f = x.coded.get();
    }
    f->quality = x.venc->global_quality;
    f->pict_type = AV_PICTURE_TYPE_NONE;
    if (x.tap)
        x.tap->frameSent(x.sending, f->pts);
    if (avcodec_send_frame(x.venc.get(), f) < 0)
        return AVIERR_COMPRESSOR;
    return x.drainVideo();
}

uint32_t ClipWriter::finish()
{
    Impl& x = *d;
    if (!x.headerWritten || x.finished)
        return AVIERR_BADHANDLE;
    if (avcodec_send_frame(x.venc.get(), nullptr) < 0)
        return AVIERR_COMPRESSOR;
    if (uint32_t code = x.drainVideo())
        return code;
    if (uint32_t code = x.writeAudioUntil(INFINITY))
        return code;
    for (const auto& t : x.sounds)
        if (uint32_t code = x.flushAudio(*t))
            return code;
    const int trailer = x.noted(av_write_trailer(x.out.get()));
    const int written = x.noted(x.file.detach(x.out.get()));
    if (trailer < 0 || written < 0)
        return AVIERR_FILEWRITE;
    // The finished file takes the chosen name, with the permissions of the file it replaces.
    if (!x.file.putInPlace(x.lastReason))
        return AVIERR_FILEWRITE;
    x.finished = true;
    return 0;
}

void ClipWriter::setTap(WrittenVideoTap* tap)
{
    d->tap = tap;
}

const AVCodecContext* ClipWriter::videoEncoder() const
{
    return d->headerWritten ? d->venc.get() : nullptr;
}

int ClipWriter::soundTracksWritten() const
{
    int n = 0;
    for (unsigned i = 0; d->out && i < d->out->nb_streams; ++i)
        n += d->out->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO ? 1 : 0;
    return n;
}

int32_t ClipWriter::framesRepeated() const
{
    return d->repeated;
}

int32_t ClipWriter::framesDropped() const
{
    return d->dropped;
}

// The encoder's name and each setting that shapes what it writes, as it was opened:
// "libx264 (yuv420p, 4 threads, crf 19, preset fast)".
static QString describeEncoder(const AVCodecContext* c)
{
    if (!c || !c->codec)
        return {};
    QStringList said;
    if (const char* format = av_get_pix_fmt_name(c->pix_fmt))
        said << QString::fromLatin1(format);
    said << QStringLiteral("%1 threads").arg(c->thread_count);
    if (c->flags & AV_CODEC_FLAG_QSCALE)
        said << QStringLiteral("quantiser %1").arg(c->global_quality / FF_QP2LAMBDA);
    if (c->gop_size > 0 && c->gop_size != 12)
        said << QStringLiteral("key frame every %1").arg(c->gop_size);
    for (const char* option : {"crf", "preset", "deadline", "cpu-used", "row-mt", "x265-params"}) {
        uint8_t* value = nullptr;
        if (c->priv_data && av_opt_get(c->priv_data, option, 0, &value) >= 0 && value) {
            QString text = QString::fromUtf8(reinterpret_cast<char*>(value));
            bool number = false;
            const double v = text.toDouble(&number);
            said << QStringLiteral("%1 %2").arg(QLatin1String(option), number ? QString::number(v, 'g', 12) : text);
            av_free(value);
        }
    }
    return QStringLiteral("%1 (%2)").arg(QString::fromLatin1(c->codec->name), said.join(QStringLiteral(", ")));
}

QString ClipWriter::encoderSettings() const
{
    QStringList said{describeEncoder(d->venc.get())};
    for (const auto& t : d->sounds)
        if (t && t->aenc && t->aenc->codec)
            said << describeEncoder(t->aenc.get());
    said.removeAll(QString());
    return said.join(QStringLiteral("; "));
}

QStringList ClipWriter::notes() const
{
    QStringList said;
    if (d->oneRate)
        said << QStringLiteral("The clip's frame rate varies and an AVI file has one (%1 frames a second): %2 frames "
                               "were repeated and %3 left out to keep the pictures in step with the sound; %4.")
                    .arg(QString::number(av_q2d(av_inv_q(d->frameTime)), 'f', 3))
                    .arg(d->repeated)
                    .arg(d->dropped)
                    .arg(kOwnTimesNote);
    said << d->soundWarnings;
    return said;
}

QString ClipWriter::failureReason() const
{
    if (!d->lastReason.isEmpty())
        return d->lastReason;
    return d->lastErrno ? QString::fromLocal8Bit(std::strerror(d->lastErrno)) : QString();
}

void ClipWriter::abandon()
{
    if (!d || d->finished)
        return;
    d->file.detach(d->out.get(), false);
    d->out.reset();
    d->file.discard(); // removes what was written
    d->headerWritten = false;
}

QImage compressedPreview(const QImage& picture, const CompressionChoice& choice)
{
    if (picture.isNull())
        return {};
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    const int w = rgb.width();
    const int h = rgb.height();
    CodecContextPtr enc;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    if (openVideoEncoder(choice, w, h, {1, 25}, enc, format) != 0)
        return {};
    bool full = false;
    const AVPixelFormat plain = plainFormat(format, full);
    FramePtr frame = makeFrame();
    frame->format = format;
    frame->width = w;
    frame->height = h;
    SwsPtr in, back;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return {};
    SwsContext* s = scaler(in, w, h, AV_PIX_FMT_BGRA, true, plain, full);
    const uint8_t* src[4] = {rgb.constBits(), nullptr, nullptr, nullptr};
    const int stride[4] = {int(rgb.bytesPerLine()), 0, 0, 0};
    if (!s || sws_scale(s, src, stride, 0, h, frame->data, frame->linesize) <= 0)
        return {};
    if (enc->width != w || enc->height != h) {
        FramePtr coded = makeFrame();
        coded->format = format;
        coded->width = enc->width;
        coded->height = enc->height;
        if (av_frame_get_buffer(coded.get(), 0) < 0)
            return {};
        padInto(frame.get(), coded.get());
        frame = std::move(coded);
    }
    frame->pts = 0;
    frame->quality = enc->global_quality;
    PacketPtr packet = makePacket();
    if (avcodec_send_frame(enc.get(), frame.get()) < 0 || avcodec_send_frame(enc.get(), nullptr) < 0
        || avcodec_receive_packet(enc.get(), packet.get()) < 0)
        return {};
    const AVCodec* decoder = avcodec_find_decoder(enc->codec_id);
    if (!decoder)
        return {};
    CodecContextPtr dec(avcodec_alloc_context3(decoder));
    AVCodecParameters* par = avcodec_parameters_alloc();
    const bool ready = par && avcodec_parameters_from_context(par, enc.get()) >= 0
                       && avcodec_parameters_to_context(dec.get(), par) >= 0;
    avcodec_parameters_free(&par);
    FramePtr decoded = makeFrame();
    if (!ready || avcodec_open2(dec.get(), decoder, nullptr) < 0 || avcodec_send_packet(dec.get(), packet.get()) < 0)
        return {};
    avcodec_send_packet(dec.get(), nullptr);
    if (avcodec_receive_frame(dec.get(), decoded.get()) < 0)
        return {};
    bool decodedFull = decoded->color_range == AVCOL_RANGE_JPEG;
    const AVPixelFormat decodedFormat = plainFormat(AVPixelFormat(decoded->format), decodedFull);
    QImage out(w, h, QImage::Format_RGB32);
    SwsContext* b = scaler(back, w, h, decodedFormat, decodedFull, AV_PIX_FMT_BGRA, true);
    uint8_t* dst[4] = {out.bits(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {int(out.bytesPerLine()), 0, 0, 0};
    if (!b || sws_scale(b, decoded->data, decoded->linesize, 0, h, dst, dstStride) <= 0)
        return {};
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] |= 0xff000000u;
    }
    return out;
}

} // namespace nimbrel
