#pragma once
#include <QHash>
#include <QImage>
#include <QRect>

namespace nimbrel {

// A small picture of each object, by its id: the region its mask covers on one frame, so that
// two objects can be told apart in the list. Held in memory only: the pictures show the very
// faces and plates the disguise hides, so nothing writes them to a file.
class ObjectPictures {
public:
    // Every picture fits in this box, its aspect kept, as high as it can be.
    static constexpr int kHeight = 32;
    static constexpr int kMostWidth = 96;

    // Object `id`'s picture; a null image when it has none.
    QImage of(int id) const { return m_pictures.value(id); }
    bool has(int id) const { return m_pictures.contains(id); }
    int size() const { return int(m_pictures.size()); }
    // Gives object `id` the picture of `area` of `frame` (the part inside the frame) unless it
    // has one already. The frame must be the clip's own, with no disguise painted on it. Returns
    // whether a picture was taken.
    bool take(int id, const QImage& frame, const QRect& area);
    void forget(int id) { m_pictures.remove(id); }
    // Object `from` merged into `into`: `into` keeps its own picture, or takes `from`'s when it
    // has none; `from`'s goes.
    void pass(int from, int into);
    void clear() { m_pictures.clear(); }

private:
    QHash<int, QImage> m_pictures;
};

} // namespace nimbrel
