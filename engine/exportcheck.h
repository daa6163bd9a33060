#pragma once
#include "trackglobs.h"
#include "trackobjects.h"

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

// An object whose unmasked frames an export would write undisguised.
struct UndisguisedObject {
    int object = 0;         // its index in the list checked
    QString words;          // the gap warning, after "NAME: " when the objects are named
    int32_t firstFrame = 0; // the first such frame, where the user is taken to look
};

// What an export of these objects would leave undisguised: the frames inside each shown
// object's track without a mask, those after its last mask or from where a run lost it (see
// gapWarning), and whether no shown object has a mask at all, over the `written` frames an export
// writes. Each object's words are named ("Object 2: ...") when `nameObjects` says so.
class ExportCheck {
public:
    ExportCheck(const std::vector<ExportedObject>& objects, int32_t accuracy, int32_t written, bool nameObjects);

    const std::vector<UndisguisedObject>& undisguised() const { return m_undisguised; }
    bool nothingMasked() const { return m_nothingMasked; }

    // The window asks of one object before it writes: "... They would be written undisguised."
    static QString question(const UndisguisedObject& object);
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
    bool m_nothingMasked = true;
};

} // namespace nimbrel
