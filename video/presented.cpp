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

bool numberedByDecodingAlways(const QString& container)
{
    // Program and transport streams carry field pictures as packets of their own, leave
    // timestamps out and start in the middle of a group: only the decoder can tell their pictures.
    return container == QLatin1String("mpegts") || container == QLatin1String("mpeg")
           || container == QLatin1String("mpegvideo");
}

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
    while (av_read_frame(m_format.get(), pkt.get()) >= 0) {
        if (pkt->stream_index == m_videoIndex && pkt->size > 0) {
            const int64_t given = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
            int64_t dts = given;
            if (dts == AV_NOPTS_VALUE)
                dts = m_packets.empty() ? 0 : m_packets.back().dts + 1;
            if (!m_packets.empty() && dts <= m_packets.back().dts)
                dts = m_packets.back().dts + 1;
            m_packets.push_back({dts, (pkt->flags & AV_PKT_FLAG_KEY) != 0, pkt->pos});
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
    const size_t count = m_packets.size();

    if (count > 0) {
        // Decoding can always start at the first packet; what comes before the first key frame
        // makes no picture.
        size_t firstKey = 0;
        while (firstKey < count && !m_packets[firstKey].key)
            ++firstKey;
        if (firstKey == count)
            firstKey = 0;
        for (size_t i = 0; i < firstKey; ++i)
            shown[i] = false;
        m_packets.front().key = true;
    }
    m_placesKnown = count > 0 && m_packets.front().pos >= 0;
    for (size_t i = 1; m_placesKnown && i < count; ++i)
        m_placesKnown = m_packets[i].pos > m_packets[i - 1].pos;
    m_groupOf.resize(count);
    m_leading.assign(count, -1);
    uint32_t group = 0;
    for (size_t i = 0; i < count; ++i) {
        if (m_packets[i].key)
            group = uint32_t(i);
        m_groupOf[i] = group;
    }

    bool byDecoding = damaged || missingTime || numberedByDecodingAlways(m_container);
    std::vector<uint32_t> byTime;
    if (!byDecoding) {
        for (size_t i = 0; i < count; ++i)
            if (shown[i])
                byTime.push_back(uint32_t(i));
        std::stable_sort(byTime.begin(), byTime.end(), [&](uint32_t a, uint32_t b) { return pts[a] < pts[b]; });
        for (size_t r = 1; r < byTime.size() && !byDecoding; ++r)
            byDecoding = pts[byTime[r]] == pts[byTime[r - 1]];
        // Pictures shown before the clip's first key frame but stored after it need pictures the
        // clip does not hold; whether the decoder makes them depends on the codec.
        for (size_t i = 1; i < count && !byDecoding && !m_packets[i].key; ++i)
            byDecoding = shown[i] && pts[i] < pts[0];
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
            m_order[i] = pts[i] != AV_NOPTS_VALUE ? pts[i] : m_packets[i].dts;
    }

    // Each frame's time: its packet's, or one step on from the frame before where it has none.
    const size_t frames = m_packetOf.size();
    m_ptsOf.resize(frames);
    int64_t step = 1;
    if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0)
        step = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(st->avg_frame_rate), st->time_base));
    for (size_t r = 0; r < frames; ++r) {
        const int64_t own = pts[m_packetOf[r]];
        int64_t t = own != AV_NOPTS_VALUE ? own : (r ? m_ptsOf[r - 1] + step : m_seekTs[m_packetOf[r]]);
        if (r && t <= m_ptsOf[r - 1])
            t = m_ptsOf[r - 1] + 1;
        m_ptsOf[r] = t;
    }
    int64_t shortest = INT64_MAX;
    int64_t longest = 0;
    for (size_t r = 1; r < frames; ++r) {
        shortest = std::min(shortest, m_ptsOf[r] - m_ptsOf[r - 1]);
        longest = std::max(longest, m_ptsOf[r] - m_ptsOf[r - 1]);
    }
    m_variableRate = frames > 2 && longest - shortest > 1;

    // The frame duration the status bar and a constant-rate export use: the stream's average.
    AVRational frameTime{0, 1};
    if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 && av_q2d(st->avg_frame_rate) < 1000)
        frameTime = av_inv_q(st->avg_frame_rate);
    else if (frames > 1 && m_ptsOf.back() > m_ptsOf.front())
        frameTime = av_mul_q(st->time_base, AVRational{int(std::min<int64_t>(m_ptsOf.back() - m_ptsOf.front(), INT_MAX)),
                                                       int(frames - 1)});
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

// Decodes the whole stream once and numbers the pictures as they come out.
uint32_t VideoClip::numberByDecoding()
{
    m_scanned = true;
    const size_t count = m_packets.size();
    m_rankOf.assign(count, -1);
    m_packetOf.clear();
    if (count == 0)
        return 0;
    if (uint32_t code = seekToPacket(0))
        return code;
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
    for (;;) {
        const int64_t index = readNextVideoPacket();
        if (index < 0)
            break;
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

int64_t VideoClip::readNextVideoPacket()
{
    for (;;) {
        if (m_hasPending) {
            m_hasPending = false;
            av_packet_move_ref(m_packet.get(), m_pending.get());
        } else if (av_read_frame(m_format.get(), m_packet.get()) < 0) {
            return -1;
        }
        if (m_packet->stream_index == m_videoIndex && m_packet->size > 0) {
            const size_t index = packetIndexOfRead(m_packet.get());
            if (index >= m_nextRead && index < m_packets.size()) {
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
    bool landed = false;
    if (av_seek_frame(m_format.get(), m_videoIndex, m_seekTs[index], AVSEEK_FLAG_BACKWARD) >= 0) {
        // The first video packet after the seek tells where it landed.
        while (av_read_frame(m_format.get(), m_pending.get()) >= 0) {
            if (m_pending->stream_index == m_videoIndex && m_pending->size > 0) {
                landed = packetIndexOfRead(m_pending.get()) <= index;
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
    return packet >= start && (start == 0 || m_order[packet] >= m_order[start]);
}

size_t VideoClip::startForPresented(size_t packet) const
{
    const size_t key = m_groupOf[packet];
    if (decodesFrom(key, packet))
        return key;
    // A leading picture of an open group: the group before decodes it whole.
    return m_groupOf[key - 1];
}

uint32_t VideoClip::fetchPresented(int32_t n, QImage& image)
{
    if (m_held && m_heldRank == n)
        return convert(m_held.get(), image);
    const size_t packet = m_packetOf[size_t(n)];
    const bool canGoOn = m_decoderLive && !m_drained && m_heldRank < n && decodesFrom(m_startKey, packet)
                         && m_groupOf[packet] <= m_nextRead;
    if (!canGoOn) {
        if (uint32_t code = seekToPacket(startForPresented(packet)))
            return code;
    }
    if (uint32_t code = decodePresentedUntil(n)) {
        m_decoderLive = false;
        m_held.reset();
        m_heldRank = -1;
        return code;
    }
    return convert(m_held.get(), image);
}

uint32_t VideoClip::decodePresentedUntil(int32_t n)
{
    for (;;) {
        int err = avcodec_receive_frame(m_codec.get(), m_frame.get());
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
            if (!m_held)
                m_held = makeFrame();
            if (!m_held)
                return AVIERR_MEMORY;
            av_frame_unref(m_held.get());
            av_frame_move_ref(m_held.get(), m_frame.get());
            m_heldRank = rank;
            if (rank == n)
                return 0;
            if (rank > n)
                return AVIERR_BADFORMAT; // the decoder did not make this picture this time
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
