#pragma once
#include "trackglobs.h"
#include "trackobjects.h"

#include <QSize>
#include <QString>
#include <optional>
#include <vector>

namespace nimbrel {

class ProjectReader;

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

} // namespace nimbrel
