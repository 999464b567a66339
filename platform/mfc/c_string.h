#pragma once
// A UTF-16 string with the class library's interface. Comparison is ordinal (CompareNoCase folds ASCII and
// Latin-1 letters); GetBuffer hands out the string's own storage until ReleaseBuffer sets the length.
#include <string>
#include <string_view>

#include "mfc/afx_types.h"
#include "mfc/format_arg.h"

class CString {
public:
    CString() = default;
    CString(const CString&) = default;
    CString(CString&&) noexcept = default;
    CString& operator=(const CString&) = default;
    CString& operator=(CString&&) noexcept = default;
    CString(LPCWSTR text) : m_data(text ? text : u"") {}
    CString(LPCWSTR text, int length) : m_data(text ? std::u16string(text, size_t(std::max(length, 0))) : std::u16string()) {}
    CString(WCHAR ch, int repeat = 1) : m_data(size_t(std::max(repeat, 0)), ch) {}
    CString(const char* text);                   // narrow text, each byte one character (code page 1252's ASCII)
    CString(std::u16string_view text) : m_data(text) {}

    CString& operator=(LPCWSTR text) { m_data = text ? text : u""; return *this; }
    CString& operator=(WCHAR ch) { m_data.assign(1, ch); return *this; }

    operator LPCWSTR() const { return m_data.c_str(); }
    LPCWSTR GetString() const { return m_data.c_str(); }
    const std::u16string& Str() const { return m_data; }
    int GetLength() const { return int(m_data.size()); }
    BOOL IsEmpty() const { return m_data.empty(); }
    void Empty() { m_data.clear(); }
    WCHAR GetAt(int index) const { return m_data.at(size_t(index)); }
    void SetAt(int index, WCHAR ch) { m_data.at(size_t(index)) = ch; }
    WCHAR operator[](int index) const { return GetAt(index); }

    CString& operator+=(const CString& s) { m_data += s.m_data; return *this; }
    CString& operator+=(LPCWSTR s) { if (s) m_data += s; return *this; }
    CString& operator+=(WCHAR ch) { m_data.push_back(ch); return *this; }
    friend CString operator+(const CString& a, const CString& b) { CString r(a); r += b; return r; }
    friend CString operator+(const CString& a, LPCWSTR b) { CString r(a); r += b; return r; }
    friend CString operator+(LPCWSTR a, const CString& b) { CString r(a); r += b; return r; }
    friend CString operator+(const CString& a, WCHAR b) { CString r(a); r += b; return r; }

    int Compare(LPCWSTR other) const;
    int CompareNoCase(LPCWSTR other) const;
    friend bool operator==(const CString& a, const CString& b) { return a.m_data == b.m_data; }
    friend bool operator==(const CString& a, LPCWSTR b) { return a.Compare(b) == 0; }
    friend bool operator<(const CString& a, const CString& b) { return a.m_data < b.m_data; }

    int Find(WCHAR ch, int start = 0) const;
    int Find(LPCWSTR sub, int start = 0) const;
    int ReverseFind(WCHAR ch) const;
    int FindOneOf(LPCWSTR set) const;
    CString Left(int count) const;
    CString Right(int count) const;
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    CString SpanExcluding(LPCWSTR set) const;
    CString Tokenize(LPCWSTR delimiters, int& start) const;
    CString& MakeUpper();
    CString& MakeLower();
    CString& Trim();
    CString& TrimLeft(LPCWSTR set = nullptr);
    CString& TrimRight(LPCWSTR set = nullptr);
    int Replace(LPCWSTR from, LPCWSTR to);
    int Replace(WCHAR from, WCHAR to);
    int Remove(WCHAR ch);
    int Insert(int index, LPCWSTR text);
    int Delete(int index, int count = 1);

    // Storage for at least `minLength` characters and a terminator; the caller writes, then calls ReleaseBuffer.
    LPWSTR GetBuffer(int minLength = 0);
    LPWSTR GetBufferSetLength(int length);
    // The new length, or up to the first terminator when -1 (never past the buffer handed out).
    void ReleaseBuffer(int newLength = -1);

    // The string-table entry `id` of the resource module (AfxFindStringResourceHandle), or of `module`.
    BOOL LoadString(UINT id);
    BOOL LoadString(HINSTANCE module, UINT id);

    template <class... A>
    void Format(LPCWSTR pattern, const A&... args)
    {
        const FormatArg list[] = { FormatArg(Arg(args))..., FormatArg(0) };
        m_data = FormatString(pattern ? pattern : u"", std::span<const FormatArg>(list, sizeof...(A)));
    }
    template <class... A>
    void AppendFormat(LPCWSTR pattern, const A&... args)
    {
        CString more;
        more.Format(pattern, args...);
        m_data += more.m_data;
    }
    template <class... A>
    void Format(UINT patternId, const A&... args)
    {
        CString pattern;
        pattern.LoadString(patternId);
        Format(pattern.GetString(), args...);
    }

private:
    template <class T>
    static decltype(auto) Arg(const T& a)
    {
        if constexpr (std::is_same_v<T, CString>) {
            return a.GetString();
        } else if constexpr (std::is_array_v<T>) {
            return static_cast<const std::remove_extent_t<T>*>(a);
        } else {
            return (a);
        }
    }
    std::u16string m_data;
};
