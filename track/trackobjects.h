#pragma once
#include "trackglobs.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>
#include <optional>
#include <vector>

namespace nimbrel {

// How an object is disguised: the effect (by the index of the Effect choice), its colour, the
// pixel size and blur amount, and the clone patch (null when none was chosen).
struct Disguise {
    int effect = 0;
    QColor colour = Qt::black;
    int32_t pixsize = 4;
    int32_t blur = 4;
    QImage clone;
};

// One object followed through the clip: its name, its track, the disguise painted over it, and
// how it shows. `inverse` disguises the whole frame except the object, on frames where it has
// a mask. `id` stays the object's own while others are added and removed.
struct TrackObject {
    int id = 0;
    QString name;
    MyTargetImage track;
    std::optional<Disguise> disguise; // none: the project kept none (an older file)
    bool visible = true;
    bool inverse = false;
};

// "Object N" for the lowest N from 1 that no object of the list is called.
QString freeObjectName(const std::vector<TrackObject>& objects);
// Whether `name` is one freeObjectName gives ("Object 3"), not one the user chose.
bool isMadeName(const QString& name);
// The most objects a project or a track text may hold: more than anyone tracks by hand means
// damaged input.
constexpr qsizetype kMostObjects = 1000;
// An id no object of the list has.
int freeObjectId(const std::vector<TrackObject>& objects);
// The index of the object called `name`, -1 when there is none.
int objectIndex(const std::vector<TrackObject>& objects, const QString& name);
// The objects' names and rectangles as bytes, equal exactly when those of two lists are: what
// tells whether a track changed since it was saved.
QByteArray tracksDigest(const std::vector<TrackObject>& objects);
// Whether the object has a mask on any frame.
bool anyMask(const MyTargetImage& track);
// Whether any of the frames 0 to frames - 1 has a mask: those an export of that many frames writes.
bool anyMask(const MyTargetImage& track, int32_t frames);

} // namespace nimbrel
