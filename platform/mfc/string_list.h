#pragma once
// A list of strings walked by POSITION, which stays valid until its own element is removed.
#include <list>

#include "mfc/c_object.h"
#include "mfc/c_string.h"

struct __POSITION {};
using POSITION = __POSITION*;

class CStringList : public CObject {
public:
    INT_PTR GetCount() const { return INT_PTR(m_items.size()); }
    BOOL IsEmpty() const { return m_items.empty(); }
    POSITION AddTail(LPCWSTR s) { m_items.emplace_back(s); return ToPos(std::prev(m_items.end())); }
    POSITION AddHead(LPCWSTR s) { m_items.emplace_front(s); return ToPos(m_items.begin()); }
    void RemoveAll() { m_items.clear(); }
    CString RemoveHead() { CString s = m_items.front(); m_items.pop_front(); return s; }
    CString RemoveTail() { CString s = m_items.back(); m_items.pop_back(); return s; }
    CString& GetHead() { return m_items.front(); }
    CString& GetTail() { return m_items.back(); }
    POSITION GetHeadPosition() const { return m_items.empty() ? nullptr : ToPos(m_items.begin()); }
    POSITION GetTailPosition() const { return m_items.empty() ? nullptr : ToPos(std::prev(m_items.end())); }
    CString& GetNext(POSITION& pos)
    {
        auto it = FromPos(pos);
        auto next = std::next(it);
        pos = next == m_items.end() ? nullptr : ToPos(next);
        return *it;
    }
    CString& GetAt(POSITION pos) { return *FromPos(pos); }
    void RemoveAt(POSITION pos) { m_items.erase(FromPos(pos)); }
    POSITION Find(LPCWSTR s, POSITION after = nullptr) const
    {
        auto it = after ? std::next(FromPos(after)) : m_items.begin();
        for (; it != m_items.end(); ++it) {
            if (*it == s) return ToPos(it);
        }
        return nullptr;
    }

private:
    using Items = std::list<CString>;
    static POSITION ToPos(Items::const_iterator it) { return reinterpret_cast<POSITION>(const_cast<CString*>(&*it)); }
    Items::iterator FromPos(POSITION pos) const
    {
        auto& items = const_cast<Items&>(m_items);
        for (auto it = items.begin(); it != items.end(); ++it) {
            if (reinterpret_cast<POSITION>(&*it) == pos) return it;
        }
        throw std::out_of_range("CStringList: stale POSITION");
    }
    Items m_items;
};
