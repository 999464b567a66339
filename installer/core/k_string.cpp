#include "k_string.h"

#include <cstring>
#include <string>

namespace dvprep {

namespace {

constexpr size_t kSpare = 5;

char* ZeroedBuffer(size_t size)
{
    char* buffer = new char[size];
    std::memset(buffer, 0, size);
    return buffer;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

}  // namespace

KString::~KString() { Release(); }

KString::KString(const KString& other)
{
    if (other.m_text) {
        Assign(other.m_text);
    }
}

KString& KString::operator=(const KString& other)
{
    if (this != &other) {
        if (other.m_text) {
            Assign(other.m_text);
        } else {
            Release();
        }
    }
    return *this;
}

void KString::Release()
{
    delete[] m_text;
    delete[] m_scratch;
    m_text = nullptr;
    m_scratch = nullptr;
    m_length = 0;
    m_capacity = 0;
}

size_t KString::Measure() const { return m_text ? std::strlen(m_text) : 0; }

void KString::Reserve(size_t length)
{
    if (m_text == nullptr || length > m_length) {
        delete[] m_text;
        delete[] m_scratch;
        m_capacity = length + kSpare;
        m_text = ZeroedBuffer(m_capacity);
        m_scratch = ZeroedBuffer(m_capacity);
        return;
    }
    // Zero-filled over the recorded length (plus its terminator), which always fits the buffers.
    const size_t used = size_t(m_length) + 1 <= m_capacity ? size_t(m_length) + 1 : m_capacity;
    std::memset(m_text, 0, used);
    std::memset(m_scratch, 0, used);
}

void KString::Assign(const char* text)
{
    const size_t length = text ? std::strlen(text) : 0;
    if (length == 0) {
        if (m_length == 0) {
            delete[] m_text;
            delete[] m_scratch;
            m_capacity = 1 + kSpare;
            m_text = ZeroedBuffer(m_capacity);
            m_scratch = ZeroedBuffer(m_capacity);
        } else {
            Reserve(0);
        }
        m_length = 1;
        return;
    }
    if (text >= m_text && text < m_text + m_capacity) {
        KString copy;                   // the text lives in our own buffer
        copy.Assign(text);
        Assign(copy.m_text);
        return;
    }
    Reserve(length);
    std::memcpy(m_text, text, length);
    m_length = length;
}

void KString::Replace(const char* pattern, const char* replacement)
{
    const char* at = m_text && pattern && *pattern ? std::strstr(m_text, pattern) : nullptr;
    if (at == nullptr) {
        return;
    }
    std::string replaced(m_text, size_t(at - m_text));
    replaced += replacement ? replacement : "";
    replaced += at + std::strlen(pattern);
    Assign(replaced.c_str());
}

void KString::Append(const char* text)
{
    if (m_text == nullptr) {
        Assign("");
    }
    // The new length is the recorded one plus the appended text's, so appending to an assigned empty
    // text counts its recorded 1 as well.
    const size_t oldText = Measure();
    const size_t oldLength = size_t(m_length);
    const size_t added = text ? std::strlen(text) : 0;
    char* old = ZeroedBuffer(oldText + kSpare);
    std::memcpy(old, m_text, oldText);
    if (added == 0) {
        std::memset(m_text, 0, m_capacity);
        std::memset(m_scratch, 0, m_capacity);
        std::memcpy(m_text, old, oldText);
        delete[] old;
        return;
    }
    // The appended text may be our own; it is copied before the buffers go.
    char* addition = ZeroedBuffer(added + 1);
    std::memcpy(addition, text, added);
    delete[] m_text;
    delete[] m_scratch;
    m_capacity = oldLength + added + kSpare;
    m_text = ZeroedBuffer(m_capacity);
    m_scratch = ZeroedBuffer(m_capacity);
    std::memcpy(m_text, old, oldText);
    std::memcpy(m_text + oldText, addition, added);
    m_length = oldLength + added;
    delete[] old;
    delete[] addition;
}

int KString::Delete(int index, int count)
{
    const size_t length = Measure();
    if (m_text == nullptr || index < 0 || count < 0 || size_t(index) + size_t(count) > length) {
        return int(length);
    }
    std::memset(m_scratch, 0, m_capacity);
    size_t out = 0;
    for (size_t i = 0; i < length; ++i) {
        if (i < size_t(index) || i >= size_t(index) + size_t(count)) {
            m_scratch[out++] = m_text[i];
        }
    }
    std::memcpy(m_text, m_scratch, out + 1);
    m_length = out;
    return int(out);
}

void KString::TrimRight()
{
    const size_t n = Measure();
    if (n == 0) {
        return;
    }
    size_t i = 1;
    while (m_text[n - i] == ' ' && i < n) {
        ++i;
    }
    // i - 1 blanks were counted; the character at n - i stays even when it is a blank.
    const size_t keep = n + 1 - i;
    m_text[keep] = '\0';
    m_length = keep;
}

void KString::Trim()
{
    const size_t n = Measure();
    if (n == 0) {
        return;
    }
    size_t lead = 0;
    while (lead < n && m_text[lead] == ' ') {
        ++lead;
    }
    std::memmove(m_text, m_text + lead, n - lead + 1);
    m_length = n - lead;
    TrimRight();
}

void KString::MakeUpper() { UpperInPlace(m_text); }

int CompareNoCase(const char* a, const char* b)
{
    a = a ? a : "";
    b = b ? b : "";
    for (;; ++a, ++b) {
        const unsigned char x = static_cast<unsigned char>(Upper(*a));
        const unsigned char y = static_cast<unsigned char>(Upper(*b));
        if (x != y || x == 0) {
            return int(x) - int(y);
        }
    }
}

bool EqualNoCase(const char* a, const char* b) { return CompareNoCase(a, b) == 0; }

void UpperInPlace(char* text)
{
    for (char* p = text; p && *p; ++p) {
        *p = Upper(*p);
    }
}

}  // namespace dvprep
