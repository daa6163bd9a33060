#pragma once
#include "shotcuts.h"

#include <QImage>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace nimbrel {

struct MyTargetImage;

// Where a run stops at a change of shot: `at` is the first frame of the new shot in the run's
// direction, `followed` the last frame that keeps the mask the run carried. A change found only
// some frames after it happened (a fade, a cut into a flash-like picture) leaves frames the run
// has already given a mask in the new shot: from `clearFrom` to `clearTo` (none when
// clearFrom > clearTo).
struct ShotStop {
    int32_t at = 0;
    int32_t followed = 0;
    int32_t clearFrom = 0;
    int32_t clearTo = -1;
};

// Watches the frames a search run decodes for changes of shot: a steady run stops before it
// carries a mask into another shot; a classic run goes on, and the changes seen are only told.
class ShotWatch {
public:
    ShotWatch(bool steady, int step);
    // Hands in frame f as decoded, before the run processes it (the run's first frame too).
    // Returns the stop when a change of shot lies between the frames the run processed and f.
    std::optional<ShotStop> look(int32_t f, const QImage& frame);
    // The changes seen so far, in forward order.
    const std::vector<ShotChange>& changes() const { return m_finder.changes(); }

private:
    bool m_steady;
    int m_step;
    int32_t m_start = -1;
    size_t m_known = 0;
    ShotCutFinder m_finder;
};

// Clears the masks the run carried into the new shot (frames set by hand keep theirs).
void clearCarried(MyTargetImage& target, const ShotStop& stop);

// "The shot changes at frame 82: Face 1 was followed to frame 81."
QString shotStopText(const QString& object, const ShotStop& stop);

} // namespace nimbrel
