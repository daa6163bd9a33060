#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <ostream>
#include <type_traits>
#include <utility>
#include <vector>

namespace nimbrel {

// One value per frame of a clip, where most frames of a long clip hold the column's blank value
// (no mask, no score). The frames are held in pages of kPage, and a page is kept only once one of
// its frames is given another value: a track with masks on a few frames of a long clip takes a few
// pages, one with a mask on every frame about what a plain array of the clip's length would.
// Reading a frame on a page not kept, or past the end, gives the blank value; giving a frame the
// blank value where its page is not kept keeps no page. Indexing a column that may be changed
// gives a stand-in for the element, which reads and assigns as the value does.
template <typename T>
class FrameColumn {
    using Page = std::array<T, 256>;

public:
    static constexpr size_t kPage = std::tuple_size_v<Page>;

    FrameColumn() = default;
    explicit FrameColumn(T blank) : m_blank(blank) {}
    FrameColumn(const FrameColumn& other) : m_blank(other.m_blank), m_size(other.m_size), m_index(other.m_index)
    {
        m_pages.reserve(other.m_pages.size());
        for (const auto& p : other.m_pages)
            m_pages.push_back(std::make_unique<Page>(*p));
    }
    FrameColumn(FrameColumn&&) noexcept = default;
    FrameColumn& operator=(const FrameColumn& other)
    {
        if (this != &other) {
            FrameColumn copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    FrameColumn& operator=(FrameColumn&&) noexcept = default;
    // The values from frame 0 on; the column keeps its blank value.
    FrameColumn& operator=(std::initializer_list<T> values)
    {
        clear();
        m_size = values.size();
        size_t i = 0;
        for (const T& v : values)
            set(i++, v);
        return *this;
    }

    // A stand-in for element i of a column that may be changed.
    class Ref {
    public:
        operator T() const { return m_column->get(m_i); }
        Ref& operator=(T v)
        {
            m_column->set(m_i, v);
            return *this;
        }
        Ref& operator=(const Ref& other) { return *this = T(other); }
        Ref& operator+=(T v) { return *this = T(*this) + v; }
        Ref& operator-=(T v) { return *this = T(*this) - v; }
        friend std::ostream& operator<<(std::ostream& out, const Ref& r) { return out << T(r); }

    private:
        friend class FrameColumn;
        Ref(FrameColumn* column, size_t i) : m_column(column), m_i(i) {}
        FrameColumn* m_column;
        size_t m_i;
    };

    // Reads the elements in order, one page looked up per page.
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = T;

        const_iterator() = default;
        T operator*() const
        {
            const size_t page = m_i / kPage;
            while (m_at < m_column->m_index.size() && m_column->m_index[m_at] < page)
                ++m_at;
            if (m_at < m_column->m_index.size() && m_column->m_index[m_at] == page)
                return (*m_column->m_pages[m_at])[m_i % kPage];
            return m_column->m_blank;
        }
        const_iterator& operator++()
        {
            ++m_i;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++m_i;
            return before;
        }
        bool operator==(const const_iterator& other) const { return m_i == other.m_i; }

    private:
        friend class FrameColumn;
        const_iterator(const FrameColumn* column, size_t i) : m_column(column), m_i(i) {}
        const FrameColumn* m_column = nullptr;
        size_t m_i = 0;
        mutable size_t m_at = 0; // the first kept page not before the element's
    };

    T blank() const { return m_blank; }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, m_size); }

    T get(size_t i) const
    {
        if (i >= m_size)
            return m_blank;
        const Page* p = page(i / kPage);
        return p ? (*p)[i % kPage] : m_blank;
    }
    // Sets element i (none past the end).
    void set(size_t i, T v)
    {
        if (i >= m_size)
            return;
        Page* p = page(i / kPage);
        if (!p) {
            if (same(v, m_blank))
                return;
            p = addPage(i / kPage);
        }
        (*p)[i % kPage] = v;
    }
    T operator[](size_t i) const { return get(i); }
    Ref operator[](size_t i) { return Ref(this, i); }

    // A new length keeps the elements that were there and gives the rest the blank value.
    void resize(size_t n)
    {
        if (n < m_size) {
            const size_t pages = (n + kPage - 1) / kPage;
            const auto from = std::lower_bound(m_index.begin(), m_index.end(), pages);
            m_pages.erase(m_pages.begin() + (from - m_index.begin()), m_pages.end());
            m_index.erase(from, m_index.end());
            if (n % kPage != 0)
                if (Page* last = page(n / kPage))
                    std::fill(last->begin() + n % kPage, last->end(), m_blank);
        }
        m_size = n;
    }
    // n elements of value v.
    void assign(size_t n, T v)
    {
        clear();
        m_size = n;
        if (!same(v, m_blank))
            for (size_t i = 0; i < n; ++i)
                set(i, v);
    }
    void clear()
    {
        m_size = 0;
        m_index.clear();
        m_pages.clear();
    }

    // Whether an element of the first `n` is not the blank value.
    bool anyOtherThanBlank(size_t n) const
    {
        n = std::min(n, m_size);
        for (size_t k = 0; k < m_index.size() && m_index[k] * kPage < n; ++k) {
            const Page& p = *m_pages[k];
            const size_t upto = std::min(kPage, n - m_index[k] * kPage);
            for (size_t j = 0; j < upto; ++j)
                if (!same(p[j], m_blank))
                    return true;
        }
        return false;
    }
    // Calls f(first, values, count) for each run of elements on a kept page that holds another
    // value than the blank one: what tells two columns apart beside their length.
    template <typename F>
    void forEachKeptPage(F&& f) const
    {
        for (size_t k = 0; k < m_index.size(); ++k) {
            const Page& p = *m_pages[k];
            const size_t first = m_index[k] * kPage;
            const size_t count = std::min(kPage, m_size - first);
            if (std::any_of(p.begin(), p.begin() + count, [this](const T& v) { return !same(v, m_blank); }))
                f(first, p.data(), count);
        }
    }
    // The bytes the column holds for its elements.
    size_t heldBytes() const
    {
        return m_pages.size() * sizeof(Page) + m_index.capacity() * sizeof(size_t)
            + m_pages.capacity() * sizeof(std::unique_ptr<Page>);
    }
    std::vector<T> toVector() const { return std::vector<T>(begin(), end()); }

    // Equal when of the same length with the same values, a not-a-number equal to another.
    bool operator==(const FrameColumn& other) const
    {
        if (m_size != other.m_size)
            return false;
        auto a = begin();
        auto b = other.begin();
        for (size_t i = 0; i < m_size; ++i, ++a, ++b)
            if (!same(*a, *b))
                return false;
        return true;
    }
    friend std::ostream& operator<<(std::ostream& out, const FrameColumn& c)
    {
        out << '{';
        size_t i = 0;
        for (const T v : c) {
            if (i++ > 0)
                out << ", ";
            if constexpr (std::is_enum_v<T>)
                out << int(v);
            else
                out << v;
        }
        return out << '}';
    }

private:
    static bool same(const T& a, const T& b)
    {
        if constexpr (std::is_floating_point_v<T>)
            return a == b || (std::isnan(a) && std::isnan(b));
        else
            return a == b;
    }
    const Page* page(size_t number) const
    {
        // A page number below the kept pages' count is at its own place when every page up to it is kept.
        if (number < m_index.size() && m_index[number] == number)
            return m_pages[number].get();
        const auto at = std::lower_bound(m_index.begin(), m_index.end(), number);
        return at != m_index.end() && *at == number ? m_pages[size_t(at - m_index.begin())].get() : nullptr;
    }
    Page* page(size_t number) { return const_cast<Page*>(std::as_const(*this).page(number)); }
    Page* addPage(size_t number)
    {
        const auto at = std::lower_bound(m_index.begin(), m_index.end(), number);
        const size_t k = size_t(at - m_index.begin());
        auto p = std::make_unique<Page>();
        p->fill(m_blank);
        Page* made = p.get();
        m_index.insert(at, number);
        m_pages.insert(m_pages.begin() + ptrdiff_t(k), std::move(p));
        return made;
    }

    T m_blank{};
    size_t m_size = 0;
    std::vector<size_t> m_index;               // the kept pages' numbers, rising
    std::vector<std::unique_ptr<Page>> m_pages; // the kept pages, in the same order
};

} // namespace nimbrel
