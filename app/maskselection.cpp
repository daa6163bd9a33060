/*
 * Turns presses, moves and releases into Steps and draws nothing itself: a Step lists the bands to
 * invert and names what was chosen. The current mode decides how an input is read, and a mask
 * drag, clone placement or grip edit goes back to Idle on release. A band is removed by inverting
 * it a second time, with m_last holding where it was drawn to, so the caller has to draw the bands
 * of each Step or the picture and m_last disagree.
 */
#include "maskselection.h"

namespace nimbrel {

Band MaskSelection::cloneBand(const QPoint& corner, const QSize& clone) const
{
    // A corner at (100, 80) with a 40 by 30 area gives the band 60, 50, 100, 80.
    return Band{corner.x() - clone.width(), corner.y() - clone.height(), corner.x(), corner.y()};
}

// The mode tells which shape was drawn, so this runs before the mode changes. A clone band comes
// off only if `clone` is still the size it was drawn with; a mask band ignores it.
void MaskSelection::erase(Step& step, const QSize& clone)
{
    if (!m_last)
        return;
    if (m_mode == Mode::MaskDrag)
        step.bands.push_back(Band{m_anchor.x(), m_anchor.y(), m_last->x(), m_last->y()});
    else if (m_mode == Mode::Clone)
        step.bands.push_back(cloneBand(*m_last, clone));
    m_last.reset();
}

MaskSelection::Step MaskSelection::armMask(bool on, const QSize& clone)
{
    Step step;
    if (on) {
        // Only one rubber band at a time.
        if (m_mode == Mode::Clone)
            erase(step, clone);
        if (m_mode != Mode::MaskDrag)
            m_mode = Mode::MaskArmed;
    } else if (m_mode == Mode::MaskArmed) {
        m_mode = Mode::Idle;
    }
    return step;
}

MaskSelection::Step MaskSelection::armClone()
{
    Step step;
    if (m_mode == Mode::MaskArmed || m_mode == Mode::MaskDrag)
        erase(step, {});
    if (m_mode != Mode::GripEdit)
        m_mode = Mode::Clone;
    return step;
}

MaskSelection::Step MaskSelection::press(const QPoint& p, RectGrip under, const QRect& mask, const QSize& frame)
{
    Step step;
    switch (m_mode) {
    case Mode::Idle:
        if (under == RectGrip::None)
            break;
        m_mode = Mode::GripEdit;
        m_grip = under;
        m_start = mask;
        m_from = p;
        m_frame = frame;
        m_moved = false;
        step.chosen = Step::Chosen::EditStarted;
        break;
    case Mode::MaskArmed:
    case Mode::MaskDrag:
        erase(step, {});
        m_mode = Mode::MaskDrag;
        m_anchor = p; // the band is drawn once the pointer moves
        break;
    // A clone placement needs no press: its band follows the pointer and the release places it.
    case Mode::Clone:
    case Mode::GripEdit:
        break;
    }
    return step;
}

bool MaskSelection::startUnarmed(const QPoint& p)
{
    if (m_mode != Mode::Idle)
        return false;
    m_mode = Mode::MaskDrag;
    m_anchor = p; // the band is drawn once the pointer moves
    m_last.reset();
    return true;
}

MaskSelection::Step MaskSelection::move(const QPoint& p, const QSize& clone)
{
    Step step;
    switch (m_mode) {
    case Mode::GripEdit:
        // Coming back to the start still counts as a move: pressed at (10, 10), moved to (15, 10)
        // and back, the zero offset must be reported too, or the mask would stay where (15, 10)
        // put it.
        if (m_moved || p != m_from) {
            m_moved = true;
            step.chosen = Step::Chosen::EditMoved;
            step.rect = draggedRect(m_start, m_grip, p - m_from, m_frame);
        }
        break;
    case Mode::MaskDrag:
        erase(step, clone);
        step.bands.push_back(Band{m_anchor.x(), m_anchor.y(), p.x(), p.y()});
        m_last = p;
        break;
    case Mode::Clone:
        erase(step, clone);
        step.bands.push_back(cloneBand(p, clone));
        m_last = p;
        break;
    case Mode::Idle:
    case Mode::MaskArmed:
        break;
    }
    return step;
}

MaskSelection::Step MaskSelection::release(const QPoint& p, const QSize& clone)
{
    Step step;
    switch (m_mode) {
    case Mode::GripEdit:
        step.chosen = Step::Chosen::EditEnded;
        step.changed = m_moved || p != m_from;
        if (step.changed)
            step.rect = draggedRect(m_start, m_grip, p - m_from, m_frame);
        m_mode = Mode::Idle;
        // m_start is kept, since MaskEditing::release still compares the corrected mask with
        // editStart() afterwards.
        m_grip = RectGrip::None;
        break;
    case Mode::MaskDrag:
        erase(step, clone);
        step.chosen = Step::Chosen::Mask;
        step.from = m_anchor;
        step.to = p;
        m_mode = Mode::Idle;
        break;
    case Mode::Clone:
        erase(step, clone);
        step.chosen = Step::Chosen::CloneArea;
        step.to = p;
        m_mode = Mode::Idle;
        break;
    case Mode::Idle:
    case Mode::MaskArmed:
        break;
    }
    return step;
}

MaskSelection::Step MaskSelection::cancel(const QSize& clone)
{
    Step step;
    if (m_mode == Mode::GripEdit)
        return step; // a correction under way ends with its release
    erase(step, clone);
    m_mode = Mode::Idle;
    return step;
}

} // namespace nimbrel
