#pragma once
#include "clipwriter.h"
#include "facefinder.h"
#include "searchpass.h"
#include "trackobjects.h"

#include <QCommandLineParser>
#include <QList>
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QString>
#include <optional>

namespace nimbrel {

// A side of a frame is at most this long; every size and place given is held to it.
constexpr int kLongestSide = 16384;
// The longest key frame distance the compression dialog offers.
constexpr int kMostKeyFrameEvery = 1000;

// Gives `p` nimbrel-batch's help text, its options (with --help and --version) and its command.
void declareOptions(QCommandLineParser& p);

// The whole-number option `name` into `value` when it is given: false, with `error` saying why,
// when it is no whole number or lies outside the range the option takes.
bool wholeNumber(const QCommandLineParser& p, const QString& name, int& value, QString& error);

// `count` whole numbers separated by `sep` ("60,80,124,144"), into `out`.
bool parseInts(const QString& text, QChar sep, int count, QList<int>& out);

// What track's options ask for.
struct TrackOptions {
    int first = 0;          // --frame
    QList<int> mask;        // --mask L,T,R,B, right and bottom exclusive
    SearchSettings settings; // the stored settings, with --accuracy, --speed, --not-tracking,
                             // --backwards, --mode and --scale over them
    bool stopAtHand = false; // the run stops at a frame set by hand (always so backwards)
};
// Reads track's options into `out`, whose settings hold the stored ones; false with `error`
// saying what is missing or wrong.
bool trackOptions(const QCommandLineParser& p, TrackOptions& out, QString& error);

// Reads detect's options (-o, --find, --every, --min-size, --grow) into `out`, which holds the
// defaults and the stored accuracy and radius; false with `error` saying what is wrong.
bool detectOptions(const QCommandLineParser& p, FindSettings& out, QString& error);

// What render's options say of the disguises: each is unset (or the stored setting) where the
// option is not given.
struct DisguiseOptions {
    std::optional<int> effect;
    int pixsize = 0, blur = 0;
    bool pixsizeGiven = false, blurGiven = false;
    std::optional<QColor> colour;
    std::optional<int> cloneFrame; // --clone-from's frame (not yet checked against the clip)
    QPoint cloneCorner;
};
// Reads --effect, --pixsize and --blur (the stored `pixsize` and `blur` where not given), --colour
// and --clone-from's form; false with `error` saying what is wrong.
bool disguiseOptions(const QCommandLineParser& p, int pixsize, int blur, DisguiseOptions& out, QString& error);
// An object's disguise: the options over what the project saved for it, over the settings; with
// a clone source, its patch the size of the object's first mask, taken at the corner given.
Disguise disguiseFor(const TrackObject& object, const DisguiseOptions& options, int32_t lastframe,
                     const QImage& cloneSource);

// How the report is written: --report-operator and --report-mode.
struct ReportOptions {
    QString operatorName;   // empty: no one is named
    unsigned mode = 0600;   // the owner's alone
};
// Reads --report-operator (a name, told as given with its spaces made single) and --report-mode
// (octal permission bits with the owner's reading and writing); false with `error` saying why.
bool reportOptions(const QCommandLineParser& p, ReportOptions& out, QString& error);

// The compression --codec, --quality, --keyframes and --audio ask for in `container`, the
// container's default codec where none is named; false with `error` when the codec cannot go
// into it, a value is out of range, or the clip's sound cannot be written as asked.
bool compressionOptions(const QCommandLineParser& p, const QString& container, bool hasAudio, CompressionChoice& out,
                        QString& error);

} // namespace nimbrel
