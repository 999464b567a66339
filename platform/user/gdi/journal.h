#pragma once
// The drawing journal: one entry per drawing call on a device context, in call order. Rectangles are as the
// caller passed them (logical units; source rectangles in the source's pixels); the clip is the box the call
// was clipped to, in the target surface's pixels.
#include <string>
#include <string_view>
#include <vector>

#include "user/gdi/gdi_types.h"

namespace sim {

struct JournalEntry {
    std::string call;                            // "BitBlt", "StretchDIBits", "ExtTextOutW", ...
    RECT dst {};
    RECT src {};
    DWORD rop = 0;
    RECT clip {};
    std::u16string text;
    COLORREF color = 0;                          // fill, pen or text colour where the call has one
};

class Journal {
public:
    void Add(JournalEntry entry) { m_entries.push_back(std::move(entry)); }
    const std::vector<JournalEntry>& Entries() const { return m_entries; }
    size_t Count(std::string_view call) const
    {
        size_t n = 0;
        for (const JournalEntry& e : m_entries) {
            n += e.call == call ? 1 : 0;
        }
        return n;
    }
    void Clear() { m_entries.clear(); }

private:
    std::vector<JournalEntry> m_entries;
};

}  // namespace sim
