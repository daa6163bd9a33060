#pragma once
#include "ffmpegptr.h"

#include <QImage>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace nimbrel {

// What the program keeps of the file as a whole.
struct ClipFileInfo {
    int32_t width = 0;
    int32_t height = 0;
    int32_t length = 0; // frames
    int32_t streams = 0;
};

// What the program keeps of the video stream; the export writes its stream from it.
struct ClipStreamInfo {
    uint32_t fccHandler = 0;
    uint32_t scale = 1; // frame duration is scale / rate seconds
    uint32_t rate = 25;
    int32_t length = 0;
    int32_t width = 0;
    int32_t height = 0;
    QString codecName;
};

// An open clip: its first video stream, decodable frame by frame, and whether it has sound.
//
// An AVI clip is numbered by time:
// frame n is the picture shown at time n of the video stream (the stream's time base is one
// frame). A dropped frame (an empty chunk) repeats the picture before it; frames before the
// first picture show the first picture. One decoder stays open: the next frame decodes straight
// on, any other seeks to a key frame before it and decodes forward.
//
// Every picture is known by the packet that carried it, never by how many pictures the decoder
// has put out since a seek. Where pictures leave the decoder in another order than they enter
// (B-frames), the packets from one key frame to the next form a group, and a group's pictures
// are shown, in their own order, after every picture of the groups before it: the k-th picture
// of the group starting at packet K is slot K + k. Pictures that follow a key frame in the file
// but are shown before it (the leading pictures of an open group) need the group before to
// decode, so a fetch of one starts a group earlier; how many a group has is learnt on the way.
//
// Any other container (MP4, MOV, Matroska, WebM, MPEG-TS and -PS, ...) is numbered by
// presentation: frame n is the n-th picture the decoder puts out, in presentation order, with
// pictures an edit list hides, hidden reference pictures and pictures the decoder cannot make
// left out. Where the packets tell which pictures are shown and in what order (every shown packet
// has its own distinct timestamp; in a program or transport stream also every packet is one whole
// picture and the clock never runs back), that is read from them when the clip opens; elsewhere
// (field pictures, missing timestamps, damaged packets) the stream is decoded once at open and the
// pictures are numbered as they come out. A clip of intra-only pictures whose timestamps repeat or
// run backwards is numbered in the order the file stores them. Either way every picture
// is known by the packet that carried it. A rotation in the file is applied: frames are upright
// and fileInfo() gives the upright size.
class VideoClip {
public:
    // Cancelled: the progress callback asked to stop (code AVIERR_USERABORT); nothing was opened.
    enum class OpenStage { Ok, FileOpen, GetStream, Cancelled };
    struct OpenResult {
        OpenStage stage = OpenStage::Ok;
        uint32_t code = 0;
    };
    // Told how far the index of the clip's pictures has come (0 to 1) while the clip opens, now
    // and then; returns false to stop the open.
    using Progress = std::function<bool(double done)>;

    // Opens `path` as an AVI file. On success `out` holds the clip; otherwise `out` is untouched.
    static OpenResult open(const QString& path, std::unique_ptr<VideoClip>& out, const Progress& progress = {});
    // The file name patterns of the containers open() takes, for file dialogs.
    static QString openPatterns();
    // Why `path` did not open, in plain words and with the file's name, for a result of open().
    static QString failureText(const QString& path, const OpenResult& result);
    // The same naming the file by its name alone, never its folder, for texts kept with the file
    // (the report of an export).
    static QString failureTextByName(const QString& path, const OpenResult& result);
    // Why a clip that opened cannot show its first frame.
    QString firstFrameFailureText() const;

    ~VideoClip();
    VideoClip(const VideoClip&) = delete;
    VideoClip& operator=(const VideoClip&) = delete;

    const QString& path() const { return m_path; }
    const ClipFileInfo& fileInfo() const { return m_fileInfo; }
    const ClipStreamInfo& streamInfo() const { return m_streamInfo; }
    int32_t frameCount() const { return m_fileInfo.length; }
    // How many times the decoder was started (at the open, and for each seek since).
    int decoderStarts() const { return m_decoderStarts; }
    bool hasAudio() const { return m_audioIndex >= 0; }
    int audioStreamIndex() const { return m_audioIndex; }
    // The sound's codec, empty (AV_CODEC_ID_NONE) for a clip without sound.
    QString audioCodecName() const;
    AVCodecID audioCodecId() const;
    // The video stream's parameters as the container gives them.
    const AVCodecParameters* videoParameters() const;
    int videoStreamIndex() const { return m_videoIndex; }

    // Whether the clip is an AVI file (numbered by time) rather than another container.
    bool isAvi() const { return m_isAvi; }
    // The container's short name ("avi", "mp4", "mov", "matroska", "webm", "mpegts", ...).
    const QString& containerName() const { return m_container; }
    // The turn applied to the stored pictures to show them upright, clockwise in degrees (0, 90,
    // 180 or 270), and whether they are mirrored first.
    int rotation() const { return m_rotation; }
    bool mirrored() const { return m_mirrored; }
    // The size of the pictures as stored, before the rotation.
    int storedWidth() const { return m_storedWidth; }
    int storedHeight() const { return m_storedHeight; }
    // Frame n's presentation time, in timeBase() units; n for an AVI clip.
    int64_t ptsOf(int32_t n) const;
    AVRational timeBase() const;
    // Whether the steps between frames differ by more than the rounding of their times explains.
    bool variableFrameRate() const { return m_variableRate; }
    // The colour description the pictures are converted with, e.g. "yuv420p10le bt709 limited".
    QString colourDescription() const;
    // Whether frames are numbered by decoding the stream once at open (see above).
    bool numberedByDecoding() const { return m_scanned; }
    // Whether the clip's timestamps repeat, are all the same or run backwards, so that its
    // frames are taken in the order the file stores them and timed n / rate.
    bool timestampsUnusable() const { return m_storageOrder; }

    // Decodes frame n into `image` (RGB32, the clip's frame size). Returns 0, or an error code
    // with `image` untouched.
    uint32_t fetch(int32_t n, QImage& image);

    // The decoder's own picture behind the last successful fetch, in the stream's pixel format
    // and as stored: before the turn and mirroring above. Null before any fetch. Valid until the
    // next fetch.
    const AVFrame* lastDecoded() const { return m_held.get(); }

    // A decoded picture converted to RGB32 as fetch() converts the clip's: `w` x `h` pixels (the
    // picture's size as stored), with the BT.601 matrix for an AVI file (`aviMatrix`) and the one
    // the picture names elsewhere, then mirrored and turned clockwise by `rotation` degrees.
    // `cache` and `scratch` keep the converter and its room between calls. Returns 0 or an error
    // code with `image` untouched.
    static uint32_t toRgb(const AVFrame* frame, int w, int h, bool aviMatrix, int rotation, bool mirrored,
                          SwsPtr& cache, std::vector<uint8_t>& scratch, QImage& image);

    // How many times fetch() has been called; lets callers and tests see the work done.
    int64_t fetchCount() const { return m_fetchCount; }

    // Whether the decoder has found the stream damaged. Until then pictures are decoded several at
    // once and the first error stops the decoder; from then on they are decoded one at a time, by
    // one thread, so that a damaged picture is concealed the same way on every decode: decoded
    // several at once, its concealment took whatever its neighbours held at that moment, and it
    // differed from one decode to the next.
    bool foundDamaged() const { return m_damaged; }

private:
    struct PacketEntry {
        int64_t dts;
        bool key;
        int64_t pos = -1; // where the packet lies in the file, -1 when not known
    };
    VideoClip() = default;
    uint32_t init(const QString& path, OpenStage& stage);
    // The parts of opening that differ for containers numbered by presentation.
    uint32_t initPresented(AVStream* st);
    uint32_t numberByDecoding();
    // Passes on how far the index has come; false once the caller asked to stop.
    bool reportProgress(double done);
    // The demuxer's interrupt while the clip opens: passes on how far its reads have come
    // through the file, and stops them once the caller asked to stop.
    static int interruptOpen(void* opaque);
    bool reportBytesRead();
    void readRotation(const AVStream* st);
    uint32_t fetchPresented(int32_t n, QImage& image);
    uint32_t decodePresentedUntil(int32_t n);
    size_t startForPresented(size_t packet) const;
    // Whether `packet` decodes whole when decoding began at key frame `start`.
    bool decodesFrom(size_t start, size_t packet) const;
    // Reads on to the next packet of the video stream that is not before m_nextRead; its index,
    // or -1 at the end.
    int64_t readNextVideoPacket();
    // Which packet of the list `packet` is, the one nearest before `target` where several match;
    // SIZE_MAX when none does.
    size_t identifyRead(const AVPacket* packet, size_t target) const;
    // `fromFirst`: the decoder starts at the clip's first picture (else after a jump).
    uint32_t openDecoder(bool fromFirst = true);
    uint32_t probeMpeg4Layer();
    // Notes what an MPEG-4 part 2 packet tells of the stream's layer headers and B-frames.
    void noteMpeg4Packet(const AVPacket* packet);
    // Whether its layer headers are given control parameters that say the stream reorders
    // (see videoclip.cpp), and the change to a packet.
    bool statesReordering() const { return m_layerLacksControl && m_hasBFrames; }
    uint32_t stateReordering(AVPacket* packet);
    // Whether `err`, from the decoder, is the first sign of damage (see foundDamaged()); the fetch
    // under way is then made again by a decoder that conceals it.
    bool damageSeen(int err);
    uint32_t fetchOnce(int32_t n, QImage& image);
    uint32_t buildPacketList(bool& complete);
    uint32_t seekToPacket(size_t index);
    uint32_t seekPresented(size_t index);
    // A fresh decoder that takes packets from `index` on.
    uint32_t restartAt(size_t index);
    // Decodes on until the picture of packet rank `want` is held in m_held.
    uint32_t decodeUntil(size_t want);
    int takeOutput(size_t want, bool& found);
    // The slot of a picture the decoder put out, which came in with the packet at `index`;
    // -1 for a picture that has no sound slot (a damaged leading picture after a seek).
    int64_t slotOfOutput(size_t index);
    // The key frame a fetch of `want` starts decoding at.
    size_t startFor(size_t want) const;
    size_t groupEnd(size_t key) const;
    // How many pictures of the group at `key` are shown before its key frame; -1 when unknown.
    int32_t leadingOf(size_t key) const;
    uint32_t convert(const AVFrame* frame, QImage& image);
    size_t rankOfFrame(int32_t n) const;
    size_t keyBefore(size_t rank) const;
    size_t packetIndexOfDts(int64_t dts) const;
    // The index of a packet just read: by its place in the file where the list knows the places
    // (a demuxer may stamp the first packet after a seek with a time one off), else by its time.
    size_t packetIndexOfRead(const AVPacket* packet) const;

    QString m_path;
    QString m_container;
    bool m_isAvi = true;
    int m_rotation = 0;
    bool m_mirrored = false;
    int m_storedWidth = 0;
    int m_storedHeight = 0;
    bool m_variableRate = false;
    bool m_scanned = false;
    bool m_storageOrder = false;
    bool m_seekByPlace = false; // seeks go to a packet's place in the file, not to a time
    const Progress* m_progress = nullptr; // only while opening
    AVFormatContext* m_opening = nullptr; // the same, for its reads
    int64_t m_fileBytes = 0;
    int64_t m_bytesReported = 0;
    double m_byteShare = 1.0; // the share of the index that reading the file is
    bool m_cancelled = false;
    AVColorSpace m_colourSpace = AVCOL_SPC_UNSPECIFIED;
    // Clips numbered by presentation: per packet its frame number (-1: not shown) and where it
    // comes in presentation order; per frame its packet and its time; the time seeks aim at.
    std::vector<int32_t> m_rankOf;
    std::vector<int64_t> m_order;
    std::vector<uint32_t> m_packetOf;
    std::vector<int64_t> m_ptsOf;
    std::vector<int64_t> m_seekTs;
    PacketPtr m_pending; // a packet read ahead by a seek that went too far back to check it
    bool m_hasPending = false;
    // How the demuxer handed each packet over, to know it again after a seek; the packets by place.
    struct ReadAs {
        int64_t pts;
        int64_t dts;
        int flags;
    };
    std::vector<ReadAs> m_readAs;
    std::vector<std::pair<int64_t, uint32_t>> m_byPlace;
    size_t m_lastRead = SIZE_MAX; // the index of the last video packet read since the seek
    bool m_placeOnly = false;     // the last seek went to a place in the file
    int m_reorderDepth = 0; // the most pictures stored after one but shown before it
    std::map<int32_t, FramePtr> m_ahead; // pictures put out before their turn, by frame number
    ClipFileInfo m_fileInfo;
    ClipStreamInfo m_streamInfo;
    InputContextPtr m_format;
    CodecContextPtr m_codec;
    SwsPtr m_sws;
    PacketPtr m_packet;
    FramePtr m_frame;
    FramePtr m_held; // the picture decoded last
    int64_t m_heldRank = -1;
    int m_videoIndex = -1;
    int m_audioIndex = -1;
    bool m_reorders = false; // pictures leave the decoder in another order than they enter
    bool m_mpeg4Part2 = false; // an AVI clip's MPEG-4 part 2 stream
    bool m_layerLacksControl = false;
    bool m_hasBFrames = false;
    // Per packet: the index of the key frame of its group. Per key frame: how many of its
    // group's pictures are shown before it, -1 while not known.
    std::vector<uint32_t> m_groupOf;
    std::vector<int32_t> m_leading;
    bool m_sawReordering = false; // a picture left the decoder before one that came in earlier
    bool m_decodedAny = false;
    // Where the pictures of the current decoder are counted: the group they come from, the
    // place in it of the last one, whether that count holds, and the key frame decoding began at.
    size_t m_outGroup = 0;
    int64_t m_outPlace = -1;
    bool m_outCounted = false;
    bool m_outStarted = false;
    size_t m_lastOutIndex = 0;
    size_t m_outGroupEnd = 0;
    size_t m_startKey = 0;
    int m_maxDelay = 0; // the most pictures the decoder has held back to reorder them
    std::vector<PacketEntry> m_packets; // decode order; dts ascending
    bool m_placesKnown = false; // every packet's place is known, and they ascend
    size_t m_nextRank = 0;   // rank the next picture out of the decoder gets (reordering codecs)
    size_t m_nextRead = 0;   // index of the next packet the demuxer hands over
    bool m_decoderLive = false;
    bool m_drained = false;
    int m_decoderStarts = 0;
    bool m_damaged = false;   // see foundDamaged()
    bool m_watching = false;  // the decoder stops at the first error, to tell damage
    bool m_numbering = false; // the stream is decoded to number its pictures: errors are concealed
    bool m_fromStart = false; // the fetch decodes on from the clip's first picture, however far that is
    int64_t m_fetchCount = 0;
    std::vector<uint8_t> m_scratch; // converted pictures whose lines need room to spare
};

// The scaler's colour matrix (SWS_CS_*) for a stream's colour space; BT.601 where the stream
// names none, as FFmpeg's own tools take it.
int swsColourSpace(AVColorSpace space);

} // namespace nimbrel
