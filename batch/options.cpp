/*
 * Turns the batch program's command line into checked settings structures. declareOptions has to
 * run on the parser before it parses, since the other functions ask that parser for options by
 * name. The functions that read options fill an output structure and return true, or put a message
 * in `error` and return false, in which case the structure may be partly filled and is not to be
 * used. Options that are absent mostly leave the caller's values standing, so defaults and stored
 * settings go in first. One table supplies both the declared options and the number ranges that
 * wholeNumber enforces. disguiseFor comes last, merging the parsed disguise options with what an
 * object has saved.
 */
#include "options.h"

#include "renderer.h"

#include <QCommandLineOption>
#include <cmath>
#include <limits>

namespace nimbrel {

namespace {

// The names, defaults and limits in this text are typed by hand, not taken from kOptions, so a
// change to an option's name or range there needs the same change here. The text is read as
// Latin-1 by declareOptions, so a character outside plain ASCII saved as UTF-8 would come out as
// several wrong ones. Adjacent literals are joined as they stand, which is why each line ends in
// its own \n.
const char* const kHelp =
    "Commands:\n"
    "  nimbrel-batch info CLIP [--json]\n"
    "  nimbrel-batch frame CLIP N -o FRAME.png\n"
    "  nimbrel-batch codecs [--json]\n"
    "  nimbrel-batch track CLIP --frame F --mask L,T,R,B [--accuracy PCT] [--speed PX] [--not-tracking]\n"
    "                      [--mode classic|steady [--scale]] [--backwards] [--stop-at-hand-set]\n"
    "                      [--object NAME] -o PROJECT.nmd [--replace] [--print] [--format csv|json]\n"
    "  nimbrel-batch render PROJECT.nmd|TRACK.csv|TRACK.json [--clip CLIP] [--object NAME]... -o OUT.avi|.mp4|.mov|.mkv\n"
    "                      [--effect colour|pixellate|blur|clone]\n"
    "                      [--colour RRGGBB] [--pixsize N] [--blur N] [--clone-from FRAME:L,T] [--codec NAME]\n"
    "                      [--quality Q] [--keyframes N] [--audio copy|pcm|aac] [--strict] [--no-check]\n"
    "                      [--faces] [--report REPORT.json | --no-report] [--report-operator NAME]\n"
    "                      [--report-mode MODE] [--replace]\n"
    "  nimbrel-batch check OUTPUT --project PROJECT.nmd | --track TRACK.csv|TRACK.json --clip CLIP\n"
    "                      [--object NAME]... [--effect ...] [--colour ...] [--pixsize N] [--blur N] [--clone-from ...]\n"
    "                      [--faces] [--replace]\n"
    "  nimbrel-batch check OUTPUT [--report REPORT.json] [--clip CLIP] [--object NAME]... [--faces]\n"
    "  nimbrel-batch check OUTPUT --faces\n"
    "  nimbrel-batch detect CLIP [--find face,profile,plate] [--every N] [--min-size PX] [--grow PCT]\n"
    "                      -o PROJECT.nmd [--replace] [--print] [--format csv|json]\n"
    "\n"
    "track follows the object marked by the mask (right and bottom exclusive) on frame F to the\n"
    "clip's end, as the window's Search and Disguise does, and writes the track as a project;\n"
    "with --backwards it goes from F towards frame 0, as Search Back does, stopping at a frame\n"
    "whose mask was set by hand. When -o names a project of the same clip, the track goes into\n"
    "it: frames the run does not reach keep their masks, and --stop-at-hand-set makes a forward\n"
    "run stop at a hand-set frame too. Any other file at -o (a project of another clip) is left\n"
    "alone unless --replace says to write a new project over it. A project keeps what its clip\n"
    "was (its frames, picture size, length, file size and a hash of its first bytes): track, render\n"
    "and check refuse a project whose clip has changed since (replaced, cut short, encoded again),\n"
    "saying what it was and is, unless --replace says to write a new project over it (track) or to\n"
    "work on the clip as it is now (render, check). A project saved by the window\n"
    "keeps its disguise, which render uses for what its options do not give. --format prints\n"
    "the track as CSV (frame,x,y,w,h,score,source) or JSON after the run; render takes such a\n"
    "CSV or JSON track in place of a project, with --clip naming its clip.\n"
    "A project holds one object or several, at most 1000 (render refuses a project or track with\n"
    "more, and one with a mask of negative size). track works on the first, or with --object on the\n"
    "one of that name, which it adds when the project has none; the project's other objects are\n"
    "kept. render paints every object the window shows, later ones over earlier ones, each with\n"
    "its own saved disguise (the effect options apply to all), or with --object only those named.\n"
    "A CSV track with an object column gives each mask to the object it names.\n"
    "--print writes 'frame X Y W H best' per processed frame ('-' for best when not tracking) and\n"
    "'end lastframe F', 'end firstframe 0', 'end handset F', 'end accuracy F' or 'end shotchange F'\n"
    "(--mode steady stops before the first frame F of another shot, which it names on stderr;\n"
    "status 0: mark the object on F and run on from there). render writes the disguised clip as the window's\n"
    "export does, into the container the output's extension names (H.264 by default where the\n"
    "build has it, Motion JPEG for AVI); sound the container cannot hold as it is becomes AAC in\n"
    "MP4 and PCM elsewhere, and --audio pcm or aac recompresses it as named (PCM goes into AVI,\n"
    "MOV and MKV, AAC into MP4, MOV and MKV); --audio holds for every sound track, each written\n"
    "in the clip's order with its language, and a track that cannot be written is named on\n"
    "standard error. An AVI file has one frame rate: a clip whose rate varies has frames repeated\n"
    "or left out to its average rate, which render tells; MP4 or MKV keep every frame's own time.\n"
    "After writing, render reads the file back and compares it with the clip frame by frame:\n"
    "every frame there at its time, every object disguised on every frame it has a mask on, and\n"
    "the rest of the picture the clip's, within what the compression changes. Each frame that\n"
    "fails is printed on standard error ('Frame 76: Face 2 is not disguised in the written file',\n"
    "'Frame 12 is missing'); --no-check leaves the read-back out. check does the same read-back\n"
    "on a file written earlier or elsewhere, against the project (or the track on its clip, with\n"
    "the disguise options render was given) it was written from; given neither, against the\n"
    "report written with it (OUTPUT.report.json beside it, or --report REPORT.json), which holds\n"
    "every object's masks and disguise as render painted them, whatever its options were. The\n"
    "clip is the file of the report's source name beside the report or the file, or the one\n"
    "--clip names, and must have the SHA-256 the report gives. With --faces, both also look\n"
    "for faces of 16 pixels and more on every 2nd frame of the file (and its last), more\n"
    "thoroughly than detect does, and lists each face no object's disguise covers on that frame\n"
    "('Frames 120 to 126 may still show a face.'; the report gives each one's box and the\n"
    "detector that looked; dark faces are missed);\n"
    "with --faces and no project, track or report it lists every face it finds.\n"
    "\n"
    "detect finds the faces (and with --find the faces in profile and the number plates) of the\n"
    "clip and follows each as an object of a new project, 'Face 1', 'Face 2', ..., 'Plate 1', ...:\n"
    "the detector looks at every Nth frame (--every, 2 by default) for boxes of at least\n"
    "--min-size pixels (by default the least the neural detector finds: a 56th of the picture's\n"
    "shorter side, 19 on 1080p, 13 on 720p, at least 12), and each object is followed between\n"
    "and round its detections by steady tracking, forwards and back, until it leaves the picture,\n"
    "is lost or the shot changes: no object crosses a change of shot, and a face after one is a\n"
    "new object unless it is plainly the same face in the same place. A face lost for a moment (a\n"
    "turned head, a hand in front) and found again near where it was stays one object. A face in\n"
    "profile found on one look only is dropped. Each box follows its face's place and size and\n"
    "covers the whole head where the detector places it by the face's key points, and at least the\n"
    "detector's box grown by --grow percent (25). Not found: faces in the dark or in deep shadow\n"
    "(every detector tried misses them), faces smaller than --min-size, faces turned away or seen\n"
    "from behind, and, without --find profile, most faces in profile.\n"
    "The objects are disguised with a black fill until render is told otherwise; a file already\n"
    "at -o is written over only on --replace. --print writes 'object NAME KIND first F last L\n"
    "masked N found D' per object;\n"
    "--format prints the objects' masks as CSV or JSON.\n"
    "codecs lists, for each container (avi, mp4, mov,\n"
    "mkv), the compressions --codec may name, as 'container codec title' lines. frame writes\n"
    "frame N as the window shows it. Settings not given come from the settings store (--settings\n"
    "FILE, else the user's own over the machine's), and\n"
    "70, 12, 4, 4 where it has none.\n"
    "\n"
    "render warns on standard error, one line per object, when a pixellation's cells or a blur are\n"
    "too small to hide a face the size of the object's largest mask (cells under an eighth of its\n"
    "shorter side, a blur under a twelfth), naming the value that would be safe, and writes the\n"
    "clip as asked. Beside the clip it writes a report, OUT.report.json and OUT.report.html: the\n"
    "program and its version, the time (in UTC), the source's and the output's file name (never\n"
    "their folder), size and SHA-256, what each object was disguised with and where, and the tags\n"
    "of the source left out of the output, by name and kind (place, device, date, name or text),\n"
    "never what they said. --report-operator NAME names who wrote the file; no one is named\n"
    "otherwise. The report is the owner's alone (mode 600) unless --report-mode says otherwise\n"
    "(644: anyone may read it). --report names the JSON report (the page takes the same name\n"
    "ending in .html); --no-report, or the stored setting \"report\" at 0, writes none. A report\n"
    "never goes over a file the command reads, nor over a file at those names that is no report\n"
    "of this program (an empty one, as a full disk leaves, is replaced). Each is written whole\n"
    "beside its name and renamed over it; one that cannot be written is exit status 4.\n"
    "\n"
    "-o never names a file the command reads (the clip, the project or track, the settings\n"
    "store), however it is named, and its extension says what is written: an image format for\n"
    "frame, .nmd for track, .avi, .mp4, .m4v, .mov or .mkv for render. The output is written\n"
    "beside its path and renamed over it when complete.\n"
    "\n"
    "Exit status: 0 done; 1 malformed arguments, an unknown codec or effect, or an output that\n"
    "is refused; 2 a clip, project or report that cannot be read (check: or a report's clip not\n"
    "found, or not the one it names; render: or a disguise that would change nothing, pixel\n"
    "cells of 1 or a blur of 0); 3 the object was lost, or the search\n"
    "could not get the memory it needs (track: the project holds the track so far); 4 the output\n"
    "cannot be written (a file already at the output path is left as it was), or the clip was\n"
    "written and its report could not be;\n"
    "5 (render) nothing would be disguised, as no object rendered has a mask; or (render --strict)\n"
    "frames between the first and the last masked frame, or from the frame where a run lost the\n"
    "object, have no mask. Nothing was written. Without --strict, render says so on standard\n"
    "error and writes; 6 (render, check) the file read back is not as it was meant to be written:\n"
    "a frame missing, an object not disguised, or the picture changed outside the disguises (the\n"
    "failures are listed on standard error; render leaves the file written in place). check\n"
    "exits 2 when the file it is given cannot be read as a clip. 7 (detect) nothing was found:\n"
    "no project was written. 8 (render or check with --faces) a face was found that no disguise covers (the\n"
    "frames are listed on standard error); a file that also fails the read-back exits 6.\n"
    "9 (track, render, check) the project's clip has changed since the project was saved: the\n"
    "project is left as it is and nothing was written; --replace goes on.\n"
    "128 + N: stopped by signal N (SIGINT, SIGTERM or SIGHUP). Nothing is written, and a file\n"
    "already at the output path is left as it was; but a render stopped while it reads back the\n"
    "file it wrote (or looks for faces in it) leaves that file in place, whole but not checked,\n"
    "with its report saying so, and its last line says which.\n";

// One row of kOptions, read twice: declareOptions takes the name, help and value name, and
// wholeNumber takes the range. Rows are filled by position, so a new field belongs at the end,
// with a default, or the existing rows would shift. A row that stops early gets whole = false and
// is then parsed without any range.
struct Option {
    const char* name;
    const char* help;
    // Also shown in the help as the placeholder for the value, such as F in "--frame F".
    const char* valueName; // null for a switch
    bool whole = false;    // a whole number from `low` to `high`
    // Both ends are allowed values, and they are read only when `whole` is true: accuracy with 0
    // and 100 accepts 0 and 100 and refuses 101.
    int low = 0;
    int high = 0;
};

// Every option in the order --help lists them; a whole number's range is part of its entry.
const Option kOptions[] = {
    {"json", "info, codecs: print JSON.", nullptr},
    {"frame", "track: the frame the mask is on.", "F", true, std::numeric_limits<int>::min(),
     std::numeric_limits<int>::max()},
    {"mask", "track: the mask, right and bottom exclusive.", "L,T,R,B"},
    {"accuracy", "track: required accuracy in percent.", "PCT", true, 0, 100},
    {"speed", "track: search radius in pixels.", "PX", true, 0, kLongestSide},
    {"not-tracking", "track: carry the mask on without searching.", nullptr},
    {"print", "track: print one line per processed frame; detect: one per object.", nullptr},
    {"backwards", "track: run from the frame towards frame 0.", nullptr},
    {"mode", "track: classic or steady tracking.", "MODE"},
    {"scale", "track: with --mode steady, the rectangle's size follows the object.", nullptr},
    {"stop-at-hand-set", "track: a forward run stops at a frame set by hand.", nullptr},
    {"replace", "track, detect: write a new project over the file -o names; render, check: use a project whose clip "
                "has changed since it was saved.", nullptr},
    {"o", "frame, track, render, detect: the output file.", "FILE"},
    {"effect", "render: colour, pixellate, blur or clone.", "NAME"},
    {"colour", "render: the fill colour.", "RRGGBB"},
    {"pixsize", "render: pixellation cell size.", "N", true, 1, kLongestSide},
    {"blur", "render: blur amount.", "N", true, 0, kLongestSide},
    {"clone-from", "render: the clone patch's frame and top-left corner.", "FRAME:L,T"},
    {"codec", "render: the compression (see codecs).", "NAME"},
    {"quality", "render: quality, 1 to 100.", "Q", true, 1, 100},
    {"keyframes", "render: a key frame every N frames, 1 to 1000.", "N", true, 1, kMostKeyFrameEvery},
    {"audio", "render: the sound, copy (where the file takes it, else recompressed), pcm (not into MP4) or aac "
              "(not into AVI).", "MODE"},
    {"strict", "render: refuse a track with unmasked frames inside it or after a loss.", nullptr},
    {"no-check", "render: do not read the written file back.", nullptr},
    {"faces", "render, check: also look for faces that no disguise covers.", nullptr},
    {"project", "check: the project the file was written from.", "PROJECT"},
    {"track", "check: the CSV or JSON track the file was written from, with --clip.", "TRACK"},
    {"format", "track, detect: also print the whole track as csv or json.", "FORMAT"},
    {"clip", "render, check: the clip a CSV or JSON track belongs to; check: the clip a report was written from.",
     "CLIP"},
    {"object", "track: the object to track; render, check: an object to render (again for more).", "NAME"},
    {"settings", "The settings store to read instead of the machine's.", "FILE"},
    {"report", "render: the report's JSON file (the page beside it ends in .html); check: the report to check "
               "against.", "REPORT.json"},
    {"no-report", "render: write no report beside the output.", nullptr},
    {"report-operator", "render: who wrote the file, named in the report (no one unless given).", "NAME"},
    {"report-mode", "render: the report's permission bits in octal, 600 (the owner's alone) unless given.", "MODE"},
    {"find", "detect: what to look for, from face, profile and plate, comma-separated.", "KINDS"},
    {"every", "detect: look on every Nth frame, 1 to 1000.", "N", true, 1, 1000},
    {"min-size", "detect: the smallest box to find, in pixels.", "PX", true, 8, kLongestSide},
    {"grow", "detect: how much each box grows, in percent, 0 to 200.", "PCT", true, 0, 200},
};

} // namespace

// Has to be called before the parser parses, because QCommandLineParser treats an undeclared name
// as an error when parsing and as not set when asked. The order of kOptions is the order in which
// the help lists the options, after help and version.
void declareOptions(QCommandLineParser& p)
{
    p.setApplicationDescription(QString::fromLatin1(kHelp));
    // Help and version are added as ordinary options, not with addHelpOption and addVersionOption,
    // so Qt does not print and exit by itself when they are given; the caller has to look for
    // them.
    p.addOption({{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help.")});
    p.addOption({QStringLiteral("version"), QStringLiteral("Show the version.")});
    for (const Option& o : kOptions) {
        // The value name decides how the parser reads the option: with one, the next argument is
        // consumed as its value; without one, it is a switch, and a following word stays a
        // positional argument.
        if (o.valueName)
            p.addOption({QString::fromLatin1(o.name), QString::fromLatin1(o.help), QString::fromLatin1(o.valueName)});
        else
            p.addOption({QString::fromLatin1(o.name), QString::fromLatin1(o.help)});
    }
    // This only adds to the help text. QCommandLineParser does not check positional arguments
    // against it, so an unknown command is not refused here.
    p.addPositionalArgument(QStringLiteral("command"), QStringLiteral("info, frame, codecs, track, render, check or detect."));
}

// Fills in just the fields whose options were given. The values are checked first and the clash
// with --no-report last, so a malformed mode is reported before the clash is, and `out` may
// already hold the name or mode when false comes back.
bool reportOptions(const QCommandLineParser& p, ReportOptions& out, QString& error)
{
    if (p.isSet(QStringLiteral("report-operator"))) {
        // simplified() trims the ends and turns each inner run of white space, line breaks
        // included, into one space: "  Night   desk " becomes "Night desk". A name made of blanks
        // thus becomes empty and is refused below, and the limit of 200 counts what is left.
        const QString name = p.value(QStringLiteral("report-operator")).simplified();
        if (name.isEmpty()) {
            error = QStringLiteral("--report-operator needs a name");
            return false;
        }
        if (name.size() > 200) {
            error = QStringLiteral("--report-operator takes a name of at most 200 characters");
            return false;
        }
        out.operatorName = name;
    }
    if (p.isSet(QStringLiteral("report-mode"))) {
        const QString text = p.value(QStringLiteral("report-mode"));
        bool ok = false;
        // The base is fixed at 8, so "644" is read as octal (420 in decimal) with or without a
        // leading 0, and a digit 8 or 9 makes the conversion fail.
        const unsigned mode = text.toUInt(&ok, 8);
        // The owner reads the report back and writes the next one over it.
        if (!ok || text.size() > 4 || mode > 0777 || (mode & 0600) != 0600) {
            error = QStringLiteral("--report-mode takes permission bits in octal that let the owner read and write, "
                                   "from 600 to 777 (644: anyone may read it), not '%1'")
                        .arg(text);
            return false;
        }
        out.mode = mode;
    }
    // Both options describe a report, so either one contradicts --no-report. Looping over the
    // names lets the message say which of them was given.
    for (const char* name : {"report-operator", "report-mode"})
        if (p.isSet(QString::fromLatin1(name)) && p.isSet(QStringLiteral("no-report"))) {
            error = QStringLiteral("--%1 and --no-report cannot both be given").arg(QString::fromLatin1(name));
            return false;
        }
    return true;
}

// Reads one whole-number option into `value`. An option that was not given counts as success and
// leaves `value` alone, which is how callers keep their defaults; a refused one leaves it alone
// too, because the assignment comes after all checks. If the option is repeated, the parser's
// value() gives the last one.
bool wholeNumber(const QCommandLineParser& p, const QString& name, int& value, QString& error)
{
    if (!p.isSet(name))
        return true;
    bool ok = false;
    const int given = p.value(name).toInt(&ok);
    // toInt fails for an empty text, for "12.5" and for a number that does not fit an int, so an
    // overflowing value is refused here and never wraps round into the permitted range.
    if (!ok) {
        error = QStringLiteral("--%1 takes a whole number, not '%2'").arg(name, p.value(name));
        return false;
    }
    // The range is looked up by name in the table the options were declared from. A name that has
    // no row, or whose row is not marked `whole`, passes through unchecked, so a new numeric
    // option needs its range filled in there. For example, --grow 250 meets the row with 0 and 200
    // and is refused.
    for (const Option& o : kOptions) {
        if (name == QLatin1String(o.name) && o.whole && (given < o.low || given > o.high)) {
            error = QStringLiteral("--%1 must lie from %2 to %3, not %4").arg(name).arg(o.low).arg(o.high).arg(given);
            return false;
        }
    }
    value = given;
    return true;
}

// Splits `text` at `sep` and wants exactly `count` whole numbers, so after true the caller may
// index `out` up to count - 1. It sets no message; the caller words its own. On false, `out` may
// be empty or hold the numbers read so far, with a 0 for the part that failed.
bool parseInts(const QString& text, QChar sep, int count, QList<int>& out)
{
    out.clear();
    // Empty parts are kept by split, so "1,,3" gives three parts and then fails on the empty one,
    // instead of passing as two numbers.
    const QStringList parts = text.split(sep);
    if (parts.size() != count)
        return false;
    for (const QString& part : parts) {
        bool ok = false;
        // Blanks round a number are accepted, as in "10, 20, 110, 80". The number is appended
        // before `ok` is looked at, which is harmless because a failed list is not used.
        out << part.trimmed().toInt(&ok);
        if (!ok)
            return false;
    }
    return true;
}

// `out.settings` should already hold the stored settings: accuracy, speed, trackmode and the
// tracking mode are changed only by options that were given, while `backwards` and `stopAtHand`
// are set afresh on each successful call. Required options are checked first, then the numbers,
// then the mask's shape.
bool trackOptions(const QCommandLineParser& p, TrackOptions& out, QString& error)
{
    // Sets the message and yields false in one expression, so a refusal can be returned in a
    // single statement.
    const auto refused = [&error](const QString& why) {
        error = why;
        return false;
    };
    // isSet comes first so that a missing --mask is not parsed at all. A wrong count or a part
    // that is no number gets the same message, and past this line `out.mask` has exactly four
    // entries, which the indexing below relies on.
    if (!p.isSet(QStringLiteral("mask")) || !parseInts(p.value(QStringLiteral("mask")), u',', 4, out.mask))
        return refused(QStringLiteral("track needs --mask L,T,R,B"));
    if (!p.isSet(QStringLiteral("frame")) || !p.isSet(QStringLiteral("o")))
        return refused(QStringLiteral("track needs --frame F and -o PROJECT.nmd"));
    SearchSettings& settings = out.settings;
    // The three calls stop at the first failure, so `error` describes that one. The row for frame
    // spans the whole int range, so nothing here says whether the clip has such a frame; this
    // function is not given the clip.
    if (!wholeNumber(p, QStringLiteral("frame"), out.first, error)
        || !wholeNumber(p, QStringLiteral("accuracy"), settings.Coeff, error)
        || !wholeNumber(p, QStringLiteral("speed"), settings.surround, error))
        return false;
    const QList<int>& mask = out.mask;
    // A mask may reach outside the picture, hence the negative values and those beyond the longest
    // side. The bounds also keep later arithmetic small: right minus left can be at most 3 *
    // kLongestSide.
    for (int v : mask)
        if (v < -kLongestSide || v > 2 * kLongestSide)
            return refused(QStringLiteral("--mask values must lie from %1 to %2").arg(-kLongestSide).arg(2 * kLongestSide));
    // Right and bottom are exclusive: a mask whose right or bottom is not past its left or top
    // marks nothing, and one given the wrong way round is no mask either.
    if (mask[2] <= mask[0] || mask[3] <= mask[1])
        return refused(QStringLiteral("--mask must lie from its left and top to a right and bottom beyond them "
                                      "(L,T,R,B with R above L and B above T), not '%1'")
                           .arg(p.value(QStringLiteral("mask"))));
    // There is no opposite option: without the switch, trackmode stays as the caller set it.
    if (p.isSet(QStringLiteral("not-tracking")))
        settings.trackmode = 0;
    // Assigned even when the switch is absent, so a direction left in the caller's settings does
    // not carry over into this run.
    settings.backwards = p.isSet(QStringLiteral("backwards"));
    // The tracking chosen in the settings store, or on the command line.
    if (p.isSet(QStringLiteral("mode"))) {
        const QString mode = p.value(QStringLiteral("mode"));
        if (mode != QLatin1String("classic") && mode != QLatin1String("steady"))
            return refused(QStringLiteral("--mode takes classic or steady, not '%1'").arg(mode));
        // Naming a mode replaces both stored choices together. --mode steady without --scale
        // therefore turns followSize off even if the caller's settings had it on, whereas leaving
        // --mode out keeps both as they were.
        settings.steady = mode == QLatin1String("steady");
        settings.followSize = settings.steady && p.isSet(QStringLiteral("scale"));
    } else if (p.isSet(QStringLiteral("scale"))) {
        return refused(QStringLiteral("--scale needs --mode steady"));
    }
    // A backward run stops at hand-set frames whether or not the switch is given; for a forward
    // run the switch decides.
    out.stopAtHand = settings.backwards || p.isSet(QStringLiteral("stop-at-hand-set"));
    return true;
}

// `out` comes in holding the defaults. The kinds, the interval and the smallest box change only
// when their options are given, and the output path is merely required here, not read.
bool detectOptions(const QCommandLineParser& p, FindSettings& out, QString& error)
{
    if (!p.isSet(QStringLiteral("o"))) {
        error = QStringLiteral("detect needs -o PROJECT.nmd");
        return false;
    }
    if (p.isSet(QStringLiteral("find"))) {
        // Giving --find replaces the default kinds instead of adding to them, so all three are
        // cleared first. "face,plate" ends with faces and plates on and profiles off.
        out.detect.faces = out.detect.profiles = out.detect.plates = false;
        // Naming a kind twice does no harm, but an empty part does: "face," splits into "face" and
        // an empty text, which matches no kind and is refused.
        for (const QString& kind : p.value(QStringLiteral("find")).split(u',')) {
            const QString k = kind.trimmed();
            if (k == QLatin1String("face"))
                out.detect.faces = true;
            else if (k == QLatin1String("profile"))
                out.detect.profiles = true;
            else if (k == QLatin1String("plate"))
                out.detect.plates = true;
            else {
                error = QStringLiteral("--find takes face, profile and plate, comma-separated, not '%1'").arg(kind);
                return false;
            }
        }
    }
    // wholeNumber works on an int, so the growth goes through one and is written back after the
    // checks. Starting from the rounded current value keeps the default when --grow is absent,
    // with any fraction rounded away: 24.6 would come back as 25.
    int grow = int(std::lround(out.grow));
    if (!wholeNumber(p, QStringLiteral("every"), out.every, error)
        || !wholeNumber(p, QStringLiteral("min-size"), out.detect.minSize, error)
        || !wholeNumber(p, QStringLiteral("grow"), grow, error))
        return false;
    out.grow = grow;
    return true;
}

// `pixsize` and `blur` are the values to use where neither an option nor an object's saved
// disguise gives one. Effect and colour have no such fallback here: they stay unset unless given,
// and disguiseFor then leaves the object's own.
bool disguiseOptions(const QCommandLineParser& p, int pixsize, int blur, DisguiseOptions& out, QString& error)
{
    // The position in this list is the number stored as the effect, so "blur" gives 2. The order
    // has to stay in step with the numbering of Disguise::effect; a new name goes where its number
    // says, not where it reads well.
    const QStringList effects{QStringLiteral("colour"), QStringLiteral("pixellate"), QStringLiteral("blur"),
                              QStringLiteral("clone")};
    const QString effect = p.value(QStringLiteral("effect"));
    if (!effect.isEmpty()) {
        if (!effects.contains(effect)) {
            error = QStringLiteral("unknown effect '%1'").arg(effect);
            return false;
        }
        out.effect = int(effects.indexOf(effect));
    }
    // The fallbacks go in before wholeNumber runs, since it leaves its target alone when the
    // option is absent.
    out.pixsize = pixsize;
    out.blur = blur;
    // Once the numbers are stored, a given 12 looks the same as a fallback 12. These flags keep
    // the difference, and disguiseFor needs it to decide whether a saved size is overruled.
    out.pixsizeGiven = p.isSet(QStringLiteral("pixsize"));
    out.blurGiven = p.isSet(QStringLiteral("blur"));
    if (!wholeNumber(p, QStringLiteral("pixsize"), out.pixsize, error) || !wholeNumber(p, QStringLiteral("blur"), out.blur, error))
        return false;
    if (p.isSet(QStringLiteral("colour"))) {
        const QString given = p.value(QStringLiteral("colour"));
        const QColor c(u'#' + given);
        // QColor also accepts other lengths after the '#', such as three digits or eight with
        // alpha, so validity alone is not enough: "F00" would be a valid red but is refused for
        // not having six characters.
        if (!c.isValid() || given.size() != 6) {
            error = QStringLiteral("--colour takes RRGGBB, not '%1'").arg(given);
            return false;
        }
        out.colour = c;
    }
    if (p.isSet(QStringLiteral("clone-from"))) {
        const QStringList at = p.value(QStringLiteral("clone-from")).split(u':');
        QList<int> corner;
        bool ok = false;
        // value(0) is used for the first part, and at[1] is reached below only once the size is
        // known to be 2; the order of the tests in that condition matters. "120:40,30" gives frame
        // 120 and the corner (40, 30), while "120" or "120:40" is refused. Neither frame nor
        // corner is compared with the clip here.
        const int frame = at.value(0).toInt(&ok);
        if (at.size() != 2 || !ok || !parseInts(at[1], u',', 2, corner)) {
            error = QStringLiteral("--clone-from takes FRAME:L,T");
            return false;
        }
        out.cloneFrame = frame;
        out.cloneCorner = QPoint(corner[0], corner[1]);
    }
    return true;
}

// Works out the disguise for one object without changing the object. An option that was given wins
// over the saved disguise. Where neither exists, pixsize and blur come from `options`, and the
// rest keeps the defaults of Disguise.
Disguise disguiseFor(const TrackObject& object, const DisguiseOptions& options, int32_t lastframe,
                     const QImage& cloneSource)
{
    const bool saved = object.disguise.has_value();
    Disguise d = object.disguise.value_or(Disguise{});
    if (options.effect)
        d.effect = *options.effect;
    // With a saved size of 20 and a fallback of 12, an object keeps 20, and an object without a
    // saved disguise gets 12; --pixsize 8 gives 8 to both. Testing the flag alone would leave
    // unsaved objects with the built-in default instead of the caller's. Blur follows the same
    // rule.
    if (options.pixsizeGiven || !saved)
        d.pixsize = options.pixsize;
    if (options.blurGiven || !saved)
        d.blur = options.blur;
    if (options.colour)
        d.colour = *options.colour;
    // A null image means there is no new patch to take, so a saved clone patch stays as it is.
    // Otherwise the patch is made anew from this object's own track, which is why it cannot be
    // prepared once for all objects.
    if (!cloneSource.isNull())
        d.clone = clonePatchFor(object.track, lastframe, cloneSource, options.cloneCorner);
    return d;
}

// Chooses and checks the compression for one container, so the container has to be known from the
// output's name beforehand. `out` should come in with its default quality and key frame interval,
// which stay when their options are absent; encoder and sound are set whether or not they were
// named.
bool compressionOptions(const QCommandLineParser& p, const QString& container, bool hasAudio, CompressionChoice& out,
                        QString& error)
{
    out.encoder = p.isSet(QStringLiteral("codec")) ? p.value(QStringLiteral("codec")) : defaultEncoderFor(container);
    // The default encoder goes through the same test as a named one, so a container for which
    // videoCodecOffers lists nothing is refused here too. The comparison is exact, upper and lower
    // case included.
    bool known = false;
    for (const VideoCodecOffer& o : videoCodecOffers(container))
        known = known || o.encoder == out.encoder;
    if (!known) {
        error = QStringLiteral("codec '%1' cannot go into this file (see nimbrel-batch codecs)").arg(out.encoder);
        return false;
    }
    // The ranges the compression dialog offers.
    if (!wholeNumber(p, QStringLiteral("quality"), out.quality, error)
        || !wholeNumber(p, QStringLiteral("keyframes"), out.keyFrameEvery, error))
        return false;
    // The word is checked even for a clip without sound, so a misspelt --audio is refused either
    // way.
    const QString audio = p.isSet(QStringLiteral("audio")) ? p.value(QStringLiteral("audio")) : QStringLiteral("copy");
    if (audio != QLatin1String("copy") && audio != QLatin1String("pcm") && audio != QLatin1String("aac")) {
        error = QStringLiteral("--audio takes copy, pcm or aac, not '%1'").arg(audio);
        return false;
    }
    // The sound is written as asked, or the render is refused: an MP4 file takes no PCM sound
    // and an AVI file no AAC sound here.
    if (hasAudio && audio == QLatin1String("pcm") && container == QLatin1String("mp4")) {
        error = QStringLiteral("--audio pcm cannot go into an MP4 file: choose copy or aac, or write .mov, .mkv or .avi");
        return false;
    }
    if (hasAudio && audio == QLatin1String("aac") && container == QLatin1String("avi")) {
        error = QStringLiteral("--audio aac cannot go into an AVI file: choose copy or pcm, or write .mp4, .mov or .mkv");
        return false;
    }
    // audioPcm is true for both kinds of recompression, and audioAac tells them apart: copy gives
    // false and false, pcm true and false, aac true and true. Code that reads these has to look at
    // audioAac before taking audioPcm to mean PCM.
    out.audioPcm = audio != QLatin1String("copy");
    out.audioAac = audio == QLatin1String("aac");
    return true;
}

} // namespace nimbrel
