#pragma once
#include <QImage>
#include <cstdint>
#include <memory>
#include <vector>

namespace nimbrel {

// A place where the shot changes. A hard cut is one frame: `first` == `last`, the first frame of
// the new shot. A fade or dissolve is a run of frames: `first` is the first frame that is no
// longer the old shot, `last` the first frame that is wholly the new one.
struct ShotChange {
    int32_t first = 0;
    int32_t last = 0;
    bool operator==(const ShotChange&) const = default;
};

// Finds where the shot changes in frames handed in order. A change is given once it is certain
// (a fade is known only at its end, so a change can be given some frames after it began).
class ShotCutFinder {
public:
    ShotCutFinder();
    ~ShotCutFinder();
    ShotCutFinder(const ShotCutFinder&) = delete;
    ShotCutFinder& operator=(const ShotCutFinder&) = delete;

    // Hands frame f in. Frames come in order; a frame that does not follow the one before
    // (a jump) starts afresh: nothing is said of the frames between.
    void add(int32_t f, const QImage& frame);
    // Whether the frame handed in last begins a new shot after a hard cut (known at once, for
    // a run that must stop before it carries anything across).
    bool cutAtLast() const;
    // The changes found so far, in order.
    const std::vector<ShotChange>& changes() const;
    // Ends the frames: a change still open is settled. Gives every change found.
    const std::vector<ShotChange>& finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Adds the changes `more` to `into` (in order): one found again, or within a frame of one known
// (a fade found with other ends by another pass), becomes one over the frames both give it.
void mergeChanges(std::vector<ShotChange>& into, const std::vector<ShotChange>& more);

// Whether a change of shot lies between frames a and b (either order): the two are not of the
// same shot.
bool cutBetween(const std::vector<ShotChange>& changes, int32_t a, int32_t b);

} // namespace nimbrel
