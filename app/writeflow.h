#pragma once
#include "disguisestrength.h"
#include "renderer.h"
#include "writequestions.h"
#include "writtencheck.h"

#include <QImage>
#include <QRect>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

class QWidget;

namespace nimbrel {

struct StoredSettings;
class UserDialogs;
class VideoClip;

// What the window lends a write: what is written, and where it shows what happens.
class WriteSurface {
public:
    virtual ~WriteSurface() = default;
    // The clip open now, null when none.
    virtual VideoClip* clipToWrite() = 0;
    // What writing the objects now would paint and leave undisguised.
    virtual WritePlan planNow() = 0;
    // The picture each frame is fetched into, painted and written from; the objects painted on frame f.
    virtual QImage& exportFrame() = 0;
    virtual std::vector<PaintedObject> paintedOn(int32_t f) = 0;
    // Object `object` (of the whole list) takes the safe value of `weak`.
    virtual void makeSafe(int object, const WeakDisguise& weak) = 0;
    // Shows frame f, object `object` of the list chosen first (-1: the chosen one stays).
    virtual void lookAt(int object, int32_t f) = 0;
    // Draws `box` (in the picture's pixels) over the frame shown, until another is shown.
    virtual void markOnView(const QRect& box) = 0;
    // The bar and its words under the clip: shown or hidden, the words, how far (with `letEventsRun`
    // the events waiting are let through once).
    virtual void showProgress(bool shown) = 0;
    virtual void setProgressText(const QString& text) = 0;
    virtual void setProgress(int percent, bool letEventsRun) = 0;
    // The export begins (the window shows frame 0 and takes no command that would spoil it) and
    // ends; in between each frame written is shown (false: the window is going, stop).
    virtual void exportStarts() = 0;
    virtual bool showWritten(int32_t f, const QRect& changed) = 0;
    virtual void exportEnds() = 0;
    // Whether the clip of `generation` is still the one open, and the window not closing.
    virtual uint64_t clipGeneration() const = 0;
    virtual bool stillOpen(uint64_t generation) const = 0;
    // The file name offered for a clip written with `suffix` (the clip's name with `tail` added),
    // and the folder chosen remembered for the next time.
    virtual QString offeredName(const QString& suffix, const QString& tail) const = 0;
    virtual void rememberSaveFolder(const QString& path) = 0;
    virtual const StoredSettings& stored() const = 0;
    // Where every question and message goes.
    virtual UserDialogs& dialogs() = 0;
};

// Writing the disguised clip from the window, from the questions before it to what is said
// after: nothing that would show a disguised object is written unasked; the file's name and its
// compression are asked for; the export is shown frame by frame; the written file is read back
// and searched for faces left bare before anything is said of it, and the report is written
// beside it. Only "Done" says that every check passed.
class WriteFlow {
public:
    // The questions and messages are shown over `parent`.
    WriteFlow(QWidget* parent, WriteSurface& surface) : m_parent(parent), m_surface(surface) {}
    // File > Write: asks, then writes to the file the user names.
    void write();
    // Writes to `path`, the compression asked for first.
    void writeTo(const QString& path);

private:
    // The checks after the file is written and read back (`readBack`): the faces searched for.
    WrittenChecks checkWritten(const QString& path, const std::vector<ReadBackObject>& objects,
                               const ReadBackResult& readBack);

    UserDialogs& dialogs() { return m_surface.dialogs(); }

    QWidget* m_parent;
    WriteSurface& m_surface;
    QString m_writtenAnyway; // the answer about undisguised frames, for the report
};

} // namespace nimbrel
