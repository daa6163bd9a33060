#include "videoclip.h"
#include "avierror.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTransform>
#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace nimbrel {

namespace {

// A header may claim more frames than the file holds when its last frames were dropped
// (empty chunks). A claim beyond this is not believed.
int64_t believableLength(int64_t claimed, int64_t present)
{
    if (claimed <= present)
        return present;
    if (claimed > 2 * present + 1000)
        return present;
    return claimed;
}

// The containers taken, by the demuxer's name, with the short name the program uses.
QString containerOf(const AVFormatContext* format)
{
    const QString name = QString::fromLatin1(format->iformat->name);
    if (name == QLatin1String("avi"))
        return name;
    if (name.startsWith(QLatin1String("mov,"))) {
        // The brand tells an MP4 from a QuickTime file.
        const AVDictionaryEntry* brand = av_dict_get(format->metadata, "major_brand", nullptr, 0);
        const QByteArray b = brand ? QByteArray(brand->value).trimmed() : QByteArray();
        if (b == "qt")
            return QStringLiteral("mov");
        if (b.startsWith("3g"))
            return QStringLiteral("3gp");
        return QStringLiteral("mp4");
    }
    if (name.startsWith(QLatin1String("matroska"))) {
        const AVDictionaryEntry* doctype = av_dict_get(format->metadata, "DOCTYPE", nullptr, 0);
        return doctype && QByteArray(doctype->value) == "webm" ? QStringLiteral("webm") : QStringLiteral("matroska");
    }
    static const char* const others[] = {"mpegts", "mpeg", "mpegvideo", "flv", "ogg", "mxf", "asf", "nut", "dv"};
    for (const char* o : others)
        if (name == QLatin1String(o))
            return name;
    return {};
}

constexpr int kMaxSide = 16384;
constexpr int64_t kMaxPixels = int64_t(1) << 26; // 64 Mpixel: larger is no real clip

// MPEG-4 part 2 streams. A video object layer header without control parameters leaves the
// decoder to assume that no picture is shown before one stored ahead of it, until it meets a
// B-frame: it then puts out the reference picture before that B-frame too early and once more
// in its turn. Where the stream has B-frames, each such header is given its control
// parameters (4:2:0, not low delay, no buffer parameters), as a correct encoder writes them.

// Where the next start code (00 00 01) at or after `from` begins; `size` when there is none.
size_t nextStartCode(const uint8_t* d, size_t size, size_t from)
{
    for (size_t i = from; i + 3 <= size; ++i) {
        const void* z = std::memchr(d + i, 0, size - i);
        if (!z)
            return size;
        i = size_t(static_cast<const uint8_t*>(z) - d);
        if (i + 3 <= size && d[i + 1] == 0 && d[i + 2] == 1)
            return i;
    }
    return size;
}

constexpr uint8_t kVopStart = 0xb6;
bool isLayerStart(uint8_t code) { return code >= 0x20 && code <= 0x2f; }

// Whether the data holds a B-frame.
bool holdsBFrame(const uint8_t* d, size_t size)
{
    for (size_t i = nextStartCode(d, size, 0); i + 4 < size; i = nextStartCode(d, size, i + 3))
        if (d[i + 3] == kVopStart && (d[i + 4] >> 6) == 2)
            return true;
    return false;
}

// Where the control-parameters flag of the layer header at `at` lies, in bits from `at`, and
// whether it is set; false when the header is too short to tell.
bool controlFlagOf(const uint8_t* d, size_t size, size_t at, size_t& bit, bool& set)
{
    size_t pos = (at + 4) * 8;
    const size_t end = size * 8;
    auto get = [&](int n) {
        uint32_t v = 0;
        for (int i = 0; i < n && pos < end; ++i, ++pos)
            v = (v << 1) | ((d[pos >> 3] >> (7 - (pos & 7))) & 1u);
        return v;
    };
    get(1); // random accessible
    get(8); // object type
    if (get(1))
        get(7); // layer version and priority
    if (get(4) == 15)
        get(16); // extended pixel aspect
    if (pos >= end)
        return false;
    bit = pos - at * 8;
    set = get(1) != 0;
    return true;
}

// Whether a layer header before the first picture in the data lacks control parameters.
bool lacksControlParameters(const uint8_t* d, size_t size)
{
    for (size_t i = nextStartCode(d, size, 0); i + 4 < size && d[i + 3] != kVopStart;
         i = nextStartCode(d, size, i + 3)) {
        size_t bit = 0;
        bool set = true;
        if (isLayerStart(d[i + 3]) && controlFlagOf(d, size, i, bit, set) && !set)
            return true;
    }
    return false;
}

// The data with every layer header before its first picture given control parameters that
// say the stream reorders; empty when there was none to change.
std::vector<uint8_t> withReorderingStated(const uint8_t* d, size_t size)
{
    std::vector<uint8_t> out;
    size_t copied = 0;
    for (size_t i = nextStartCode(d, size, 0); i + 4 < size && d[i + 3] != kVopStart;) {
        const size_t next = nextStartCode(d, size, i + 3);
        size_t bit = 0;
        bool set = true;
        if (isLayerStart(d[i + 3]) && controlFlagOf(d, size, i, bit, set) && !set) {
            out.insert(out.end(), d + copied, d + i);
            // The header's bits with the flag set and its three fields after it; four ones
            // more bring the end back to a whole byte (a longer stuffing, which the decoder skips).
            std::vector<bool> bits;
            for (size_t b = 0; b < (next - i) * 8; ++b) {
                if (b == bit) {
                    for (bool v : {true, false, true, false, false})
                        bits.push_back(v);
                    continue;
                }
                bits.push_back((d[i + (b >> 3)] >> (7 - (b & 7))) & 1u);
            }
            for (int k = 0; k < 4; ++k)
                bits.push_back(true);
            for (size_t b = 0; b < bits.size(); b += 8) {
                uint8_t byte = 0;
                for (size_t k = 0; k < 8; ++k)
                    byte = uint8_t((byte << 1) | (bits[b + k] ? 1 : 0));
                out.push_back(byte);
            }
            copied = next;
        }
        i = next;
    }
    if (out.empty())
        return out;
    out.insert(out.end(), d + copied, d + size);
    return out;
}

} // namespace

int swsColourSpace(AVColorSpace space)
{
    switch (space) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    default: return SWS_CS_DEFAULT;
    }
}

VideoClip::~VideoClip() = default;

VideoClip::OpenResult VideoClip::open(const QString& path, std::unique_ptr<VideoClip>& out, const Progress& progress)
{
    std::unique_ptr<VideoClip> clip(new VideoClip);
    clip->m_progress = progress ? &progress : nullptr;
    OpenResult r;
    r.code = clip->init(path, r.stage);
    clip->m_progress = nullptr;
    clip->m_opening = nullptr;
    if (clip->m_format)
        clip->m_format->interrupt_callback = {};
    if (clip->m_cancelled) {
        r.stage = OpenStage::Cancelled;
        r.code = AVIERR_USERABORT;
        return r;
    }
    if (r.code == 0) {
        r.stage = OpenStage::Ok;
        out = std::move(clip);
    }
    return r;
}

namespace {

// Why `path` did not open; a file missing, a folder or a special one is named `whole`.
QString openFailure(const QString& path, const VideoClip::OpenResult& result, const QString& whole)
{
    const QFileInfo info(path);
    const QString name = info.fileName().isEmpty() ? whole : info.fileName();
    if (!info.exists())
        return QStringLiteral("%1 does not exist.").arg(whole);
    if (info.isDir())
        return QStringLiteral("%1 is a folder, not a clip.").arg(whole);
    if (!info.isFile())
        return QStringLiteral("%1 is a pipe, a device or another special file, not a clip.").arg(whole);
    switch (result.code) {
    case AVIERR_NODATA:
        return QStringLiteral("%1 holds no video stream (only sound, or nothing Nimbrel can show).").arg(name);
    case AVIERR_UNSUPPORTED:
        return QStringLiteral("The video of %1 is in a form this build of Nimbrel cannot decode.").arg(name);
    case AVIERR_BADSIZE:
        return QStringLiteral("The pictures of %1 are larger than Nimbrel takes (16384 pixels a side at most).").arg(name);
    case AVIERR_FILEREAD:
        return QStringLiteral("%1 could not be read from the disk.").arg(name);
    case AVIERR_MEMORY:
        return QStringLiteral("There was not enough memory to open %1.").arg(name);
    case AVIERR_FILEOPEN:
        if (!info.isReadable())
            return QStringLiteral("%1 cannot be read: you have no right to read it.").arg(name);
        break;
    default:
        break;
    }
    if (info.size() == 0)
        return QStringLiteral("%1 is empty.").arg(name);
    if (info.suffix().compare(QLatin1String("avi"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("%1 is not an AVI clip, or it is cut short or damaged before its first pictures.").arg(name);
    return QStringLiteral("%1 is not a video clip Nimbrel can open (AVI, MP4, MOV, Matroska, WebM, MPEG), or it is "
                          "cut short or damaged before its first pictures.")
        .arg(name);
}

} // namespace

QString VideoClip::failureText(const QString& path, const OpenResult& result)
{
    return openFailure(path, result, path);
}

QString VideoClip::failureTextByName(const QString& path, const OpenResult& result)
{
    const QString name = QFileInfo(path).fileName();
    return openFailure(path, result, name.isEmpty() ? QStringLiteral("the file") : name);
}

QString VideoClip::firstFrameFailureText() const
{
    const QString name = QFileInfo(m_path).fileName();
    if (m_fileInfo.length < 1)
        return QStringLiteral("%1 holds no pictures.").arg(name);
    return QStringLiteral("The first picture of %1 cannot be decoded: the file is damaged, or its video (%2) "
                          "is in a form this build of Nimbrel cannot decode.")
        .arg(name, m_streamInfo.codecName);
}

uint32_t VideoClip::init(const QString& path, OpenStage& stage)
{
    stage = OpenStage::FileOpen;
    m_path = path;
    const QFileInfo info(path);
    // A pipe or a device is never opened: reading it could wait for ever or never end.
    if (!info.exists() || !info.isFile())
        return AVIERR_FILEOPEN;

    // The container is told by the file's content, whatever its name says, and only containers
    // of moving pictures are taken: a still picture or a raw stream is not a clip.
    // Every read the demuxer makes while the clip opens tells how far it has come through the
    // file, and may stop: a demuxer that searches a long stretch without pictures (a file padded
    // with zeros) hands over no packet for a long time.
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw)
        return AVIERR_MEMORY;
    raw->interrupt_callback.callback = &VideoClip::interruptOpen;
    raw->interrupt_callback.opaque = this;
    m_opening = raw;
    m_fileBytes = info.size();
    const QByteArray name = QFile::encodeName(path);
    int err = avformat_open_input(&raw, name.constData(), nullptr, nullptr);
    if (err < 0) {
        m_opening = nullptr;
        return aviCodeFromAv(err, AvStage::Open);
    }
    m_format.reset(raw);
    m_container = containerOf(m_format.get());
    if (m_container.isEmpty())
        return AVIERR_BADFORMAT;
    m_isAvi = m_container == QLatin1String("avi");
    avformat_find_stream_info(m_format.get(), nullptr); // best effort; the header is enough

    stage = OpenStage::GetStream;
    for (unsigned i = 0; i < m_format->nb_streams; ++i) {
        const AVStream* st = m_format->streams[i];
        const AVMediaType type = st->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO && m_videoIndex < 0
            && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
            m_videoIndex = int(i);
        else if (type == AVMEDIA_TYPE_AUDIO && m_audioIndex < 0)
            m_audioIndex = int(i);
    }
    if (m_videoIndex < 0)
        return AVIERR_NODATA;

    AVStream* st = m_format->streams[m_videoIndex];
    const AVCodecParameters* par = st->codecpar;
    if (par->width <= 0 || par->height <= 0)
        return AVIERR_BADFORMAT;
    if (par->width > kMaxSide || par->height > kMaxSide
        || int64_t(par->width) * par->height > kMaxPixels)
        return AVIERR_BADSIZE;

    const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
    if (!decoder)
        return AVIERR_UNSUPPORTED;
    if (uint32_t code = openDecoder())
        return code;
    m_storedWidth = par->width;
    m_storedHeight = par->height;
    m_colourSpace = par->color_space;
    m_streamInfo.codecName = QString::fromLatin1(decoder->name);
    if (!m_isAvi)
        return initPresented(st);

    const AVCodecDescriptor* desc = avcodec_descriptor_get(par->codec_id);
    m_reorders = desc && (desc->props & AV_CODEC_PROP_REORDER);
    const bool intraOnly = desc && (desc->props & AV_CODEC_PROP_INTRA_ONLY);

    for (unsigned i = 0; i < m_format->nb_streams; ++i)
        m_format->streams[i]->discard = int(i) == m_videoIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;

    bool complete = false;
    if (uint32_t code = buildPacketList(complete))
        return code;
    if (par->codec_id == AV_CODEC_ID_MPEG4)
        if (uint32_t code = probeMpeg4Layer())
            return code;
    if (!intraOnly && m_packets.size() > 1
        && std::all_of(m_packets.begin(), m_packets.end(), [](const PacketEntry& e) { return e.key; })) {
        // Every picture flagged as a key frame in a codec that codes pictures from the ones
        // before: the flags say nothing, and only the first picture is a safe start.
        for (size_t i = 1; i < m_packets.size(); ++i)
            m_packets[i].key = false;
    }

    m_placesKnown = !m_packets.empty() && m_packets.front().pos >= 0;
    for (size_t i = 1; m_placesKnown && i < m_packets.size(); ++i)
        m_placesKnown = m_packets[i].pos > m_packets[i - 1].pos;

    m_groupOf.resize(m_packets.size());
    m_leading.assign(m_packets.size(), -1);
    uint32_t group = 0;
    for (size_t i = 0; i < m_packets.size(); ++i) {
        if (m_packets[i].key)
            group = uint32_t(i);
        m_groupOf[i] = group;
    }

    int64_t length = 0;
    if (!m_packets.empty()) {
        const int64_t present = m_packets.back().dts + 1;
        int64_t claimed = st->nb_frames > 0 ? st->nb_frames : st->duration;
        length = complete ? believableLength(claimed, present) : present;
    }
    length = std::min<int64_t>(length, INT32_MAX);

    m_packet = makePacket();
    m_frame = makeFrame();
    if (!m_packet || !m_frame)
        return AVIERR_MEMORY;

    m_fileInfo.width = par->width;
    m_fileInfo.height = par->height;
    m_fileInfo.length = int32_t(length);
    m_fileInfo.streams = int32_t(m_format->nb_streams);
    m_streamInfo.fccHandler = par->codec_tag;
    m_streamInfo.scale = uint32_t(std::max(1, st->time_base.num));
    m_streamInfo.rate = uint32_t(std::max(1, st->time_base.den));
    m_streamInfo.length = int32_t(length);
    m_streamInfo.width = par->width;
    m_streamInfo.height = par->height;
    m_streamInfo.codecName = QString::fromLatin1(decoder->name);
    stage = OpenStage::Ok;
    return 0;
}

// Whether an MPEG-4 part 2 stream's layer headers lack control parameters and it has B-frames,
// from its extra data and its first pictures (up to a few hundred). Decoding learns it too.
uint32_t VideoClip::probeMpeg4Layer()
{
    m_mpeg4Part2 = true;
    const AVCodecParameters* par = m_format->streams[m_videoIndex]->codecpar;
    if (par->extradata && lacksControlParameters(par->extradata, size_t(par->extradata_size)))
        m_layerLacksControl = true;
    if (m_packets.empty()
        || av_seek_frame(m_format.get(), m_videoIndex, m_packets.front().dts, AVSEEK_FLAG_BACKWARD) < 0)
        return 0;
    PacketPtr pkt = makePacket();
    if (!pkt)
        return AVIERR_MEMORY;
    for (int seen = 0; seen < 300 && !m_hasBFrames && av_read_frame(m_format.get(), pkt.get()) >= 0;) {
        if (pkt->stream_index == m_videoIndex && pkt->size > 0) {
            ++seen;
            noteMpeg4Packet(pkt.get());
        }
        av_packet_unref(pkt.get());
    }
    return 0;
}

void VideoClip::noteMpeg4Packet(const AVPacket* packet)
{
    if (!m_layerLacksControl && lacksControlParameters(packet->data, size_t(packet->size)))
        m_layerLacksControl = true;
    if (!m_hasBFrames && holdsBFrame(packet->data, size_t(packet->size)))
        m_hasBFrames = true;
}

uint32_t VideoClip::stateReordering(AVPacket* packet)
{
    std::vector<uint8_t> stated = withReorderingStated(packet->data, size_t(packet->size));
    if (stated.empty())
        return 0;
    PacketPtr copy = makePacket();
    if (!copy || av_new_packet(copy.get(), int(stated.size())) < 0 || av_packet_copy_props(copy.get(), packet) < 0)
        return AVIERR_MEMORY;
    std::memcpy(copy->data, stated.data(), stated.size());
    av_packet_unref(packet);
    av_packet_move_ref(packet, copy.get());
    return 0;
}

int VideoClip::interruptOpen(void* opaque)
{
    return static_cast<VideoClip*>(opaque)->reportBytesRead() ? 0 : 1;
}

bool VideoClip::reportBytesRead()
{
    if (!m_progress || m_cancelled)
        return !m_cancelled;
    if (m_byteShare <= 0 || !m_opening || !m_opening->pb || m_fileBytes <= 0)
        return true;
    // Now and then: every thousandth of the file, between 1 and 16 MB.
    const int64_t step = std::clamp<int64_t>(m_fileBytes / 1000, int64_t(1) << 20, int64_t(16) << 20);
    const int64_t pos = m_opening->pb->pos;
    if (pos >= m_bytesReported && pos - m_bytesReported < step)
        return true;
    m_bytesReported = pos;
    return reportProgress(m_byteShare * std::clamp(double(pos) / double(m_fileBytes), 0.0, 1.0));
}

// A fresh decoder for every start at a key frame: a decoder that keeps pictures across a
// flush would otherwise draw the first pictures after a seek over stale ones.
uint32_t VideoClip::openDecoder(bool fromFirst)
{
    ++m_decoderStarts;
    const AVStream* st = m_format->streams[m_videoIndex];
    const AVCodec* decoder = avcodec_find_decoder(st->codecpar->codec_id);
    if (!decoder)
        return AVIERR_UNSUPPORTED;
    m_codec.reset(avcodec_alloc_context3(decoder));
    if (!m_codec)
        return AVIERR_MEMORY;
    int err = avcodec_parameters_to_context(m_codec.get(), st->codecpar);
    if (err < 0)
        return aviCodeFromAv(err, AvStage::Open);
    m_codec->pkt_timebase = st->time_base;
    const int threads = std::clamp(QThread::idealThreadCount(), 1, 8);
    // Pictures decoded several at once are the same as one at a time where the stream is whole;
    // where it is damaged, only one at a time, by one thread, conceals it the same way every time.
    m_codec->thread_count = m_damaged ? 1 : threads;
    m_codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    // Told to stop at their first error while they work on several pictures at once, H.264 and
    // HEVC decoders just say so; the MPEG-4 part 2 decoder (and so perhaps others) can abort the
    // program inside the library on a picture cut short. Damage elsewhere is concealed as it
    // comes, as before.
    const bool stopsSafely = decoder->id == AV_CODEC_ID_H264 || decoder->id == AV_CODEC_ID_HEVC;
    // Only a decode from the first picture is watched: one that starts after a jump meets
    // pictures whose references lie before it (an open group's leading B-frames) and says so, which
    // is no damage; a render, read-back and check decode from the first picture.
    m_watching = !m_damaged && !m_numbering && fromFirst && threads > 1 && stopsSafely
                 && (decoder->capabilities & AV_CODEC_CAP_FRAME_THREADS);
    if (m_watching)
        m_codec->err_recognition |= AV_EF_EXPLODE;
    // A fresh decoder learns how far the stream reorders only as it goes, and drops the pictures
    // it meets before it knows; the index knows it already.
    if (!m_isAvi)
        m_codec->has_b_frames = std::max(m_codec->has_b_frames, m_reorderDepth);
    if (statesReordering() && m_codec->extradata) {
        std::vector<uint8_t> stated = withReorderingStated(m_codec->extradata, size_t(m_codec->extradata_size));
        if (!stated.empty()) {
            auto* data = static_cast<uint8_t*>(av_mallocz(stated.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!data)
                return AVIERR_MEMORY;
            std::memcpy(data, stated.data(), stated.size());
            av_freep(&m_codec->extradata);
            m_codec->extradata = data;
            m_codec->extradata_size = int(stated.size());
        }
    }
    if ((err = avcodec_open2(m_codec.get(), decoder, nullptr)) < 0)
        return aviCodeFromAv(err, AvStage::Open);
    return 0;
}

// The list of pictures the stream holds, in decode order. A file whose index lies wholly
// inside it is complete and the index is taken as it is; any other file (cut short, no index)
// is read through once.
uint32_t VideoClip::buildPacketList(bool& complete)
{
    AVStream* st = m_format->streams[m_videoIndex];
    const int64_t fileSize = avio_size(m_format->pb);
    const int entries = avformat_index_get_entries_count(st);
    bool indexUsable = entries > 1 || (entries == 1 && st->nb_frames <= 1);
    for (int i = 0; indexUsable && i < entries; ++i) {
        const AVIndexEntry* e = avformat_index_get_entry(st, i);
        if (!e || (fileSize > 0 && e->pos + e->size > fileSize)
            || (i > 0 && e->timestamp <= m_packets.back().dts)) {
            indexUsable = false;
            break;
        }
        m_packets.push_back({e->timestamp, (e->flags & AVINDEX_KEYFRAME) != 0, e->pos});
    }
    if (indexUsable) {
        complete = true;
        m_packets.front().key = true; // decoding can always start at the first picture
        return 0;
    }

    m_packets.clear();
    complete = false;
    PacketPtr pkt = makePacket();
    if (!pkt)
        return AVIERR_MEMORY;
    while (av_read_frame(m_format.get(), pkt.get()) >= 0) {
        if (pkt->stream_index == m_videoIndex && pkt->size > 0) {
            int64_t dts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
            if (dts == AV_NOPTS_VALUE || dts < 0)
                dts = m_packets.empty() ? 0 : m_packets.back().dts + 1;
            if (!m_packets.empty() && dts <= m_packets.back().dts)
                dts = m_packets.back().dts + 1;
            m_packets.push_back({dts, (pkt->flags & AV_PKT_FLAG_KEY) != 0, pkt->pos});
        }
        av_packet_unref(pkt.get());
    }
    if (!m_packets.empty())
        m_packets.front().key = true;
    return 0;
}

size_t VideoClip::rankOfFrame(int32_t n) const
{
    auto it = std::upper_bound(m_packets.begin(), m_packets.end(), int64_t(n),
                               [](int64_t v, const PacketEntry& e) { return v < e.dts; });
    if (it == m_packets.begin())
        return 0;
    return size_t(it - m_packets.begin()) - 1;
}

size_t VideoClip::keyBefore(size_t rank) const
{
    return rank < m_groupOf.size() ? m_groupOf[rank] : 0;
}

size_t VideoClip::groupEnd(size_t key) const
{
    size_t i = key + 1;
    while (i < m_packets.size() && !m_packets[i].key)
        ++i;
    return i;
}

int32_t VideoClip::leadingOf(size_t key) const
{
    if (key == 0 || m_leading[key] >= 0)
        return key == 0 ? 0 : m_leading[key];
    // A decoder that has never held a picture back has no pictures to show before a key frame.
    return m_decodedAny && !m_sawReordering && m_maxDelay == 0 ? 0 : -1;
}

size_t VideoClip::startFor(size_t want) const
{
    const size_t key = keyBefore(want);
    if (!m_reorders || key == 0)
        return key;
    const int32_t leading = leadingOf(key);
    if (leading >= 0 && want >= key + size_t(leading))
        return key;
    // A leading picture, or a group not yet seen: the group before decodes it fully.
    return keyBefore(key - 1);
}

int64_t VideoClip::slotOfOutput(size_t index)
{
    const size_t group = keyBefore(index);
    if (m_outStarted && index < m_lastOutIndex)
        m_sawReordering = true;
    if (!m_outStarted || group != m_outGroup) {
        if (m_outStarted && group < m_outGroup)
            return -1; // a straggler from a group already shown in full
        m_outStarted = true;
        m_outGroup = group;
        m_outGroupEnd = groupEnd(group);
        m_outPlace = -1;
        // A group whose key frame decoding began at lacks its leading pictures (the decoder
        // drops them or puts them out damaged): it is counted from its key frame's picture.
        // Every later group, and the clip's first, is counted from its first picture.
        m_outCounted = group != m_startKey || group == 0;
    }
    m_lastOutIndex = index;
    if (index == group) {
        if (m_outCounted && m_leading[group] < 0)
            m_leading[group] = int32_t(m_outPlace + 1);
        else if (const int32_t leading = leadingOf(group); !m_outCounted && leading >= 0) {
            m_outCounted = true;
            m_outPlace = leading - 1;
        }
    }
    if (!m_outCounted)
        return -1;
    ++m_outPlace;
    const int64_t slot = int64_t(group) + m_outPlace;
    return slot < int64_t(m_outGroupEnd) ? slot : -1;
}

size_t VideoClip::packetIndexOfDts(int64_t dts) const
{
    auto it = std::lower_bound(m_packets.begin(), m_packets.end(), dts,
                               [](const PacketEntry& e, int64_t v) { return e.dts < v; });
    return size_t(it - m_packets.begin());
}

size_t VideoClip::packetIndexOfRead(const AVPacket* packet) const
{
    if (m_placesKnown && packet->pos >= 0) {
        // The entry whose chunk holds the packet's place (an index may name the chunk's header,
        // the demuxer its data a few bytes on).
        auto it = std::upper_bound(m_packets.begin(), m_packets.end(), packet->pos,
                                   [](int64_t v, const PacketEntry& e) { return v < e.pos; });
        if (it != m_packets.begin())
            return size_t(it - m_packets.begin()) - 1;
    }
    if (packet->dts != AV_NOPTS_VALUE)
        return packetIndexOfDts(packet->dts);
    return m_nextRead;
}

uint32_t VideoClip::seekToPacket(size_t index)
{
    if (!m_isAvi)
        return seekPresented(index);
    const int64_t ts = m_packets[index].dts;
    int err = av_seek_frame(m_format.get(), m_videoIndex, ts, AVSEEK_FLAG_BACKWARD);
    if (err < 0) {
        index = 0;
        err = av_seek_frame(m_format.get(), m_videoIndex, m_packets.front().dts,
                            AVSEEK_FLAG_BACKWARD);
        if (err < 0)
            err = avformat_seek_file(m_format.get(), -1, INT64_MIN, 0, 0, AVSEEK_FLAG_BYTE);
        if (err < 0)
            return aviCodeFromAv(err, AvStage::Read);
    }
    return restartAt(index);
}

uint32_t VideoClip::restartAt(size_t index)
{
    if (uint32_t code = openDecoder(index == 0))
        return code;
    m_nextRead = index;
    m_nextRank = index;
    m_startKey = index;
    m_outStarted = false;
    m_outCounted = false;
    m_held.reset();
    m_heldRank = -1;
    m_ahead.clear();
    m_decoderLive = true;
    m_drained = false;
    return 0;
}

// Takes the decoder's next picture, if it has one. `found` is set when it is the one wanted.
int VideoClip::takeOutput(size_t want, bool& found)
{
    int err = avcodec_receive_frame(m_codec.get(), m_frame.get());
    if (err < 0)
        return err;
    m_decodedAny = true;
    const int64_t ts = m_frame->pts != AV_NOPTS_VALUE ? m_frame->pts : m_frame->best_effort_timestamp;
    size_t rank;
    if (m_reorders) {
        m_maxDelay = std::max(m_maxDelay, m_codec->has_b_frames);
        // Every packet went in with its own timestamp, which comes out with its picture.
        size_t index = m_outStarted ? m_lastOutIndex : m_startKey;
        if (ts != AV_NOPTS_VALUE)
            index = std::min(packetIndexOfDts(ts), m_packets.size() - 1);
        const int64_t slot = slotOfOutput(index);
        if (slot < 0) {
            av_frame_unref(m_frame.get());
            return 0;
        }
        rank = size_t(slot);
    } else {
        rank = ts == AV_NOPTS_VALUE ? m_nextRank : packetIndexOfDts(ts);
        m_nextRank = rank + 1;
    }
    if (!m_held)
        m_held = makeFrame();
    if (!m_held)
        return AVERROR(ENOMEM);
    av_frame_unref(m_held.get());
    av_frame_move_ref(m_held.get(), m_frame.get());
    m_heldRank = int64_t(rank);
    found = rank >= want;
    return 0;
}

uint32_t VideoClip::decodeUntil(size_t want)
{
    for (;;) {
        bool found = false;
        int err = takeOutput(want, found);
        if (damageSeen(err))
            return AVIERR_BADFORMAT;
        if (err >= 0) {
            if (found)
                return m_heldRank == int64_t(want) ? uint32_t(AVIERR_OK) : uint32_t(AVIERR_BADFORMAT);
            continue;
        }
        if (err == AVERROR(ENOMEM))
            return AVIERR_MEMORY;
        if (err == AVERROR_EOF || m_drained) {
            // A reordering decoder that swallowed a picture of the last group leaves its last
            // slots empty: they repeat the group's last picture, as a dropped frame does.
            // Elsewhere the picture is lost.
            if (m_reorders && m_held && m_heldRank >= 0 && m_heldRank < int64_t(want)
                && keyBefore(size_t(m_heldRank)) == keyBefore(want)) {
                m_heldRank = int64_t(want);
                return 0;
            }
            return AVIERR_BADFORMAT;
        }
        if (err != AVERROR(EAGAIN))
            return AVIERR_BADFORMAT;

        // The decoder wants input.
        int rerr;
        size_t idx = 0;
        for (;;) {
            rerr = av_read_frame(m_format.get(), m_packet.get());
            if (rerr < 0)
                break;
            if (m_packet->stream_index == m_videoIndex && m_packet->size > 0) {
                idx = packetIndexOfRead(m_packet.get());
                if (idx >= m_nextRead)
                    break;
            }
            av_packet_unref(m_packet.get());
        }
        if (rerr < 0) {
            m_drained = true;
            avcodec_send_packet(m_codec.get(), nullptr);
            continue;
        }
        if (m_mpeg4Part2) {
            const bool stated = statesReordering();
            noteMpeg4Packet(m_packet.get());
            if (!stated && statesReordering()) {
                // The decoder began on the wrong assumption: it begins again.
                av_packet_unref(m_packet.get());
                m_maxDelay = std::max(m_maxDelay, 1);
                if (uint32_t code = seekToPacket(startFor(want)))
                    return code;
                continue;
            }
            if (statesReordering())
                if (uint32_t code = stateReordering(m_packet.get()))
                    return code;
        }
        m_nextRead = idx + 1;
        if (idx < m_packets.size())
            m_packet->pts = m_packets[idx].dts;
        m_packet->dts = m_packet->pts;
        err = avcodec_send_packet(m_codec.get(), m_packet.get());
        av_packet_unref(m_packet.get());
        if (err == AVERROR(ENOMEM))
            return AVIERR_MEMORY;
        if (damageSeen(err))
            return AVIERR_BADFORMAT;
        // Any other refusal means that packet yields no picture; decoding goes on.
    }
}

const AVCodecParameters* VideoClip::videoParameters() const
{
    return m_format && m_videoIndex >= 0 ? m_format->streams[m_videoIndex]->codecpar : nullptr;
}

AVCodecID VideoClip::audioCodecId() const
{
    if (!m_format || m_audioIndex < 0 || m_audioIndex >= int(m_format->nb_streams))
        return AV_CODEC_ID_NONE;
    return m_format->streams[m_audioIndex]->codecpar->codec_id;
}

QString VideoClip::audioCodecName() const
{
    if (!m_format || m_audioIndex < 0 || m_audioIndex >= int(m_format->nb_streams))
        return {};
    return QString::fromLatin1(avcodec_get_name(m_format->streams[m_audioIndex]->codecpar->codec_id));
}

bool VideoClip::damageSeen(int err)
{
    if (!m_watching || err >= 0 || err == AVERROR(EAGAIN) || err == AVERROR_EOF || err == AVERROR(ENOMEM))
        return false;
    m_damaged = true;
    m_watching = false;
    return true;
}

uint32_t VideoClip::fetch(int32_t n, QImage& image)
{
    ++m_fetchCount;
    if (n < 0 || n >= m_fileInfo.length || m_packets.empty())
        return AVIERR_BADPARAM;
    const bool whole = !m_damaged;
    const uint32_t code = fetchOnce(n, image);
    if (!whole || !m_damaged)
        return code;
    // Damage stopped the decoder: the picture is decoded again one picture at a time, from the
    // clip's first picture on, as every later decode straight on decodes it (a damaged picture
    // after a key frame may be concealed with pictures before it). The pictures given before were
    // whole, and are the same either way.
    m_held.reset();
    m_heldRank = -1;
    m_ahead.clear();
    if (const uint32_t sought = seekToPacket(0)) {
        m_decoderLive = false;
        return sought;
    }
    m_fromStart = true;
    const uint32_t again = fetchOnce(n, image);
    m_fromStart = false;
    return again;
}

uint32_t VideoClip::fetchOnce(int32_t n, QImage& image)
{
    if (!m_isAvi)
        return fetchPresented(n, image);
    const size_t want = rankOfFrame(n);
    if (m_held && m_heldRank == int64_t(want))
        return convert(m_held.get(), image);

    const size_t key = keyBefore(want);
    // A decoder drained at the end of the file still gives the pictures it holds, in order.
    const bool canGoOn = m_fromStart
                         || (m_decoderLive && m_heldRank < int64_t(want)
                             && (m_reorders ? m_heldRank >= 0 : m_nextRank <= want) && key < m_nextRead);
    if (!canGoOn) {
        if (uint32_t code = seekToPacket(startFor(want)))
            return code;
    }
    uint32_t code = decodeUntil(want);
    if (code != 0) {
        // Leave the decoder so that the next fetch starts afresh from a key frame.
        m_decoderLive = false;
        m_held.reset();
        m_heldRank = -1;
        return code;
    }
    return convert(m_held.get(), image);
}

uint32_t VideoClip::convert(const AVFrame* frame, QImage& image)
{
    return toRgb(frame, m_storedWidth, m_storedHeight, m_isAvi, m_rotation, m_mirrored, m_sws, m_scratch, image);
}

uint32_t VideoClip::toRgb(const AVFrame* frame, int w, int h, bool aviMatrix, int rotation, bool mirrored,
                          SwsPtr& cache, std::vector<uint8_t>& scratch, QImage& image)
{
    auto srcFormat = AVPixelFormat(frame->format);
    // The JPEG formats are the plain ones in full range; the scaler wants them said that way.
    bool fullRange = frame->color_range == AVCOL_RANGE_JPEG;
    switch (srcFormat) {
    case AV_PIX_FMT_YUVJ420P: srcFormat = AV_PIX_FMT_YUV420P; fullRange = true; break;
    case AV_PIX_FMT_YUVJ422P: srcFormat = AV_PIX_FMT_YUV422P; fullRange = true; break;
    case AV_PIX_FMT_YUVJ444P: srcFormat = AV_PIX_FMT_YUV444P; fullRange = true; break;
    case AV_PIX_FMT_YUVJ440P: srcFormat = AV_PIX_FMT_YUV440P; fullRange = true; break;
    case AV_PIX_FMT_YUVJ411P: srcFormat = AV_PIX_FMT_YUV411P; fullRange = true; break;
    default: break;
    }
    if (frame->width <= 0 || frame->height <= 0 || srcFormat == AV_PIX_FMT_NONE)
        return AVIERR_BADFORMAT;
    SwsContext* sws = sws_getCachedContext(cache.release(), frame->width, frame->height, srcFormat,
                                           w, h, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr,
                                           nullptr);
    cache.reset(sws);
    if (!sws)
        return AVIERR_BADFORMAT;
    // An AVI clip is converted with the BT.601 matrix, as it always was; other clips by the matrix they name.
    const int* coefficients = sws_getCoefficients(aviMatrix ? SWS_CS_DEFAULT : swsColourSpace(frame->colorspace));
    // The scaler's quick way from 8-bit limited-range 4:2:0 and 4:2:2 pictures to RGB drops the
    // fraction of every level, which showed such pictures half a level darker than the same
    // picture in full range or in 10 bits; a lift of 7/16 of a level (in the scaler's 1/256
    // steps) brings its levels to the nearest.
    const bool quickLimited = !fullRange && (srcFormat == AV_PIX_FMT_YUV420P || srcFormat == AV_PIX_FMT_YUV422P)
                              && h % 2 == 0;
    sws_setColorspaceDetails(sws, coefficients, fullRange ? 1 : 0, coefficients, 1, quickLimited ? 112 : 0, 1 << 16,
                             1 << 16);

    QImage out;
    const bool turned = rotation != 0 || mirrored;
    const bool reused = !turned && image.width() == w && image.height() == h
                        && image.format() == QImage::Format_RGB32 && image.isDetached();
    if (reused)
        out = std::move(image);
    else
        out = QImage(w, h, QImage::Format_RGB32);
    if (out.isNull())
        return AVIERR_MEMORY;
    // The scaler's vector code writes whole blocks of pixels: a line whose length is no multiple
    // of them is converted into a roomier buffer first, as the scaler would otherwise write past
    // the picture's end.
    const bool direct = w % 16 == 0;
    const int scratchStride = ((w * 4 + 63) & ~63) + 64;
    if (!direct)
        scratch.resize(size_t(scratchStride) * size_t(h + 2));
    uint8_t* dst[4] = {direct ? out.bits() : scratch.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {direct ? int(out.bytesPerLine()) : scratchStride, 0, 0, 0};
    const int lines = sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
    if (lines <= 0) {
        if (reused)
            image = std::move(out);
        return AVIERR_BADFORMAT;
    }
    if (!direct)
        for (int y = 0; y < h; ++y)
            std::memcpy(out.scanLine(y), scratch.data() + size_t(y) * size_t(scratchStride), size_t(w) * 4);
    // The picture is opaque whatever the clip's alpha says, and some converters leave the
    // alpha byte unwritten.
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] |= 0xff000000u;
    }
    if (turned) {
        if (mirrored)
            out = out.mirrored(true, false);
        if (rotation)
            out = out.transformed(QTransform().rotate(rotation));
        if (out.isNull())
            return AVIERR_MEMORY;
    }
    image = std::move(out);
    return 0;
}

} // namespace nimbrel
