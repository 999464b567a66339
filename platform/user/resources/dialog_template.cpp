#include "user/resources/dialog_template.h"

#include <cstring>

namespace sim {
namespace {

constexpr DWORD kDsSetFont = 0x40;

class Reader {
public:
    explicit Reader(std::span<const BYTE> b) : m_b(b) {}
    bool ok() const { return m_ok; }
    template <class T>
    T Get()
    {
        T v {};
        if (!m_ok || m_b.size() - m_at < sizeof(T) || m_at > m_b.size()) {
            m_ok = false;
            return v;
        }
        std::memcpy(&v, m_b.data() + m_at, sizeof(T));
        m_at += sizeof(T);
        return v;
    }
    std::u16string String()
    {
        std::u16string s;
        while (m_ok) {
            const WCHAR c = Get<WCHAR>();
            if (!m_ok || c == 0) {
                break;
            }
            s.push_back(c);
        }
        return s;
    }
    SzOrOrd Field()
    {
        SzOrOrd f;
        const WORD first = Get<WORD>();
        if (!m_ok || first == 0) {
            return f;
        }
        if (first == 0xFFFF) {
            f.ordinal = Get<WORD>();
            return f;
        }
        f.text.push_back(WCHAR(first));
        f.text += String();
        return f;
    }
    void AlignDword() { m_at = (m_at + 3) & ~size_t(3); }
    std::vector<BYTE> Bytes(size_t n)
    {
        if (!m_ok || m_at > m_b.size() || m_b.size() - m_at < n) {
            m_ok = false;
            return {};
        }
        std::vector<BYTE> v(m_b.begin() + ptrdiff_t(m_at), m_b.begin() + ptrdiff_t(m_at + n));
        m_at += n;
        return v;
    }

private:
    std::span<const BYTE> m_b;
    size_t m_at = 0;
    bool m_ok = true;
};

}  // namespace

std::optional<DialogTemplate> DialogTemplate::Parse(std::span<const BYTE> bytes)
{
    Reader r(bytes);
    DialogTemplate t;
    const WORD version = r.Get<WORD>();
    const WORD signature = r.Get<WORD>();
    t.extended = version == 1 && signature == 0xFFFF;
    WORD count = 0;
    if (t.extended) {
        t.helpId = r.Get<DWORD>();
        t.exStyle = r.Get<DWORD>();
        t.style = r.Get<DWORD>();
    } else {
        t.style = DWORD(version) | (DWORD(signature) << 16);
        t.exStyle = r.Get<DWORD>();
    }
    count = r.Get<WORD>();
    t.x = r.Get<SHORT>();
    t.y = r.Get<SHORT>();
    t.cx = r.Get<SHORT>();
    t.cy = r.Get<SHORT>();
    t.menu = r.Field();
    t.windowClass = r.Field();
    t.title = r.String();
    if (t.style & kDsSetFont) {
        t.hasFont = true;
        t.pointSize = r.Get<WORD>();
        if (t.extended) {
            t.weight = r.Get<WORD>();
            t.italic = r.Get<BYTE>();
            t.charSet = r.Get<BYTE>();
        }
        t.typeface = r.String();
    }
    for (WORD i = 0; i < count && r.ok(); ++i) {
        r.AlignDword();
        DialogItem item;
        if (t.extended) {
            item.helpId = r.Get<DWORD>();
            item.exStyle = r.Get<DWORD>();
            item.style = r.Get<DWORD>();
        } else {
            item.style = r.Get<DWORD>();
            item.exStyle = r.Get<DWORD>();
        }
        item.x = r.Get<SHORT>();
        item.y = r.Get<SHORT>();
        item.cx = r.Get<SHORT>();
        item.cy = r.Get<SHORT>();
        item.id = t.extended ? r.Get<DWORD>() : r.Get<WORD>();
        item.windowClass = r.Field();
        item.title = r.Field();
        const WORD extra = r.Get<WORD>();
        item.creationData = r.Bytes(extra);
        t.items.push_back(std::move(item));
    }
    if (!r.ok()) {
        return std::nullopt;
    }
    return t;
}

}  // namespace sim
