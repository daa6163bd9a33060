#pragma once
#include "commandgate.h"
#include "maskselection.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <cstdint>

class QAbstractButton;

namespace nimbrel {

class ImageView;
class VideoClip;
struct MyTargetImage;

// What the window lends the gestures on its clip view.
class MaskSurface {
public:
    virtual ~MaskSurface() = default;
    // The clip open now (null when none), the chosen object's track and the frame shown.
    virtual VideoClip* clipNow() = 0;
    virtual MyTargetImage& chosenTrack() = 0;
    virtual int32_t frameNow() const = 0;
    // Whether the frame in hand has a disguise painted over the clip's picture.
    virtual bool framePainted() const = 0;
    // The frame in hand becomes `clean` (the clip's picture) and is shown with its disguise.
    virtual void showCorrected(const QImage& clean) = 0;
    // The frame shown again with its disguise, as it will be written.
    virtual void showFrameAgain() = 0;
    // A search run is going: the frame in hand stays as the clip has it, for the run to search.
    virtual bool inRun() const = 0;
    // Around every change of the track that Undo takes back as one step.
    // `what` names the step for Edit > Undo and Redo.
    virtual void beginStep(const QString& what) = 0;
    virtual void endStep() = 0;
    // Whether `command` may run now: `refused` says why it may not, `allows` asks only.
    virtual bool refused(Command command) = 0;
    virtual bool allows(Command command) const = 0;
    // The object was marked anew: a steady run holds to what was marked now.
    virtual void markedAnew() = 0;
    // Whether `p` lies on the mask of any object on the frame shown.
    virtual bool onAMask(const QPoint& p) const = 0;
};

// The clip view's gestures and what they do: Set Mask Area and the clone button armed, a new
// mask dragged out (its patch put in the target view), also from outside every mask with nothing
// armed, a clone area placed (its patch in the clone view), and the shown frame's mask corrected
// by dragging at its border or inside it. The
// gestures themselves are MaskSelection's; this draws their bands and acts on what they chose.
class MaskEditing {
public:
    MaskEditing(MaskSurface& surface, ImageView& clipView, ImageView& targetView, ImageView& cloneView,
                QAbstractButton& maskButton, QAbstractButton& cloneButton);

    bool settingMask() const { return m_selection.settingMask(); }
    bool selectingClone() const { return m_selection.selectingClone(); }
    // Set Mask Area and the clone button pressed.
    void maskButtonClicked();
    void cloneButtonClicked();
    // The mouse on the clip view, in the picture's pixels.
    void press(int x, int y);
    void move(int x, int y);
    void release(int x, int y);
    // The object marked from corner to corner on the frame shown; the clone area whose
    // bottom-right corner is `corner`.
    void markObject(const QPoint& from, const QPoint& to);
    void placeClone(const QPoint& corner);
    // Whatever is half set is dropped (another object was chosen).
    void cancel();
    // The clip view's picture was replaced: its bands went with it.
    void pictureReplaced() { m_selection.forgetBands(); }

private:
    QSize targetSize() const;
    QRect currentMask();
    RectGrip gripUnder(int x, int y);
    // Whether a drag from here, with nothing armed, would draw a new mask: no run goes on, the
    // gate lets a mask be set, and the point lies outside every mask.
    bool drawsNewFrom(int x, int y);
    void drawBands(const MaskSelection::Step& step);
    void applyEdit(const QRect& r);

    MaskSurface& m_surface;
    ImageView& m_clipView;
    ImageView& m_targetView;
    ImageView& m_cloneView;
    QAbstractButton& m_maskButton;
    QAbstractButton& m_cloneButton;
    MaskSelection m_selection;
    QImage m_editClean; // the clean picture of the frame whose mask a drag corrects
    bool m_unarmed = false; // the mask being dragged out was begun with nothing armed
};

} // namespace nimbrel
