#pragma once
#include "rectgrip.h"

#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>
#include <vector>

namespace nimbrel {

// A rubber band drawn by inverting the pixels of its outline: drawing it again removes it.
struct Band {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const Band&) const = default;
};

// The gestures on the clip view, as a state machine: a new mask dragged out once Set Mask Area
// is armed, a clone area placed by its bottom-right corner once the clone button is pressed, and a
// shown mask corrected by dragging at its border or inside it. Each input says which bands to
// draw or remove, in order, and what the gesture chose; the window draws and acts.
class MaskSelection {
public:
    enum class Mode { Idle, MaskArmed, MaskDrag, Clone, GripEdit };

    struct Step {
        enum class Chosen { Nothing, Mask, CloneArea, EditStarted, EditMoved, EditEnded };
        std::vector<Band> bands; // to invert, in this order
        Chosen chosen = Chosen::Nothing;
        QPoint from, to;     // Mask: the drag's corners as pressed and released; CloneArea: `to`, its bottom-right
        QRect rect;          // EditMoved, EditEnded: the mask as dragged
        bool changed = false; // EditEnded: whether the pointer moved at all (a click changes nothing)
    };

    Mode mode() const { return m_mode; }
    bool settingMask() const { return m_mode == Mode::MaskArmed || m_mode == Mode::MaskDrag; }
    bool draggingMask() const { return m_mode == Mode::MaskDrag; }
    bool selectingClone() const { return m_mode == Mode::Clone; }
    bool editing() const { return m_mode == Mode::GripEdit; }
    // The grip and mask an edit started from.
    RectGrip editGrip() const { return m_grip; }
    const QRect& editStart() const { return m_start; }

    // Set Mask Area pressed in or out; arming it ends a clone placement. A drag already begun
    // goes on to its release.
    Step armMask(bool on, const QSize& clone);
    // The clone button: ends a mask being set.
    Step armClone();
    // The button pressed at `p`. `under` is the grip of the shown frame's mask `mask` at `p`,
    // None where no correction may start; `frame` the picture's size, which a corrected mask
    // keeps a pixel inside.
    Step press(const QPoint& p, RectGrip under, const QRect& mask, const QSize& frame);
    // A drag begun at `p` with nothing armed, outside every mask: it draws a new mask as one
    // begun with Set Mask Area armed does. Taken only when idle; whether it was.
    bool startUnarmed(const QPoint& p);
    // The pointer moved to `p`; `clone` is the size of the area a clone placement outlines.
    Step move(const QPoint& p, const QSize& clone);
    Step release(const QPoint& p, const QSize& clone);
    // Whatever is half set is dropped and its band removed.
    Step cancel(const QSize& clone);
    // The picture the bands were drawn on was replaced: there is nothing left to remove.
    void forgetBands() { m_last.reset(); }

private:
    Band cloneBand(const QPoint& corner, const QSize& clone) const;
    // Removes the band last drawn, if any.
    void erase(Step& step, const QSize& clone);

    Mode m_mode = Mode::Idle;
    QPoint m_anchor;              // where a mask drag began
    std::optional<QPoint> m_last; // where the band on the picture was drawn to
    RectGrip m_grip = RectGrip::None;
    QRect m_start;
    QPoint m_from;
    QSize m_frame;
    bool m_moved = false;
};

} // namespace nimbrel
