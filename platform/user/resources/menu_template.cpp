#include "user/resources/menu_template.h"

#include <cstring>

namespace sim {
namespace {

constexpr WORD kPopup = 0x10;                    // MF_POPUP
constexpr WORD kEnd = 0x80;                      // MF_END
constexpr WORD kExPopup = 0x01;                  // extended item flags: has sub-items
constexpr WORD kExEnd = 0x80;
constexpr int kMaxDepth = 16;                    // deeper nesting is refused rather than recursed into

class Reader {
public:
    explicit Reader(std::span<const BYTE> b) : m_b(b) {}
    template <class T>
    bool Get(T& v)
    {
        if (m_at > m_b.size() || m_b.size() - m_at < sizeof(T)) {
            return false;
        }
        std::memcpy(&v, m_b.data() + m_at, sizeof(T));
        m_at += sizeof(T);
        return true;
    }
    bool String(std::u16string& s)
    {
        s.clear();
        for (WCHAR c; Get(c);) {
            if (c == 0) {
                return true;
            }
            s.push_back(c);
        }
        return false;
    }
    void Align4() { m_at = (m_at + 3) & ~size_t(3); }
    bool Seek(size_t at)
    {
        m_at = at;
        return at <= m_b.size();
    }
    size_t At() const { return m_at; }

private:
    std::span<const BYTE> m_b;
    size_t m_at = 0;
};

bool ReadClassic(Reader& r, std::vector<MenuItem>& out, int depth)
{
    if (depth > kMaxDepth) {
        return false;
    }
    while (true) {
        WORD flags;
        if (!r.Get(flags)) {
            return false;
        }
        MenuItem item;
        item.flags = flags & ~DWORD(kEnd);
        item.popup = (flags & kPopup) != 0;
        if (!item.popup) {
            WORD id;
            if (!r.Get(id)) {
                return false;
            }
            item.id = id;
        }
        if (!r.String(item.text)) {
            return false;
        }
        if (item.popup && !ReadClassic(r, item.items, depth + 1)) {
            return false;
        }
        out.push_back(std::move(item));
        if (flags & kEnd) {
            return true;
        }
    }
}

bool ReadExtended(Reader& r, std::vector<MenuItem>& out, int depth)
{
    if (depth > kMaxDepth) {
        return false;
    }
    while (true) {
        r.Align4();
        MenuItem item;
        WORD flags;
        if (!r.Get(item.flags) || !r.Get(item.state) || !r.Get(item.id) || !r.Get(flags) || !r.String(item.text)) {
            return false;
        }
        item.popup = (flags & kExPopup) != 0;
        if (item.popup) {
            r.Align4();
            DWORD helpId;
            if (!r.Get(helpId) || !ReadExtended(r, item.items, depth + 1)) {
                return false;
            }
        }
        out.push_back(std::move(item));
        if (flags & kExEnd) {
            return true;
        }
    }
}

}  // namespace

std::optional<MenuTemplate> MenuTemplate::Parse(std::span<const BYTE> bytes)
{
    Reader r(bytes);
    WORD version, offset;
    if (!r.Get(version) || !r.Get(offset)) {
        return std::nullopt;
    }
    MenuTemplate t;
    t.extended = version == 1;
    if (version > 1) {
        return std::nullopt;
    }
    // The header's offset counts from the end of its first four bytes to the first item.
    if (!r.Seek(4 + size_t(offset))) {
        return std::nullopt;
    }
    const bool ok = t.extended ? ReadExtended(r, t.items, 0) : ReadClassic(r, t.items, 0);
    if (!ok) {
        return std::nullopt;
    }
    return t;
}

}  // namespace sim
