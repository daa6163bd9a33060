/*
 * Decides whether the track holds unsaved work by comparing a digest of the objects with the one
 * taken when they last counted as saved; saving, opening, autosaving and closing build on that
 * answer. The objects themselves stay with ProjectSurface, while this class keeps the digest, the
 * project's path and the facts of the open clip. clipOpened must have run for a newly opened clip
 * before open or the autosave restore compares kept facts with m_clipFacts. Opening a project
 * renews the digest; restoring an autosave does not, so that track still counts as unsaved.
 */
#include "projectflow.h"
#include "clipfacts.h"
#include "projectfile.h"
#include "rememberedstate.h"
#include "trackobjects.h"
#include "tracktext.h"
#include "userdialogs.h"
#include "userfiles.h"
#include "videoclip.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace nimbrel {

ProjectFlow::ProjectFlow(QWidget* parent, ProjectSurface& surface) : m_parent(parent), m_surface(surface)
{
    // The timer is a member, so the connection goes with it and the captured pointer is not used
    // after this object is gone.
    QObject::connect(&m_autosaveTimer, &QTimer::timeout, [this] { autosaveNow(); });
}

bool ProjectFlow::changed()
{
    // Without a clip this is false before any digest is taken, so a caller that sees true may use
    // clipNow() unchecked, as keepFirst does.
    return m_surface.clipNow() && tracksDigest(m_surface.objectsNow()) != m_savedTrack;
}

void ProjectFlow::markSaved()
{
    m_savedTrack = tracksDigest(m_surface.objectsNow());
    m_autosave.drop();
}

void ProjectFlow::clipOpened()
{
    // The facts a project or autosave keeps of the clip, taken once: what the track is made on.
    const VideoClip* clip = m_surface.clipNow();
    m_clipFacts = clip ? clipFactsOf(clip->path(), clip->frameCount(), clip->fileInfo().width, clip->fileInfo().height,
                                     clipSeconds(*clip))
                       : ClipFacts();
    // The objects held now become the baseline that changed() compares with, and an autosave of
    // the earlier clip's track goes.
    markSaved();
    // Left in place, the old path would be the name save() offers for the new clip.
    m_projectPath.clear(); // a project that is opening names itself once its objects are read
}

bool ProjectFlow::keepFirst()
{
    if (!changed())
        return true;
    const QString name = QFileInfo(m_surface.clipNow()->path()).fileName();
    switch (m_surface.dialogs().askSave(m_parent, QStringLiteral("Save the track of %1 as a project first?").arg(name))) {
    case UserDialogs::SaveAnswer::Save:
        return save();
    case UserDialogs::SaveAnswer::Discard:
        // The digest is not renewed here, so changed() goes on comparing with the old one until
        // markSaved runs.
        m_autosave.drop();
        return true;
    case UserDialogs::SaveAnswer::Cancel:
        break;
    }
    // A save that failed or was cancelled in its file dialog has returned the same false above, so
    // the caller stops in those cases too.
    return false;
}

bool ProjectFlow::save()
{
    UserDialogs& dialogs = m_surface.dialogs();
    const QString file = dialogs.saveFileName(
        m_parent, QStringLiteral("Save work as ...."), QStringLiteral("Nimbrel Data|*.nmd"), QStringLiteral("nmd"),
        m_projectPath.isEmpty() ? m_surface.offeredName(QStringLiteral("nmd"), {}) : m_projectPath);
    m_surface.remembered().rememberDialogPlace(QStringLiteral("save"), file);
    if (file.isEmpty())
        return false;
    bool pathCut = false;
    const ClipFacts facts = factsNow();
    const QString error =
        writeProject(file, m_surface.trackClipPath(), m_surface.trackLastFrame(), m_surface.objectsNow(), &pathCut,
                     FileAccess::AsUsual, &facts);
    if (!error.isEmpty()) {
        // A failed write leaves the digest, the project path and the autosave as they were, so the
        // work still counts as unsaved.
        dialogs.message(m_parent, error, UserDialogs::Kind::Error);
        return false;
    }
    // Comes after the error check because it drops the autosave, which must outlast a write that
    // failed.
    markSaved();
    m_projectPath = file;
    // A cut path is only a warning: the project was written, so the save still counts as done.
    if (pathCut)
        dialogs.message(m_parent, QStringLiteral("The clip's path is longer than 255 bytes and was cut in the "
                                                 "project file, so the project will not re-open its clip."));
    return true;
}

void ProjectFlow::open()
{
    // The current project, or one named after the open clip beside it; without either, the
    // folder last opened from.
    QString offered = m_projectPath;
    if (offered.isEmpty() && m_surface.clipNow()) {
        const QFileInfo clip(m_surface.clipNow()->path());
        // completeBaseName strips just the last suffix, so shot.v2.avi offers shot.v2.nmd in the
        // clip's own folder.
        offered = clip.dir().filePath(clip.completeBaseName() + QStringLiteral(".nmd"));
    }
    UserDialogs& dialogs = m_surface.dialogs();
    const QString file = dialogs.openFileName(m_parent, QStringLiteral("Open Project ...."),
                                              QStringLiteral("Nimbrel Data|*.nmd"), QStringLiteral("nmd"), offered);
    m_surface.remembered().rememberDialogPlace(QStringLiteral("open"), file);
    if (file.isEmpty())
        return;
    ProjectReader reader;
    QString error = reader.open(file);
    if (error.isEmpty()) {
        // A clip that does not open has said so itself; its project's records are not read.
        if (!m_surface.openClip(reader.clipPath()))
            return;
        // A clip changed since (replaced, cut short) is named with what it was and is; declined,
        // the clip stays open without the project, which is left as it was.
        const bool changedClip = clipChanged(reader.clipFacts(), m_clipFacts);
        // Index 0, Open Anyway, is the one answer that goes on; Cancel gives 1 and a closed
        // question -1, and both return before any object is loaded.
        if (changedClip
            && askChangedClip(reader, QStringLiteral("the project was saved"),
                              QStringLiteral("Open the project on the clip as it is? The project file stays as it was."),
                              {QStringLiteral("Open Anyway"), QStringLiteral("Cancel")})
                   != 0)
            return;
        error = m_surface.loadObjects(reader);
        // Kept cuts belong to the clip as it was, so they are not handed over for one that has
        // changed.
        if (!changedClip)
            m_surface.noteCuts(reader.clipFacts().cuts);
        // Runs even when loadObjects returned an error, so whatever was taken in becomes the
        // baseline.
        markSaved();
        // Save Work offers the project's own name only for a track on the clip it was made on.
        if (error.isEmpty() && !changedClip)
            m_projectPath = file;
        // Every shown object's disguise is on the frame the project opens on.
        m_surface.paintFrame();
    }
    if (!error.isEmpty())
        m_surface.dialogs().message(m_parent, error, UserDialogs::Kind::Error);
}

int ProjectFlow::askChangedClip(const ProjectReader& reader, const QString& kept, const QString& what,
                                const QStringList& answers)
{
    // One arg call with all four texts fills the places in a single pass, so a %2 inside a file
    // name is not taken for a place.
    const QString question = QStringLiteral("The clip %1 has changed since %2: %3.\n\n%4")
                                 .arg(QFileInfo(reader.clipPath()).fileName(), kept,
                                      clipChangeText(reader.clipFacts(), m_clipFacts), what);
    return m_surface.dialogs().choose(m_parent, question, answers);
}

void ProjectFlow::exportTrack()
{
    VideoClip* clip = m_surface.clipNow();
    if (!clip)
        return;
    UserDialogs& dialogs = m_surface.dialogs();
    const QString file = dialogs.saveFileName(m_parent, QStringLiteral("Export Track ...."),
                                              QStringLiteral("CSV track|*.csv||JSON track|*.json"), QStringLiteral("csv"),
                                              m_surface.offeredName(QStringLiteral("csv"), {}));
    m_surface.remembered().rememberDialogPlace(QStringLiteral("save"), file);
    if (file.isEmpty())
        return;
    // The name's ending picks the format: track.JSON gives JSON, and any other name gives CSV. An
    // export does not renew the digest, so unsaved work stays unsaved.
    const QString error = writeWholeFile(
        file, trackText(m_surface.objectsNow(), clip->frameCount(), file.endsWith(QLatin1String(".json"), Qt::CaseInsensitive)));
    if (!error.isEmpty())
        dialogs.message(m_parent, QStringLiteral("The track could not be written: %1").arg(error), UserDialogs::Kind::Error);
}

void ProjectFlow::importTrack()
{
    UserDialogs& dialogs = m_surface.dialogs();
    const QString file = dialogs.openFileName(m_parent, QStringLiteral("Import Track ...."),
                                              QStringLiteral("CSV track|*.csv||All files|*"), QStringLiteral("csv"));
    m_surface.remembered().rememberDialogPlace(QStringLiteral("open"), file);
    if (file.isEmpty())
        return;
    QByteArray text;
    const QString unreadable = readTrackFile(file, text);
    if (!unreadable.isEmpty()) {
        dialogs.message(m_parent,
                        QStringLiteral("The track %1 could not be read: %2").arg(QFileInfo(file).fileName(), unreadable),
                        UserDialogs::Kind::Error);
        return;
    }
    // Nothing is marked saved afterwards, so an import that alters the objects counts as unsaved
    // work.
    const QString error = m_surface.importTrack(text);
    if (!error.isEmpty())
        m_surface.dialogs().message(m_parent,
                                    QStringLiteral("The track %1 could not be imported.").arg(QFileInfo(file).fileName()),
                                    UserDialogs::Kind::Error, {}, error);
}

void ProjectFlow::setAutosave(const QString& path, int intervalMs)
{
    m_autosave.claim(path);
    m_autosaveTimer.stop();
    // An interval of 0 or less becomes 1 ms, since a QTimer at 0 fires on every pass of the event
    // loop. An empty path leaves the timer stopped.
    if (!path.isEmpty())
        m_autosaveTimer.start(std::max(intervalMs, 1));
}

void ProjectFlow::autosaveNow()
{
    // A failure is left for the next minute to mend, without a box interrupting the work.
    if (changed()) {
        const ClipFacts facts = factsNow();
        // The digest stays that of the last real save, so later ticks keep writing while the track
        // differs from it.
        m_autosave.write(m_surface.trackClipPath(), m_surface.trackLastFrame(), m_surface.objectsNow(), &facts);
    }
}

ClipFacts ProjectFlow::factsNow()
{
    // Works on a copy, so m_clipFacts keeps the facts taken at opening.
    ClipFacts facts = m_clipFacts;
    facts.cuts = m_surface.cutsNow();
    return facts;
}

void ProjectFlow::offerAutosave()
{
    LeftoverRestore restore;
    restore.ask = [this](const QString& question, const QStringList& answers) {
        return m_surface.dialogs().choose(m_parent, question, answers);
    };
    restore.openClip = [this](const QString& clip) { return m_surface.openClip(clip); };
    restore.fits = [this](ProjectReader& restored) {
        // Measures against the clip now open, so openClip has to come before this.
        if (!clipChanged(restored.clipFacts(), m_clipFacts)) {
            m_surface.noteCuts(restored.clipFacts().cuts);
            return LeftoverRestore::Fit::Same;
        }
        const int answer = askChangedClip(restored, QStringLiteral("its track was kept"),
                                          QStringLiteral("Restore Anyway lays the track on the clip as it is, and "
                                                         "keeps the track as it was for a later start."),
                                          {QStringLiteral("Restore Anyway"), QStringLiteral("Keep for Later")});
        // Keep for Later (1) and a closed question (-1) both count as refused.
        return answer == 0 ? LeftoverRestore::Fit::Changed : LeftoverRestore::Fit::Refused;
    };
    restore.load = [this](ProjectReader& restored) {
        const QString error = m_surface.loadObjects(restored);
        m_surface.paintFrame();
        // Must follow loadObjects. No markSaved comes between, so the restored objects are
        // compared with the baseline from before them and are written if they differ.
        autosaveNow(); // the restored track is this window's unsaved work now
        return error;
    };
    restore.tell = [this](const QString& error) { m_surface.dialogs().message(m_parent, error, UserDialogs::Kind::Error); };
    offerLeftovers(m_autosave, restore);
}

void ProjectFlow::closing(bool keep)
{
    if (keep)
        autosaveNow();
    else
        m_autosave.drop();
    // Stopped in both cases, so no later tick writes an autosave again after the drop.
    m_autosaveTimer.stop();
}

} // namespace nimbrel
