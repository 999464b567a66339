#pragma once
// The items of a list box or combo box: text and item data, kept in order. A sorted list places a new item
// after every item that compares less or equal (case-insensitive ordinal on the upper-case forms), so equal
// texts keep their order of insertion.
#include <functional>
#include <string>
#include <vector>

#include "user/window/window_class.h"

namespace sim {

struct ListItem {
    std::u16string text;
    ULONG_PTR data = 0;
};

class ItemList {
public:
    using Less = std::function<bool(const ListItem& a, const ListItem& b)>;

    size_t Count() const { return m_items.size(); }
    bool Valid(LONG_PTR index) const { return index >= 0 && size_t(index) < m_items.size(); }
    ListItem& At(size_t index) { return m_items[index]; }
    const ListItem& At(size_t index) const { return m_items[index]; }
    void Clear() { m_items.clear(); }
    size_t Append(ListItem item)
    {
        m_items.push_back(std::move(item));
        return m_items.size() - 1;
    }
    // -1 for a position past the end; otherwise the index the item went to, or -1 for a bad position.
    LONG_PTR Insert(LONG_PTR index, ListItem item)
    {
        if (index < 0) {
            return LONG_PTR(Append(std::move(item)));
        }
        if (size_t(index) > m_items.size()) {
            return -1;
        }
        m_items.insert(m_items.begin() + index, std::move(item));
        return index;
    }
    size_t InsertSorted(ListItem item, const Less& less)
    {
        size_t at = m_items.size();
        for (size_t i = 0; i < m_items.size(); ++i) {
            if (less(item, m_items[i])) {
                at = i;
                break;
            }
        }
        m_items.insert(m_items.begin() + LONG_PTR(at), std::move(item));
        return at;
    }
    bool Erase(LONG_PTR index)
    {
        if (!Valid(index)) {
            return false;
        }
        m_items.erase(m_items.begin() + index);
        return true;
    }
    // First item after `start` (wrapping around) whose text begins with, or equals, `text` ignoring case.
    LONG_PTR Find(LONG_PTR start, std::u16string_view text, bool exact) const
    {
        const size_t n = m_items.size();
        for (size_t k = 0; k < n; ++k) {
            const size_t i = (size_t(start + 1) + k) % n;
            const std::u16string& t = m_items[i].text;
            if (exact ? EqualNoCase(t, text)
                      : (t.size() >= text.size() && EqualNoCase(std::u16string_view(t).substr(0, text.size()), text))) {
                return LONG_PTR(i);
            }
        }
        return -1;
    }

    static bool TextLess(const ListItem& a, const ListItem& b) { return CompareNoCase(a.text, b.text) < 0; }

private:
    std::vector<ListItem> m_items;
};

}  // namespace sim
