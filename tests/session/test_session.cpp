#include "autosavefile.h"
#include "rememberedstate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

using namespace nimbrel;

namespace {

int modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

void touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("track");
}

} // namespace

TEST(RecentClips, NewestFirstOnceAndAtMostTheLimit)
{
    QStringList list;
    for (const char* p : {"a", "b", "c", "b"})
        list = withRecent(list, QString::fromLatin1(p), 3);
    EXPECT_EQ(list, (QStringList{"b", "c", "a"}));
    list = withRecent(list, QStringLiteral("d"), 3);
    EXPECT_EQ(list, (QStringList{"d", "b", "c"}));
}

// What one run remembers, the next one reads; the file is the user's alone. Without a user's
// hive nothing is written anywhere.
TEST(RememberedState, TheNextRunFindsWhatThisOneKept)
{
    QTemporaryDir home;
    const QString hive = home.filePath(QStringLiteral("nimbrel/user.reg"));
    {
        RememberedState none;
        none.rememberClip(home.filePath(QStringLiteral("a.avi")));
        none.rememberZoom(true);
        EXPECT_TRUE(none.path().isEmpty());
        EXPECT_TRUE(none.recentClips().isEmpty());
        EXPECT_FALSE(none.zoomFitChosen());
    }
    {
        RememberedState state(hive);
        EXPECT_EQ(state.path(), home.filePath(QStringLiteral("nimbrel/state.ini")));
        EXPECT_TRUE(state.openDialogPlace().isEmpty());
        for (int i = 0; i < 10; ++i)
            state.rememberClip(home.filePath(QStringLiteral("clip%1.avi").arg(i)));
        // The open dialog starts at the newest clip until a dialog chose a place.
        EXPECT_EQ(state.openDialogPlace(), home.filePath(QStringLiteral("clip9.avi")));
        state.rememberDialogPlace(QStringLiteral("save"), home.filePath(QStringLiteral("out.nmd")));
        state.rememberDialogPlace(QStringLiteral("open"), QString()); // nothing chosen: nothing kept
        state.rememberGeometry(QByteArray("geometry"));
        state.rememberZoom(true);
        EXPECT_EQ(modeOf(state.path()), 0600);
    }
    const RememberedState next(hive);
    ASSERT_EQ(next.recentClips().size(), RememberedState::kRecentClips);
    EXPECT_EQ(next.recentClips().first(), home.filePath(QStringLiteral("clip9.avi")));
    EXPECT_EQ(next.recentClips().last(), home.filePath(QStringLiteral("clip2.avi")));
    EXPECT_EQ(next.openDialogPlace(), home.filePath(QStringLiteral("clip9.avi")));
    EXPECT_EQ(next.saveDialogPlace(), home.filePath(QStringLiteral("out.nmd")));
    EXPECT_EQ(next.geometry(), QByteArray("geometry"));
    EXPECT_TRUE(next.zoomFitChosen());
}

// Each running copy claims a place of its own; the leftovers a copy sees are those of places no
// running copy holds, its own first.
TEST(AutosaveFile, EachRunningCopyHasItsOwnPlaceAndSeesOnlyTheLeftoversOfCopiesGone)
{
    QTemporaryDir home;
    const QString base = home.filePath(QStringLiteral("data/nimbrel/autosave.nmd"));
    const QString second = home.filePath(QStringLiteral("data/nimbrel/autosave-2.nmd"));
    const QString third = home.filePath(QStringLiteral("data/nimbrel/autosave-3.nmd"));
    auto a = std::make_unique<AutosaveFile>();
    auto b = std::make_unique<AutosaveFile>();
    AutosaveFile c;
    EXPECT_EQ(a->claim(base), base);
    EXPECT_EQ(b->claim(base), second);
    EXPECT_EQ(c.claim(base), third);
    touch(base);
    touch(second);
    EXPECT_EQ(c.leftovers(), QStringList()); // both copies run
    b.reset();                               // the second copy dies, its track stays
    EXPECT_EQ(c.leftovers(), QStringList{second});
    // Held by c while it is offered: a copy starting now neither claims nor offers it.
    AutosaveFile d;
    EXPECT_NE(d.claim(base), second);
    EXPECT_EQ(d.leftovers(), QStringList());
    c.keep(second);
    a.reset();
    touch(third);
    // c's own place first; kept, c moves its own work to a free place and drops only there.
    EXPECT_EQ(c.leftovers(), (QStringList{third, base, second}));
    c.keep(third);
    EXPECT_NE(c.path(), third);
    EXPECT_FALSE(QFileInfo::exists(c.path()));
    c.keep(base);
    c.discard(second);
    c.drop();
    EXPECT_TRUE(QFileInfo::exists(base));
    EXPECT_TRUE(QFileInfo::exists(third));
    EXPECT_FALSE(QFileInfo::exists(second));
}
