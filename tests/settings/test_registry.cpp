/*
 * Checks how integer settings are read from and written to a hive, a text file in the registry
 * export format, first through TNTRegistry and then through the stored-settings functions. Most
 * tests build a hive with testhive::makeHive or standardHive, set the root key, open the settings
 * key, read or write, and compare a value or the file's bytes. The order counts: setRootKey drops
 * the current key, and ReadInteger and WriteInteger act on the key OpenKey left current. Readings
 * of many kinds run from tables, so a new case is usually a new row.
 */
#include "files.h"
#include "filesizelimit.h"
#include "ntregistry.h"
#include "storedsettings.h"
#include "testhive.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <variant>

using namespace nimbrel;
using testfiles::readAll;

namespace {

// Without a leading backslash the key is relative, so it opens below the root only while no other
// key is open. CurrentPath gives the trailing backslash back as written, which is why a test can
// compare the path with this constant itself.
const QString kKey = QStringLiteral("SOFTWARE\\Tarsewell\\Nimbrel\\");

// What stands at the hive's path: a file holding the text, the same made sparse to 64 GB, or a
// named pipe that nothing writes to.
enum class Kind { File, Huge, Pipe };

// Opens the settings key in a hive holding `text` and reads `name`: the number, or the text of
// the error, or "open <status>" when the key does not open.
std::variant<int32_t, std::string> readFrom(const QByteArray& text, const char* name, Kind kind = Kind::File)
{
    QString hive = testhive::makeHive(text);
    // The cast comes before the shift because 64 << 30 does not fit an int; the result is 64 times
    // 2^30 bytes. Growing the file leaves the text at its front, so the key is really there and a
    // refusal to open it comes from the size.
    if (kind == Kind::Huge && !QFile(hive).resize(qint64(64) << 30))
        return "cannot make the sparse file";
    // mkfifo fails on a path that exists, so the plain file goes first. Mode 0600 lets the owner
    // open the pipe, which rules out permissions as the reason for a refusal. The text returned
    // when the set-up fails equals no expected result, so the case then fails by name.
    if (kind == Kind::Pipe && (!QFile::remove(hive) || ::mkfifo(QFile::encodeName(hive).constData(), 0600) != 0))
        return "cannot make the pipe";
    TNTRegistry reg(hive);
    reg.setRootKey(RootKey::HKEY_LOCAL_MACHINE);
    // A key that does not open ends the reading here with its status, while a missing or mistyped
    // value gets past this and ends in the catch below. "open 2" and "Failed to get data"
    // therefore tell two different failures apart.
    if (const long status = reg.OpenKey(kKey, false))
        return "open " + std::to_string(status);
    try {
        return reg.ReadInteger(QString::fromUtf8(name));
    } catch (const ERegistryException& e) {
        // The message is copied into a string because the pointer from what() is good only while
        // the exception lives.
        return std::string(e.what());
    }
}

struct ReadCase {
    const char* what;
    QByteArray text;
    const char* name;
    // Variants compare equal only when they hold the same alternative, so a number read never
    // matches an expected error text, and the text rows need the whole message word for word.
    std::variant<int32_t, std::string> expected;
    Kind kind = Kind::File;
};

// It ends right after the header's line break, so a case appends value lines directly. Appending
// kHead a second time repeats the version line and the section in mid-file, as the cases with two
// sections do.
const QByteArray kHead = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarsewell\\Nimbrel]\n";

} // namespace

// Damage should cost no more than it touches: a malformed line loses its own value and later lines
// still count, while a file that is not readable text has no keys. With a section written twice
// the later value wins, so Coeff of 1 and then 3 reads 3, yet surround from the first section
// alone still reads 2.
TEST(HiveReading, ValuesAndDamageAreReadAsTheyStand)
{
    QByteArray utf16 = "\xFF\xFE";
    // Line ends are changed to CRLF while the text is still bytes, before it is decoded. The value
    // 0x37 is the 55 its row expects.
    const QString utf16Text = QString::fromUtf8(QByteArray(kHead + "\"Coeff\"=dword:00000037\n").replace("\n", "\r\n"));
    // utf16() gives 16-bit units in the machine's own byte order, so the bytes agree with the FF
    // FE mark on a little-endian machine. The length is doubled because size() counts units, not
    // bytes.
    utf16 += QByteArray(reinterpret_cast<const char*>(utf16Text.utf16()), utf16Text.size() * 2);

    // A dword is read as a signed 32-bit number, so fffffffe is -2, and hex(4) lists its bytes
    // lowest first, so 10,00,00,00 is 16. In the binary value the backslash carries the line on,
    // and 03 belongs to it. The binary file needs its length given because its first byte is zero,
    // and the literal is split before "e" so that the letter is not taken into the hex escape.
    const std::vector<ReadCase> cases = {
        {"dword", kHead + "\"Coeff\"=dword:00000046\n", "Coeff", 70},
        {"negative dword", kHead + "\"blur\"=dword:fffffffe\n", "blur", -2},
        {"short hex digits", kHead + "\"blur\"=dword:7\n", "blur", 7},
        {"dword as four bytes", kHead + "\"blur\"=hex(4):10,00,00,00\n", "blur", 16},
        {"names ignore case", "[hkey_local_machine\\software\\TARSEWELL\\nimbrel]\n\"COEFF\"=dword:00000001\n", "Coeff", 1},
        {"text value", kHead + "\"pixsize\"=\"4\"\n", "pixsize", std::string("Invalid data type for 'pixsize'")},
        {"unknown type", kHead + "\"pixsize\"=hex(7):41,00,00,00\n", "pixsize", std::string("Invalid data type for 'pixsize'")},
        {"binary value", kHead + "\"pixsize\"=hex:01,02,\\\n  03\n\"blur\"=dword:00000009\n", "blur", 9},
        {"missing value", kHead + "\"Coeff\"=dword:00000046\n", "surround", std::string("Failed to get data for 'surround'")},
        {"malformed line skipped", kHead + "\"Coeff\"=dword:xyz\n\"surround\"=dword:0000000c\n", "Coeff", std::string("Failed to get data for 'Coeff'")},
        {"malformed line keeps the rest", kHead + "garbage here\n\"Coeff=dword:1\n\"surround\"=dword:0000000c\n", "surround", 12},
        {"deleted value", kHead + "\"blur\"=dword:00000004\n\"blur\"=-\n", "blur", std::string("Failed to get data for 'blur'")},
        {"section written twice", kHead + "\"Coeff\"=dword:00000001\n\"surround\"=dword:00000002\n" + kHead + "\"Coeff\"=dword:00000003\n", "Coeff", 3},
        {"first section of two still counts", kHead + "\"surround\"=dword:00000002\n" + kHead + "\"Coeff\"=dword:00000003\n", "surround", 2},
        {"other key's values do not count", kHead + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n\"Coeff\"=dword:00000005\n", "Coeff", std::string("Failed to get data for 'Coeff'")},
        {"CRLF line ends", QByteArray(kHead + "\"Coeff\"=dword:00000010\n").replace("\n", "\r\n"), "Coeff", 16},
        {"UTF-16 export", utf16, "Coeff", 55},
        {"non-ASCII text", kHead + "; f\xC3\xBCr M\xC3\xBCller\n\"Gr\xC3\xB6\xC3\x9F" "e\"=\"\xE2\x82\xAC\"\n\"blur\"=dword:00000002\n", "blur", 2},
        {"Latin-1 bytes", kHead + "; f\xFCr\n\"blur\"=dword:00000003\n", "blur", 3},
        {"deleted key", "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarsewell\\Nimbrel]\n\"Coeff\"=dword:1\n", "Coeff", std::string("open 2")},
        {"empty file", "", "Coeff", std::string("open 2")},
        {"binary file", QByteArray("\x00\x01\x02[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarsewell\\Nimbrel]\n", 52), "Coeff", std::string("open 2")},
        {"unclosed header", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarsewell\\Nimbrel\n\"Coeff\"=dword:1\n", "Coeff", std::string("open 2")},
        // Read whole, these would take the machine's memory or wait for ever; they hold no keys.
        {"larger than any hive", kHead + "\"Coeff\"=dword:00000046\n", "Coeff", std::string("open 2"), Kind::Huge},
        {"a pipe", QByteArray(), "Coeff", std::string("open 2"), Kind::Pipe},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row's name
    // says which one failed.
    for (const ReadCase& c : cases)
        EXPECT_EQ(readFrom(c.text, c.name, c.kind), c.expected) << c.what;
}

// A file that is not there counts as a hive without keys: the constructor does not fail, OpenKey
// gives the same status as for an absent key, and reading with no key open throws instead of
// giving a default.
TEST(HiveReading, MissingOrUnreadableFileHasNoKeys)
{
    TNTRegistry reg(QStringLiteral("/nonexistent/folder/machine.reg"));
    reg.setRootKey(RootKey::HKEY_LOCAL_MACHINE);
    EXPECT_EQ(reg.OpenKey(kKey, false), kRegFileNotFound);
    EXPECT_FALSE(reg.hasCurrentKey());
    EXPECT_THROW(reg.ReadInteger(QStringLiteral("Coeff")), ERegistryException);
}

TEST(OpenKey, AbsoluteAndRelativeKeysAndTheCurrentPath)
{
    const QString hive = testhive::makeHive(kHead + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarsewell\\Other]\n");
    TNTRegistry reg(hive);
    reg.setRootKey(RootKey::HKEY_LOCAL_MACHINE);

    // Relative with nothing open: below the root. Keys above a section exist too.
    ASSERT_EQ(reg.OpenKey(QStringLiteral("SOFTWARE"), false), kRegSuccess);
    EXPECT_EQ(reg.CurrentPath(), QStringLiteral("SOFTWARE"));
    // Relative with a key open: below it, and the path grows.
    ASSERT_EQ(reg.OpenKey(QStringLiteral("Tarsewell"), false), kRegSuccess);
    EXPECT_EQ(reg.CurrentPath(), QStringLiteral("SOFTWARE\\Tarsewell"));
    // A failure leaves the current key as it was.
    EXPECT_EQ(reg.OpenKey(QStringLiteral("Missing"), false), kRegFileNotFound);
    EXPECT_EQ(reg.CurrentPath(), QStringLiteral("SOFTWARE\\Tarsewell"));
    EXPECT_TRUE(reg.hasCurrentKey());
    // Relative "SOFTWARE" below SOFTWARE\Tarsewell does not exist; absolute does.
    EXPECT_EQ(reg.OpenKey(QStringLiteral("SOFTWARE"), false), kRegFileNotFound);
    ASSERT_EQ(reg.OpenKey(QStringLiteral("\\SOFTWARE\\Tarsewell\\Nimbrel\\"), false), kRegSuccess);
    // The leading backslash only says "from the root" and is not kept in the path, while the
    // trailing one stays.
    EXPECT_EQ(reg.CurrentPath(), QStringLiteral("SOFTWARE\\Tarsewell\\Nimbrel\\"));
    EXPECT_EQ(reg.currentAccess(), kKeyRead | kKeySetValue | kKeyCreateSubKey);
    // An empty key opens the current key again.
    ASSERT_EQ(reg.OpenKey(QString(), false), kRegSuccess);
    // The path is text that grows by a separator and the new name, not a tidied form. Here it
    // already ended in a backslash, so adding another and an empty name leaves two. The key is the
    // same one, as the write and reading below show.
    EXPECT_EQ(reg.CurrentPath(), QStringLiteral("SOFTWARE\\Tarsewell\\Nimbrel\\\\"));
    EXPECT_NO_THROW(reg.WriteInteger(QStringLiteral("Coeff"), 9));
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("Coeff")), 9);

    // Another root is another tree.
    reg.setRootKey(RootKey::HKEY_CURRENT_USER);
    // Changing the root closes the current key, so a relative key opened next starts at the new
    // root and not at the old path.
    EXPECT_FALSE(reg.hasCurrentKey());
    EXPECT_EQ(reg.OpenKey(kKey, false), kRegFileNotFound);
}

TEST(OpenKey, ReadOnlyHiveFallsBackToReadingAndRefusesWrites)
{
    const QString hive = testhive::standardHive();
    // File modes do not hold back root, so this test counts on being run by an ordinary user.
    ASSERT_TRUE(QFile::setPermissions(hive, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    TNTRegistry reg(hive);
    reg.setRootKey(RootKey::HKEY_LOCAL_MACHINE);
    // Opening asks for write access first but still succeeds with reading alone; a caller learns
    // which it got from currentAccess, not from the status.
    ASSERT_EQ(reg.OpenKey(kKey, false), kRegSuccess);
    EXPECT_EQ(reg.currentAccess(), kKeyRead);
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("surround")), 12);
    try {
        reg.WriteInteger(QStringLiteral("Coeff"), 1);
        // FAIL records the failure and returns from the test, so a write that wrongly succeeds
        // does not reach the catch or the checks after it.
        FAIL() << "a read-only key took a value";
    } catch (const ERegistryException& e) {
        EXPECT_STREQ(e.what(), "Failed to set data for 'Coeff'");
    }
    EXPECT_EQ(readAll(hive), testhive::kStandardHive);
    // Creating needs write access as well.
    EXPECT_EQ(reg.OpenKey(QStringLiteral("\\SOFTWARE\\New"), true), kRegAccessDenied);
    EXPECT_EQ(reg.CurrentPath(), kKey);
}

// The user's hive over the machine's: a key in either opens, values are read from the user's
// where it has them, and writes go to the user's, made with its folder on the first write.
TEST(Layers, UsersValuesComeFirstAndWritesGoToTheUsersHive)
{
    const QString machine = testhive::standardHive();
    // With the machine's hive read-only, a write that succeeds can only have gone to the user's.
    ASSERT_TRUE(QFile::setPermissions(machine, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    QTemporaryDir home;
    const QString user = home.filePath(QStringLiteral("a/b/user.reg"));
    {
        TNTRegistry reg(machine, user);
        reg.setRootKey(RootKey::HKEY_LOCAL_MACHINE);
        ASSERT_EQ(reg.OpenKey(kKey, false), kRegSuccess);
        // The right to write comes from the user's hive here, although its file and folders do not
        // exist yet and the machine's hive refuses writing.
        EXPECT_NE(reg.currentAccess() & kKeySetValue, 0u);
        EXPECT_EQ(reg.ReadInteger(QStringLiteral("Coeff")), 70);
        reg.WriteInteger(QStringLiteral("Coeff"), 55);
        EXPECT_EQ(reg.ReadInteger(QStringLiteral("Coeff")), 55);
        EXPECT_EQ(reg.ReadInteger(QStringLiteral("surround")), 12); // still the machine's
    }
    EXPECT_EQ(readAll(machine), testhive::kStandardHive);
    EXPECT_TRUE(readAll(user).contains("\"Coeff\"=dword:00000037"));

    // A value of the wrong type in the user's hive says so, as the machine's would.
    QFile f(user);
    // The appended line has no header of its own and falls into the file's last section. That is
    // the settings key, the only section the write above made.
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("\"blur\"=\"4\"\n");
    f.close();
    TNTRegistry reg(machine, user);
    reg.setRootKey(RootKey::HKEY_LOCAL_MACHINE);
    ASSERT_EQ(reg.OpenKey(kKey, false), kRegSuccess);
    try {
        reg.ReadInteger(QStringLiteral("blur"));
        FAIL() << "a text value was read as a number";
    } catch (const ERegistryException& e) {
        // The machine's hive holds a good blur, yet the reading does not fall back to it: a value
        // present in the user's hive hides the machine's even when it cannot be used.
        EXPECT_STREQ(e.what(), "Invalid data type for 'blur'");
    }
    // A key in neither hive does not open.
    EXPECT_EQ(reg.OpenKey(QStringLiteral("\\SOFTWARE\\Other"), false), kRegFileNotFound);

    // Where the user's hive cannot be written either, the key is for reading and a write fails
    // with the usual message.
    ASSERT_TRUE(QFile::setPermissions(user, QFile::ReadOwner));
    TNTRegistry locked(machine, user);
    locked.setRootKey(RootKey::HKEY_LOCAL_MACHINE);
    ASSERT_EQ(locked.OpenKey(kKey, false), kRegSuccess);
    EXPECT_EQ(locked.currentAccess(), kKeyRead);
    EXPECT_THROW(locked.WriteInteger(QStringLiteral("Coeff"), 1), ERegistryException);
}

TEST(OpenKey, CanCreateMakesTheKeyAndNeverOverwritesAForeignFile)
{
    const QString hive = testhive::makeHive("; kept\n");
    TNTRegistry reg(hive);
    reg.setRootKey(RootKey::HKEY_LOCAL_MACHINE);
    ASSERT_EQ(reg.OpenKey(kKey, true), kRegSuccess);
    EXPECT_EQ(reg.currentAccess(), kKeyAllAccess);
    reg.WriteInteger(QStringLiteral("Coeff"), 70);
    // The new section goes after the old text with a blank line between them, and no version line
    // is added to a file that lacks one. 70 is written as eight hex digits, 00000046.
    EXPECT_EQ(readAll(hive), QByteArray("; kept\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarsewell\\Nimbrel]\n\"Coeff\"=dword:00000046\n"));

    // The literal is split after \x7f because E is a hex digit and would be drawn into the escape.
    // The length is given because the bytes include zeros, which would otherwise end the array
    // early.
    const QByteArray binary("\x7f" "ELF\x00\x00\x01", 7);
    const QString foreign = testhive::makeHive(binary);
    TNTRegistry other(foreign);
    other.setRootKey(RootKey::HKEY_LOCAL_MACHINE);
    // Even with creation allowed, a file that is not a hive gets a status of its own, unlike the
    // reading cases, where such a file merely has no keys. Adding a section to it would damage it.
    EXPECT_EQ(other.OpenKey(kKey, true), kRegBadDb);
    EXPECT_EQ(readAll(foreign), binary);
}

TEST(HiveWriting, ChangesOnlyTheLinesItMustAndKeepsTheFileAsItWas)
{
    const QByteArray before = "Windows Registry Editor Version 5.00\r\n"
                              "; settings of the tools on this machine\r\n"
                              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarsewell\\Nimbrel]\r\n"
                              "\"blur\"=dword:00000004\r\n"
                              "\"Note\"=\"keep me\"\r\n"
                              "\"Coeff\"=hex(4):46,00,\\\r\n"
                              "  00,00\r\n"
                              "\r\n"
                              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n"
                              "\"Coeff\"=dword:00000001\r\n";
    const QString hive = testhive::makeHive(before);
    // Group may read and others may not, a mix unlike a plain default, so the check at the end can
    // tell whether the rewritten file kept its permissions.
    ASSERT_TRUE(QFile::setPermissions(hive, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    TNTRegistry reg(hive);
    reg.setRootKey(RootKey::HKEY_LOCAL_MACHINE);
    ASSERT_EQ(reg.OpenKey(kKey, false), kRegSuccess);
    // The name matches whatever its case, and the new line takes the caller's spelling, so "Coeff"
    // becomes "coeff" in the file. The old value ran over two lines by its backslash; leaving the
    // second would put a stray "00,00" in the key. -1 is stored as ffffffff.
    reg.WriteInteger(QStringLiteral("coeff"), -1);        // replaces both lines of the old value
    // The new line goes before the blank line that ends the section, not after it, and the Coeff
    // of the other key below stays 1.
    reg.WriteInteger(QStringLiteral("surround"), 12);     // new: after the key's last value
    EXPECT_EQ(readAll(hive), QByteArray("Windows Registry Editor Version 5.00\r\n"
                                        "; settings of the tools on this machine\r\n"
                                        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarsewell\\Nimbrel]\r\n"
                                        "\"blur\"=dword:00000004\r\n"
                                        "\"Note\"=\"keep me\"\r\n"
                                        "\"coeff\"=dword:ffffffff\r\n"
                                        "\"surround\"=dword:0000000c\r\n"
                                        "\r\n"
                                        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n"
                                        "\"Coeff\"=dword:00000001\r\n"));
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("Coeff")), -1);
    EXPECT_EQ(QFile::permissions(hive) & (QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther),
              QFile::WriteOwner | QFile::ReadGroup);
}

TEST(HiveWriting, KeepsTheEncodingOfAnExport)
{
    const QString text = QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n"
                                        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarsewell\\Nimbrel]\r\n"
                                        "; M\u00fcller\r\n\"Coeff\"=dword:00000001\r\n");
    QByteArray bytes("\xFF\xFE");
    bytes += QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    const QString hive = testhive::makeHive(bytes);
    TNTRegistry reg(hive);
    reg.setRootKey(RootKey::HKEY_LOCAL_MACHINE);
    ASSERT_EQ(reg.OpenKey(kKey, false), kRegSuccess);
    reg.WriteInteger(QStringLiteral("Coeff"), 2);
    QString after = text;
    // Only the digits change and the length stays the same, so the comparison below would show a
    // lost byte-order mark, changed line ends or a spoilt non-ASCII letter in the comment.
    after.replace(QStringLiteral("00000001"), QStringLiteral("00000002"));
    QByteArray expected("\xFF\xFE");
    expected += QByteArray(reinterpret_cast<const char*>(after.utf16()), after.size() * 2);
    EXPECT_EQ(readAll(hive), expected);
}

TEST(HiveWriting, WaitsForTheLockAndFailsWhenItStaysTaken)
{
    const QString hive = testhive::standardHive();
    // The lock is a file beside the hive, named after it with ".lock" added. The writer must use
    // the same name, or this lock would not hold it back.
    QLockFile other(hive + QStringLiteral(".lock"));
    ASSERT_TRUE(other.tryLock());
    TNTRegistry reg(hive);
    reg.setRootKey(RootKey::HKEY_LOCAL_MACHINE);
    ASSERT_EQ(reg.OpenKey(kKey, false), kRegSuccess);
    // Opening the key did not need the lock; only the write does, and it gives up with an
    // exception and leaves the file untouched. The same object can write once the lock is free,
    // without opening the key again.
    EXPECT_THROW(reg.WriteInteger(QStringLiteral("Coeff"), 1), ERegistryException);
    EXPECT_EQ(readAll(hive), testhive::kStandardHive);
    other.unlock();
    reg.WriteInteger(QStringLiteral("Coeff"), 1);
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("Coeff")), 1);
}

TEST(HiveWriting, DiskFullLeavesTheHiveAsItWas)
{
    QByteArray big = testhive::kStandardHive;
    // The padding alone is longer than the 300 given to the limit below, so the whole hive cannot
    // be written again within it. Being a comment line, it changes no value.
    big += "; " + QByteArray(400, 'x') + "\n";
    const QString hive = testhive::makeHive(big);
    TNTRegistry reg(hive);
    reg.setRootKey(RootKey::HKEY_LOCAL_MACHINE);
    ASSERT_EQ(reg.OpenKey(kKey, false), kRegSuccess);
    {
        // The limit lives only in this block, so it is gone before the file is read back.
        FileSizeLimit limit(300);
        EXPECT_THROW(reg.WriteInteger(QStringLiteral("Coeff"), 1), ERegistryException);
    }
    EXPECT_EQ(readAll(hive), big);
}

TEST(HiveWriting, KeyDeletedByAnotherProgramIsNotWritten)
{
    const QString hive = testhive::standardHive();
    TNTRegistry reg(hive);
    reg.setRootKey(RootKey::HKEY_LOCAL_MACHINE);
    ASSERT_EQ(reg.OpenKey(kKey, false), kRegSuccess);
    {
        // The block closes the file, and so flushes it, before the write below is tried.
        QFile f(hive);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("; emptied\n");
    }
    // The key was open when the file was emptied. The write looks at the file as it now stands and
    // fails, rather than bringing back a key that someone else removed.
    EXPECT_THROW(reg.WriteInteger(QStringLiteral("Coeff"), 1), ERegistryException);
    EXPECT_EQ(readAll(hive), QByteArray("; emptied\n"));
}

TEST(SetUp, InstallScriptCreatesTheKeyOnceAndLeavesAnExistingOneAlone)
{
    // execute waits for the script and returns its exit code, so 0 means it ran to a successful
    // end. The source folder is a string macro joined to the script's path when the test is
    // compiled.
    const auto install = [](const QString& hive) {
        return QProcess::execute(QStringLiteral("bash"),
                                 {QStringLiteral(NIMBREL_SOURCE_DIR "/scripts/install-settings.sh"), hive});
    };
    // An empty list means the key did not open. A value missing from an open key throws out of the
    // lambda and fails the test.
    const auto values = [](const QString& hive) {
        TNTRegistry reg(hive);
        reg.setRootKey(RootKey::HKEY_LOCAL_MACHINE);
        std::vector<int32_t> v;
        if (reg.OpenKey(kKey, false) == kRegSuccess)
            for (const char* name : {"Coeff", "surround", "pixsize", "blur"})
                v.push_back(reg.ReadInteger(QString::fromLatin1(name)));
        return v;
    };

    // No file yet, in a folder that does not exist yet.
    const QString fresh = QFileInfo(testhive::makeHive("")).absolutePath() + QStringLiteral("/etc/nimbrel/machine.reg");
    ASSERT_EQ(install(fresh), 0);
    EXPECT_EQ(values(fresh), (std::vector<int32_t>{70, 12, 4, 4}));
    const QByteArray first = readAll(fresh);
    ASSERT_EQ(install(fresh), 0);
    // The second run must leave the file byte for byte the same, so installing again adds no
    // second section.
    EXPECT_EQ(readAll(fresh), first);

    // A hive with other keys gets the key added and keeps what it held.
    const QByteArray others = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n\"x\"=dword:1\n";
    const QString shared = testhive::makeHive(others);
    ASSERT_EQ(install(shared), 0);
    EXPECT_TRUE(readAll(shared).startsWith(others));
    EXPECT_EQ(values(shared), (std::vector<int32_t>{70, 12, 4, 4}));

    // A key the user has changed is left alone.
    const QByteArray changed = kHead + "\"Coeff\"=dword:00000001\n";
    const QString mine = testhive::makeHive(changed);
    ASSERT_EQ(install(mine), 0);
    // The key here holds Coeff alone, and the script does not fill in the other three values
    // either: that the key exists is enough to leave it untouched.
    EXPECT_EQ(readAll(mine), changed);
}

// One reading of the store for the window and the batch tool: a table of stores and what is read.
TEST(StoredSettings, OneReadingOfEveryStore)
{
    const QByteArray head = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarsewell\\Nimbrel]\n";
    struct Case {
        const char* name;
        QByteArray values;
        // An empty optional stands for a value that could not be read, which keeps it apart from a
        // stored 0.
        std::optional<int32_t> coeff, surround, pixsize, blur;
        bool error, steady, follow, steadyStored;
        // In these rows an absent "fillgap" gives 12, and a stored 0 comes out as 1.
        int32_t fillgap;
    };
    // The dwords are hex: 46 is 70, 0c is 12, 50 is 80 and 14 is 20. In the row without pixsize
    // the other three values and "steady" are still filled in next to the error, so one bad value
    // does not empty the rest.
    const Case cases[] = {
        {"the four", "\"Coeff\"=dword:00000046\n\"surround\"=dword:0000000c\n\"pixsize\"=dword:00000004\n\"blur\"=dword:00000004\n",
         70, 12, 4, 4, false, false, false, false, 12},
        // A store with "steady" and no "followsize" tracks steady, without following the size.
        {"steady alone", "\"Coeff\"=dword:00000046\n\"surround\"=dword:0000000c\n\"pixsize\"=dword:00000004\n\"blur\"=dword:00000004\n"
                         "\"steady\"=dword:00000001\n",
         70, 12, 4, 4, false, true, false, true, 12},
        {"steady and size", "\"Coeff\"=dword:00000046\n\"surround\"=dword:0000000c\n\"pixsize\"=dword:00000004\n\"blur\"=dword:00000004\n"
                            "\"steady\"=dword:00000001\n\"followsize\"=dword:00000001\n\"fillgap\"=dword:00000000\n",
         70, 12, 4, 4, false, true, true, true, 1},
        {"size without steady", "\"Coeff\"=dword:00000046\n\"surround\"=dword:0000000c\n\"pixsize\"=dword:00000004\n\"blur\"=dword:00000004\n"
                                "\"followsize\"=dword:00000001\n",
         70, 12, 4, 4, false, false, true, false, 12}, // kept as stored, counting only with steady
        // Each of the four is read on its own; the first that cannot be read is said.
        {"no pixsize", "\"Coeff\"=dword:00000050\n\"surround\"=dword:00000014\n\"blur\"=dword:00000004\n\"steady\"=dword:00000001\n",
         80, 20, std::nullopt, 4, true, true, false, true, 12},
        {"a string for Coeff", "\"Coeff\"=\"70\"\n\"surround\"=dword:0000000c\n", std::nullopt, 12, std::nullopt,
         std::nullopt, true, false, false, false, 12},
    };
    for (const Case& c : cases) {
        const QString hive = testhive::makeHive(head + c.values);
        const StoredSettings s = readStoredSettings(hive, QString());
        // keyOpened is true for the rows with an error too: it tells whether the key was there,
        // and readError whether its values could be read.
        EXPECT_TRUE(s.keyOpened) << c.name;
        EXPECT_EQ(s.Coeff, c.coeff) << c.name;
        EXPECT_EQ(s.surround, c.surround) << c.name;
        EXPECT_EQ(s.pixsize, c.pixsize) << c.name;
        EXPECT_EQ(s.blur, c.blur) << c.name;
        // Only whether there is a message is compared, not its wording.
        EXPECT_EQ(!s.readError.isEmpty(), c.error) << c.name;
        EXPECT_EQ(s.steady, c.steady) << c.name;
        EXPECT_EQ(s.followSize, c.follow) << c.name;
        EXPECT_EQ(s.steadyStored, c.steadyStored) << c.name;
        EXPECT_EQ(s.fillgap, c.fillgap) << c.name;
    }
    EXPECT_FALSE(readStoredSettings(testhive::makeHive("Windows Registry Editor Version 5.00\n"), QString()).keyOpened);
}

// An accuracy or a search radius the Settings dialog would not take is brought to the nearest
// end of its range, and the value stored is named. The values at the dialog's ends are taken, and
// so are the disguise's values, whatever they are.
TEST(StoredSettings, AccuracyAndRadiusOutsideTheDialogsRangesAreNamed)
{
    const QByteArray head = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarsewell\\Nimbrel]\n";
    // Each number becomes eight hex digits padded with zeros, so 101 is written 00000065. pixsize
    // and blur are fixed at -1 and 0 to show that they pass through as stored.
    const auto hive = [&head](uint32_t coeff, uint32_t radius) {
        return head + QStringLiteral("\"Coeff\"=dword:%1\n\"surround\"=dword:%2\n\"pixsize\"=dword:ffffffff\n\"blur\"=dword:00000000\n")
                          .arg(coeff, 8, 16, QLatin1Char('0'))
                          .arg(radius, 8, 16, QLatin1Char('0'))
                          .toLatin1();
    };
    // The first arg() fills %1 with the stored value and the second fills %2 with the value used.
    // The per cent signs followed by a space or a colon are no place markers and stay in the text.
    const QString accuracy = QStringLiteral("The settings store's 'Coeff' (Search Accuracy) is %1, outside 0 to 100 %: %2 % is used.");
    const QString radius = QStringLiteral("The settings store's 'surround' (Object Speed) is %1, outside 1 to 100 pixels: %2 pixels is used.");
    // Values are given unsigned and read back signed: uint32_t(-1) becomes -1 and is raised to 0,
    // and 0x80000000 becomes the lowest int and is raised to 1. That number is spelled -2147483647
    // - 1 because 2147483648 does not fit an int. When both values are outside, the accuracy is
    // named before the radius.
    const struct {
        const char* name;
        uint32_t coeff, radius;
        int32_t usedCoeff, usedRadius;
        QStringList said;
    } cases[] = {
        {"the ends", 0, 1, 0, 1, {}},
        {"the other ends", 100, 100, 100, 100, {}},
        {"huge", 0x7fffffff, 0x7fffffff, 100, 100, {accuracy.arg(2147483647).arg(100), radius.arg(2147483647).arg(100)}},
        {"just past", 101, 0, 100, 1, {accuracy.arg(101).arg(100), radius.arg(0).arg(1)}},
        {"below", uint32_t(-1), 0x80000000, 0, 1, {accuracy.arg(-1).arg(0), radius.arg(-2147483647 - 1).arg(1)}},
        {"the radius alone", 50, 101, 50, 100, {radius.arg(101).arg(100)}},
    };
    for (const auto& c : cases) {
        const StoredSettings s = readStoredSettings(testhive::makeHive(hive(c.coeff, c.radius)), QString());
        EXPECT_EQ(s.Coeff, c.usedCoeff) << c.name;
        EXPECT_EQ(s.surround, c.usedRadius) << c.name;
        EXPECT_EQ(s.outOfRange, c.said) << c.name;
        // A value brought into range is no reading error, so outOfRange and readError have to be
        // looked at separately.
        EXPECT_TRUE(s.readError.isEmpty()) << c.name;
        EXPECT_EQ(s.pixsize, -1) << c.name;
        EXPECT_EQ(s.blur, 0) << c.name;
    }
}

// "report" is read as the window and the batch tool read it: on unless the store says 0; written
// only by its own call, so the window's writing of the other values leaves it as it is.
// "facecheck" is read the same way.
TEST(StoredSettings, ReportSetting)
{
    const QByteArray head = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarsewell\\Nimbrel]\n"
                            "\"Coeff\"=dword:00000046\n\"surround\"=dword:0000000c\n\"pixsize\"=dword:00000004\n"
                            "\"blur\"=dword:00000004\n";
    // stored is about "report" alone and is true only when its value could be read: the text "0"
    // leaves it false and the setting on, just as if the line were absent.
    const struct {
        const char* name;
        QByteArray value;
        bool report, stored, faceCheck;
    } cases[] = {
        {"absent", "", true, false, true},
        {"off", "\"report\"=dword:00000000\n", false, true, true},
        {"on", "\"report\"=dword:00000001\n", true, true, true},
        {"a string", "\"report\"=\"0\"\n", true, false, true}, // unreadable: the default
        {"face check off", "\"facecheck\"=dword:00000000\n", true, false, false},
        {"face check a string", "\"facecheck\"=\"0\"\n", true, false, true},
    };
    for (const auto& c : cases) {
        const StoredSettings s = readStoredSettings(testhive::makeHive(head + c.value), QString());
        EXPECT_EQ(s.report, c.report) << c.name;
        EXPECT_EQ(s.reportStored, c.stored) << c.name;
        EXPECT_EQ(s.faceCheck, c.faceCheck) << c.name;
    }

    const QString hive = testhive::makeHive(head);
    StoredSettings stored = readStoredSettings(hive, QString());
    // An empty string means the write succeeded; otherwise the text would show in the failure. The
    // call also brings the StoredSettings passed to it up to date, as the next line checks.
    ASSERT_EQ(writeReportSetting(hive, QString(), false, stored), QString());
    EXPECT_FALSE(stored.report);
    EXPECT_TRUE(readAll(hive).contains("\"report\"=dword:00000000"));
    ASSERT_EQ(writeStoredSettings(hive, QString(), SettingsToStore{70, 12, 4, 4}, stored), QString());
    // The hive is read afresh instead of trusting the struct, which shows that the 0 in the file
    // outlived the writing of the four values.
    EXPECT_FALSE(readStoredSettings(hive, QString()).report);
    // Into the user's hive when there is one; the machine's keeps what it had.
    const QString user = testhive::makeHive(head, QStringLiteral("user.reg"));
    ASSERT_EQ(writeReportSetting(hive, user, true, stored), QString());
    EXPECT_TRUE(readStoredSettings(hive, user).report);
    // The machine's hive, read by itself, still says 0 while both together say 1, so the write
    // reached the user's hive alone and the user's value wins.
    EXPECT_FALSE(readStoredSettings(hive, QString()).report);
}
