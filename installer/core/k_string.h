#pragma once
// The co-installer's own single-byte string. Both buffers always have the same size and are zero-filled
// when reused; the recorded length decides whether a new text needs new buffers, so a buffer's real size
// is not remembered once a shorter text was stored. Assigning the empty text records length 1.
#include <cstddef>
#include <cstdint>

namespace dvprep {

class KString {
public:
    KString() = default;
    explicit KString(const char* text) { Assign(text); }
    ~KString();
    KString(const KString& other);
    KString& operator=(const KString& other);

    void Assign(const char* text);
    void Append(const char* text);
    // Removes `count` characters from `index` when they lie within the text; returns the text length.
    int Delete(int index, int count);
    bool IsEmpty() const { return m_text == nullptr || m_text[0] == '\0'; }
    void TrimRight();           // trailing blanks; at least one character remains
    void Trim();                // leading blanks, then trailing ones
    void MakeUpper();           // a to z only
    // The first occurrence of the pattern becomes the replacement (the buffers grow as Assign grows
    // them); without one nothing changes.
    void Replace(const char* pattern, const char* replacement);

    // Null until the first assignment.
    const char* Text() const { return m_text; }
    const char* TextOrEmpty() const { return m_text ? m_text : ""; }
    uint64_t Length() const { return m_length; }
    // The size both buffers were allocated with (for tests of the reuse rule).
    size_t Capacity() const { return m_capacity; }

private:
    void Reserve(size_t length);        // the capacity rule for a text of `length` characters
    void Release();
    size_t Measure() const;

    char* m_text = nullptr;
    char* m_scratch = nullptr;
    uint64_t m_length = 0;
    size_t m_capacity = 0;
};

// Case-insensitive comparison over ASCII letters, as the co-installer compares names.
int CompareNoCase(const char* a, const char* b);
bool EqualNoCase(const char* a, const char* b);
// Upper-cases a C text in place (a to z).
void UpperInPlace(char* text);

}  // namespace dvprep
