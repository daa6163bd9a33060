/*
 * Loads a project's objects into a list and looks after that list while one object is being
 * edited. Reading fills the first object's track from the records and goes on to the other objects
 * only if that succeeded; problems are gathered as text and do not stop the load. The chosen track
 * is moved out and back, not copied, so both moves need the same index.
 */
#include "objectlist.h"

#include "projectfile.h"
#include "trackreview.h"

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
    // The count is one more than the last frame's index: a lastframe of 0 gives one frame.
    resetTrack(read.objects[0].track, lastframe + 1);
    read.records = reader.readRecords(lastframe, read.objects[0].track);
    if (read.records.isEmpty()) {
        read.damaged = reader.readObjects(lastframe, read.objects, frame);
        read.inFile = reader.objectsInFile();
    }
    // Ids are set to list positions from 0, replacing any the reading left.
    for (size_t k = 0; k < read.objects.size(); ++k)
        read.objects[k].id = int(k);
    read.negative = negativeMasks(read.objects);
    return read;
}

QString objectName(const QString& given)
{
    // Whitespace is collapsed before the cut, so runs of spaces do not use up the 100 characters.
    return given.simplified().left(100);
}

int addNamedObject(std::vector<TrackObject>& objects, const QString& name, int32_t frames, std::optional<Disguise> disguise)
{
    TrackObject o;
    o.id = freeObjectId(objects);
    o.name = objectName(name);
    resetTrack(o.track, frames);
    // The disguise came by value, so clearing its clone leaves the caller's own untouched.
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
    // This overwrites whatever the place held, and leaves target moved from until it is assigned
    // again.
    objects[size_t(chosen)].track = std::move(target);
}

} // namespace nimbrel
