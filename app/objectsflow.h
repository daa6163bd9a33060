#pragma once
#include "commandgate.h"

#include <QString>
#include <QSize>
#include <cstdint>

namespace nimbrel {

class ImageView;
class MaskEditing;
class ObjectBar;
class ObjectList;
class ProjectReader;
class TrackHistory;
class UserDialogs;
class VideoClip;
struct Disguise;
struct MyTargetImage;

// What the window lends the object bar's commands.
class ObjectsSurface {
public:
    virtual ~ObjectsSurface() = default;
    // The clip open now (null when none), the chosen object's track, the frame shown, the clip's last frame.
    virtual VideoClip* clipNow() = 0;
    virtual MyTargetImage& chosenTrack() = 0;
    virtual int32_t frameNow() const = 0;
    virtual int32_t trackLastFrame() const = 0;
    // The disguise the controls show, and putting one in them.
    virtual Disguise disguiseInHand() const = 0;
    virtual void putDisguise(const Disguise& disguise) = 0;
    // Whether `command` may run now, saying why not; whether a clip is open (saying so with `tell`).
    virtual bool refused(Command command) = 0;
    virtual bool haveClip(bool tell) = 0;
    // The frame shown again with its disguise; the status line; the search begun afresh.
    virtual void showFrameAgain() = 0;
    virtual void showWhere() = 0;
    virtual void restartSearch() = 0;
    virtual UserDialogs& dialogs() = 0;
};

// The object bar's commands and what they do in the window: choosing an object (it becomes the
// one in hand: its disguise the controls', its mask on the shown frame the target), adding,
// removing, merging, renaming, showing and inverting one, the objects of a project taken in.
class ObjectsFlow {
public:
    ObjectsFlow(ObjectsSurface& surface, ObjectList& objects, TrackHistory& history, ObjectBar& bar,
                ImageView& targetView, ImageView& cloneView, MaskEditing& masks);

    // The bar shows the list as it is.
    void show();
    // The list holds one empty object again.
    void reset();
    void choose(int index);
    void add();
    void remove();
    void merge(int other);
    bool rename(int index, const QString& name);
    void setShown(bool shown);
    void setInverse(bool inverse);
    // Takes the objects of `reader` (what cannot be painted is returned).
    QString load(ProjectReader& reader);
    // The target view takes the patch the shown frame's mask holds in the clip; false when the
    // frame has no mask (the view is left as it is).
    bool templateFromMask();

private:
    // The chosen object becomes the one in hand: its disguise the controls', the frame shown.
    void takeUp();
    // The bar and, when `changed`, the frame show the chosen object's new state.
    void showChosenAgain(bool changed);

    ObjectsSurface& m_surface;
    ObjectList& m_objects;
    TrackHistory& m_history;
    ObjectBar& m_bar;
    ImageView& m_targetView;
    ImageView& m_cloneView;
    MaskEditing& m_masks;
};

} // namespace nimbrel
