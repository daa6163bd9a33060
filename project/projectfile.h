#pragma once
#include "shotcuts.h"
#include "trackglobs.h"
#include "trackobjects.h"
#include "userfiles.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QSize>
#include <optional>
#include <QString>
#include <cstdint>

namespace nimbrel {

// A project file (.nmd) keeps a clip's path and its per-frame mask rectangles:
//   offset 0    1 byte      L, the length of the path in bytes (0 to 255)
//   offset 1    255 bytes   the path's bytes as the file system has them (UTF-8), then filler
//   offset 256  int32 LE    N, the clip's last frame index when saved
//   offset 260  N records of four little-endian doubles: FrameX, FrameY, FrameW, FrameH
// then the program's own block, which readers of the records alone never reach:
//   4 bytes "NMBX", uint32 LE version (1), uint32 LE payload length, uint32 LE CRC-32 of the
//   payload, then the payload: a CBOR map, { "program" (the program and version that wrote
//   it), "clip": { "frames", "width", "height", "seconds", "bytes" (the file's size), "head"
//   (SHA-256 of the file's first 64 KiB), "cuts": [ [first, last] ] (where the shot changes, as
//   far as was known; see ShotChange) } (what the clip was when saved, to tell a clip
//   changed since; any of them may be missing), "objects": [ { "name", "score" (N little-endian
//   doubles, NaN for none), "source" (N bytes, MaskSource), "disguise": { "effect", "colour"
//   ("#rrggbb"), "pixsize", "blur", "clone" (PNG) }, "visible", "inverse" } ] }. The records are
//   the first object's rectangles; every later object adds its own, "x", "y", "w" and "h" (N
//   little-endian doubles each, x -1 for no mask). An object masked on the clip's last frame,
//   which has no record, holds it as "last": [x, y, w, h, score (NaN for none), source]. Keys a
//   reader does not know are passed over, so that a later version can add to it.
inline constexpr int kProjectHeadSize = 260;
inline constexpr int kProjectRecordSize = 32;
inline constexpr int kProjectBlockHeadSize = 16;
inline constexpr char kProjectBlockTag[] = "NMBX";
inline constexpr uint32_t kProjectBlockVersion = 1;
// No project is larger: 1000 objects over 20,000 frames take about 800 MB. A larger file is
// refused before it is read.
inline constexpr qint64 kLargestProject = qint64(1) << 30;

// A clone patch is taken from a frame of the clip, so none is larger than the clip's frame (nor
// 16384 pixels a side); and all the patches of a project together hold no more than this many
// pixels (256 MB as they are held), what 1000 objects with patches of 256 x 256 come close to.
// Patches past the budget are refused with their objects named; their size is read from the
// PNG's head, before anything is decoded.
inline constexpr qint64 kClonePixelBudget = qint64(64) << 20;
// An object of the block is a map of a few dozen parts; one of more than this is damaged, and
// is passed over without being built.
inline constexpr qsizetype kMostItemsPerObject = 4096;

// What a project keeps of its clip, so that a clip changed since (replaced, cut, encoded again)
// is told from the one its masks were made on. A fact not known (0, negative or empty) is not
// compared.
struct ClipFacts {
    int32_t frames = 0;
    int32_t width = 0;
    int32_t height = 0;
    double seconds = -1.0; // how long the clip plays
    qint64 bytes = -1;     // the file's size
    QByteArray head;       // SHA-256 of the file's first kClipHeadBytes bytes
    // Where the shot changes, in order, as far as was known (never compared: a clip is not
    // told changed by it).
    std::vector<ShotChange> cuts;
};
// The most changes of shot a project keeps of its clip; more means damage.
inline constexpr qsizetype kMostCuts = 100000;
inline constexpr qint64 kClipHeadBytes = 64 * 1024;

// The facts of the clip at `path` whose pictures are as given: the file's size and the hash of
// its first bytes are read from it (left unknown when it cannot be read).
ClipFacts clipFactsOf(const QString& path, int32_t frames, int32_t width, int32_t height, double seconds);
// Whether `now` differs from `then` in a fact both know.
bool clipChanged(const ClipFacts& then, const ClipFacts& now);
// How the clip changed, for the user: "it had 1000 frames of 160 x 120 pixels, 40.00 s, and has
// 10 frames of 160 x 120 pixels, 0.40 s now; the track's frames 10 to 999 lie past its end".
QString clipChangeText(const ClipFacts& then, const ClipFacts& now);

// The disguise a project was saved with.
using ProjectDisguise = Disguise;

// CRC-32 (the polynomial of zip and PNG).
uint32_t crc32Of(const QByteArray& data);

// The text shown for a failed file operation, from the system's error number.
QString fileErrorText(int error);

// The path block: the length byte, at most 255 bytes of the path (cut before a character that
// would not fit whole) and zero filler. `cut` tells whether the path had to be shortened.
QByteArray projectPathBlock(const QString& path, bool* cut = nullptr);

// The most bytes the block after the records may hold: its length is stored in 32 bits.
constexpr uint32_t kMostBlockBytes = 0xFFFFFFFFu;
// Why a project of `objects` objects on frames 0 to lastframe - 1 cannot be written: its block
// would pass kMostBlockBytes, or making it would need more memory than is available (`available`
// bytes; -1: what the machine has); empty when it can.
QString projectTooLarge(size_t objects, int32_t lastframe, qint64 available = -1);

// Writes the project atomically: an existing file is replaced only once the new one is complete.
// A relative clip path is stored absolute, as the current folder makes it.
// Records cover frames 0 to lastframe - 1, and so do the scores and sources of the block after
// them, with the disguise when one is given. Returns the error text, empty on success.
QString writeProject(const QString& file, const QString& clipPath, int32_t lastframe, const MyTargetImage& track,
                     bool* pathCut = nullptr, const ProjectDisguise* disguise = nullptr);

// The same for several objects: the first one's rectangles go in the records, everything else
// in the block, with the clip's facts when given. There must be at least one object. A project
// the program keeps of its own accord (the autosave) is written FileAccess::Private.
QString writeProject(const QString& file, const QString& clipPath, int32_t lastframe,
                     const std::vector<TrackObject>& objects, bool* pathCut = nullptr,
                     FileAccess access = FileAccess::AsUsual, const ClipFacts* clip = nullptr);

// The block that follows the records, for the frames 0 to lastframe - 1.
QByteArray projectBlock(int32_t lastframe, const MyTargetImage& track, const ProjectDisguise* disguise);
QByteArray projectBlock(int32_t lastframe, const std::vector<TrackObject>& objects, const ClipFacts* clip = nullptr);

// Reading a project: the head first, then, once the clip is open, the records.
class ProjectReader {
public:
    // Opens the file read-only and reads its head. Returns the error text, empty on success. Only
    // a regular file of at most kLargestProject bytes is opened: never a pipe or a device.
    QString open(const QString& file);
    const QString& clipPath() const { return m_clipPath; }
    int32_t storedCount() const { return m_count; }
    // What the project knows of its clip as it was saved: the facts its block keeps, else (a
    // project of an earlier version) the frame count its head gives.
    const ClipFacts& clipFacts() const { return m_facts; }

    // Reads the records of frames 0 to lastframe - 1 into the track. A file that ends early
    // delivers what it holds, whole doubles only; the rest keep their values. A record holding
    // a value that is not a finite number leaves its frame without a mask. Returns the error
    // text of a failed read, empty otherwise.
    // Masked frames count as tracked until the block says otherwise. A file with the program's
    // block gives no more than the N records it holds.
    QString readRecords(int32_t lastframe, MyTargetImage& track);

    // Reads the block after the N records, when there is one: the scores and sources of frames
    // 0 to lastframe - 1 into the track, and the disguise. Returns what was damaged, in words
    // for the user, empty when the block was sound or absent (a project of an earlier version).
    QString readBlock(int32_t lastframe, MyTargetImage& track, std::optional<ProjectDisguise>& disguise);
    // The same for every object: `objects` holds one, whose track has the records read, and
    // gains its name, scores, sources, disguise and showing, and the objects after it. Without
    // a block it stays as it was. With the clip's `frame` size given, a clone patch larger than
    // the frame is damaged. Objects past the 1000 kept are counted, not built.
    QString readObjects(int32_t lastframe, std::vector<TrackObject>& objects, QSize frame = QSize());
    bool hasBlock() const { return m_hasBlock; }
    // How many objects the block read by readObjects lists, those past the 1000 read included.
    qsizetype objectsInFile() const { return m_objectsInFile; }

private:
    QFile m_file;
    QString m_clipPath;
    int32_t m_count = 0;
    ClipFacts m_facts;
    bool m_hasBlock = false;
    qsizetype m_objectsInFile = 0;
};

} // namespace nimbrel
