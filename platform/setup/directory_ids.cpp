#include "setup/directory_ids.h"

namespace sim {

std::optional<std::u16string> DirectoryOf(int id, std::u16string_view sourceRoot)
{
    if (id == DIRID_SRCPATH) {
        return std::u16string(sourceRoot);
    }
    for (const DirectoryId& entry : kDirectoryIds) {
        if (entry.id == id) {
            return std::u16string(entry.folder);
        }
    }
    return std::nullopt;
}

std::u16string ExpandDirectoryIds(std::u16string_view text, std::u16string_view sourceRoot)
{
    std::u16string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'%') {
            size_t close = text.find(u'%', i + 1);
            if (close != std::u16string_view::npos && close > i + 1 && close - i <= 7) {
                int id = 0;
                bool digits = true;
                for (size_t j = i + 1; j < close; ++j) {
                    if (text[j] < u'0' || text[j] > u'9') {
                        digits = false;
                        break;
                    }
                    id = id * 10 + (text[j] - u'0');
                }
                if (digits) {
                    if (std::optional<std::u16string> folder = DirectoryOf(id, sourceRoot)) {
                        // "C:\" already ends in its backslash; "%24%\x" must not double it.
                        std::u16string path = *folder;
                        if (!path.empty() && path.back() == u'\\' && close + 1 < text.size() && text[close + 1] == u'\\') {
                            path.pop_back();
                        }
                        out += path;
                        i = close;
                        continue;
                    }
                }
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

} // namespace sim
