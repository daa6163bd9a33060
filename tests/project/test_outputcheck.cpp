/*
 * Fills a temporary folder with real entries, then runs checkOutput over a table of output paths
 * and compares the problem, the truth value, nameRefused and the text of each result. The entries
 * must exist before the loop, because several cases turn on what is on disk. A listing at the end
 * shows that the calls added and removed nothing.
 */
#include "userfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace nimbrel;

namespace {

// The checks on an output before any work, in a folder holding a clip, a link to it and a
// sub-folder; each case names the problem found, whether it is the name that is refused, and
// words the refusal must hold.
TEST(OutputCheck, RefusesWhatCannotBeWrittenBeforeAnyWork)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir d(dir.path());
    const QString clip = d.filePath(QStringLiteral("clip.avi"));
    {
        // The inner scope closes the file, so its bytes are written out before the checks run.
        QFile f(clip);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("clip");
    }
    ASSERT_TRUE(QFile::link(clip, d.filePath(QStringLiteral("link.avi"))));
    ASSERT_TRUE(d.mkdir(QStringLiteral("sub")));
    // The folder's name ends in an accepted suffix, so this case is decided by what the entry is
    // and not by its ending.
    ASSERT_TRUE(d.mkdir(QStringLiteral("sub.avi")));
    // p.nmd is never created, and its suffix is not an accepted one: its case still expects
    // IsRead, so a file being read is reported ahead of a wrong suffix.
    const QList<ReadFile> read{{clip, QStringLiteral("clip")}, {d.filePath(QStringLiteral("p.nmd")), QStringLiteral("project")}};
    const QStringList suffixes{QStringLiteral("avi"), QStringLiteral("mp4")};

    struct Case {
        QString out;
        OutputProblem problem;
        // False also for NoFolder and FolderIsFile, where the fault lies in the parent folder and
        // not in the name.
        bool nameRefused;
        QString words;
    };
    // The long name is 300 + 4 = 304 bytes, past the 255 that common file systems allow.
    const QList<Case> cases{
        {d.filePath(QStringLiteral("out.mp4")), OutputProblem::None, false, QString()},
        {d.filePath(QStringLiteral("sub/../link.avi")), OutputProblem::IsRead, true, QStringLiteral("is the clip being read")},
        {d.filePath(QStringLiteral("p.nmd")), OutputProblem::IsRead, true, QStringLiteral("is the project being read")},
        {QString(), OutputProblem::NoName, true, QStringLiteral("-o names no file")},
        {d.filePath(QStringLiteral("sub/")), OutputProblem::NamesFolder, true, QStringLiteral("names a folder")},
        {d.filePath(QStringLiteral("sub.avi")), OutputProblem::NotRegular, true, QStringLiteral("is not a regular file")},
        {d.filePath(QStringLiteral("out.mov")), OutputProblem::WrongSuffix, true,
         QStringLiteral("render does not write '%1': the output's name must end in .avi, .mp4").arg(d.filePath(QStringLiteral("out.mov")))},
        {d.filePath(QStringLiteral("missing/out.avi")), OutputProblem::NoFolder, false, QStringLiteral("does not exist")},
        {d.filePath(QStringLiteral("clip.avi/out.avi")), OutputProblem::FolderIsFile, false, QStringLiteral("is not a folder")},
        {d.filePath(QString(300, u'n') + QStringLiteral(".avi")), OutputProblem::NameTooLong, true,
         QStringLiteral("bytes long, longer than the")},
    };
    for (const Case& c : cases) {
        const OutputCheck check = checkOutput(c.out, read, suffixes, QStringLiteral("render"));
        EXPECT_EQ(check.problem, c.problem) << qPrintable(c.out) << ": " << qPrintable(check.text);
        // A check converts to true when it found a problem, not when the output is acceptable.
        EXPECT_EQ(bool(check), c.problem != OutputProblem::None) << qPrintable(c.out);
        EXPECT_EQ(check.nameRefused(), c.nameRefused) << qPrintable(c.out);
        EXPECT_TRUE(check.text.contains(c.words)) << qPrintable(check.text);
    }
    // Nothing was made or left in the folder by the checks.
    EXPECT_EQ(d.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("clip.avi"), QStringLiteral("link.avi"), QStringLiteral("sub"),
                           QStringLiteral("sub.avi")}));
}

} // namespace
