// UTF-16 to the ANSI code page: the terminator with a count of -1, the size query, characters the code
// page lacks, and outputs too small.
#include <string>

#include "user/core/win_code_page.h"
#include "user_fixture.h"

namespace {

TEST(CodePage, WideToAnsiCountsConvertsAndRefuses)
{
    utest::UserMachine m;
    sim::ProcessScope scope(m.NewProcess());
    struct Case { const char16_t* text; int count; int size; int result; std::string out; BOOL defaulted; };
    const Case cases[] = {
        { u"abc", -1, 8, 4, std::string("abc\0", 4), FALSE },
        { u"abc", 2, 8, 2, "ab", FALSE },
        { u"abc", -1, 0, 4, "", FALSE },           // the size needed
        { u"caf\u00e9 \u20ac", 6, 8, 6, "caf\xe9 ?", TRUE },
        { u"abc", -1, 3, 0, "", FALSE },           // no room for the terminator
    };
    for (const Case& c : cases) {
        char out[8] = {};
        BOOL defaulted = FALSE;
        const int n = WideCharToMultiByte(CP_THREAD_ACP, 0, reinterpret_cast<LPCWSTR>(c.text), c.count, c.size ? out : nullptr,
                                          c.size, nullptr, &defaulted);
        EXPECT_EQ(n, c.result) << c.count << " " << c.size;
        if (c.size && n > 0) {
            EXPECT_EQ(std::string(out, size_t(n)), c.out);
            EXPECT_EQ(defaulted, c.defaulted);
        }
        if (c.result == 0) {
            EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
        }
    }
    char out[4];
    EXPECT_EQ(WideCharToMultiByte(65001, 0, reinterpret_cast<LPCWSTR>(u"a"), -1, out, 4, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

}  // namespace
