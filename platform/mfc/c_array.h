#pragma once
// A growable array with the class library's interface; indexes are checked (an index out of range is a
// programming error and stops the program, as the debug library's assertion would).
#include <stdexcept>
#include <vector>

#include "mfc/c_object.h"

template <class TYPE, class ARG_TYPE = const TYPE&>
class CArray : public CObject {
public:
    INT_PTR GetSize() const { return INT_PTR(m_items.size()); }
    INT_PTR GetCount() const { return GetSize(); }
    INT_PTR GetUpperBound() const { return GetSize() - 1; }
    BOOL IsEmpty() const { return m_items.empty(); }
    void SetSize(INT_PTR size, INT_PTR = -1) { m_items.resize(size_t(std::max<INT_PTR>(size, 0))); }
    void RemoveAll() { m_items.clear(); }
    const TYPE& GetAt(INT_PTR i) const { return m_items.at(size_t(i)); }
    TYPE& ElementAt(INT_PTR i) { return m_items.at(size_t(i)); }
    void SetAt(INT_PTR i, ARG_TYPE v) { m_items.at(size_t(i)) = v; }
    const TYPE& operator[](INT_PTR i) const { return GetAt(i); }
    TYPE& operator[](INT_PTR i) { return ElementAt(i); }
    const TYPE* GetData() const { return m_items.data(); }
    TYPE* GetData() { return m_items.data(); }
    INT_PTR Add(ARG_TYPE v) { m_items.push_back(v); return GetUpperBound(); }
    void SetAtGrow(INT_PTR i, ARG_TYPE v)
    {
        if (i < 0) throw std::out_of_range("CArray::SetAtGrow");
        if (i >= GetSize()) SetSize(i + 1);
        m_items[size_t(i)] = v;
    }
    void InsertAt(INT_PTR i, ARG_TYPE v, INT_PTR count = 1)
    {
        if (i < 0) throw std::out_of_range("CArray::InsertAt");
        if (i > GetSize()) SetSize(i);
        m_items.insert(m_items.begin() + i, size_t(count), v);
    }
    void RemoveAt(INT_PTR i, INT_PTR count = 1)
    {
        if (i < 0 || count < 0 || i + count > GetSize()) throw std::out_of_range("CArray::RemoveAt");
        m_items.erase(m_items.begin() + i, m_items.begin() + i + count);
    }
    INT_PTR Append(const CArray& other)
    {
        const INT_PTR first = GetSize();
        m_items.insert(m_items.end(), other.m_items.begin(), other.m_items.end());
        return first;
    }
    void Copy(const CArray& other) { m_items = other.m_items; }
    auto begin() { return m_items.begin(); }
    auto end() { return m_items.end(); }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

private:
    std::vector<TYPE> m_items;
};
