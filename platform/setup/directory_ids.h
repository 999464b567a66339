#pragma once
// The INF directory ids (dirids) and their folders on the machine, and the expansion of "%dirid%" in a
// field ("%12%\QHDA64.sys"). DIRID_SRCPATH (1) is the folder the installation takes its files from.
#include <optional>
#include <string>
#include <string_view>

#include "base/types.h"

namespace sim {

constexpr int DIRID_ABSOLUTE = -1;
constexpr int DIRID_SRCPATH = 1;
constexpr int DIRID_WINDOWS = 10;
constexpr int DIRID_SYSTEM = 11;
constexpr int DIRID_DRIVERS = 12;
constexpr int DIRID_INF = 17;
constexpr int DIRID_DEFAULT = DIRID_SYSTEM;

struct DirectoryId {
    int id;
    std::u16string_view folder;
};

constexpr DirectoryId kDirectoryIds[] = {
    { .id = DIRID_WINDOWS, .folder = u"C:\\Windows" },
    { .id = DIRID_SYSTEM, .folder = u"C:\\Windows\\System32" },
    { .id = DIRID_DRIVERS, .folder = u"C:\\Windows\\System32\\Drivers" },
    { .id = DIRID_INF, .folder = u"C:\\Windows\\INF" },
    { .id = 18, .folder = u"C:\\Windows\\Help" },
    { .id = 20, .folder = u"C:\\Windows\\Fonts" },
    { .id = 24, .folder = u"C:\\" },
    { .id = 30, .folder = u"C:\\" },
    { .id = 16419, .folder = u"C:\\ProgramData" },
    { .id = 16422, .folder = u"C:\\Program Files" },
    { .id = 16425, .folder = u"C:\\Windows\\SysWOW64" },
    { .id = 16426, .folder = u"C:\\Program Files (x86)" },
    { .id = 16427, .folder = u"C:\\Program Files\\Common Files" },
};

// The folder of a dirid; `sourceRoot` answers DIRID_SRCPATH. Nothing for an unknown id.
std::optional<std::u16string> DirectoryOf(int id, std::u16string_view sourceRoot);
// Replaces every "%n%" whose n is a known dirid; other text is left as it is.
std::u16string ExpandDirectoryIds(std::u16string_view text, std::u16string_view sourceRoot);

} // namespace sim
