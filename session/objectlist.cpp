#include "objectlist.h"

#include "projectfile.h"
#include "trackreview.h"
#include "tracktext.h"

#include <QStringList>

namespace nimbrel {

QString ProjectObjects::said() const
{
    QStringList said;
    if (!records.isEmpty())
        said << records;
    else if (!damaged.isEmpty())
        said << damaged;
    if (tooMany())
        said << QStringLiteral("The project holds %1 objects; only the first %2 were loaded.").arg(inFile).arg(kMostObjects);
    if (!negative.isEmpty())
        said << negative + QStringLiteral(" Such a mask disguises nothing.");
    return said.join(u' ');
}

ProjectObjects readProjectObjects(ProjectReader& reader, int32_t lastframe, QSize frame, MyTargetImage first)
{
    ProjectObjects read;
    read.objects.resize(1);
    read.objects[0].name = QStringLiteral("Object 1");
    read.objects[0].track = std::move(first);
    resetTrack(read.objects[0].track, lastframe + 1);
    read.records = reader.readRecords(lastframe, read.objects[0].track);
    if (read.records.isEmpty()) {
        read.damaged = reader.readObjects(lastframe, read.objects, frame);
        read.inFile = reader.objectsInFile();
    }
    for (size_t k = 0; k < read.objects.size(); ++k)
        read.objects[k].id = int(k);
    read.negative = negativeMasks(read.objects);
    return read;
}

QString objectName(const QString& given)
{
    return given.simplified().left(100);
}

int addNamedObject(std::vector<TrackObject>& objects, const QString& name, int32_t frames, std::optional<Disguise> disguise)
{
    TrackObject o;
    o.id = freeObjectId(objects);
    o.name = objectName(name);
    resetTrack(o.track, frames);
    if (disguise)
        disguise->clone = QImage();
    o.disguise = std::move(disguise);
    objects.push_back(std::move(o));
    return int(objects.size()) - 1;
}

void takeOutChosen(std::vector<TrackObject>& objects, int chosen, MyTargetImage& target)
{
    target = std::move(objects[size_t(chosen)].track);
    objects[size_t(chosen)].track = MyTargetImage();
}

void putBackChosen(std::vector<TrackObject>& objects, int chosen, MyTargetImage& target)
{
    objects[size_t(chosen)].track = std::move(target);
}

void ObjectList::reset()
{
    m_objects.assign(1, TrackObject{});
    m_objects[0].name = QStringLiteral("Object 1");
    m_chosen = 0;
}

QStringList ObjectList::names() const
{
    QStringList names;
    for (const TrackObject& o : m_objects)
        names << o.name;
    return names;
}

int ObjectList::indexOfId(int id) const
{
    for (size_t k = 0; k < m_objects.size(); ++k)
        if (m_objects[k].id == id)
            return int(k);
    return -1;
}

const std::vector<TrackObject>& ObjectList::synced(const MyTargetImage& target, const Disguise& current)
{
    TrackObject& o = m_objects[size_t(m_chosen)];
    o.track = target;
    o.disguise = current;
    return m_objects;
}

QByteArray ObjectList::digest(const MyTargetImage& target, const Disguise& current)
{
    return tracksDigest(synced(target, current));
}

std::vector<ObjectList::View> ObjectList::views(const MyTargetImage& target, const Disguise& current) const
{
    std::vector<View> out;
    for (size_t k = 0; k < m_objects.size(); ++k) {
        const TrackObject& o = m_objects[k];
        const bool chosen = int(k) == m_chosen;
        out.push_back({int(k), &o, chosen ? &target : &o.track, chosen ? current : o.disguise.value_or(Disguise{})});
    }
    return out;
}

std::vector<ObjectList::View> ObjectList::shownOn(int32_t f, const MyTargetImage& target, const Disguise& current) const
{
    std::vector<View> out;
    for (View& v : views(target, current))
        if (v.object->visible && hasMask(*v.track, f))
            out.push_back(std::move(v));
    return out;
}

int ObjectList::cloneWithoutArea(int clone) const
{
    for (size_t k = 0; k < m_objects.size(); ++k) {
        const TrackObject& o = m_objects[k];
        if (int(k) != m_chosen && o.visible && anyMask(o.track) && o.disguise && o.disguise->effect == clone
            && o.disguise->clone.isNull())
            return int(k);
    }
    return -1;
}

void ObjectList::choose(int index, MyTargetImage& target, const Disguise& current)
{
    m_objects[size_t(m_chosen)].disguise = current;
    putBackChosen(m_objects, m_chosen, target);
    m_chosen = index;
    takeOutChosen(m_objects, m_chosen, target);
}

int ObjectList::add(int32_t frames, const Disguise& current)
{
    return addNamedObject(m_objects, freeObjectName(m_objects), frames, current);
}

void ObjectList::append(std::vector<TrackObject> objects)
{
    for (TrackObject& o : objects)
        m_objects.push_back(std::move(o));
}

int ObjectList::removeChosen(MyTargetImage& target)
{
    const int id = m_objects[size_t(m_chosen)].id;
    m_objects.erase(m_objects.begin() + m_chosen);
    m_chosen = std::min<int>(m_chosen, int(m_objects.size()) - 1);
    takeOutChosen(m_objects, m_chosen, target);
    return id;
}

ObjectList::Renamed ObjectList::rename(int index, const QString& name)
{
    const QString clean = name.simplified();
    if (clean.isEmpty())
        return Renamed::Empty;
    const int other = objectIndex(m_objects, clean);
    if (other >= 0 && other != index)
        return Renamed::Taken;
    m_objects[size_t(index)].name = clean;
    return Renamed::Done;
}

QString ObjectList::load(ProjectReader& reader, int32_t lastframe, QSize frame, MyTargetImage& target)
{
    ProjectObjects read = readProjectObjects(reader, lastframe, frame, std::move(target));
    m_objects = std::move(read.objects);
    m_chosen = 0;
    takeOutChosen(m_objects, m_chosen, target);
    return read.said();
}

QString ObjectList::import(const QByteArray& text, int32_t frames, MyTargetImage& target, const Disguise& current,
                           TrackHistory& history)
{
    synced(target, current);
    std::vector<TrackObject> next = m_objects;
    QStringList touched;
    const QString error = readObjectsCsv(text, frames, next, m_chosen, nullptr, &touched);
    if (!error.isEmpty())
        return error;
    for (size_t k = 0; k < m_objects.size(); ++k) {
        if (!touched.contains(m_objects[k].name))
            continue;
        history.begin(m_objects[k].track, m_objects[k].id);
        history.commit(next[k].track);
    }
    for (size_t k = m_objects.size(); k < next.size(); ++k) {
        Disguise d = current;
        d.clone = QImage();
        next[k].disguise = d;
    }
    m_objects = std::move(next);
    takeOutChosen(m_objects, m_chosen, target);
    return {};
}

} // namespace nimbrel
