/*
 * Turns a hive text file into lines plus an index of its keys and values, and writes edits back as
 * lines. load() decodes the file into a Document and parse() fills its sections, on which the
 * lookups work. A change goes through lockForChange, which takes the lock before loading; the
 * caller then edits Document::lines and passes the Document to save(). The sections are not
 * refreshed after an edit, so their line indexes hold only until lines are inserted or removed.
 * createKey and setDword therefore make one change, save and drop the Document.
 */
#include "registryhive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <memory>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nimbrel {

namespace {

constexpr long kRegKeyDeleted = 1018;
const QString kHiveHead = QStringLiteral("Windows Registry Editor Version 5.00");

enum class Encoding { Utf8, Utf8Bom, Latin1, Utf16Le, Utf16Be };

// firstLine and lastLine are indexes into Document::lines, both inclusive; they differ only for
// hex data carried over several lines. A deleted entry is kept so that it can outrank an earlier
// value of the same name.
struct ValueEntry {
    QString name;
    RegistryHive::Value value;
    bool deleted = false;
    int firstLine = 0;
    int lastLine = 0;
};

struct Section {
    QString key;
    int headerLine = 0;
    std::vector<ValueEntry> values;
};

// The hive file as lines, and what could be read from them.
struct Document {
    // The defaults describe a file that does not exist yet: readable, a hive, and without keys, so
    // that createKey can start from it.
    bool exists = false;
    bool readable = true;
    bool isHive = true; // false for a file that holds something else (binary data)
    Encoding encoding = Encoding::Utf8;
    QString eol = QStringLiteral("\n");
    bool finalEol = true;
    QStringList lines;
    std::vector<Section> sections;
};

bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Reads a quoted string with \\ and \" escapes starting at `pos` (on the opening quote).
std::optional<QString> readQuoted(const QString& s, qsizetype& pos)
{
    if (pos >= s.size() || s[pos] != u'"')
        return std::nullopt;
    QString out;
    for (++pos; pos < s.size(); ++pos) {
        const QChar c = s[pos];
        // The character after a backslash is taken as it stands, so \n gives the letter n. A
        // backslash at the very end has nothing to escape, and the string then counts as
        // unterminated.
        if (c == u'\\' && pos + 1 < s.size()) {
            out += s[++pos];
        } else if (c == u'"') {
            ++pos;
            return out;
        } else {
            out += c;
        }
    }
    return std::nullopt;
}

// The data part of a value line; nullopt when it cannot be read.
std::optional<RegistryHive::Value> readData(const QString& data, bool& deleted)
{
    RegistryHive::Value v;
    deleted = false;
    if (data == u'-') {
        deleted = true;
        return v;
    }
    if (data.startsWith(u'"')) {
        qsizetype pos = 0;
        std::optional<QString> text = readQuoted(data, pos);
        if (!text || pos != data.size())
            return std::nullopt;
        v.type = RegistryHive::ValueType::String;
        v.text = *text;
        return v;
    }
    if (data.startsWith(QLatin1String("dword:"), Qt::CaseInsensitive)) {
        const QString digits = data.mid(6);
        // With at most eight digits toUInt cannot overflow; dword:46 and dword:00000046 both give
        // 70.
        if (digits.isEmpty() || digits.size() > 8
            || !std::all_of(digits.begin(), digits.end(), isHexDigit))
            return std::nullopt;
        v.type = RegistryHive::ValueType::Dword;
        v.dword = digits.toUInt(nullptr, 16);
        return v;
    }
    if (data.startsWith(QLatin1String("hex"), Qt::CaseInsensitive)) {
        const qsizetype colon = data.indexOf(u':');
        if (colon < 0)
            return std::nullopt;
        const QString kind = data.left(colon).toLower();
        QString bytesText = data.mid(colon + 1);
        bytesText.remove(u'\\');
        bytesText.remove(u' ');
        bytesText.remove(u'\t');
        QList<uint8_t> bytes;
        if (!bytesText.isEmpty()) {
            for (const QString& b : bytesText.split(u',')) {
                if (b.isEmpty() || b.size() > 2 || !std::all_of(b.begin(), b.end(), isHexDigit))
                    return std::nullopt;
                bytes << uint8_t(b.toUInt(nullptr, 16));
            }
        }
        // The bytes come least significant first: hex(4):46,00,00,00 is 0x46, that is 70. With
        // another number of bytes hex(4) falls through to Other.
        if (kind == QLatin1String("hex(4)") && bytes.size() == 4) {
            v.type = RegistryHive::ValueType::Dword;
            v.dword = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16
                      | uint32_t(bytes[3]) << 24;
            return v;
        }
        if (kind == QLatin1String("hex") || (kind.startsWith(QLatin1String("hex(")) && kind.endsWith(u')'))) {
            v.type = RegistryHive::ValueType::Other;
            return v;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

void parse(Document& doc)
{
    // Points into a vector that may move when it grows, so it is set again right after each
    // push_back. Null means that the value lines that follow belong to no readable key.
    Section* current = nullptr;
    for (int i = 0; i < doc.lines.size(); ++i) {
        const QString line = doc.lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[')) {
            // Cleared before the header is judged; otherwise the values under a deleted or
            // unreadable key would be added to the section above it.
            current = nullptr;
            if (!line.endsWith(u']') || line.size() < 3 || line[1] == u'-')
                continue; // a deleted key or an unreadable header: its values do not count
            const QString key = normaliseKeyPath(line.mid(1, line.size() - 2));
            if (key.isEmpty())
                continue;
            doc.sections.push_back(Section{key, i, {}});
            current = &doc.sections.back();
            continue;
        }
        if (!current || (!line.startsWith(u'"') && !line.startsWith(u'@')))
            continue;
        ValueEntry entry;
        entry.firstLine = entry.lastLine = i;
        qsizetype pos = 0;
        // The key's default value, written as @, is held under the empty name.
        if (line.startsWith(u'@')) {
            pos = 1;
        } else {
            std::optional<QString> name = readQuoted(line, pos);
            if (!name)
                continue;
            entry.name = *name;
        }
        const QString rest = line.mid(pos).trimmed();
        if (!rest.startsWith(u'='))
            continue;
        QString data = rest.mid(1).trimmed();
        // Binary data may run on over lines that end with a backslash.
        if (data.startsWith(QLatin1String("hex"), Qt::CaseInsensitive)) {
            while (data.endsWith(u'\\') && entry.lastLine + 1 < doc.lines.size()) {
                ++entry.lastLine;
                data += doc.lines[entry.lastLine].trimmed();
            }
            // Done even if the data proves unreadable, so that the continuation lines are not
            // parsed as lines of their own.
            i = entry.lastLine;
        }
        bool deleted = false;
        std::optional<RegistryHive::Value> value = readData(data, deleted);
        if (!value)
            continue;
        entry.value = *value;
        entry.deleted = deleted;
        current->values.push_back(std::move(entry));
    }
}

// No settings hive is larger: it holds a few values. A larger file is no hive.
constexpr qint64 kLargestHive = 1 << 20;

Document load(const QString& path)
{
    Document doc;
    QFile file(path);
    doc.exists = file.exists();
    if (!doc.exists)
        return doc;
    // Only a regular file of a hive's size is read: a pipe or a device (a link to /dev/zero) would
    // block or never end. Anything else counts as no hive, and is never written over.
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kLargestHive) {
        doc.isHive = false;
        return doc;
    }
    // The path may be swapped for a pipe after the stat. O_NONBLOCK keeps the open from waiting
    // for a writer then, and the fstat below checks the file that was really opened.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        doc.readable = false;
        return doc;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        doc.isHive = false;
        return doc;
    }
    // One byte more than the limit is asked for, so a file that grew after the size check still
    // shows as too large.
    const QByteArray bytes = file.read(kLargestHive + 1);
    if (bytes.size() > kLargestHive) {
        doc.isHive = false;
        return doc;
    }
    QString text;
    // The UTF-16 marks must be tested before the search for zero bytes, because ASCII characters
    // in UTF-16 each carry one and the file would pass for binary data.
    if (bytes.startsWith("\xFF\xFE")) {
        doc.encoding = Encoding::Utf16Le;
        text = QStringDecoder(QStringDecoder::Utf16LE)(bytes.mid(2));
    } else if (bytes.startsWith("\xFE\xFF")) {
        doc.encoding = Encoding::Utf16Be;
        text = QStringDecoder(QStringDecoder::Utf16BE)(bytes.mid(2));
    } else if (bytes.contains('\0')) {
        doc.isHive = false;
        return doc;
    } else {
        const bool bom = bytes.startsWith("\xEF\xBB\xBF");
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        text = utf8(bom ? bytes.mid(3) : bytes);
        if (utf8.hasError()) {
            // Not UTF-8: read byte for byte, so that writing it back keeps every byte.
            doc.encoding = Encoding::Latin1;
            text = QString::fromLatin1(bytes);
        } else {
            doc.encoding = bom ? Encoding::Utf8Bom : Encoding::Utf8;
        }
    }
    // The first break alone decides the line ending that save() uses for the whole file.
    const qsizetype firstBreak = text.indexOf(u'\n');
    if (firstBreak > 0 && text[firstBreak - 1] == u'\r')
        doc.eol = QStringLiteral("\r\n");
    // Noted before the last break is cut off, which keeps split() from adding an empty last line.
    // Empty text counts as ending in a break, so a hive begun from an empty file is written with
    // one.
    doc.finalEol = text.isEmpty() || text.endsWith(u'\n');
    if (text.endsWith(u'\n'))
        text.chop(1);
    if (!text.isEmpty()) {
        doc.lines = text.split(u'\n');
        for (QString& l : doc.lines)
            if (l.endsWith(u'\r'))
                l.chop(1);
    }
    parse(doc);
    return doc;
}

bool keyExists(const Document& doc, const QString& key)
{
    if (!key.contains(u'\\'))
        return true; // a root key always exists
    // The added backslash keeps a sibling with a longer name from matching: a section for
    // Tarsewell\Nimbrel2 does not make Tarsewell\Nimbrel exist, but one for Tarsewell\Nimbrel\Sub
    // does.
    const QString below = key + u'\\';
    for (const Section& s : doc.sections)
        if (sameName(s.key, key) || s.key.startsWith(below, Qt::CaseInsensitive))
            return true;
    return false;
}

// The last entry for `name` in the sections of `key`.
const ValueEntry* findValue(const Document& doc, const QString& key, const QString& name)
{
    // The result can be a deleted entry: queryValue reports it as missing, while setDword
    // overwrites its line. The pointer goes into doc.sections and lasts no longer than they do.
    const ValueEntry* found = nullptr;
    for (const Section& s : doc.sections)
        if (sameName(s.key, key))
            for (const ValueEntry& v : s.values)
                if (sameName(v.name, name))
                    found = &v;
    return found;
}

bool save(const QString& path, const Document& doc)
{
    QString text = doc.lines.join(doc.eol);
    if (doc.finalEol && !doc.lines.isEmpty())
        text += doc.eol;
    QByteArray bytes;
    switch (doc.encoding) {
    case Encoding::Utf16Le:
        bytes = QByteArray("\xFF\xFE") + QStringEncoder(QStringEncoder::Utf16LE)(text);
        break;
    case Encoding::Utf16Be:
        bytes = QByteArray("\xFE\xFF") + QStringEncoder(QStringEncoder::Utf16BE)(text);
        break;
    case Encoding::Latin1:
        bytes = text.toLatin1();
        break;
    case Encoding::Utf8Bom:
        bytes = QByteArray("\xEF\xBB\xBF") + text.toUtf8();
        break;
    case Encoding::Utf8:
        bytes = text.toUtf8();
        break;
    }
    // Read before the commit, which puts a new file in the old one's place; the old permissions
    // are then set on the new file.
    const QFileDevice::Permissions permissions = QFile(path).permissions();
    QSaveFile out(path);
    // Unbuffered: a write the system cuts short must fail before the commit, not after it.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || out.write(bytes) != bytes.size()
        || out.error() != QFileDevice::NoError) {
        out.cancelWriting();
        return false;
    }
    if (!out.commit())
        return false;
    if (permissions)
        QFile::setPermissions(path, permissions);
    return true;
}

QString dwordLine(const QString& name, uint32_t value)
{
    QString escaped = name;
    // Backslashes are doubled first; the other way round, those put before the quotes would be
    // doubled too. Coeff with 70 gives "Coeff"=dword:00000046.
    escaped.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    return QStringLiteral("\"%1\"=dword:%2").arg(escaped).arg(value, 8, 16, QLatin1Char('0'));
}

// Holds the lock beside the hive for the time of one change.
class HiveLock {
public:
    explicit HiveLock(const QString& path) : m_lock(path + QStringLiteral(".lock"))
    {
        // A lock older than 30 seconds counts as left behind. Waiting for a live one takes up to 5
        // seconds, and a change can hold up its caller that long.
        m_lock.setStaleLockTime(30000);
        m_locked = m_lock.tryLock(5000);
    }
    bool locked() const { return m_locked; }

private:
    QLockFile m_lock;
    bool m_locked = false;
};

// The hive loaded under its lock for a change; `status` says why not when it cannot be.
struct LockedDocument {
    // Held by pointer because a QLockFile can be neither copied nor moved. The lock lasts as long
    // as this struct, so the caller must keep it until save() has returned.
    std::unique_ptr<HiveLock> lock;
    Document doc;
    long status = kRegSuccess;
};

LockedDocument lockForChange(const QString& path)
{
    LockedDocument d;
    d.lock = std::make_unique<HiveLock>(path);
    if (!d.lock->locked()) {
        d.status = kRegAccessDenied;
        return d;
    }
    // Loaded only once the lock is held, so that the edit starts from what the last writer left. A
    // missing file passes as an empty hive with kRegSuccess.
    d.doc = load(path);
    if (!d.doc.readable)
        d.status = kRegAccessDenied;
    else if (!d.doc.isHive)
        d.status = kRegBadDb; // never overwrite a file that is not a hive
    return d;
}

} // namespace

QString normaliseKeyPath(const QString& key)
{
    QStringList parts = key.split(u'\\', Qt::SkipEmptyParts);
    return parts.join(u'\\');
}

RegistryHive::RegistryHive(QString path) : m_path(std::move(path)) {}

bool RegistryHive::writable() const
{
    struct stat st {};
    const QByteArray file = QFile::encodeName(m_path);
    // A missing file counts as not writable, so setDword works only after createKey has made the
    // file.
    if (::stat(file.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // access() lets root write whatever the permission bits say, so the mark is tested separately.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return false; // marked read-only
    const QByteArray dir = QFile::encodeName(QFileInfo(m_path).absolutePath());
    // The folder counts too, because the lock file and the file that replaces the hive are created
    // in it.
    return ::access(file.constData(), W_OK) == 0 && ::access(dir.constData(), W_OK) == 0;
}

long RegistryHive::openKey(const QString& key, uint32_t access) const
{
    const Document doc = load(m_path);
    if (!doc.readable)
        return kRegAccessDenied;
    if (!keyExists(doc, normaliseKeyPath(key)))
        return kRegFileNotFound;
    // Keeps the key-specific rights that go beyond reading: kKeyRead | kKeySetValue |
    // kKeyCreateSubKey is 0x2001F and leaves 0x6, while kKeyRead alone leaves 0 and skips the
    // writable() test.
    const uint32_t writeRights = access & ~kKeyRead & 0xFFFF;
    if (writeRights != 0 && !writable())
        return kRegAccessDenied;
    return kRegSuccess;
}

long RegistryHive::createKey(const QString& key)
{
    const QString path = normaliseKeyPath(key);
    if (!path.contains(u'\\'))
        return kRegInvalidParameter;
    {
        // A first look without the lock: a key that is already there needs no write. This copy is
        // dropped at the closing brace, since the edit must use the one loaded under the lock.
        const Document doc = load(m_path);
        if (!doc.readable)
            return kRegAccessDenied;
        if (doc.isHive && keyExists(doc, path))
            return writable() ? kRegSuccess : kRegAccessDenied;
    }
    if (QFile::exists(m_path) && !writable())
        return kRegAccessDenied;
    LockedDocument locked = lockForChange(m_path);
    if (locked.status != kRegSuccess)
        return locked.status;
    Document& doc = locked.doc;
    // Another program may have made the key between the first look and the lock.
    if (keyExists(doc, path))
        return kRegSuccess;
    // A hive that starts empty ends up with three lines: the heading, an empty line and the key's
    // header.
    if (doc.lines.isEmpty())
        doc.lines << kHiveHead;
    if (!doc.lines.constLast().trimmed().isEmpty())
        doc.lines << QString();
    doc.lines << u'[' + path + u']';
    return save(m_path, doc) ? kRegSuccess : kRegAccessDenied;
}

long RegistryHive::queryValue(const QString& key, const QString& name, Value& out) const
{
    const Document doc = load(m_path);
    if (!doc.readable)
        return kRegAccessDenied;
    const QString path = normaliseKeyPath(key);
    // A missing key and a missing value give different codes. `out` is set only on success, which
    // lets ReadInteger pass the same Value on to the second hive.
    if (!keyExists(doc, path))
        return kRegKeyDeleted;
    const ValueEntry* entry = findValue(doc, path, name);
    if (!entry || entry->deleted)
        return kRegFileNotFound;
    out = entry->value;
    return kRegSuccess;
}

long RegistryHive::setDword(const QString& key, const QString& name, uint32_t value)
{
    if (!writable())
        return kRegAccessDenied;
    LockedDocument locked = lockForChange(m_path);
    if (locked.status != kRegSuccess)
        return locked.status;
    Document& doc = locked.doc;
    const QString path = normaliseKeyPath(key);
    if (!keyExists(doc, path))
        return kRegKeyDeleted;

    const QString line = dwordLine(name, value);
    if (const ValueEntry* entry = findValue(doc, path, name)) {
        const int first = entry->firstLine;
        doc.lines[first] = line;
        doc.lines.remove(first + 1, entry->lastLine - first);
    } else {
        const Section* last = nullptr;
        for (const Section& s : doc.sections)
            if (sameName(s.key, path))
                last = &s;
        if (last) {
            // The new line goes after the last readable value of the key's last section, or right
            // below the header when there is none, so that it cannot land under another key.
            const int after = last->values.empty() ? last->headerLine : last->values.back().lastLine;
            doc.lines.insert(after + 1, line);
        } else {
            // The key exists only through keys below it: give it a section of its own.
            if (!doc.lines.isEmpty() && !doc.lines.constLast().trimmed().isEmpty())
                doc.lines << QString();
            doc.lines << u'[' + path + u']' << line;
        }
    }
    return save(m_path, doc) ? kRegSuccess : kRegAccessDenied;
}

} // namespace nimbrel
