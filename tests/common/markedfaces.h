#pragma once
// The photographs with hand-marked faces beside the repository (FACES.tsv: file x y w h).
#include <QFile>
#include <QImage>
#include <QMap>
#include <QRectF>
#include <QString>
#include <QTextStream>
#include <vector>

namespace testclips {

inline QString facesDir()
{
#ifdef NIMBREL_FACES_DIR
    return QStringLiteral(NIMBREL_FACES_DIR);
#else
    return QString();
#endif
}

// Each photograph's marked faces, by file name; empty when the folder is not there.
inline QMap<QString, std::vector<QRectF>> markedFaces()
{
    QMap<QString, std::vector<QRectF>> out;
    QFile f(facesDir() + QStringLiteral("/FACES.tsv"));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    QTextStream in(&f);
    in.readLine();
    while (!in.atEnd()) {
        const QStringList p = in.readLine().split(u'\t');
        if (p.size() >= 5)
            out[p[0]].push_back(QRectF(p[1].toDouble(), p[2].toDouble(), p[3].toDouble(), p[4].toDouble()));
    }
    return out;
}

inline QImage markedPhotograph(const QString& file)
{
    return QImage(facesDir() + u'/' + file).convertToFormat(QImage::Format_RGB32);
}

} // namespace testclips
