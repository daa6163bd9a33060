/*
 * Runs command lines through a real QCommandLineParser into the batch option readers, then
 * compares the values they return and the words of their refusals. Each case has a fresh parser,
 * and parsing must succeed before a reader is called, so a refusal seen here comes from the reader
 * and not from the command-line syntax. Readers that lay options over stored or saved values start
 * from distinct numbers, so the result shows which source won.
 */
#include "options.h"

#include "effects.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace nimbrel;

namespace {

// Returns an empty string on success and the parser's own error text otherwise, so callers compare
// with QString() and a failure prints the reason.
QString parsed(QCommandLineParser& p, const QStringList& args)
{
    // Declaring must come before parsing, because the parser reports an undeclared option as an
    // error.
    declareOptions(p);
    // The parser skips the first element as the program name; without it, "--accuracy" would be
    // skipped and "100" left as a positional argument.
    return p.parse(QStringList{QStringLiteral("nimbrel-batch")} + args) ? QString() : p.errorText();
}

// Every whole-number option has its range in one table; a value outside it, or no whole number,
// is refused with the option's name, and one not given leaves the value as it was.
TEST(BatchOptions, WholeNumbersKeepTheirRanges)
{
    struct Case {
        QStringList args;
        const char* name;
        int expected; // the value after a good parse
        const char* error; // empty when it parses
    };
    // The rows sit on or just past the limits: accuracy takes 100 but not 101, and blur takes 0
    // where pixsize does not. A value such as "-7" right after its option is read as that option's
    // value, not as another option.
    const Case cases[] = {
        {{"--accuracy", "100"}, "accuracy", 100, ""},
        {{"--accuracy", "101"}, "accuracy", 0, "--accuracy must lie from 0 to 100, not 101"},
        {{"--speed", "-1"}, "speed", 0, "--speed must lie from 0 to 16384, not -1"},
        {{"--speed", "wide"}, "speed", 0, "--speed takes a whole number, not 'wide'"},
        {{"--pixsize", "0"}, "pixsize", 0, "--pixsize must lie from 1 to 16384, not 0"},
        {{"--blur", "0"}, "blur", 0, ""},
        {{"--keyframes", "1000"}, "keyframes", 1000, ""},
        {{"--keyframes", "1001"}, "keyframes", 0, "--keyframes must lie from 1 to 1000, not 1001"},
        {{"--quality", "0"}, "quality", 0, "--quality must lie from 1 to 100, not 0"},
        {{"--frame", "-7"}, "frame", -7, ""},
        {{}, "quality", 42, ""},
    };
    for (const Case& c : cases) {
        QCommandLineParser p;
        ASSERT_EQ(parsed(p, c.args), QString());
        // The starting value differs from what the rows with an option expect, so an accepted
        // value that was never written shows up. The last row gives no option and expects 42 back.
        int value = 42;
        QString error;
        const bool ok = wholeNumber(p, QString::fromLatin1(c.name), value, error);
        EXPECT_EQ(error, QString::fromLatin1(c.error)) << qPrintable(c.args.join(u' '));
        EXPECT_EQ(ok, error.isEmpty()) << qPrintable(c.args.join(u' '));
        // The value left after a refusal is not checked, so the 0 in refused rows is only a
        // filler.
        if (ok) {
            EXPECT_EQ(value, c.expected) << qPrintable(c.args.join(u' '));
        }
    }
}

// track's options over the stored settings: each refusal in its words, and what is given taken.
TEST(BatchOptions, TrackOptionsOverTheStoredSettings)
{
    // Supplies the frame and output file, so a row ending in it can be refused only for what
    // stands before it.
    const QStringList base{QStringLiteral("--frame"), QStringLiteral("3"), QStringLiteral("-o"), QStringLiteral("p.nmd")};
    struct Case {
        QStringList args;
        const char* error; // empty when taken
    };
    // A mask of three numbers gets the same refusal as no mask. In "30,2,1,40" each number is in
    // range, but the right edge 1 is not beyond the left edge 30.
    const Case refusals[] = {
        {{"--frame", "3", "-o", "p.nmd"}, "track needs --mask L,T,R,B"},
        {{"--mask", "1,2,3", "--frame", "3", "-o", "p.nmd"}, "track needs --mask L,T,R,B"},
        {{"--mask", "1,2,30,40", "-o", "p.nmd"}, "track needs --frame F and -o PROJECT.nmd"},
        {QStringList{"--mask", "1,2,30,40", "--accuracy", "120"} + base, "--accuracy must lie from 0 to 100, not 120"},
        {QStringList{"--mask", "1,2,40000,40"} + base, "--mask values must lie from -16384 to 32768"},
        {QStringList{"--mask", "30,2,1,40"} + base,
         "--mask must lie from its left and top to a right and bottom beyond them (L,T,R,B with R above L and B above "
         "T), not '30,2,1,40'"},
        {QStringList{"--mask", "1,2,30,40", "--mode", "wobbly"} + base, "--mode takes classic or steady, not 'wobbly'"},
        {QStringList{"--mask", "1,2,30,40", "--scale"} + base, "--scale needs --mode steady"},
    };
    for (const Case& c : refusals) {
        QCommandLineParser p;
        ASSERT_EQ(parsed(p, c.args), QString());
        TrackOptions options;
        QString error;
        EXPECT_FALSE(trackOptions(p, options, error)) << qPrintable(c.args.join(u' '));
        EXPECT_EQ(error, QString::fromLatin1(c.error)) << qPrintable(c.args.join(u' '));
    }

    // The stored settings stand where nothing is given; backwards always stops at a hand-set frame.
    QCommandLineParser p;
    ASSERT_EQ(parsed(p, QStringList{"--mask", "1,2,30,40", "--speed", "20", "--backwards", "--mode", "steady", "--scale"} + base),
              QString());
    TrackOptions options;
    // Of these, 12 gives way to the 20 from --speed, while 1 and 65 must survive because no option
    // here replaces them. The three flags start false, so finding them true proves the options set
    // them.
    options.settings = SearchSettings{1, 12, 65, false, false, false};
    QString error;
    ASSERT_TRUE(trackOptions(p, options, error)) << qPrintable(error);
    EXPECT_EQ(options.first, 3);
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(options.mask, (QList<int>{1, 2, 30, 40}));
    EXPECT_EQ(options.settings.surround, 20);
    EXPECT_EQ(options.settings.Coeff, 65);
    EXPECT_EQ(options.settings.trackmode, 1);
    EXPECT_TRUE(options.settings.backwards && options.settings.steady && options.settings.followSize);
    EXPECT_TRUE(options.stopAtHand);
}

// The compression asked for: the container's own default, a codec it cannot hold refused, and
// sound the container cannot take as asked refused only when the clip has sound.
TEST(BatchOptions, CompressionFitsTheContainer)
{
    struct Case {
        QStringList args;
        const char* container;
        bool hasAudio;
        const char* error; // a start of the refusal, empty when it is taken
        bool pcm, aac;
    };
    // The two mp4 rows differ only in whether the clip has sound, which decides between refusal
    // and acceptance. AAC sets both audioPcm and audioAac, so audioPcm alone does not tell the two
    // formats apart.
    const Case cases[] = {
        {{}, "avi", true, "", false, false},
        {{"--audio", "pcm"}, "mp4", true, "--audio pcm cannot go into an MP4 file", false, false},
        {{"--audio", "pcm"}, "mp4", false, "", true, false},
        {{"--audio", "aac"}, "avi", true, "--audio aac cannot go into an AVI file", false, false},
        {{"--audio", "aac"}, "matroska", true, "", true, true},
        {{"--audio", "flac"}, "avi", true, "--audio takes copy, pcm or aac, not 'flac'", false, false},
        {{"--codec", "no-such-codec"}, "avi", false, "codec 'no-such-codec' cannot go into this file", false, false},
        {{"--quality", "101"}, "avi", false, "--quality must lie from 1 to 100, not 101", false, false},
    };
    for (const Case& c : cases) {
        QCommandLineParser p;
        ASSERT_EQ(parsed(p, c.args), QString());
        CompressionChoice choice;
        QString error;
        const bool ok = compressionOptions(p, QString::fromLatin1(c.container), c.hasAudio, choice, error);
        const QString what = c.args.join(u' ') + u' ' + QString::fromLatin1(c.container);
        EXPECT_EQ(ok, *c.error == 0) << qPrintable(what) << ": " << qPrintable(error);
        // Only the start is compared, so the rest of the message may change. For an empty
        // expectation left(0) is empty too, and the check above is what catches an unexpected
        // refusal.
        EXPECT_EQ(error.left(qsizetype(std::strlen(c.error))), QString::fromLatin1(c.error)) << qPrintable(error);
        if (ok) {
            // No accepted row names a codec, so the container's default is right for them all; an
            // accepted row with --codec would need its own expected encoder.
            EXPECT_EQ(choice.encoder, defaultEncoderFor(QString::fromLatin1(c.container))) << qPrintable(what);
            EXPECT_EQ(choice.audioPcm, c.pcm) << qPrintable(what);
            EXPECT_EQ(choice.audioAac, c.aac) << qPrintable(what);
        }
    }
}

// An object's disguise: each option given over what the project saved, the stored settings only
// for an object saved without a disguise.
TEST(BatchOptions, OptionsOverTheSavedDisguiseOverTheSettings)
{
    TrackObject saved;
    resetTrack(saved.track, 10);
    // The saved 9 and 7 differ from the stored 4 and 5 and from the 12 given below, so each result
    // can be traced to its source.
    saved.disguise = Disguise{EffectBlur, Qt::green, 9, 7, QImage()};
    TrackObject bare;
    resetTrack(bare.track, 10);

    QCommandLineParser p;
    ASSERT_EQ(parsed(p, {QStringLiteral("--pixsize"), QStringLiteral("12"), QStringLiteral("--colour"), QStringLiteral("ff0000")}),
              QString());
    DisguiseOptions options;
    QString error;
    ASSERT_TRUE(disguiseOptions(p, /*stored pixsize*/ 4, /*stored blur*/ 5, options, error)) << qPrintable(error);

    // Pixsize 12 replaces the saved 9 and red replaces green, while blur 7 and the effect stay as
    // saved: giving a colour does not switch a saved effect.
    const Disguise a = disguiseFor(saved, options, 9, QImage());
    EXPECT_EQ(a.effect, int(EffectBlur));
    EXPECT_EQ(a.pixsize, 12);
    EXPECT_EQ(a.blur, 7);
    EXPECT_EQ(a.colour, QColor(Qt::red));
    // With nothing saved, blur falls back to the stored 5, but the given pixsize 12 still beats
    // the stored 4.
    const Disguise b = disguiseFor(bare, options, 9, QImage());
    EXPECT_EQ(b.effect, int(EffectColour));
    EXPECT_EQ(b.pixsize, 12);
    EXPECT_EQ(b.blur, 5);

    // std::pair deduces a plain pointer from each literal, so texts of different lengths share one
    // type and fit in one list.
    for (const auto& [args, refusal] :
         {std::pair{QStringList{QStringLiteral("--effect"), QStringLiteral("smudge")}, "unknown effect 'smudge'"},
          std::pair{QStringList{QStringLiteral("--colour"), QStringLiteral("red")}, "--colour takes RRGGBB, not 'red'"},
          std::pair{QStringList{QStringLiteral("--clone-from"), QStringLiteral("3:10")}, "--clone-from takes FRAME:L,T"}}) {
        QCommandLineParser q;
        ASSERT_EQ(parsed(q, args), QString());
        DisguiseOptions refused;
        QString why;
        EXPECT_FALSE(disguiseOptions(q, 4, 4, refused, why));
        EXPECT_EQ(why, QString::fromLatin1(refusal));
    }
}

} // namespace
