/*
 * Keeps a project's objects, each with its own track and disguise, and carries out the changes
 * made to them, from loading and choosing to merging and importing. The chosen object's track is
 * moved out to the caller's `target` and its disguise comes in as `current`, so views(), tracks()
 * and synced() supply these where the list's own slot can be out of date. choose() puts the old
 * track back, moves m_chosen and then takes the new track out, in that order. Pictures and history
 * steps go by object id, since indexes shift when an object is removed.
 */
#include "objectlist.h"

#include "projectfile.h"
#include "trackreview.h"
#include "tracktext.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace nimbrel {

QString ProjectObjects::said() const
{
    QStringList said;
    // Unreadable records end the reading before the block of objects, so the two texts exclude
    // each other.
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
    // `lastframe` is an index, so the track gets one frame more: 99 gives 100 frames. The records
    // are read into this track, so it must have its length first.
    resetTrack(read.objects[0].track, lastframe + 1);
    read.records = reader.readRecords(lastframe, read.objects[0].track);
    if (read.records.isEmpty()) {
        read.damaged = reader.readObjects(lastframe, read.objects, frame);
        read.inFile = reader.objectsInFile();
    }
    // Ids are numbered afresh by position, so they are unique in the list and start at 0 after
    // each load.
    for (size_t k = 0; k < read.objects.size(); ++k)
        read.objects[k].id = int(k);
    read.negative = negativeMasks(read.objects);
    return read;
}

QString objectName(const QString& given)
{
    // Whitespace is collapsed before the cut, so runs of blanks don't use up the 100 characters.
    return given.simplified().left(100);
}

// The name is not compared with those of the other objects here; add() passes one from
// freeObjectName(). The free id has to be found before the object joins the list.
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
    // A moved-from track is only in some valid state, so the slot is emptied explicitly.
    objects[size_t(chosen)].track = MyTargetImage();
}

void putBackChosen(std::vector<TrackObject>& objects, int chosen, MyTargetImage& target)
{
    // `target` is left moved-from and must be filled again before it is read, as choose() does
    // with takeOutChosen().
    objects[size_t(chosen)].track = std::move(target);
}

void ObjectList::reset()
{
    // The new object's track has no frames set here, and the caller's `target` is not touched.
    m_objects.assign(1, TrackObject{});
    m_objects[0].name = QStringLiteral("Object 1");
    m_chosen = 0;
    m_pictures.clear();
    m_cuts.clear();
}

void ObjectList::noteCuts(const std::vector<ShotChange>& found) { mergeChanges(m_cuts, found); }

QStringList ObjectList::names() const
{
    QStringList names;
    for (const TrackObject& o : m_objects)
        names << o.name;
    return names;
}

// An id stays with its object when a removal shifts the positions, so whoever holds on to an
// object across changes should keep the id and look up the index here.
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
    // This is a copy: `target` stays the live track, and later changes to it don't reach the list
    // until the next call. The returned reference shows the list itself, so it follows every later
    // change.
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
        // The view points into the list and at `target`, so it must not outlive a change to the
        // list. For the chosen object read the view's own track and disguise, not those behind
        // `object`, which may be empty or old. An object without a disguise gets a default one.
        out.push_back({int(k), &o, chosen ? &target : &o.track, chosen ? current : o.disguise.value_or(Disguise{})});
    }
    return out;
}

std::vector<const MyTargetImage*> ObjectList::tracks(const MyTargetImage& target) const
{
    std::vector<const MyTargetImage*> out;
    for (size_t k = 0; k < m_objects.size(); ++k)
        out.push_back(int(k) == m_chosen ? &target : &m_objects[k].track);
    return out;
}

bool ObjectList::anyMasked(const MyTargetImage& target) const
{
    const std::vector<const MyTargetImage*> all = tracks(target);
    return std::any_of(all.begin(), all.end(), [](const MyTargetImage* t) { return anyMask(*t); });
}

bool ObjectList::chosenUntouched(const MyTargetImage& target) const
{
    return !anyMask(target) && isMadeName(chosenObject().name);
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
        // The chosen object is passed over because its track here may be empty and its disguise in
        // the controls is not known to this method.
        if (int(k) != m_chosen && o.visible && anyMask(o.track) && o.disguise && o.disguise->effect == clone
            && o.disguise->clone.isNull())
            return int(k);
    }
    return -1;
}

void ObjectList::choose(int index, MyTargetImage& target, const Disguise& current)
{
    // Both lines must run while m_chosen still names the old object; after the change they would
    // overwrite the new object's disguise and track. Choosing the object already chosen just moves
    // its track in and back out.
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
    // Adding at the end leaves m_chosen pointing at the same object.
    for (TrackObject& o : objects)
        m_objects.push_back(std::move(o));
}

int ObjectList::removeChosen(MyTargetImage& target)
{
    const int id = m_objects[size_t(m_chosen)].id;
    m_pictures.forget(id);
    m_objects.erase(m_objects.begin() + m_chosen);
    // After the erase the same index names the next object. With three objects and the last
    // chosen, index 2 becomes min(2, 1) = 1, the one before. The list must have held at least two,
    // or the index would be -1.
    m_chosen = std::min<int>(m_chosen, int(m_objects.size()) - 1);
    // This overwrites `target`, which still held the removed object's track.
    takeOutChosen(m_objects, m_chosen, target);
    return id;
}

namespace {

// The frames both tracks hold every rectangle's edge for.
size_t sharedFrames(const MyTargetImage& a, const MyTargetImage& b)
{
    // The shortest of the eight arrays sets the limit, so a frame index below it is valid in both
    // tracks.
    return std::min({a.FrameX.size(), a.FrameY.size(), a.FrameW.size(), a.FrameH.size(), b.FrameX.size(),
                     b.FrameY.size(), b.FrameW.size(), b.FrameH.size()});
}

// Whether frame f's mask covers no pixel: a negative or zero width or height disguises nothing.
bool emptyMask(const MyTargetImage& t, size_t f)
{
    // Written as "not greater than zero" so that a NaN size counts as empty too.
    return !(t.FrameW[f] > 0.0) || !(t.FrameH[f] > 0.0);
}

void takeMask(MyTargetImage& into, const MyTargetImage& from, size_t f)
{
    into.FrameX[f] = from.FrameX[f];
    into.FrameY[f] = from.FrameY[f];
    into.FrameW[f] = from.FrameW[f];
    into.FrameH[f] = from.FrameH[f];
    const std::optional<double> score = frameScore(from, int32_t(f));
    setFrameOrigin(into, int32_t(f), frameSource(from, int32_t(f)), score.value_or(kNoScore));
}

// The lower of two recorded scores, the one recorded when only one is.
double lowerScore(std::optional<double> a, std::optional<double> b)
{
    if (a && b)
        return std::min(*a, *b);
    return a ? *a : b.value_or(kNoScore);
}

// Frame f of `from` merged into `into` (see ObjectList::merge).
void mergeFrame(MyTargetImage& into, const MyTargetImage& from, size_t f)
{
    const int32_t frame = int32_t(f);
    const bool mine = hasMask(into, frame);
    if (!hasMask(from, frame)) {
        // Neither masks it: where only the other was searched for here, its score tells
        // whether the object was lost.
        if (!mine && !frameScore(into, frame) && frameScore(from, frame))
            setFrameOrigin(into, frame, frameSource(into, frame), *frameScore(from, frame));
        return;
    }
    // A mask that covers something replaces one that covers nothing. When both are empty, the test
    // below returns and the chosen object's stays.
    if (!mine || (emptyMask(into, f) && !emptyMask(from, f))) {
        takeMask(into, from, f);
        return;
    }
    if (emptyMask(from, f))
        return;
    // Along x, a mask at 10 of width 20 and one at 25 of width 15 give left 10 and right max(30,
    // 40) = 40, so a width of 30.
    const double left = std::min<double>(into.FrameX[f], from.FrameX[f]);
    const double top = std::min<double>(into.FrameY[f], from.FrameY[f]);
    const double right = std::max(into.FrameX[f] + into.FrameW[f], from.FrameX[f] + from.FrameW[f]);
    const double bottom = std::max(into.FrameY[f] + into.FrameH[f], from.FrameY[f] + from.FrameH[f]);
    const auto same = [&](const MyTargetImage& t) {
        return t.FrameX[f] == left && t.FrameY[f] == top && t.FrameX[f] + t.FrameW[f] == right
               && t.FrameY[f] + t.FrameH[f] == bottom;
    };
    // When one mask already covers the other, it is kept with its own source and score. `into` is
    // tested first, so two equal rectangles leave the chosen object's as it was.
    if (same(into))
        return;
    if (same(from)) {
        takeMask(into, from, f);
        return;
    }
    // A rectangle neither had: it came of the user's merge, unless both came the same way.
    const MaskSource source = frameSource(into, frame);
    // Two masks from the same source, scored 0.8 and 0.6, keep that source and the score 0.6; with
    // different sources the result counts as set by hand and has no score.
    const bool alike = source == frameSource(from, frame);
    into.FrameX[f] = left;
    into.FrameY[f] = top;
    into.FrameW[f] = right - left;
    into.FrameH[f] = bottom - top;
    setFrameOrigin(into, frame, alike ? source : MaskSource::Hand,
                   alike ? lowerScore(frameScore(into, frame), frameScore(from, frame)) : kNoScore);
}

} // namespace

bool ObjectList::merge(int other, MyTargetImage& target, const Disguise& current, TrackHistory& history)
{
    if (other < 0 || other >= size() || other == m_chosen)
        return false;
    // The controls' disguise is the chosen one's: the list keeps it for whoever reads it next.
    m_objects[size_t(m_chosen)].disguise = current;
    const TrackObject& from = m_objects[size_t(other)];
    // The step is opened before the first frame changes, and commit() is given the same track once
    // all frames are merged.
    history.begin(target, chosenObject().id, QStringLiteral("Merge Objects"));
    const size_t frames = sharedFrames(target, from.track);
    for (size_t f = 0; f < frames; ++f)
        mergeFrame(target, from.track, f);
    history.commit(target);

    // `from` refers into the list and is no longer valid after the erase, so the id is copied and
    // the picture passed on before it.
    const int id = from.id;
    history.forget(id);
    m_pictures.pass(id, chosenObject().id);
    m_objects.erase(m_objects.begin() + other);
    // Removing an earlier object moves the chosen one down: with 3 chosen and 1 merged in, it is
    // now at 2.
    if (other < m_chosen)
        --m_chosen;
    return true;
}

ObjectList::Renamed ObjectList::rename(int index, const QString& name)
{
    const QString clean = name.simplified();
    if (clean.isEmpty())
        return Renamed::Empty;
    const int other = objectIndex(m_objects, clean);
    // A match with the object itself is allowed, so giving it its present name again succeeds.
    if (other >= 0 && other != index)
        return Renamed::Taken;
    m_objects[size_t(index)].name = clean;
    return Renamed::Done;
}

QString ObjectList::load(ProjectReader& reader, int32_t lastframe, QSize frame, MyTargetImage& target)
{
    // `target` lends its storage to the first object and gets that object's track back below.
    // Whatever could be read replaces the list even when the returned text reports trouble.
    ProjectObjects read = readProjectObjects(reader, lastframe, frame, std::move(target));
    m_objects = std::move(read.objects);
    m_chosen = 0;
    // Loading numbers the ids from 0 again, so old pictures would turn up on the wrong objects.
    // The cuts are left alone here.
    m_pictures.clear();
    takeOutChosen(m_objects, m_chosen, target);
    return read.said();
}

QString ObjectList::import(const QByteArray& text, int32_t frames, MyTargetImage& target, const Disguise& current,
                           TrackHistory& history)
{
    // The chosen object's slot has to be filled first, because the copy made next is what the text
    // is read into and the old tracks are what the history starts from.
    synced(target, current);
    std::vector<TrackObject> next = m_objects;
    QStringList touched;
    const QString error = readObjectsCsv(text, frames, next, m_chosen, nullptr, &touched);
    if (!error.isEmpty())
        return error;
    for (size_t k = 0; k < m_objects.size(); ++k) {
        if (!touched.contains(m_objects[k].name))
            continue;
        // The step runs from the old track in m_objects to the new one in `next`, so the list may
        // only be replaced after this loop.
        history.begin(m_objects[k].track, m_objects[k].id, QStringLiteral("Import Track"));
        history.commit(next[k].track);
    }
    // Objects past the old size are the ones the text made; they get no history step.
    for (size_t k = m_objects.size(); k < next.size(); ++k) {
        Disguise d = current;
        d.clone = QImage();
        next[k].disguise = d;
    }
    m_objects = std::move(next);
    // The new objects were added at the end, so m_chosen still names the same object, and `target`
    // now receives its imported track.
    takeOutChosen(m_objects, m_chosen, target);
    return {};
}

QList<QImage> ObjectList::pictureList() const
{
    QList<QImage> out;
    for (const TrackObject& o : m_objects)
        out << m_pictures.of(o.id);
    return out;
}

bool ObjectList::takePictures(int32_t f, const QImage& clean, const MyTargetImage& target)
{
    bool taken = false;
    // Only the tracks and ids are used here, so a default disguise stands in for the chosen
    // object's.
    for (const View& v : views(target, Disguise{})) {
        const MyTargetImage& t = *v.track;
        if (!hasMask(t, f) || m_pictures.has(v.object->id) || size_t(f) >= t.FrameW.size()
            || size_t(f) >= t.FrameH.size())
            continue;
        // Converting a double that an int can't hold is undefined, so edges are clamped to a
        // million either way and NaN or infinity becomes 0. Fractions are cut off: 12.9 gives 12.
        const auto edge = [](double e) { return std::isfinite(e) ? int(std::clamp(e, -1.0e6, 1.0e6)) : 0; };
        const size_t k = size_t(f);
        const QRect area(edge(t.FrameX[k]), edge(t.FrameY[k]), edge(t.FrameW[k]), edge(t.FrameH[k]));
        // take() stands on the left of the `||` so that it runs for every object that gets here;
        // the other way round, the first picture taken would stop the rest.
        taken = m_pictures.take(v.object->id, clean, area) || taken;
    }
    return taken;
}

} // namespace nimbrel
