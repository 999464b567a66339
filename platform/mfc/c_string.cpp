#include "mfc/c_string.h"

#include <algorithm>

#include "mfc/win_app.h"

namespace {

char16_t Fold(char16_t c, bool upper)
{
    if (upper) {
        if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return char16_t(c - 0x20);
    } else {
        if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return char16_t(c + 0x20);
    }
    return c;
}

bool InSet(char16_t c, LPCWSTR set)
{
    if (!set) {
        return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f';
    }
    return std::u16string_view(set).find(c) != std::u16string_view::npos;
}

int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

}  // namespace

CString::CString(const char* text)
{
    for (const char* p = text; p && *p; ++p) {
        m_data.push_back(char16_t(static_cast<unsigned char>(*p)));
    }
}

int CString::Compare(LPCWSTR other) const { return Sign(m_data.compare(other ? other : u"")); }

int CString::CompareNoCase(LPCWSTR other) const
{
    std::u16string_view b(other ? other : u"");
    const size_t n = std::min(m_data.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const char16_t x = Fold(m_data[i], false);
        const char16_t y = Fold(b[i], false);
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return m_data.size() == b.size() ? 0 : m_data.size() < b.size() ? -1 : 1;
}

int CString::Find(WCHAR ch, int start) const
{
    if (start < 0 || size_t(start) > m_data.size()) return -1;
    const size_t at = m_data.find(ch, size_t(start));
    return at == std::u16string::npos ? -1 : int(at);
}

int CString::Find(LPCWSTR sub, int start) const
{
    if (!sub || start < 0 || size_t(start) > m_data.size()) return -1;
    const size_t at = m_data.find(sub, size_t(start));
    return at == std::u16string::npos ? -1 : int(at);
}

int CString::ReverseFind(WCHAR ch) const
{
    const size_t at = m_data.rfind(ch);
    return at == std::u16string::npos ? -1 : int(at);
}

int CString::FindOneOf(LPCWSTR set) const
{
    if (!set) return -1;
    const size_t at = m_data.find_first_of(set);
    return at == std::u16string::npos ? -1 : int(at);
}

CString CString::Left(int count) const { return CString(std::u16string_view(m_data).substr(0, size_t(std::max(count, 0)))); }

CString CString::Right(int count) const
{
    const size_t n = std::min(m_data.size(), size_t(std::max(count, 0)));
    return CString(std::u16string_view(m_data).substr(m_data.size() - n));
}

CString CString::Mid(int first) const { return Mid(first, GetLength()); }

CString CString::Mid(int first, int count) const
{
    const size_t from = std::min(m_data.size(), size_t(std::max(first, 0)));
    return CString(std::u16string_view(m_data).substr(from, size_t(std::max(count, 0))));
}

CString CString::SpanExcluding(LPCWSTR set) const
{
    const int at = FindOneOf(set);
    return at < 0 ? *this : Left(at);
}

CString CString::Tokenize(LPCWSTR delimiters, int& start) const
{
    if (start < 0) {
        return CString();
    }
    size_t from = size_t(start);
    while (from < m_data.size() && InSet(m_data[from], delimiters ? delimiters : u"")) {
        ++from;
    }
    if (from >= m_data.size()) {
        start = -1;
        return CString();
    }
    size_t end = from;
    while (end < m_data.size() && !InSet(m_data[end], delimiters ? delimiters : u"")) {
        ++end;
    }
    start = int(std::min(end + 1, m_data.size()));
    return CString(std::u16string_view(m_data).substr(from, end - from));
}

CString& CString::MakeUpper()
{
    for (char16_t& c : m_data) c = Fold(c, true);
    return *this;
}

CString& CString::MakeLower()
{
    for (char16_t& c : m_data) c = Fold(c, false);
    return *this;
}

CString& CString::Trim() { return TrimRight().TrimLeft(); }

CString& CString::TrimLeft(LPCWSTR set)
{
    size_t n = 0;
    while (n < m_data.size() && InSet(m_data[n], set)) ++n;
    m_data.erase(0, n);
    return *this;
}

CString& CString::TrimRight(LPCWSTR set)
{
    while (!m_data.empty() && InSet(m_data.back(), set)) m_data.pop_back();
    return *this;
}

int CString::Replace(LPCWSTR from, LPCWSTR to)
{
    if (!from || !*from) return 0;
    const std::u16string_view f(from);
    const std::u16string_view t(to ? to : u"");
    int count = 0;
    for (size_t at = m_data.find(f); at != std::u16string::npos; at = m_data.find(f, at + t.size())) {
        m_data.replace(at, f.size(), t);
        ++count;
    }
    return count;
}

int CString::Replace(WCHAR from, WCHAR to)
{
    int count = 0;
    for (char16_t& c : m_data) {
        if (c == from) { c = to; ++count; }
    }
    return count;
}

int CString::Remove(WCHAR ch)
{
    const size_t before = m_data.size();
    std::erase(m_data, ch);
    return int(before - m_data.size());
}

int CString::Insert(int index, LPCWSTR text)
{
    const size_t at = std::min(m_data.size(), size_t(std::max(index, 0)));
    m_data.insert(at, text ? text : u"");
    return GetLength();
}

int CString::Delete(int index, int count)
{
    if (index >= 0 && size_t(index) < m_data.size() && count > 0) {
        m_data.erase(size_t(index), size_t(count));
    }
    return GetLength();
}

LPWSTR CString::GetBuffer(int minLength)
{
    if (minLength > GetLength()) {
        m_data.resize(size_t(minLength), u'\0');
    }
    return m_data.data();
}

LPWSTR CString::GetBufferSetLength(int length)
{
    m_data.resize(size_t(std::max(length, 0)), u'\0');
    return m_data.data();
}

void CString::ReleaseBuffer(int newLength)
{
    if (newLength < 0) {
        const size_t end = m_data.find(u'\0');
        if (end != std::u16string::npos) m_data.resize(end);
    } else {
        m_data.resize(std::min(m_data.size(), size_t(newLength)));
    }
}

BOOL CString::LoadString(UINT id) { return LoadString(AfxFindStringResourceHandle(id), id); }

BOOL CString::LoadString(HINSTANCE module, UINT id)
{
    // A zero-length buffer asks for a read-only pointer to the entry itself.
    LPCWSTR entry = nullptr;
    const int n = LoadStringW(module, id, reinterpret_cast<LPWSTR>(&entry), 0);
    if (n <= 0 || !entry) {
        m_data.clear();
        return FALSE;
    }
    m_data.assign(entry, size_t(n));
    return TRUE;
}
