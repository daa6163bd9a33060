#pragma once
#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdint>
#include <unistd.h>

// The fuzz input as a file of this process's own, for readers that take a path.
inline QString inputFile(const uint8_t* data, size_t size, const char* suffix)
{
    const QString path = QStringLiteral("/tmp/nimbrel-fuzz-%1%2").arg(getpid()).arg(QString::fromLatin1(suffix));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(reinterpret_cast<const char*>(data), qsizetype(size));
    return path;
}

// Reads values off the front of the input; zeros once it is used up.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    template <typename T> T take()
    {
        T v{};
        uint8_t* out = reinterpret_cast<uint8_t*>(&v);
        for (size_t i = 0; i < sizeof(T) && m_pos < m_size; ++i)
            out[i] = m_data[m_pos++];
        return v;
    }
    int range(int lo, int hi) { return lo + int(take<uint32_t>() % uint32_t(hi - lo + 1)); }
    size_t left() const { return m_size - m_pos; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};
