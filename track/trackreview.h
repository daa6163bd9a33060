#pragma once
#include "shotcuts.h"
#include "trackglobs.h"
#include "trackobjects.h"

#include <QSize>
#include <QString>
#include <utility>
#include <cstdint>
#include <optional>
#include <vector>

namespace nimbrel {

// What the review of a track says of one frame, from the best to the worst.
enum class FrameState : uint8_t {
    Unmasked = 0, // no mask, outside the masked stretch of the clip
    Good = 1,     // tracked, well above the required accuracy (or tracked before scores were kept)
    Hand = 2,     // set by hand
    Filled = 3,   // placed by Fill Gaps
    Weak = 4,     // tracked, but within 10 points of the required accuracy
    Gap = 5,      // no mask, between the first and the last masked frame
    Lost = 6,     // the search could not find the object here
    Found = 7,    // placed where the face and plate detector found the object (ranks with Good)
};

// How many points above the required accuracy still count as weak.
inline constexpr double kWeakMargin = 10.0;

// Reads a track against the accuracy it must reach (in percent), in a clip whose shot changes
// where `cuts` says (in order; none known when empty) and whose pictures are `picture` in size
// (not known when empty).
class TrackReview {
public:
    TrackReview(const MyTargetImage& track, int32_t accuracy, std::vector<ShotChange> cuts = {}, QSize picture = {});

    int32_t frames() const { return int32_t(m_track.FrameX.size()); }
    // A frame whose mask was carried across a change of shot is weak, whatever its score.
    FrameState state(int32_t frame) const;
    // Whether the frame's mask came by the search (or Fill Gaps) across a change of shot: the
    // frames set by hand or found by the detector that the frame's stretch of masks reaches,
    // nearest on either side, all lie in other shots.
    bool carriedAcrossCut(int32_t frame) const;
    // Lost, weak, or a gap: a frame the user should look at.
    bool weak(int32_t frame) const;
    // The first weak frame after `from` (before it for `step` -1); nothing when there is none.
    std::optional<int32_t> nextWeak(int32_t from, int step) const;
    // The first and the last masked frame; -1 for both when there is none.
    int32_t firstMasked() const { return m_first; }
    int32_t lastMasked() const { return m_last; }
    // The unmasked frames an export would write undisguised without asking: those between the
    // first and the last masked frame, those after the last up to bareUntil(), and those before
    // the first from bareFrom() on, in order.
    std::vector<int32_t> gaps() const;
    // The first lost frame after the last masked one, and the last before the first masked one:
    // where a run going forward (backward) lost the object and left the rest of the clip bare.
    // A frame lost across a change of shot from the first (last) mask is another shot's: the
    // object was not lost there (see appearsFrom and endsAt).
    std::optional<int32_t> lostAfter() const;
    std::optional<int32_t> lostBefore() const;
    // The first masked frame of an object that comes into the clip there, after frame 0: the
    // frames before it were never tracked (no score), or a run back lost it only across a change
    // of shot. Its frames before are no gap. Nothing when it is masked from frame 0, has no mask,
    // or was lost before its first mask.
    std::optional<int32_t> appearsFrom() const;
    // The first frame after the last mask that lies in another shot (past a change of shot the
    // clip is known to have): the object's shot ends there, and its frames from there on are no
    // gap. Nothing when no change of shot is known after the last mask.
    std::optional<int32_t> endsAt() const;
    // The last masked frame of an object Find Faces followed until it left the picture: the
    // stretch of masks it ends comes from a detection, its mask there reaches an edge of the
    // picture, the masks before it moved out through that edge, and no search lost it after it
    // in the same shot. Its frames after are no gap. Nothing when the picture's size is not
    // known, and for an object marked by hand (a run stopped there may have stopped midway).
    std::optional<int32_t> leavesAfter() const;
    // The first masked frame of an object Find Faces followed back until it came out of the
    // picture: the mirror of leavesAfter. The stretch of masks it begins comes from a detection,
    // its mask there reaches an edge of the picture, the masks after it move in from that edge,
    // and the run back lost it on the frame before. Its frames before are no gap. Nothing when
    // the picture's size is not known, and for an object marked by hand.
    std::optional<int32_t> entersAt() const;
    // The end (exclusive) of the frames after the last mask that count as gaps: the frame after
    // it when the object leaves the picture there, the first frame of the next shot, or the
    // clip's end.
    int32_t bareUntil() const;
    // The first of the frames before the first mask that count as gaps: where a run back lost
    // the object, the first frame of the first mask's shot (frame 0 when no change of shot is
    // known before it); the first mask itself when none count (never searched, lost only in
    // another shot, or entering the picture there).
    int32_t bareFrom() const;

    // The worst state of the frames from `begin` to `end` (exclusive), for one pixel of a strip.
    FrameState worst(int32_t begin, int32_t end) const;

private:
    const MyTargetImage& m_track;
    double m_accuracy;
    std::vector<ShotChange> m_cuts;
    QSize m_picture;
    std::vector<bool> m_across; // per frame, carriedAcrossCut; empty when no cut is known
    int32_t m_first = -1;
    int32_t m_last = -1;
};

// What an export over the track's gaps would leave undisguised: "3 frames between the first and
// the last masked frame have no mask; the first is frame 12.", and for a run that lost the
// object "74 frames after the last masked frame have no mask: the object was lost from frame
// 206." (before the first, for a run backwards, from bareFrom: not the frames of an earlier
// shot), or, after a run that stopped, "12 frames
// after the last masked frame have no mask, from frame 30 on." (up to bareUntil: not the frames
// of another shot, nor those after it left the picture); empty when there is no gap. Frames from
// `written` on (an AVI export leaves the clip's last frame out) are not counted; a negative
// `written` counts every frame of the track.
QString gapWarning(const TrackReview& review, int32_t written = -1);

// The masks of the objects whose width or height is negative, which disguise nothing: "1 mask
// has a negative width or height: frame 12 of Object 2." or "3 masks have a negative width or
// height; the first is frame 12 of Object 2.", empty when there is none.
QString negativeMasks(const std::vector<TrackObject>& objects);

// Fills every run of unmasked frames no longer than `maxGap` between two masked frames, moving
// the rectangle linearly from one to the other; the frames are recorded as filled. Returns how
// many frames it filled.
int32_t fillGaps(MyTargetImage& track, int32_t maxGap);

// The track's per-frame records as they stand, for undo.
struct TrackRecords {
    framearray x, y, w, h, score;
    FrameColumn<MaskSource> source;
    bool operator==(const TrackRecords& other) const;
};

TrackRecords recordsOf(const MyTargetImage& track);
void restoreRecords(MyTargetImage& track, const TrackRecords& records);

// Undo and redo over whole steps of the tracks (a mask drawn or moved, a clear, a fill, a search
// run). A step is recorded by the records of the object it changed as they were before it; the
// caller puts that object's track in hand before undoing or redoing it.
class TrackHistory {
public:
    explicit TrackHistory(size_t limit = 100) : m_limit(limit) {}
    // Call before a change of object `object` with the records it starts from; a step that
    // changes nothing is dropped by `commit`. A step begun while another is open (a change
    // made during a search run) splits the open one: what it did so far becomes a step, the
    // new change another, and the open step goes on from there once the new one is committed.
    // `what` names the step as Edit > Undo and Redo say it ("Search Run", "Move Mask").
    void begin(const MyTargetImage& track, int object = 0, const QString& what = {});
    // Ends the step begun: kept when the track differs from where it began.
    void commit(const MyTargetImage& track);
    bool canUndo() const { return !m_undo.empty(); }
    bool canRedo() const { return !m_redo.empty(); }
    // The object the next undo or redo changes; nothing when there is none.
    std::optional<int> undoObject() const;
    std::optional<int> redoObject() const;
    // The name of the step the next undo or redo takes back or does again; empty when there is
    // none or it has no name.
    QString undoName() const { return m_undo.empty() ? QString() : m_undo.back().what; }
    QString redoName() const { return m_redo.empty() ? QString() : m_redo.back().what; }
    // Edit > Undo and Redo as they read: "&Undo Search Run", or "&Undo" for a step of no name.
    QString undoText() const { return undoName().isEmpty() ? QStringLiteral("&Undo") : QStringLiteral("&Undo ") + undoName(); }
    QString redoText() const { return redoName().isEmpty() ? QStringLiteral("&Redo") : QStringLiteral("&Redo ") + redoName(); }
    bool undo(MyTargetImage& track);
    bool redo(MyTargetImage& track);
    // Drops the steps of an object that is gone.
    void forget(int object);
    void clear();

private:
    struct Step {
        int object = 0;
        TrackRecords records;
        QString what;
    };
    size_t m_limit;
    std::optional<Step> m_open;
    // The object and name of the step that goes on after the open one.
    std::optional<std::pair<int, QString>> m_outer;
    std::vector<Step> m_undo;
    std::vector<Step> m_redo;
};

} // namespace nimbrel
