#include "user/files/file_path.h"

#include <gtest/gtest.h>

#include "base/wide_string.h"
#include "base/win32_error.h"

namespace {

struct PathCase {
    std::u16string_view input;
    DWORD error;
    std::u16string_view resolved;
};

// The current folder is C:\Windows\System32 throughout.
constexpr PathCase kPathCases[] = {
    { u"C:\\Windows\\INF\\oem3.inf", ERROR_SUCCESS, u"C:\\Windows\\INF\\oem3.inf" },
    { u"c:/windows/inf", ERROR_SUCCESS, u"C:\\windows\\inf" },                  // slashes, case kept
    { u"drivers\\QHDA64.sys", ERROR_SUCCESS, u"C:\\Windows\\System32\\drivers\\QHDA64.sys" },
    { u"..\\..\\..\\..\\etc\\passwd", ERROR_SUCCESS, u"C:\\etc\\passwd" },      // ".." stops at the root
    { u"/etc/passwd", ERROR_SUCCESS, u"C:\\etc\\passwd" },                      // a host path stays inside
    { u"C:\\Temp\\name. . ", ERROR_SUCCESS, u"C:\\Temp\\name" },                // trailing dots and spaces
    { u"\\\\?\\C:\\Windows", ERROR_SUCCESS, u"C:\\Windows" },
    { u"C:x.ini", ERROR_SUCCESS, u"C:\\Windows\\System32\\x.ini" },
    { u"D:\\data", ERROR_PATH_NOT_FOUND, u"" },
    { u"\\\\server\\share\\x", ERROR_PATH_NOT_FOUND, u"" },
    { u"\\\\.\\COM1", ERROR_PATH_NOT_FOUND, u"" },
    { u"C:\\a<b", ERROR_INVALID_NAME, u"" },
    { u"C:\\*.inf", ERROR_INVALID_NAME, u"" },
    { u"", ERROR_INVALID_NAME, u"" },
};

TEST(FilePath, ResolvesInsideTheMachine)
{
    sim::FilePath current;
    ASSERT_EQ(sim::ParseFilePath(u"C:\\Windows\\System32", {}, &current), ERROR_SUCCESS);
    for (const PathCase& c : kPathCases) {
        sim::FilePath out;
        EXPECT_EQ(sim::ParseFilePath(c.input, current, &out), c.error) << sim::ToUtf8(c.input);
        if (c.error == ERROR_SUCCESS) {
            EXPECT_EQ(sim::ToUtf8(out.ToString()), sim::ToUtf8(c.resolved)) << sim::ToUtf8(c.input);
        }
    }
}

TEST(FilePath, LongPathsAreRefused)
{
    std::u16string path = u"C:\\" + std::u16string(300, u'a');
    sim::FilePath out;
    EXPECT_EQ(sim::ParseFilePath(path, {}, &out), ERROR_FILENAME_EXCED_RANGE);
}

struct MatchCase {
    std::u16string_view pattern;
    std::u16string_view name;
    bool matches;
};

constexpr MatchCase kMatchCases[] = {
    { u"*.*", u"README", true },          // "*.*" matches a name without a dot
    { u"OEM*.INF", u"oem12.inf", true },
    { u"OEM*.INF", u"oem12.pnf", false },
    { u"*.INI", u"x.inix", false },       // no 8.3 short-name matches
    { u"a?c", u"abc", true },
    { u"a?c", u"ac", false },
    { u"*x*y", u"axbxcy", true },
    { u"*", u".", true },
};

TEST(FilePath, WildcardsMatchAsTheFindCallsDo)
{
    for (const MatchCase& c : kMatchCases) {
        EXPECT_EQ(sim::MatchFileName(c.pattern, c.name), c.matches)
            << sim::ToUtf8(c.pattern) << " vs " << sim::ToUtf8(c.name);
    }
}

} // namespace
