#include "objectpictures.h"

#include <algorithm>
#include <cmath>

namespace nimbrel {

bool ObjectPictures::take(int id, const QImage& frame, const QRect& area)
{
    if (has(id) || frame.isNull())
        return false;
    const QRect inside = area.intersected(frame.rect());
    if (inside.isEmpty())
        return false;
    // A thin mask keeps one pixel across rather than vanishing.
    const double scale = std::min(double(kHeight) / inside.height(), double(kMostWidth) / inside.width());
    const QSize size(std::max(1, int(std::lround(inside.width() * scale))),
                     std::max(1, int(std::lround(inside.height() * scale))));
    // Scaled from a copy of the region alone: the picture holds none of the frame's memory.
    m_pictures.insert(id, frame.copy(inside).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    return true;
}

void ObjectPictures::pass(int from, int into)
{
    const QImage picture = m_pictures.take(from);
    if (!picture.isNull() && !has(into))
        m_pictures.insert(into, picture);
}

} // namespace nimbrel
