// Clips numbered by presentation: every container but AVI.
#include "avierror.h"
#include "videoclip.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace nimbrel {

namespace {

// Whether a VP8 packet holds a picture to show: a hidden reference picture does not.
bool vp8Shown(const uint8_t* d, int size)
{
    return size < 3 || ((d[0] >> 4) & 1) != 0;
}

// The same for one VP9 frame: its header says whether it is shown or shows an earlier one.
bool vp9FrameShown(const uint8_t* d, int size)
{
    if (size < 1 || (d[0] >> 6) != 2)
        return true; // not a header we know: counted, as the decoder will most likely show it
    const int profile = ((d[0] >> 5) & 1) | (((d[0] >> 4) & 1) << 1);
    int bit = profile == 3 ? 2 : 3; // show_existing_frame
    if ((d[0] >> bit) & 1)
        return true;
    bit -= 2; // past frame_type to show_frame
    return ((d[0] >> bit) & 1) != 0;
}

// A VP9 packet may be a superframe, several frames with an index at its end; it is shown when
// one of its frames is.
bool vp9Shown(const uint8_t* d, int size)
{
    if (size < 1)
        return false;
    const uint8_t last = d[size - 1];
    if ((last & 0xe0) == 0xc0) {
        const int frames = (last & 7) + 1;
        const int bytes = ((last >> 3) & 3) + 1;
        const int indexSize = 2 + bytes * frames;
        if (size >= indexSize && d[size - indexSize] == last) {
            const uint8_t* index = d + size - indexSize + 1;
            int64_t offset = 0;
            for (int i = 0; i < frames; ++i) {
                int64_t frameSize = 0;
                for (int b = 0; b < bytes; ++b)
                    frameSize |= int64_t(index[i * bytes + b]) << (8 * b);
                if (offset + frameSize > size - indexSize)
                    break;
                if (vp9FrameShown(d + offset, int(frameSize)))
                    return true;
                offset += frameSize;
            }
            return false;
        }
    }
    return vp9FrameShown(d, size);
}

constexpr size_t kMaxAhead = 16;

// Program and transport streams: they may carry field pictures as packets of their own, leave
// timestamps out and start in the middle of a group. They are numbered from their packets only
// where a parser of their codec says that every packet is one whole picture (below); elsewhere
// only the decoder can tell their pictures.
bool programOrTransportStream(const QString& container)
{
    return container == QLatin1String("mpegts") || container == QLatin1String("mpeg")
           || container == QLatin1String("mpegvideo");
}

// Whether an H.264 packet is exactly one access unit: it opens with an access unit delimiter and
// holds no other (a start code cannot appear inside coded data).
bool oneAccessUnit(const AVPacket* pkt)
{
    static const uint8_t delimiter[4] = {0, 0, 1, 9};
    const uint8_t* d = pkt->data;
    const int size = pkt->size;
    const int at = size > 4 && d[0] == 0 && d[1] == 0 && d[2] == 0 ? 1 : 0;
    if (size < at + 5 || std::memcmp(d + at, delimiter, 4) != 0)
        return false;
    // Every 0x01 byte after the first delimiter, checked for the two zeros before it and the
    // delimiter's type after it (memchr is far quicker here than a search for the whole code).
    const uint8_t* end = d + size;
    for (const uint8_t* p = d + at + 4; p < end;) {
        const auto* one = static_cast<const uint8_t*>(std::memchr(p, 1, size_t(end - p)));
        if (!one)
            break;
        if (one + 1 < end && one[1] == 9 && one - d >= 2 && one[-1] == 0 && one[-2] == 0)
            return false;
        p = one + 1;
    }
    return true;
}

// Tells, packet by packet, whether a packet the demuxer handed over is one whole picture (not a
// single field), with a parser of its own that takes each packet as complete. Codecs it does not
// know are never taken as whole.
class WholePictures {
public:
    WholePictures(const AVCodecParameters* par)
    {
        m_codec = par->codec_id;
        if (m_codec != AV_CODEC_ID_H264 && m_codec != AV_CODEC_ID_MPEG2VIDEO && m_codec != AV_CODEC_ID_MPEG1VIDEO)
            return;
        m_parser = av_parser_init(m_codec);
        m_context = avcodec_alloc_context3(nullptr);
        if (!m_parser || !m_context || avcodec_parameters_to_context(m_context, par) < 0) {
            release();
            return;
        }
        m_parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    }
    ~WholePictures() { release(); }
    WholePictures(const WholePictures&) = delete;
    WholePictures& operator=(const WholePictures&) = delete;

    bool known() const { return m_parser != nullptr; }
    // Whether the packet whole() looked at last is a key frame, as the demuxer's parser says it.
    bool keyFrame() const
    {
        return m_parser && (m_parser->key_frame == 1 || (m_parser->key_frame == -1 && m_parser->pict_type == AV_PICTURE_TYPE_I));
    }
    bool whole(const AVPacket* pkt)
    {
        if (!m_parser)
            return false;
        uint8_t* out = nullptr;
        int outSize = 0;
        m_parser->picture_structure = AV_PICTURE_STRUCTURE_UNKNOWN;
        av_parser_parse2(m_parser, m_context, &out, &outSize, pkt->data, pkt->size, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (outSize <= 0)
            return false;
        // MPEG-1 has no field pictures; its parser leaves the structure unsaid.
        return m_parser->picture_structure == AV_PICTURE_STRUCTURE_FRAME
               || (m_codec == AV_CODEC_ID_MPEG1VIDEO && m_parser->picture_structure == AV_PICTURE_STRUCTURE_UNKNOWN);
    }

private:
    void release()
    {
        if (m_parser)
            av_parser_close(m_parser);
        m_parser = nullptr;
        avcodec_free_context(&m_context);
    }
    AVCodecID m_codec = AV_CODEC_ID_NONE;
    AVCodecParserContext* m_parser = nullptr;
    AVCodecContext* m_context = nullptr;
};

} // namespace

void VideoClip::readRotation(const AVStream* st)
{
    const uint8_t* data = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (!data)
        return;
    int32_t m[9];
    std::memcpy(m, data, sizeof m);
    const double det = double(m[0]) * m[4] - double(m[1]) * m[3];
    bool mirrored = false;
    if (det < 0) {
        mirrored = true;
        av_display_matrix_flip(m, 1, 0);
    }
    const double angle = av_display_rotation_get(m); // counter-clockwise
    if (std::isnan(angle))
        return;
    int turn = int(std::lround(-angle / 90.0)) * 90 % 360;
    if (turn < 0)
        turn += 360;
    m_rotation = turn;
    m_mirrored = mirrored;
}

uint32_t VideoClip::initPresented(AVStream* st)
{
    readRotation(st);
    const AVCodecID codec = st->codecpar->codec_id;
    for (unsigned i = 0; i < m_format->nb_streams; ++i)
        m_format->streams[i]->discard = int(i) == m_videoIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;

    PacketPtr pkt = makePacket();
    m_packet = makePacket();
    m_pending = makePacket();
    m_frame = makeFrame();
    if (!pkt || !m_packet || !m_pending || !m_frame)
        return AVIERR_MEMORY;

    std::vector<int64_t> pts;
    std::vector<char> shown;
    bool damaged = false;
    bool missingTime = false;
    const bool streamed = programOrTransportStream(m_container);
    m_seekByPlace = streamed && !(m_format->iformat->flags & AVFMT_NO_BYTE_SEEK);
    WholePictures pictures(st->codecpar);
    bool allWhole = pictures.known();
    // Reading the packets is most of the index; where the stream may have to be decoded as well,
    // that takes the most.
    const double readShare = streamed ? 0.2 : 1.0;
    const int64_t fileSize = m_format->pb ? avio_size(m_format->pb) : -1;
    m_byteShare = readShare;
    int64_t readCount = 0;
    int64_t lastDts = AV_NOPTS_VALUE;
    // Reads every packet of the video stream into the lists; false when a raw read found a
    // packet that is not one whole picture.
    auto readAll = [&](bool raw) -> bool {
        m_packets.clear();
        m_readAs.clear();
        m_seekTs.clear();
        pts.clear();
        shown.clear();
        damaged = missingTime = false;
        allWhole = pictures.known();
        lastDts = AV_NOPTS_VALUE;
        readCount = 0;
        while (av_read_frame(m_format.get(), pkt.get()) >= 0) {
            if (m_progress && (++readCount & 63) == 0 && fileSize > 0
                && !reportProgress(readShare * std::clamp(double(avio_tell(m_format->pb)) / double(fileSize), 0.0, 1.0)))
                return true;
            if (pkt->stream_index == m_videoIndex && pkt->size > 0) {
                if (streamed && allWhole) {
                    // A jump back in the clock (a recording joined to another, a clock reset) would
                    // put pictures sorted by their times out of the order the decoder shows them.
                    allWhole = pictures.whole(pkt.get()) && pkt->dts != AV_NOPTS_VALUE
                               && (lastDts == AV_NOPTS_VALUE || pkt->dts > lastDts)
                               && (pkt->pts == AV_NOPTS_VALUE || pkt->pts >= pkt->dts)
                               && (!raw || oneAccessUnit(pkt.get()));
                    lastDts = pkt->dts;
                    if (raw) {
                        if (!allWhole) {
                            av_packet_unref(pkt.get());
                            return false; // read again through the demuxer's parser
                        }
                        // Flagged as the demuxer's parser flags the same packet.
                        pkt->flags &= ~AV_PKT_FLAG_KEY;
                        if (pictures.keyFrame())
                            pkt->flags |= AV_PKT_FLAG_KEY;
                    }
                }
                const int64_t given = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
                int64_t dts = given;
                if (dts == AV_NOPTS_VALUE)
                    dts = m_packets.empty() ? 0 : m_packets.back().dts + 1;
                if (!m_packets.empty() && dts <= m_packets.back().dts)
                    dts = m_packets.back().dts + 1;
                m_packets.push_back({dts, (pkt->flags & AV_PKT_FLAG_KEY) != 0, pkt->pos});
                m_readAs.push_back({pkt->pts, pkt->dts, pkt->flags & (AV_PKT_FLAG_KEY | AV_PKT_FLAG_DISCARD)});
                // Where the demuxer seeks by presentation time, a key frame is sought by its own.
                const bool byPts = (m_format->iformat->flags & AVFMT_SEEK_TO_PTS) && pkt->pts != AV_NOPTS_VALUE;
                m_seekTs.push_back(byPts ? pkt->pts : given != AV_NOPTS_VALUE ? given : dts);
                bool show = !(pkt->flags & AV_PKT_FLAG_DISCARD);
                if (show && codec == AV_CODEC_ID_VP8)
                    show = vp8Shown(pkt->data, pkt->size);
                else if (show && codec == AV_CODEC_ID_VP9)
                    show = vp9Shown(pkt->data, pkt->size);
                shown.push_back(show);
                pts.push_back(pkt->pts);
                damaged = damaged || (pkt->flags & AV_PKT_FLAG_CORRUPT);
                missingTime = missingTime || (show && pkt->pts == AV_NOPTS_VALUE);
            }
            av_packet_unref(pkt.get());
        }
        return true;
    };
    // An H.264 transport stream whose every packet, as the demuxer gathers it, is one access unit
    // (it opens with a delimiter and holds no other) is read without the demuxer's parser, which
    // would search every byte for where pictures end: the parser would cut the same packets at
    // the same places. Any other is read through the parser.
    bool read = false;
    if (streamed && m_seekByPlace && pictures.known() && codec == AV_CODEC_ID_H264) {
        const int flags = m_format->flags;
        m_format->flags |= AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
        if (av_seek_frame(m_format.get(), -1, 0, AVSEEK_FLAG_BYTE) >= 0) {
            read = readAll(true);
            if (!read && !m_cancelled)
                av_seek_frame(m_format.get(), -1, 0, AVSEEK_FLAG_BYTE); // closes the parsers too
        }
        m_format->flags = flags;
    }
    if (!read && !m_cancelled)
        readAll(false);
    if (m_cancelled)
        return AVIERR_USERABORT;
    const size_t count = m_packets.size();

    size_t firstKey = 0;
    if (count > 0) {
        // Decoding can always start at the first packet; what comes before the first key frame
        // makes no picture.
        while (firstKey < count && !m_packets[firstKey].key)
            ++firstKey;
        if (firstKey == count)
            firstKey = 0;
        for (size_t i = 0; i < firstKey; ++i)
            shown[i] = false;
        m_packets.front().key = true;
    }
    m_byPlace.clear();
    for (size_t i = 0; i < count; ++i)
        m_byPlace.push_back({m_packets[i].pos, uint32_t(i)});
    std::sort(m_byPlace.begin(), m_byPlace.end());
    m_groupOf.resize(count);
    m_leading.assign(count, -1);
    uint32_t group = 0;
    for (size_t i = 0; i < count; ++i) {
        if (m_packets[i].key)
            group = uint32_t(i);
        m_groupOf[i] = group;
    }

    // A program or transport stream is numbered from its packets only where every packet is a
    // whole picture and its clock runs on: a field picture is a packet of its own that the decoder joins with the next
    // into one frame, or shows alone where it has no partner, and only decoding tells which.
    bool byDecoding = damaged || missingTime || (streamed && !allWhole);
    std::vector<uint32_t> byTime;
    for (size_t i = 0; i < count; ++i)
        if (shown[i])
            byTime.push_back(uint32_t(i));
    // Timestamps that repeat or run backwards in a clip of whole pictures that never refer to
    // others (intra-only codecs) say nothing: its pictures are shown in the order they are stored.
    const AVCodecDescriptor* desc = avcodec_descriptor_get(codec);
    const bool intraOnly = desc && (desc->props & AV_CODEC_PROP_INTRA_ONLY) && !(desc->props & AV_CODEC_PROP_REORDER);
    if (!streamed && intraOnly && !damaged) {
        bool rising = true;
        for (size_t r = 1; r < byTime.size() && rising; ++r) {
            const int64_t a = pts[byTime[r - 1]], b = pts[byTime[r]];
            rising = a == AV_NOPTS_VALUE || b == AV_NOPTS_VALUE || b > a;
        }
        if (!rising) {
            m_storageOrder = true;
            byDecoding = false;
            std::fill(pts.begin(), pts.end(), AV_NOPTS_VALUE);
        }
    }
    if (!byDecoding && !m_storageOrder) {
        std::stable_sort(byTime.begin(), byTime.end(), [&](uint32_t a, uint32_t b) { return pts[a] < pts[b]; });
        for (size_t r = 1; r < byTime.size() && !byDecoding; ++r)
            byDecoding = pts[byTime[r]] == pts[byTime[r - 1]];
        // Pictures shown before the clip's first key frame but stored after it need pictures the
        // clip does not hold; whether the decoder makes them depends on the codec.
        for (size_t i = firstKey + 1; i < count && !byDecoding && !m_packets[i].key; ++i)
            byDecoding = shown[i] && pts[i] < pts[firstKey];
    }

    m_order.resize(count);
    if (byDecoding) {
        if (uint32_t code = numberByDecoding())
            return code;
    } else {
        m_rankOf.assign(count, -1);
        m_packetOf = byTime;
        for (size_t r = 0; r < byTime.size(); ++r)
            m_rankOf[byTime[r]] = int32_t(r);
        for (size_t i = 0; i < count; ++i)
            m_order[i] = m_storageOrder ? int64_t(i) : pts[i] != AV_NOPTS_VALUE ? pts[i] : m_packets[i].dts;
    }

    // How many leading pictures each group has.
    for (size_t i = 0; i < count; ++i)
        if (m_packets[i].key)
            m_leading[i] = 0;
    for (size_t i = 0; i < count; ++i)
        if (const size_t key = m_groupOf[i]; key != 0 && m_order[i] < m_order[key])
            ++m_leading[key];

    // How many pictures the decoder must hold back: for each picture, those stored after it but
    // shown before it (looked for a little way on).
    for (size_t i = 0; i < count; ++i) {
        if (m_rankOf[i] < 0)
            continue;
        int later = 0;
        for (size_t j = i + 1; j < count && j <= i + 64; ++j)
            later += m_rankOf[j] >= 0 && m_rankOf[j] < m_rankOf[i];
        m_reorderDepth = std::max(m_reorderDepth, later);
    }
    m_reorderDepth = std::min(m_reorderDepth, 16);

    // Each frame's time: its packet's, or one step on from the frame before where it has none.
    const size_t frames = m_packetOf.size();
    m_ptsOf.resize(frames);
    const bool headerRate = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 && av_q2d(st->avg_frame_rate) < 1000;
    int64_t step = 1;
    if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0)
        step = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(st->avg_frame_rate), st->time_base));
    // Frames whose times say nothing are timed n / rate: the header's rate where it gives a
    // believable one, else 25 a second.
    if (m_storageOrder)
        step = std::max<int64_t>(1, av_rescale_q(1, headerRate ? av_inv_q(st->avg_frame_rate) : AVRational{1, 25}, st->time_base));
    size_t firstTimed = 0;
    while (firstTimed < frames && pts[m_packetOf[firstTimed]] == AV_NOPTS_VALUE)
        ++firstTimed;
    // A clock that jumps back by half a second or more (two recordings joined, a clock reset)
    // carries on one frame after where it was, so that the frames after the jump keep their own
    // steps, as the copied sound does. A smaller step back (a damaged stream's order) only moves
    // the frame on by a tick.
    const int64_t newClock = std::max(step, av_rescale_q(1, AVRational{1, 2}, st->time_base));
    int64_t shift = 0;
    for (size_t r = 0; r < frames; ++r) {
        const int64_t own = pts[m_packetOf[r]];
        int64_t t = own == AV_NOPTS_VALUE ? own : own + shift;
        if (own == AV_NOPTS_VALUE) {
            // Frames before the first with a time of its own count back from it.
            if (r < firstTimed)
                t = firstTimed < frames ? pts[m_packetOf[firstTimed]] - int64_t(firstTimed - r) * step : int64_t(r) * step;
            else
                t = m_ptsOf[r - 1] + step;
        }
        if (r && t <= m_ptsOf[r - 1]) {
            if (own != AV_NOPTS_VALUE && !m_storageOrder && m_ptsOf[r - 1] - t >= newClock) {
                shift += m_ptsOf[r - 1] + step - t;
                t = m_ptsOf[r - 1] + step;
            } else {
                t = m_ptsOf[r - 1] + 1;
            }
        }
        m_ptsOf[r] = t;
    }
    // The rate is variable when the steps between the frames' own times differ by more than
    // their rounding explains. A clock coarser than the time base (a phone's milliseconds in
    // 1/90000 units) shows as steps a whole number of its units apart; rounding both ends of a
    // step to it moves the step by less than two units. Such steps are constant when they also
    // lie within 5 % of each other; with no coarser clock one tick is the rounding. Repeated
    // times and frames without a time of their own give no step.
    std::vector<int64_t> steps;
    for (size_t r = 1; r < frames; ++r) {
        const int64_t before = pts[m_packetOf[r - 1]];
        const int64_t own = pts[m_packetOf[r]];
        if (before != AV_NOPTS_VALUE && own != AV_NOPTS_VALUE && own > before)
            steps.push_back(own - before);
    }
    m_variableRate = false;
    if (steps.size() >= 2) {
        const auto [low, high] = std::minmax_element(steps.begin(), steps.end());
        const int64_t shortest = *low;
        const int64_t spread = *high - shortest;
        int64_t unit = 0; // the clock's unit: what all steps are whole numbers of apart
        for (const int64_t each : steps)
            unit = std::gcd(unit, each - shortest);
        m_variableRate = spread > 1 && (spread > 2 * unit || spread * 20 > shortest);
    }

    // The frame duration the status bar, the clip's total time and a constant-rate export use:
    // the average step of the frames shown. The header's average, which counts every sample
    // (those an edit list hides, those of a file cut short), stands where it agrees with that
    // within 1 %, as its exact value (30000/1001) reads better than a measured one.
    AVRational frameTime{0, 1};
    AVRational shownStep{0, 1};
    if (frames > 1 && m_ptsOf.back() > m_ptsOf.front()) {
        const int64_t span = m_ptsOf.back() - m_ptsOf.front();
        av_reduce(&shownStep.num, &shownStep.den, span * st->time_base.num, int64_t(frames - 1) * st->time_base.den, INT_MAX);
    }
    if (m_storageOrder && !headerRate)
        frameTime = AVRational{1, 25};
    else if (headerRate && (shownStep.num <= 0 || std::abs(av_q2d(av_inv_q(st->avg_frame_rate)) / av_q2d(shownStep) - 1.0) <= 0.01))
        frameTime = av_inv_q(st->avg_frame_rate);
    else if (shownStep.num > 0)
        frameTime = shownStep;
    if (frameTime.num <= 0 || frameTime.den <= 0)
        frameTime = {1, 25};
    av_reduce(&frameTime.num, &frameTime.den, frameTime.num, frameTime.den, 1 << 30);

    const int32_t length = int32_t(std::min<size_t>(frames, INT32_MAX));
    const bool sideways = m_rotation == 90 || m_rotation == 270;
    m_fileInfo.width = sideways ? m_storedHeight : m_storedWidth;
    m_fileInfo.height = sideways ? m_storedWidth : m_storedHeight;
    m_fileInfo.length = length;
    m_fileInfo.streams = int32_t(m_format->nb_streams);
    m_streamInfo.fccHandler = st->codecpar->codec_tag;
    m_streamInfo.scale = uint32_t(frameTime.num);
    m_streamInfo.rate = uint32_t(frameTime.den);
    m_streamInfo.length = length;
    m_streamInfo.width = m_fileInfo.width;
    m_streamInfo.height = m_fileInfo.height;
    m_decoderLive = false;
    return 0;
}

bool VideoClip::reportProgress(double done)
{
    if (m_progress && !m_cancelled && !(*m_progress)(done))
        m_cancelled = true;
    return !m_cancelled;
}

// Decodes the whole stream once and numbers the pictures as they come out.
uint32_t VideoClip::numberByDecoding()
{
    m_scanned = true;
    m_byteShare = 0; // the pictures decoded tell the progress now
    const size_t count = m_packets.size();
    m_rankOf.assign(count, -1);
    m_packetOf.clear();
    if (count == 0)
        return 0;
    m_numbering = true;
    const uint32_t started = seekToPacket(0);
    m_numbering = false;
    if (started)
        return started;
    // The picture's filtering is not needed to tell which pictures come out.
    m_codec->skip_loop_filter = AVDISCARD_ALL;
    auto take = [&]() -> int {
        for (;;) {
            const int err = avcodec_receive_frame(m_codec.get(), m_frame.get());
            if (err < 0)
                return err;
            const int64_t ts = m_frame->pts != AV_NOPTS_VALUE ? m_frame->pts : m_frame->best_effort_timestamp;
            av_frame_unref(m_frame.get());
            if (ts >= 0 && ts < int64_t(count) && m_rankOf[size_t(ts)] < 0) {
                m_rankOf[size_t(ts)] = int32_t(m_packetOf.size());
                m_packetOf.push_back(uint32_t(ts));
            }
        }
    };
    const double readShare = programOrTransportStream(m_container) ? 0.2 : 1.0;
    for (;;) {
        const int64_t index = readNextVideoPacket();
        if (index < 0)
            break;
        if (m_progress && (index & 7) == 0 && !reportProgress(readShare + (1.0 - readShare) * double(index) / double(count)))
            return AVIERR_USERABORT;
        m_packet->pts = index;
        m_packet->dts = index;
        int err = avcodec_send_packet(m_codec.get(), m_packet.get());
        if (err == AVERROR(EAGAIN)) {
            take();
            err = avcodec_send_packet(m_codec.get(), m_packet.get());
        }
        av_packet_unref(m_packet.get());
        if (err == AVERROR(ENOMEM))
            return AVIERR_MEMORY;
        if (take() == AVERROR(ENOMEM))
            return AVIERR_MEMORY;
    }
    avcodec_send_packet(m_codec.get(), nullptr);
    take();
    m_decoderLive = false;

    // A packet that shows nothing comes where the next picture after it in the file comes.
    int64_t next = INT64_MAX;
    for (size_t i = count; i-- > 0;) {
        if (m_rankOf[i] >= 0)
            next = m_rankOf[i];
        m_order[i] = next;
    }
    return 0;
}

size_t VideoClip::identifyRead(const AVPacket* packet, size_t target) const
{
    // Candidates: the packets read from the same place (or, where the demuxer gives none, with
    // the same times). An edit list may have the demuxer hand over one stored picture twice,
    // once to be dropped: its times and flags tell the two apart.
    const ReadAs seen{packet->pts, packet->dts, packet->flags & (AV_PKT_FLAG_KEY | AV_PKT_FLAG_DISCARD)};
    auto score = [&](size_t i) {
        const ReadAs& r = m_readAs[i];
        return int(r.pts == seen.pts) + int(r.dts == seen.dts) + int(r.flags == seen.flags);
    };
    size_t best = SIZE_MAX;
    int bestScore = -1;
    auto consider = [&](size_t i) {
        const int sc = score(i);
        // The best match; among equals the last one not after the target, else the first.
        const bool better = sc > bestScore
                            || (sc == bestScore && ((i <= target && (best > target || i > best))));
        if (better) {
            best = i;
            bestScore = sc;
        }
    };
    if (packet->pos >= 0) {
        auto it = std::lower_bound(m_byPlace.begin(), m_byPlace.end(), std::make_pair(packet->pos, uint32_t(0)));
        for (; it != m_byPlace.end() && it->first == packet->pos; ++it)
            consider(it->second);
    }
    if (best == SIZE_MAX) {
        for (size_t i = 0; i < m_readAs.size(); ++i)
            if (m_readAs[i].pts == seen.pts && m_readAs[i].dts == seen.dts)
                consider(i);
    }
    return best;
}

int64_t VideoClip::readNextVideoPacket()
{
    // Nothing after the last packet is taken: the demuxer is not asked on through what follows
    // it (a long tail of zeros would be searched to its end).
    if (m_nextRead >= m_packets.size())
        return -1;
    for (;;) {
        if (m_hasPending) {
            m_hasPending = false;
            av_packet_move_ref(m_packet.get(), m_pending.get());
        } else if (av_read_frame(m_format.get(), m_packet.get()) < 0) {
            return -1;
        }
        if (m_packet->stream_index == m_videoIndex && m_packet->size > 0) {
            // The demuxer hands the packets over in the same order every time: a packet that
            // starts at a known place is known by it, and one that does not follows the packet
            // before it. After a seek to a place, packets are taken only from the first known one.
            size_t index = SIZE_MAX;
            const size_t expected = m_lastRead == SIZE_MAX ? m_nextRead : m_lastRead + 1;
            if (m_packet->pos >= 0) {
                if (m_lastRead != SIZE_MAX && expected < m_packets.size() && m_packets[expected].pos == m_packet->pos)
                    index = expected;
                else
                    index = identifyRead(m_packet.get(), expected);
            } else if (m_lastRead != SIZE_MAX) {
                index = expected;
            } else if (!m_placeOnly) {
                index = identifyRead(m_packet.get(), expected);
            }
            if (index >= m_packets.size()) {
                av_packet_unref(m_packet.get());
                continue;
            }
            m_lastRead = index;
            if (index >= m_nextRead) {
                m_nextRead = index + 1;
                return int64_t(index);
            }
        }
        av_packet_unref(m_packet.get());
    }
}

// Seeks so that the next packet read is `index` or one before it. A seek by time may land past the
// key frame (a transport stream is searched by its clock); then decoding starts at the file's
// beginning and reads on to it.
uint32_t VideoClip::seekPresented(size_t index)
{
    m_hasPending = false;
    av_packet_unref(m_pending.get());
    m_lastRead = SIZE_MAX;
    m_placeOnly = false;
    if ((m_scanned || m_seekByPlace) && !(m_format->iformat->flags & AVFMT_NO_BYTE_SEEK)) {
        // Program and transport streams: their timestamps are sparse and a seek by time is a
        // search; the place of the nearest packet before the key frame that has one is exact.
        // The demuxer's parser needs a packet or two to fall into step after a jump: the
        // second known place before the key frame is where reading starts.
        size_t at = index;
        int found = 0;
        for (size_t i = index + 1; i-- > 0 && found < 2;) {
            if (m_packets[i].pos >= 0) {
                at = i;
                ++found;
            }
        }
        const int64_t place = found ? m_packets[at].pos : 0;
        if (av_seek_frame(m_format.get(), -1, place, AVSEEK_FLAG_BYTE) >= 0) {
            m_placeOnly = true;
            return restartAt(index);
        }
    }
    bool landed = false;
    if (av_seek_frame(m_format.get(), m_videoIndex, m_seekTs[index], AVSEEK_FLAG_BACKWARD) >= 0) {
        // The first video packet after the seek tells where it landed.
        while (av_read_frame(m_format.get(), m_pending.get()) >= 0) {
            if (m_pending->stream_index == m_videoIndex && m_pending->size > 0) {
                const size_t at = identifyRead(m_pending.get(), index);
                landed = at <= index;
                m_hasPending = landed;
                break;
            }
            av_packet_unref(m_pending.get());
        }
        if (!landed)
            av_packet_unref(m_pending.get());
    }
    if (!landed) {
        int err = -1;
        if (!(m_format->iformat->flags & AVFMT_NO_BYTE_SEEK))
            err = av_seek_frame(m_format.get(), -1, 0, AVSEEK_FLAG_BYTE);
        if (err < 0)
            err = av_seek_frame(m_format.get(), m_videoIndex, m_seekTs[0], AVSEEK_FLAG_BACKWARD);
        if (err < 0)
            err = avformat_seek_file(m_format.get(), m_videoIndex, INT64_MIN, m_seekTs[0], m_seekTs[0], 0);
        if (err < 0)
            return aviCodeFromAv(err, AvStage::Read);
    }
    return restartAt(index);
}

bool VideoClip::decodesFrom(size_t start, size_t packet) const
{
    return start == 0 || (packet >= start && startForPresented(packet) >= start);
}

size_t VideoClip::startForPresented(size_t packet) const
{
    const size_t key = m_groupOf[packet];
    if (key == 0 || m_order[packet] >= m_order[key])
        return key;
    // A leading picture of an open group needs the group before it whole. When that group is
    // open too, its own leading pictures (which this one may refer to) need the group before.
    const size_t before = m_groupOf[key - 1];
    if (before == 0 || m_leading[before] <= 0)
        return before;
    return m_groupOf[before - 1];
}

uint32_t VideoClip::fetchPresented(int32_t n, QImage& image)
{
    if (m_held && m_heldRank == n)
        return convert(m_held.get(), image);
    if (auto it = m_ahead.find(n); it != m_ahead.end()) {
        // Put out by the decoder before a picture shown earlier, and kept.
        m_held = std::move(it->second);
        m_heldRank = n;
        m_ahead.erase(m_ahead.begin(), std::next(it));
        return convert(m_held.get(), image);
    }
    const size_t packet = m_packetOf[size_t(n)];
    // A decoder drained at the end of the stream still gives the pictures it holds, in order: the
    // last frames are taken from it, not decoded again from their group's start each.
    const bool canGoOn = m_fromStart
                         || (m_decoderLive && m_heldRank < n && decodesFrom(m_startKey, packet)
                             && m_groupOf[packet] <= m_nextRead);
    uint32_t code = 0;
    if (canGoOn)
        code = decodePresentedUntil(n);
    if (!canGoOn || code == AVIERR_BADFORMAT) {
        // A decoder started at a key frame that only begins a recovery (an open group's I-frame)
        // may hold back the pictures up to the next: a start a group earlier mends that.
        size_t start = startForPresented(packet);
        for (int attempt = 0; attempt < 3; ++attempt) {
            if ((code = seekToPacket(start)))
                return code;
            code = decodePresentedUntil(n);
            if (code != AVIERR_BADFORMAT || start == 0)
                break;
            start = m_groupOf[start - 1];
        }
    }
    if (code) {
        m_decoderLive = false;
        m_held.reset();
        m_heldRank = -1;
        m_ahead.clear();
        return code;
    }
    return convert(m_held.get(), image);
}

uint32_t VideoClip::decodePresentedUntil(int32_t n)
{
    for (;;) {
        int err = avcodec_receive_frame(m_codec.get(), m_frame.get());
        if (damageSeen(err))
            return AVIERR_BADFORMAT;
        if (err >= 0) {
            m_decodedAny = true;
            const int64_t ts = m_frame->pts != AV_NOPTS_VALUE ? m_frame->pts : m_frame->best_effort_timestamp;
            int32_t rank = -1;
            if (ts >= 0 && ts < int64_t(m_packets.size()) && decodesFrom(m_startKey, size_t(ts)))
                rank = m_rankOf[size_t(ts)];
            if (rank < 0 || rank <= m_heldRank) {
                av_frame_unref(m_frame.get());
                continue;
            }
            if (rank > n) {
                // A decoder that has not yet learnt how far the stream reorders puts a picture
                // out before one shown earlier: it is kept until its turn comes.
                FramePtr later = makeFrame();
                if (!later)
                    return AVIERR_MEMORY;
                av_frame_move_ref(later.get(), m_frame.get());
                m_ahead[rank] = std::move(later);
                if (m_ahead.size() > kMaxAhead)
                    return AVIERR_BADFORMAT; // the picture wanted does not come
                continue;
            }
            if (!m_held)
                m_held = makeFrame();
            if (!m_held)
                return AVIERR_MEMORY;
            av_frame_unref(m_held.get());
            av_frame_move_ref(m_held.get(), m_frame.get());
            m_heldRank = rank;
            if (rank == n)
                return 0;
            continue;
        }
        if (err == AVERROR(ENOMEM))
            return AVIERR_MEMORY;
        if (err == AVERROR_EOF || m_drained)
            return AVIERR_BADFORMAT;
        if (err != AVERROR(EAGAIN))
            return AVIERR_BADFORMAT;
        const int64_t index = readNextVideoPacket();
        if (index < 0) {
            m_drained = true;
            avcodec_send_packet(m_codec.get(), nullptr);
            continue;
        }
        m_packet->pts = index;
        m_packet->dts = index;
        err = avcodec_send_packet(m_codec.get(), m_packet.get());
        av_packet_unref(m_packet.get());
        if (err == AVERROR(ENOMEM))
            return AVIERR_MEMORY;
        if (damageSeen(err))
            return AVIERR_BADFORMAT;
    }
}

int64_t VideoClip::ptsOf(int32_t n) const
{
    if (m_isAvi)
        return n;
    return n >= 0 && size_t(n) < m_ptsOf.size() ? m_ptsOf[size_t(n)] : AV_NOPTS_VALUE;
}

AVRational VideoClip::timeBase() const
{
    if (m_isAvi || !m_format || m_videoIndex < 0)
        return AVRational{int(m_streamInfo.scale), int(m_streamInfo.rate)};
    return m_format->streams[m_videoIndex]->time_base;
}

QString VideoClip::colourDescription() const
{
    if (!m_format || m_videoIndex < 0)
        return {};
    const AVCodecParameters* par = m_format->streams[m_videoIndex]->codecpar;
    const char* format = av_get_pix_fmt_name(AVPixelFormat(par->format));
    const char* space = av_color_space_name(par->color_space);
    const bool full = par->color_range == AVCOL_RANGE_JPEG || par->format == AV_PIX_FMT_YUVJ420P
                      || par->format == AV_PIX_FMT_YUVJ422P || par->format == AV_PIX_FMT_YUVJ444P;
    return QStringLiteral("%1 %2 %3")
        .arg(QString::fromLatin1(format ? format : "unknown"),
             QString::fromLatin1(par->color_space == AVCOL_SPC_UNSPECIFIED || !space ? "bt601 (unspecified)" : space),
             full ? QStringLiteral("full") : QStringLiteral("limited"));
}

QString VideoClip::openPatterns()
{
    return QStringLiteral("*.avi *.mp4 *.m4v *.mov *.mkv *.webm *.mts *.m2ts *.ts *.mpg *.mpeg *.3gp");
}

} // namespace nimbrel
