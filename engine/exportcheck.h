#pragma once
#include "shotcuts.h"
#include "trackglobs.h"
#include "trackobjects.h"

#include <QSize>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace nimbrel {

// One object as an export would write it: its name, its track, and whether it is painted at all
// (a hidden object is not).
struct ExportedObject {
    QString name;
    const MyTargetImage* track = nullptr;
    bool shown = true;
};

// One stretch of an object's frames an export would write without a mask: frames `first` to
// `last`, `count` of them unmasked (fewer than the stretch between masks), and why, in a few words
// for the list asked before writing ("the object was lost from frame 210").
struct UndisguisedFrames {
    int32_t first = 0;
    int32_t last = 0;
    int32_t count = 0;
    QString why;
    // "0 to 210 (211 frames)", "frame 12", "12 to 40 (3 frames)".
    QString frames() const;
};

// An object whose unmasked frames an export would write undisguised.
struct UndisguisedObject {
    int object = 0;         // its index in the list checked
    QString name;
    QString words;          // the gap warning, after "NAME: " when the objects are named
    int32_t firstFrame = 0; // the first such frame, where the user is taken to look
    std::vector<UndisguisedFrames> stretches; // in the clip's order: before, between, after its masks
};

// A shown object that comes into the clip after frame 0 (see TrackReview::appearsFrom), or that
// enters the picture at frame `from` (`enters`, see TrackReview::entersAt): its frames before
// `from` are not counted.
struct AppearingObject {
    int object = 0;
    QString name;
    int32_t from = 0;
    bool enters = false;
};

// A shown object whose frames after its last mask are not counted: its shot ends at frame `frame`
// (see TrackReview::endsAt), or it leaves the picture after frame `frame` (`leaves`, see
// TrackReview::leavesAfter).
struct EndingObject {
    int object = 0;
    QString name;
    int32_t frame = 0;
    bool leaves = false;
};

// What an export of these objects would leave undisguised: the frames inside each shown
// object's track without a mask, those after its last mask or from where a run lost it (see
// gapWarning), and whether no shown object has a mask at all, over the `written` frames an export
// writes. Each object's words are named ("Object 2: ...") when `nameObjects` says so. The clip's
// shot changes `cuts` tell an object that comes in after a cut from one a run back lost, and one
// whose shot ends from one lost; the pictures' size `picture` (when known) an object found that
// leaves the picture.
class ExportCheck {
public:
    ExportCheck(const std::vector<ExportedObject>& objects, int32_t accuracy, int32_t written, bool nameObjects,
                const std::vector<ShotChange>& cuts = {}, QSize picture = {});

    const std::vector<UndisguisedObject>& undisguised() const { return m_undisguised; }
    const std::vector<AppearingObject>& appearing() const { return m_appearing; }
    const std::vector<EndingObject>& ending() const { return m_ending; }
    bool nothingMasked() const { return m_nothingMasked; }

    // What the window says above the list of every undisguised stretch before it writes, and
    // under it: which objects come in later, their frames before not counted ("Face 2 appears
    // from frame 211.", "Face 5 enters the picture at frame 71."; empty when none does).
    static QString question();
    QString appearingNote() const;
    // And which end before the clip does, their frames after not counted ("Face 2 ends at the
    // change of shot at frame 60.", "Face 3 leaves the picture after frame 120."; empty when none
    // does).
    QString endingNote() const;
    // Both notes, as said under the list.
    QString note() const;
    // The window's question when no shown object has a mask.
    static QString nothingMaskedQuestion();
    // The line the batch tool says (without its "nimbrel-batch: "): every object's words, then
    // that they are written undisguised or, under --strict, that nothing was written. Empty when
    // nothing would be written undisguised.
    QString report(bool strict) const;
    // The batch tool's refusal of an export that would disguise nothing; `named` when the objects
    // were named with --object.
    static QString nothingMaskedReport(bool named);

private:
    std::vector<UndisguisedObject> m_undisguised;
    std::vector<AppearingObject> m_appearing;
    std::vector<EndingObject> m_ending;
    bool m_nothingMasked = true;
};

} // namespace nimbrel
