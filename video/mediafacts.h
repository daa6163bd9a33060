#pragma once
#include <QList>
#include <QString>
#include <QStringList>

namespace nimbrel {

// One tag a media file carries: where ("file", "stream 1 (audio)", "chapter 2"), its key and value.
struct MediaTag {
    QString place; // as it is said: "file", "stream 2 (data)", "chapter 0"
    QString key;
    QString value;
    // The same place in another file: "file", "chapter 0", or a stream's kind and its rank among
    // the file's streams of that kind ("audio 1"; attached pictures are "picture 0").
    QString match;
};

// One stream of a media file.
struct MediaStream {
    QString kind;   // video, audio, subtitle, data, attachment or unknown
    QString codec;  // the codec's short name, "none" when unknown
    bool picture = false; // an attached picture (cover art, a thumbnail)
};

// What a media file holds besides its pictures and sound, read from its header.
struct MediaFacts {
    QString error;     // why the file could not be read; empty when it was
    QString container; // the demuxer's short name ("avi", "mov,mp4,m4a,3gp,3g2,mj2", ...)
    QList<MediaStream> streams;
    QList<MediaTag> tags; // the file's own, each stream's and each chapter's
    int chapters = 0;

    int count(const QString& kind) const;
    // The codec of the first stream of the kind, empty when there is none.
    QString codecOf(const QString& kind) const;
};

// Reads the header of the media file at `path` (no picture is decoded).
MediaFacts readMediaFacts(const QString& path);

// What the source carried that the output does not, as lines ("file: location=+51.5-000.1/",
// "stream 2 (subtitle): a subtitle stream", "stream 3 (video): an attached picture"); a tag is
// carried when the output has the same key with the same value anywhere.
QStringList droppedFrom(const MediaFacts& source, const MediaFacts& output);
// The same without the tags' values, each tag by its key and what kind of fact it holds, where
// that is known ("file: location (place)", "file: com.apple.quicktime.make (device)",
// "file: creation_time (date)", "file: title (name or text)"): what was removed is told without
// telling it again.
QStringList droppedNamesFrom(const MediaFacts& source, const MediaFacts& output);
// What kind of fact a tag of this key holds: "place", "device", "date", "name or text", or empty
// when it is none of those the program knows.
QString tagKind(const QString& key);
// The source's tags the output still carries, as "key=value" lines.
QStringList keptFrom(const MediaFacts& source, const MediaFacts& output);

} // namespace nimbrel
