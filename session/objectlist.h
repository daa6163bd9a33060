#pragma once
#include "objectpictures.h"
#include "shotcuts.h"
#include "trackglobs.h"
#include "trackobjects.h"

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace nimbrel {

class ProjectReader;
class TrackHistory;

// A project's objects as its file gives them, and what of it could not be read or painted.
struct ProjectObjects {
    // At least one object; the first holds the records, "Object 1" in a file of one.
    std::vector<TrackObject> objects;
    // Why the records could not be read, empty when they were; the objects after the first are
    // then not read.
    QString records;
    // What of the program's own block was damaged, in words for the user; empty when sound.
    QString damaged;
    // How many objects the block lists, those past the kMostObjects read included.
    qsizetype inFile = 0;
    // The masks of negative size, which disguise nothing (see negativeMasks()).
    QString negative;

    bool tooMany() const { return inFile > kMostObjects; }
    // Everything above, as the window says it after loading what it could: empty when the
    // project was read and can be painted as it asks.
    QString said() const;
};

// Reads the records and the objects of an opened project of a clip of lastframe + 1 frames of
// `frame` size (a clone patch larger than the frame is damaged). `first` gives the first object's
// track its storage; it is made a track of the clip's length first.
ProjectObjects readProjectObjects(ProjectReader& reader, int32_t lastframe, QSize frame, MyTargetImage first = {});

// Adds an object called `name` (simplified, at most 100 characters) with a track of `frames`
// unmasked frames and the disguise given, without its clone patch: each object has a clone area
// of its own. Returns its index.
int addNamedObject(std::vector<TrackObject>& objects, const QString& name, int32_t frames,
                   std::optional<Disguise> disguise = std::nullopt);

// The name an object is given on the command line or in a track text: simplified, at most 100
// characters.
QString objectName(const QString& given);

// The chosen object's track lives in `target` while it is chosen, its place in the list left
// empty. These move it between the two.
void takeOutChosen(std::vector<TrackObject>& objects, int chosen, MyTargetImage& target);
void putBackChosen(std::vector<TrackObject>& objects, int chosen, MyTargetImage& target);

// The objects of a track in painting order, and the chosen one: the one every command acts on.
// While chosen, an object's track lives in the caller's `target` (the track the search and the
// mask commands change in place) and its place in the list is left empty, and its disguise is the
// one the controls show, passed in as `current` wherever it counts.
class ObjectList {
public:
    ObjectList() { reset(); }
    // One object, "Object 1", chosen.
    void reset();
    int chosen() const { return m_chosen; }
    int size() const { return int(m_objects.size()); }
    const TrackObject& at(int k) const { return m_objects[size_t(k)]; }
    const TrackObject& chosenObject() const { return m_objects[size_t(m_chosen)]; }
    QStringList names() const;
    // The index of the object with `id`, -1 when none has it.
    int indexOfId(int id) const;

    // The whole list, the chosen object's track and disguise in their place.
    const std::vector<TrackObject>& synced(const MyTargetImage& target, const Disguise& current);
    // Whether the list differs from the one `digest` was taken of.
    QByteArray digest(const MyTargetImage& target, const Disguise& current);

    // An object as it stands now: the chosen one's track is `target`, its disguise `current`.
    struct View {
        int index = 0;
        const TrackObject* object = nullptr;
        const MyTargetImage* track = nullptr;
        Disguise disguise;
    };
    std::vector<View> views(const MyTargetImage& target, const Disguise& current) const;
    // Every object's track as it stands now, in order: the chosen one's is `target`.
    std::vector<const MyTargetImage*> tracks(const MyTargetImage& target) const;
    // Whether any object has a mask on any frame.
    bool anyMasked(const MyTargetImage& target) const;
    // Whether the chosen object is as it was made: no mask, and the name it was given.
    bool chosenUntouched(const MyTargetImage& target) const;
    // The objects painted on frame f, in order: shown, with a mask there.
    std::vector<View> shownOn(int32_t f, const MyTargetImage& target, const Disguise& current) const;
    // A shown object other than the chosen one, with masks, whose effect is `clone` and which has
    // no clone area; -1 when there is none.
    int cloneWithoutArea(int clone) const;

    // Chooses object `index`: the one chosen before keeps `target` and `current`, and `target`
    // becomes the new one's track.
    void choose(int index, MyTargetImage& target, const Disguise& current);
    // A new object with the first free name, a track of `frames` unmasked frames and `current`
    // without its clone patch; not chosen. Returns its index.
    int add(int32_t frames, const Disguise& current);
    // Objects added at the end, not chosen (found ones, named and given ids that fit the list).
    void append(std::vector<TrackObject> objects);
    // Removes the chosen object (never the last one): the next, or the one before when it was
    // last, is chosen, its track in `target`. Returns the id of the object removed.
    int removeChosen(MyTargetImage& target);
    // Merges object `other` into the chosen one, whose track is `target` and disguise `current`,
    // and removes `other`; the chosen one stays chosen. On every frame the merged track masks
    // whatever either masked: the other's mask where the chosen had none, a mask covering both
    // where both had one. A frame the search lost either of them on stays lost only where
    // neither has a mask. The change of `target` is one step of `history`; the other's steps
    // are dropped. Returns false, and changes nothing, when `other` is not another object.
    bool merge(int other, MyTargetImage& target, const Disguise& current, TrackHistory& history);
    // A new name for object `index`: simplified, not empty, not another object's.
    enum class Renamed { Done, Empty, Taken };
    Renamed rename(int index, const QString& name);
    // A new disguise for object `index`, not the chosen one (whose disguise the controls show).
    void setDisguise(int index, const Disguise& disguise) { m_objects[size_t(index)].disguise = disguise; }
    void setShown(bool shown) { m_objects[size_t(m_chosen)].visible = shown; }
    void setInverse(bool inverse) { m_objects[size_t(m_chosen)].inverse = inverse; }

    // A project's objects, the first chosen with its track in `target`; what of it could not be
    // read or painted, in words for the user.
    QString load(ProjectReader& reader, int32_t lastframe, QSize frame, MyTargetImage& target);
    // A CSV track merged in: masks naming an object go to it, made (with `current` without its
    // clone patch) when there is none; the others to the chosen one. Each object changed is a step
    // of its own in `history`. Returns the error, and then nothing changed.
    QString import(const QByteArray& text, int32_t frames, MyTargetImage& target, const Disguise& current,
                   TrackHistory& history);

    // The clip's changes of shot known so far (found by search runs and Find Faces), in order;
    // reset() forgets them with the clip.
    const std::vector<ShotChange>& cuts() const { return m_cuts; }
    // Adds changes found; one found again (or, for a fade, with other ends) is kept once, over
    // the frames both give it.
    void noteCuts(const std::vector<ShotChange>& found);

    // A small picture of each object, taken from the clip where it has a mask; kept only while
    // the program runs, never saved (it shows what the disguise hides).
    const ObjectPictures& pictures() const { return m_pictures; }
    // The objects' pictures in list order, a null image for one that has none yet.
    QList<QImage> pictureList() const;
    // Takes from `clean`, frame f as the clip has it without any disguise, the picture of each
    // object with a mask there that has none yet. Returns whether one was taken.
    bool takePictures(int32_t f, const QImage& clean, const MyTargetImage& target);

private:
    std::vector<TrackObject> m_objects;
    int m_chosen = 0;
    ObjectPictures m_pictures;
    std::vector<ShotChange> m_cuts;
};

} // namespace nimbrel
