#include "objectsflow.h"
#include "effects.h"
#include "imageview.h"
#include "maskediting.h"
#include "objectbar.h"
#include "objectlist.h"
#include "patches.h"
#include "projectfile.h"
#include "searchpass.h"
#include "trackreview.h"
#include "userdialogs.h"
#include "videoclip.h"

namespace nimbrel {

ObjectsFlow::ObjectsFlow(ObjectsSurface& surface, ObjectList& objects, TrackHistory& history, ObjectBar& bar,
                         ImageView& targetView, ImageView& cloneView, MaskEditing& masks)
    : m_surface(surface), m_objects(objects), m_history(history), m_bar(bar), m_targetView(targetView),
      m_cloneView(cloneView), m_masks(masks)
{
}

void ObjectsFlow::show()
{
    const TrackObject& chosen = m_objects.chosenObject();
    m_bar.setObjects(m_objects.names(), m_objects.chosen(), chosen.visible, chosen.inverse, m_objects.pictureList());
}

void ObjectsFlow::reset()
{
    m_objects.reset();
    show();
}

void ObjectsFlow::choose(int index)
{
    if (index == m_objects.chosen() || index < 0 || index >= m_objects.size() || m_surface.refused(Command::ChooseObject)) {
        show();
        return;
    }
    // A mask or clone area half set belongs to the object it was started for.
    m_masks.cancel();
    m_objects.choose(index, m_surface.chosenTrack(), m_surface.disguiseInHand());
    takeUp();
}

void ObjectsFlow::takeUp()
{
    m_surface.restartSearch();
    const Disguise d = m_objects.chosenObject().disguise.value_or(Disguise{});
    m_surface.putDisguise(d);
    if (d.clone.isNull())
        m_cloneView.clearPicture();
    m_targetView.clearPicture();
    // An object chosen again on a frame it has a mask on is searched for as that mask holds it.
    templateFromMask();
    show();
    if (m_surface.clipNow())
        m_surface.showFrameAgain();
    m_surface.showWhere();
}

bool ObjectsFlow::templateFromMask()
{
    // The target view holds what the frame's mask holds in the clip, as if it had just been
    // marked there, and a steady run holds to it.
    VideoClip* clip = m_surface.clipNow();
    QImage clean;
    const QRect mask = maskRect(m_surface.chosenTrack(), m_surface.frameNow());
    if (!clip || mask.isEmpty() || clip->fetch(m_surface.frameNow(), clean) != 0
        || !QRect(QPoint(0, 0), clean.size()).contains(mask))
        return false;
    m_targetView.setPicture(copyArea(clean, mask));
    m_targetView.setStretchRatio(true);
    m_surface.restartSearch();
    return true;
}

void ObjectsFlow::add()
{
    if (m_surface.refused(Command::AddObject) || !m_surface.haveClip(true))
        return;
    choose(m_objects.add(m_surface.clipNow()->frameCount(), m_surface.disguiseInHand()));
}

void ObjectsFlow::remove()
{
    if (m_surface.refused(Command::RemoveObject) || m_objects.size() < 2)
        return;
    if (anyMask(m_surface.chosenTrack())
        && !m_surface.dialogs().confirm(m_bar.window(), QStringLiteral("Remove %1 and its masks?").arg(m_objects.chosenObject().name)))
        return;
    m_history.forget(m_objects.removeChosen(m_surface.chosenTrack()));
    takeUp();
}

void ObjectsFlow::merge(int other)
{
    if (m_surface.refused(Command::MergeObjects) || other < 0 || other >= m_objects.size() || other == m_objects.chosen())
        return;
    // Undo gives the kept object its masks back, not the other object: said before.
    if (!m_surface.dialogs().confirm(m_bar.window(), QStringLiteral("Merge %1 into %2? %1 is removed; Undo will not bring it back.")
                                                 .arg(m_objects.at(other).name, m_objects.chosenObject().name)))
        return;
    m_objects.merge(other, m_surface.chosenTrack(), m_surface.disguiseInHand(), m_history);
    takeUp();
}

bool ObjectsFlow::rename(int index, const QString& name)
{
    ObjectList::Renamed renamed = ObjectList::Renamed::Empty;
    if (index >= 0 && index < m_objects.size() && !name.simplified().isEmpty() && !m_surface.refused(Command::RenameObject))
        renamed = m_objects.rename(index, name);
    if (renamed == ObjectList::Renamed::Taken)
        m_surface.dialogs().message(m_bar.window(), QStringLiteral("There is already an object called %1.").arg(name.simplified()));
    show();
    return renamed == ObjectList::Renamed::Done;
}

void ObjectsFlow::setShown(bool shown)
{
    const bool taken = !m_surface.refused(Command::ShowObject);
    if (taken)
        m_objects.setShown(shown);
    showChosenAgain(taken);
}

void ObjectsFlow::setInverse(bool inverse)
{
    const bool taken = !m_surface.refused(Command::ShowObject);
    if (taken)
        m_objects.setInverse(inverse);
    showChosenAgain(taken);
}

void ObjectsFlow::showChosenAgain(bool changed)
{
    show();
    if (m_surface.clipNow() && changed)
        m_surface.showFrameAgain();
}

QString ObjectsFlow::load(ProjectReader& reader)
{
    const VideoClip& clip = *m_surface.clipNow();
    const QString said = m_objects.load(reader, m_surface.trackLastFrame(),
                                        QSize(clip.fileInfo().width, clip.fileInfo().height), m_surface.chosenTrack());
    if (const std::optional<Disguise> first = m_objects.chosenObject().disguise) {
        m_surface.putDisguise(*first);
        if (first->clone.isNull() && m_objects.size() > 1)
            m_cloneView.clearPicture();
    }
    // A search may go on from the frame the project opens on, as from a frame just marked.
    templateFromMask();
    show();
    // What the project asks for that cannot be painted is said.
    return said;
}

} // namespace nimbrel
