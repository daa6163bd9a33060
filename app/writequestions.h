#pragma once
#include "disguisestrength.h"
#include "exportcheck.h"
#include "exportreport.h"
#include "trackobjects.h"
#include "writtencheck.h"

#include <QSize>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

class QWidget;

namespace nimbrel {

class ObjectList;
class UserDialogs;
class VideoClip;

// What writing the objects now would paint (the shown ones, with their index in the list), leave
// undisguised (against the changes of shot the list knows), and over how many frames of what size.
struct WritePlan {
    std::optional<ExportCheck> check;
    std::vector<ExportedPainted> named;
    // The hidden objects with masks, which the file shows undisguised: "Face 3: hidden".
    QStringList leftOut;
    int32_t written = 0;
    QSize frame;
};
WritePlan planWrite(const ObjectList& objects, const MyTargetImage& target, const Disguise& current, int32_t accuracy,
                    const VideoClip& clip);

// What the user decided before a clip is written.
struct WriteDecision {
    enum class Then { Write, Cancel, GoTo };
    Then then = Then::Write;
    // Then::GoTo: the object and frame the user chose to look at instead.
    int object = -1;
    int32_t frame = -1;
    // What the user answered about frames written undisguised, in words for the report; empty
    // when nothing was asked.
    QString undisguisedAnswer;
    // The weak disguises the user chose to make safe (their `safe` value taken).
    std::vector<WeakDisguise> madeSafe;
};

// The questions before writing, in order: every stretch of frames of every object that would be
// written undisguised, in one list (Write anyway, Go to frame: the row chosen, else the first,
// Cancel), a clip with nothing masked (Yes, No), each disguise too weak to hide a face (Use the
// safe value, Keep mine, Cancel). A question closed without an answer never goes on.
WriteDecision askBeforeWriting(UserDialogs& dialogs, QWidget* parent, const ExportCheck& check,
                               const std::vector<WeakDisguise>& weak);

// Says what reading the written file back found that it should not show, with the writer's
// notes, offering to go to the first such frame; returns that frame when the user chose it.
std::optional<int> askAfterReadBack(UserDialogs& dialogs, QWidget* parent, const struct ReadBackResult& checked,
                                    const QStringList& notes);

// Says what the checks of the written file found (the read-back's faults as askAfterReadBack
// says them, the face check's under them; else the frames that may still show a face, with Go to
// frame and Keep), with the writer's notes; returns the place to look at when the user chose it.
std::optional<WrittenChecks::Place> askAfterChecks(UserDialogs& dialogs, QWidget* parent, const WrittenChecks& checked,
                                                  const QStringList& notes);

} // namespace nimbrel
