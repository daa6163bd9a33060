#pragma once
#include "autosavefile.h"
#include "projectfile.h"

#include <QByteArray>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <vector>

class QWidget;

namespace nimbrel {

class ProjectReader;
class RememberedState;
class UserDialogs;
class VideoClip;
struct TrackObject;

// What the window lends its project files: the clip and its objects, and what it shows when a
// project or a track comes in.
class ProjectSurface {
public:
    virtual ~ProjectSurface() = default;
    // The clip open now (null when none), the path and last frame its track belongs to.
    virtual VideoClip* clipNow() = 0;
    virtual QString trackClipPath() const = 0;
    virtual int32_t trackLastFrame() const = 0;
    // The objects of the track as they are now.
    virtual const std::vector<TrackObject>& objectsNow() = 0;
    // Opens the clip at `path` as File > Open does (false, having said why, when it does not open).
    virtual bool openClip(const QString& path) = 0;
    // Takes the objects of `reader` into the window (what cannot be painted is returned) and
    // paints the frame shown with them.
    virtual QString loadObjects(ProjectReader& reader) = 0;
    // The clip's changes of shot known now, and ones a project kept of the same clip.
    virtual const std::vector<ShotChange>& cutsNow() = 0;
    virtual void noteCuts(const std::vector<ShotChange>& cuts) = 0;
    virtual void paintFrame() = 0;
    // Takes a CSV track into the objects as one Undo step and shows it; the error otherwise.
    virtual QString importTrack(const QByteArray& text) = 0;
    // The file name offered for a file of the clip's with `suffix`.
    virtual QString offeredName(const QString& suffix, const QString& tail) const = 0;
    virtual RememberedState& remembered() = 0;
    virtual UserDialogs& dialogs() = 0;
};

// The window's work as files: saving and opening projects, exporting and importing a track, the
// question about unsaved work, and the autosave that keeps it between saves.
class ProjectFlow {
public:
    // The questions and messages are shown over `parent`.
    ProjectFlow(QWidget* parent, ProjectSurface& surface);

    // Whether the track differs from the one last saved or opened.
    bool changed();
    // The track as it is now counts as saved (the autosave is dropped).
    void markSaved();
    // A clip was opened: nothing to lose, and no project yet.
    void clipOpened();
    // Offers to save a changed track as a project; false when the action that asked must not go on.
    bool keepFirst();
    // File > Save Work: false when nothing was saved.
    bool save();
    // File > Open Project: the project's clip opened and its objects taken in.
    void open();
    // File > Export Track (CSV or JSON by the name's extension) and Import Track (CSV).
    void exportTrack();
    void importTrack();

    // The unsaved track is kept at `path` every `intervalMs` (empty: nowhere); see AutosaveFile.
    void setAutosave(const QString& path, int intervalMs);
    const QString& autosavePath() const { return m_autosave.path(); }
    void autosaveNow();
    // Each track an earlier run left unsaved is offered back until one is restored.
    void offerAutosave();
    // The window closes: with `keep` the track stays in the autosave for the next start (a run or
    // an export was going), otherwise it was saved, discarded or never changed.
    void closing(bool keep);

private:
    // The question asked when the clip opened for `reader`'s track changed since the track was
    // `kept` ("the project was saved"): what the clip was and is, then `what` it asks. The
    // answer's index, -1 when the question was closed.
    int askChangedClip(const ProjectReader& reader, const QString& kept, const QString& what, const QStringList& answers);
    // The facts kept with a project of the clip: those of its opening, with the changes of shot
    // known now.
    ClipFacts factsNow();

    QWidget* m_parent;
    ProjectSurface& m_surface;
    AutosaveFile m_autosave;
    QTimer m_autosaveTimer;
    QByteArray m_savedTrack; // the tracks as last saved or loaded
    QString m_projectPath;   // the project they were saved as or loaded from; empty for none
    ClipFacts m_clipFacts;   // the clip open, as it was when it opened
};

} // namespace nimbrel
