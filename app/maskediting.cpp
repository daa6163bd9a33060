#include "maskediting.h"
#include "imageview.h"
#include "patches.h"
#include "rubberband.h"
#include "searchpass.h"
#include "trackglobs.h"
#include "videoclip.h"

#include <QAbstractButton>
#include <QApplication>
#include <algorithm>
#include <cmath>
#include <utility>

namespace nimbrel {

MaskEditing::MaskEditing(MaskSurface& surface, ImageView& clipView, ImageView& targetView, ImageView& cloneView,
                         QAbstractButton& maskButton, QAbstractButton& cloneButton)
    : m_surface(surface), m_clipView(clipView), m_targetView(targetView), m_cloneView(cloneView),
      m_maskButton(maskButton), m_cloneButton(cloneButton)
{
}

QSize MaskEditing::targetSize() const
{
    return m_targetView.picture().size();
}

QRect MaskEditing::currentMask()
{
    return maskRect(m_surface.chosenTrack(), m_surface.frameNow());
}

void MaskEditing::drawBands(const MaskSelection::Step& step)
{
    for (const Band& b : step.bands)
        xorFocusRect(m_clipView.pictureForEditing(), b.left, b.top, b.right, b.bottom);
    if (!step.bands.empty())
        m_clipView.update();
}

void MaskEditing::maskButtonClicked()
{
    if (m_surface.refused(Command::SetMask)) {
        m_maskButton.setChecked(m_selection.settingMask());
        return;
    }
    const bool wasCloning = m_selection.selectingClone();
    drawBands(m_selection.armMask(m_maskButton.isChecked(), targetSize()));
    if (wasCloning && !m_selection.selectingClone())
        m_cloneButton.setChecked(false);
    m_clipView.update();
}

void MaskEditing::cloneButtonClicked()
{
    if (m_surface.refused(Command::SetCloneArea)) {
        m_cloneButton.setChecked(m_selection.selectingClone());
        return;
    }
    m_cloneButton.setChecked(true);
    if (m_selection.settingMask())
        m_maskButton.setChecked(false);
    drawBands(m_selection.armClone());
}

RectGrip MaskEditing::gripUnder(int x, int y)
{
    if (m_selection.mode() != MaskSelection::Mode::Idle || !m_surface.clipNow() || !m_surface.allows(Command::EditMask))
        return RectGrip::None;
    // Four screen pixels either side of the border, whatever the zoom.
    const int margin = std::max(2, int(std::lround(4.0 / m_clipView.scale())));
    return gripAt(currentMask(), QPoint(x, y), margin);
}

bool MaskEditing::drawsNewFrom(int x, int y)
{
    return m_selection.mode() == MaskSelection::Mode::Idle && m_surface.clipNow() && !m_surface.inRun()
           && m_surface.allows(Command::SetMask) && !m_surface.onAMask(QPoint(x, y));
}

void MaskEditing::applyEdit(const QRect& r)
{
    setHandMask(m_surface.chosenTrack(), m_surface.frameNow(), r);
    m_surface.showCorrected(m_editClean);
}

void MaskEditing::press(int x, int y)
{
    VideoClip* clip = m_surface.clipNow();
    if (!clip)
        return;
    // On a masked frame the rectangle is corrected by dragging inside it or at its border.
    const RectGrip grip = m_selection.mode() == MaskSelection::Mode::Idle ? gripUnder(x, y) : RectGrip::None;
    QImage clean;
    if (grip != RectGrip::None && clip->fetch(m_surface.frameNow(), clean) != 0)
        return;
    // Outside every mask, with nothing armed, a drag draws a new mask as Set Mask Area would.
    if (grip == RectGrip::None && drawsNewFrom(x, y)) {
        m_unarmed = m_selection.startUnarmed(QPoint(x, y));
        return;
    }
    m_unarmed = false;
    const MaskSelection::Step step = m_selection.press(QPoint(x, y), grip, currentMask(), clean.size());
    drawBands(step);
    if (step.chosen == MaskSelection::Step::Chosen::EditStarted) {
        m_editClean = std::move(clean);
        m_surface.beginStep(grip == RectGrip::Move ? QStringLiteral("Move Mask") : QStringLiteral("Resize Mask"));
    }
}

void MaskEditing::move(int x, int y)
{
    if (!m_selection.editing()) {
        // The pointer shows what a drag from here would do to the shown frame's mask.
        const RectGrip under = gripUnder(x, y);
        if (under != RectGrip::None)
            m_clipView.setCursor(gripCursor(under));
        else if (m_selection.draggingMask() || drawsNewFrom(x, y))
            m_clipView.setCursor(Qt::CrossCursor);
        else
            m_clipView.unsetCursor();
    }
    if (m_selection.selectingClone() && !m_surface.clipNow())
        return;
    const MaskSelection::Step step = m_selection.move(QPoint(x, y), targetSize());
    drawBands(step);
    if (step.chosen == MaskSelection::Step::Chosen::EditMoved)
        applyEdit(step.rect);
}

void MaskEditing::release(int x, int y)
{
    if (m_selection.selectingClone() && !m_surface.clipNow())
        return;
    const MaskSelection::Step step = m_selection.release(QPoint(x, y), targetSize());
    drawBands(step);
    switch (step.chosen) {
    case MaskSelection::Step::Chosen::EditEnded:
        if (step.changed) {
            applyEdit(step.rect);
            // The corrected frame is marked anew: a search run from it follows what it now holds.
            const QRect r = currentMask();
            if (QRect(QPoint(0, 0), m_editClean.size()).contains(r) && r != m_selection.editStart()) {
                m_surface.markedAnew();
                m_targetView.setPicture(nimbrel::markTarget(m_surface.chosenTrack(), m_editClean, m_surface.frameNow(),
                                                            r.left(), r.top(), r.right() + 1, r.bottom() + 1));
                m_targetView.setStretchRatio(true);
            }
        }
        m_editClean = QImage();
        m_surface.endStep();
        break;
    case MaskSelection::Step::Chosen::Mask: {
        // A click, or a pointer that shook on it, with nothing armed marks nothing: a drag is
        // a few screen pixels long at least.
        const int least = std::max(2, int(std::lround(QApplication::startDragDistance() / m_clipView.scale())));
        const bool unarmed = std::exchange(m_unarmed, false);
        const bool dragged = !unarmed || (step.to - step.from).manhattanLength() >= least;
        // A drag begun before an export started is not taken while it runs.
        if (dragged && !m_surface.refused(Command::SetMask))
            markObject(step.from, step.to);
        m_maskButton.setChecked(false);
        break;
    }
    case MaskSelection::Step::Chosen::CloneArea:
        if (!m_surface.refused(Command::SetCloneArea))
            placeClone(step.to);
        m_cloneButton.setChecked(false);
        break;
    default:
        break;
    }
}

void MaskEditing::markObject(const QPoint& from, const QPoint& to)
{
    // The drag in either direction, cut to the frame; a drag that marks nothing is ignored.
    // On a frame shown with its disguise the object is marked anew: the template comes from the
    // frame as the clip holds it, not from the disguise painted over it.
    QImage source = m_clipView.picture();
    const int32_t f = m_surface.frameNow();
    if (m_surface.framePainted() && m_surface.clipNow()) {
        QImage clean;
        if (m_surface.clipNow()->fetch(f, clean) == 0 && clean.size() == source.size())
            source = clean;
    }
    m_surface.beginStep(QStringLiteral("Set Mask"));
    const QImage patch = nimbrel::markTarget(m_surface.chosenTrack(), source, f, from.x(), from.y(), to.x(), to.y());
    m_surface.endStep();
    if (patch.isNull())
        return;
    m_surface.markedAnew();
    m_targetView.setPicture(patch);
    m_targetView.setStretchRatio(true);
    // The marked frame shows its disguise at once, as it will be written; during a run the
    // frame in hand stays as the clip has it, for the run to search.
    if (!m_surface.inRun())
        m_surface.showFrameAgain();
}

void MaskEditing::placeClone(const QPoint& corner)
{
    m_cloneView.setStretchRatio(true);
    const QSize t = targetSize();
    m_cloneView.setPicture(
        copyArea(m_clipView.picture(), QRect(corner.x() - t.width(), corner.y() - t.height(), t.width(), t.height())));
}

void MaskEditing::cancel()
{
    if (!m_selection.settingMask() && !m_selection.selectingClone())
        return;
    // A mask or clone area half set belongs to the object it was started for.
    drawBands(m_selection.cancel(targetSize()));
    m_maskButton.setChecked(false);
    m_cloneButton.setChecked(false);
}

} // namespace nimbrel
