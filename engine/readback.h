#pragma once
#include "clipwriter.h"
#include "renderer.h"

#include <QSize>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace nimbrel {

class VideoClip;

// An object the written file must show disguised: its name, as the failures give it, and how it
// is painted (its track, its disguise, whether everything but the object is disguised).
struct ReadBackObject {
    QString name;
    PaintedObject painted;
};

// One frame of the written file that is not what the export meant.
struct ReadBackFailure {
    enum class Kind {
        Missing,       // the file has no frame at the time the clip's frame was meant to be
        Extra,         // the file has a frame the export did not mean
        Undisguised,   // an object's region shows the clip, not its disguise
        NotAsChosen,   // an object's region is neither the clip nor its disguise
        Outside,       // the picture outside every disguise is not the clip's
    };
    Kind kind = Kind::Missing;
    int32_t frame = -1; // the clip's frame (the file's own for Extra)
    int object = -1;    // the index into the objects checked, -1 when none
    QString text;       // "Frame 76: Face 2 is not disguised in the written file"
};

// What the written file's pictures were measured to be: the largest mean differences, in 8-bit
// levels per colour channel, over the tiles compared.
struct ReadBackMeasure {
    double worstOutside = 0;  // a tile outside every disguise against the clip
    double worstDisguise = 0; // a tile of a disguise against the disguise painted on the clip
    double leastLeak = -1;    // a tile of a disguise against the clip, where the disguise changes it
                              // visibly (the closest the file came to showing the clip); -1 none
    double worstNoise = 0;    // the most noise of a frame: the upper quartile of its tiles outside
    double worstOutsideOverNoise = 0; // the worst tile outside over its frame's noise
    double worstLeakShare = 0; // the largest share of a disguise's telling tiles nearer the clip
    int32_t framesCompared = 0;
};

struct ReadBackResult {
    enum class End { Checked, Cancelled, NotRead };
    End end = End::Checked;
    QString error; // NotRead: why the written file could not be read, in plain words
    std::vector<ReadBackFailure> failures;
    ReadBackMeasure measure;
    // The size of the written file's pictures, once it is open. A compression that stores whole
    // blocks of pixels pads an odd-sized clip with copies of its last column and row: the file's
    // pictures are then a pixel wider or higher, and their top-left part is compared.
    QSize written;
    QSize clip;

    bool passed() const { return end == End::Checked && failures.empty(); }
    // The failures' texts, one a line.
    QStringList texts() const;
    // What a report says of the read-back: the size written where it is not the clip's, then the
    // failures' texts (or why the file could not be read).
    QStringList reportLines() const;
};

// Told how far the read-back has come (0 to 1); returns false to stop it.
using ReadBackProgress = std::function<bool(double done)>;

// The tolerances the read-back holds a written frame to, in 8-bit levels of mean difference per
// colour channel over a tile of kReadBackTile x kReadBackTile pixels. They are set from the
// worst the program's compressions do to a frame at their lowest quality, with room to spare.
constexpr int kReadBackTile = 16;
// A disguise is judged in smaller tiles, so that a little of it that shows the clip is seen.
constexpr int kReadBackDisguiseTile = 8;
// A tile outside the disguises differs from the clip, or one of a disguise from the disguise
// painted, by at most the larger of kReadBackOutside (kReadBackDisguise) and
// kReadBackOutsideOverNoise times the frame's noise (the upper quartile of its tiles outside),
// and that noise is at most kReadBackNoiseMost; kReadBackNoiseUnknown stands for it where nothing
// is outside. A tile of a disguise that changes it by more than kReadBackTelling and twice the
// noise tells whether the disguise is there; a share of kReadBackLeakShare of such tiles or more
// nearer the clip than the disguise (by kReadBackLeakMargin times) means it is not. A disguise that changes its mask by no more
// than kReadBackUnchanged on every frame, where the clip shows fine detail (more than kReadBackTelling
// and twice the noise from the mean of a pixel's neighbours), leaves the object undisguised.
extern const double kReadBackOutside;
extern const double kReadBackDisguise;
extern const double kReadBackOutsideOverNoise;
extern const double kReadBackNoiseMost;
extern const double kReadBackNoiseUnknown;
extern const double kReadBackTelling;
extern const double kReadBackLeakShare;
extern const double kReadBackLeakMargin;
extern const double kReadBackUnchanged;

// Decodes the file at `written` and compares it, frame by frame, with what an export of `clip`
// painted with `objects` into that file's container means it to be: every frame there, at its
// time; every object's disguise on every frame it has a mask on; the rest of the picture the
// clip's. The clip is read from its first frame on (its place in it is lost).
ReadBackResult readBack(VideoClip& clip, const QString& written, const std::vector<ReadBackObject>& objects,
                        const ReadBackProgress& progress = {});

// The read-back of a file as an export writes it, with readBack()'s rules and results: handed each
// frame of the clip as the export fetched it and the writer's pictures and packets (it is the
// writer's tap), it decodes the packets and compares the pictures on two threads of its own while
// the export goes on (the clip's frames painted as the export paints them, in the order the file
// shows them); once the file is in place, finish() reads its container again, without decoding
// it, for every frame at its time, its sound tracks and nothing else. The packets and the decoded
// pictures wait in queues bounded by their number and their bytes; a full queue holds the export
// back.
class ReadBackWhileWriting : public WrittenVideoTap {
public:
    struct Limits {
        size_t packets = 4;
        size_t packetBytes = size_t(32) << 20;
        size_t pictures = 2;
        size_t pictureBytes = size_t(32) << 20;
    };
    // `clip` is the one exported, into `container` ("avi", "mp4", ...), and `objects` what its
    // file must show disguised.
    ReadBackWhileWriting(const VideoClip& clip, const QString& container, std::vector<ReadBackObject> objects,
                         const Limits& limits);
    ReadBackWhileWriting(const VideoClip& clip, const QString& container, std::vector<ReadBackObject> objects);
    ~ReadBackWhileWriting() override;
    ReadBackWhileWriting(const ReadBackWhileWriting&) = delete;
    ReadBackWhileWriting& operator=(const ReadBackWhileWriting&) = delete;

    // The writer is open with `encoder` and `soundTracks` sound tracks: the threads start. false
    // when its packets cannot be decoded here.
    bool begin(const AVCodecContext* encoder, int soundTracks);
    // Frame i as the export fetched it into `frame`, before its disguises are painted (`ok` false:
    // the fetch failed), and the clip's decoded picture behind it where known (else null).
    void fetched(int32_t i, bool ok, const AVFrame* decoded, const QImage& frame);
    void frameSent(int32_t source, int64_t pts) override;
    void packetWritten(const AVPacket* packet) override;
    // The file is in place at `written`: the last pictures compared, its container read again.
    ReadBackResult finish(const QString& written);

    // The most packets and decoded pictures that waited at once, and the most frames of the clip
    // held at once (those handed on and not yet compared: in the encoder, or waiting as packets
    // or pictures), for tests.
    size_t mostPacketsWaiting() const;
    size_t mostPicturesWaiting() const;
    size_t mostFramesHeld() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace nimbrel
