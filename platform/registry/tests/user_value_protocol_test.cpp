#include "registry/user_value_protocol.h"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(UserValueProtocol, MoreDataReportsTheSize)
{
    const std::array<BYTE, 6> data { 'a', 0, 'b', 0, 0, 0 };
    struct Case { bool withBuffer; bool withSize; DWORD given; DWORD result; DWORD size; bool copied; };
    const Case cases[] = {
        { false, true, 0, ERROR_SUCCESS, 6, false },        // size query
        { true, true, 5, ERROR_MORE_DATA, 6, false },       // one byte short
        { true, true, 6, ERROR_SUCCESS, 6, true },
        { true, true, 100, ERROR_SUCCESS, 6, true },
        { true, false, 0, ERROR_INVALID_PARAMETER, 0, false },
        { false, false, 0, ERROR_SUCCESS, 0, false },
    };
    for (const Case& c : cases) {
        std::array<BYTE, 8> out;
        out.fill(0xEE);
        DWORD size = c.given;
        const DWORD error = sim::CopyValueDataForUser(data, c.withBuffer ? out.data() : nullptr,
                                                      c.withSize ? &size : nullptr);
        EXPECT_EQ(error, c.result);
        if (c.withSize) {
            EXPECT_EQ(size, c.size);
        }
        EXPECT_EQ(out[0] == 'a', c.copied);
    }
}

TEST(UserValueProtocol, NamesNeedRoomForTheTerminator)
{
    WCHAR buffer[4];
    DWORD cch = 3;
    EXPECT_EQ(sim::CopyNameForUser(u"abc", buffer, &cch), ERROR_MORE_DATA);
    EXPECT_EQ(cch, 3u);
    cch = 4;
    EXPECT_EQ(sim::CopyNameForUser(u"abc", buffer, &cch), ERROR_SUCCESS);
    EXPECT_EQ(cch, 3u);
    EXPECT_EQ(std::u16string_view(buffer), u"abc");
}

TEST(UserValueProtocol, ViewSelectionAndAnsiData)
{
    EXPECT_TRUE(sim::Uses32BitView(KEY_READ, true));
    EXPECT_FALSE(sim::Uses32BitView(KEY_READ | KEY_WOW64_64KEY, true));
    EXPECT_TRUE(sim::Uses32BitView(KEY_READ | KEY_WOW64_32KEY, false));
    EXPECT_FALSE(sim::Uses32BitView(KEY_READ, false));
    EXPECT_FALSE(sim::ValidViewFlags(KEY_WOW64_32KEY | KEY_WOW64_64KEY));

    const std::array<BYTE, 6> wide { 'h', 0, 0xE9, 0, 0, 0 };
    EXPECT_EQ(sim::ValueDataForAnsiCaller(REG_SZ, wide), (std::vector<BYTE> { 'h', 0xE9, 0 }));
    EXPECT_EQ(sim::ValueDataForAnsiCaller(REG_BINARY, wide), std::vector<BYTE>(wide.begin(), wide.end()));
    const std::array<BYTE, 3> ansi { 'h', 0xE9, 0 };
    EXPECT_EQ(sim::ValueDataFromAnsiCaller(REG_SZ, ansi), std::vector<BYTE>(wide.begin(), wide.end()));
}

} // namespace
