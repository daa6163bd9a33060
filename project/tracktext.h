#pragma once
#include "trackglobs.h"
#include "trackobjects.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace nimbrel {

// The track as text, for other programs: CSV with the header "frame,x,y,w,h,score,source" and a
// row per masked frame (score the search's correlation, empty where none; source hand, tracked,
// filled or carried), or JSON: {"frames": N, "masks": [{"frame", "x", "y", "w", "h", "score"
// (null where none), "source"}]}. Frames 0 to frames - 1.
QByteArray trackCsv(const MyTargetImage& track, int32_t frames);
QByteArray trackJson(const MyTargetImage& track, int32_t frames);
// The same for several objects, with a last column "object" (in JSON a key) naming each mask's
// object, the objects one after the other in their order. A name that a spreadsheet would take
// as a formula (starting with = + - @, a tab or a carriage return) is written with a leading
// apostrophe, as text; readObjectsCsv() takes it back off.
QByteArray objectsCsv(const std::vector<TrackObject>& objects, int32_t frames);
QByteArray objectsJson(const std::vector<TrackObject>& objects, int32_t frames);
// The text of a track file: a list of one object as its track alone, as it always was; several
// with each mask's object named. JSON or CSV.
QByteArray trackText(const std::vector<TrackObject>& objects, int32_t frames, bool json);

// Reads masks from CSV text with at least the columns frame, x, y, w and h (in any order, named
// in a header line; other columns are passed over) into the track, recorded as set by hand.
// Nothing is changed unless the whole text is sound: the error says which line is not, empty on
// success. `read` counts the masks taken.
QString readTrackCsv(const QByteArray& text, int32_t frames, MyTargetImage& track, int32_t* read = nullptr);
// The same into several objects: with a column "object", each mask goes to the object of that
// name, made (with a track of `frames` frames) when there is none; a mask without a name, or
// text without the column, goes to the object at `fallback` (with `fallback` -1, to an object
// made for them in front of the others). Cells may be quoted as CSV quotes them (line breaks
// included, read as spaces in a name), and a name's
// guarding apostrophe (see objectsCsv) is taken off; a text naming more than 1000 objects in all
// is refused. Returns the error; on success
// the objects that gained masks are named in `touched`.
QString readObjectsCsv(const QByteArray& text, int32_t frames, std::vector<TrackObject>& objects, int fallback,
                       int32_t* read = nullptr, QStringList* touched = nullptr);

// The masks of a JSON track ({"frames": N, "masks": [{"frame", "x", "y", "w", "h", "object"
// (optional)}, ...]}, as trackJson() and objectsJson() write it) as CSV text for
// readObjectsCsv(); the error in words, empty on success.
QString jsonTrackAsCsv(const QByteArray& json, QByteArray& csv);

// Reads a track file whole into `text`; the reason it cannot, in words for the user (past 256
// MB it is larger than any track text, a track of many hours being a few; a pipe or a device is
// not read), empty on success.
QString readTrackFile(const QString& path, QByteArray& text);

} // namespace nimbrel
