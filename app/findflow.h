#pragma once
#include "facefinder.h"

#include <QStringList>
#include <functional>
#include <vector>

class QWidget;

namespace nimbrel {

struct Disguise;
class UserDialogs;
class VideoClip;

// What Find Faces and Plates found for the window, ready to join its list.
struct FoundForWindow {
    std::vector<TrackObject> objects; // named and disguised to fit the list; empty: nothing to add
    QStringList names;
    std::vector<ShotChange> cuts; // the clip's changes of shot, when it was read to the end
};

// Edit > Find Faces and Plates: asks what to look for (starting from `asked`, which keeps the
// answer; a smallest size of 0 is the one that follows the clip's picture, minSizeFor), reads the clip with a reader of its own under a progress bar with Cancel, and gives
// the objects found, named to fit `existing` and each given `current` strong enough for its size,
// followed with the accuracy `coeff` and radius `surround`. Nothing is given when the user
// cancels, when `stillOpen` says the clip went meanwhile, or when nothing was found (said over
// `parent`). The reader's index shows its progress as an open does, timed by `indexClock`
// (milliseconds; the steady clock when unset).
FoundForWindow findFacesForWindow(QWidget* parent, UserDialogs& dialogs, const VideoClip& clip, FindSettings& asked,
                                  const std::vector<TrackObject>& existing, const Disguise& current, int32_t coeff,
                                  int32_t surround, const std::function<bool()>& stillOpen,
                                  const std::function<int64_t()>& indexClock = {});

} // namespace nimbrel
