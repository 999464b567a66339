#include "user/files/crt_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "base/win32_error.h"
#include "user/files/file_system.h"

namespace {

std::string Raw(sim::FileSystem& files, std::u16string_view path)
{
    std::vector<BYTE> data;
    EXPECT_EQ(files.ReadAll(path, &data), ERROR_SUCCESS);
    return { data.begin(), data.end() };
}

TEST(CrtStream, TextModeWritesCrLfAndReadsNewlines)
{
    sim::FileSystem files;
    DWORD error = 0;
    {
        auto out = sim::CrtStream::Open(files, u"C:\\Windows\\TEMP\\setup.log", "w", &error);
        ASSERT_TRUE(out) << error;
        out->Printf("[%s]\n", "ResponseResult");
        out->Puts("ResultCode=0\n");
    }
    EXPECT_EQ(Raw(files, u"C:\\Windows\\TEMP\\setup.log"), "[ResponseResult]\r\nResultCode=0\r\n");
    {
        auto out = sim::CrtStream::Open(files, u"C:\\Windows\\TEMP\\setup.log", "a", &error);
        ASSERT_TRUE(out);
        out->Puts("tail\rx\n");
    }
    auto in = sim::CrtStream::Open(files, u"C:\\Windows\\TEMP\\setup.log", "r", &error);
    ASSERT_TRUE(in);
    char line[64];
    std::vector<std::string> lines;
    while (in->Gets(line, sizeof line)) {
        lines.emplace_back(line);
    }
    EXPECT_EQ(lines, (std::vector<std::string> { "[ResponseResult]\n", "ResultCode=0\n", "tail\rx\n" }));

    auto binary = sim::CrtStream::Open(files, u"C:\\Windows\\TEMP\\setup.log", "rb", &error);
    ASSERT_TRUE(binary->Gets(line, sizeof line));
    EXPECT_EQ(std::string(line), "[ResponseResult]\r\n");
}

TEST(CrtStream, GetsReadsAtMostSizeMinusOne)
{
    sim::FileSystem files;
    ASSERT_EQ(files.WriteAll(u"C:\\a.ini", std::vector<BYTE> { 'a', 'b', 'c', 'd', 'e', '\r', '\n', 'f' }),
              ERROR_SUCCESS);
    DWORD error = 0;
    auto in = sim::CrtStream::Open(files, u"C:\\a.ini", "rt", &error);
    char piece[4];
    std::vector<std::string> pieces;
    while (in->Gets(piece, sizeof piece)) {
        pieces.emplace_back(piece);
    }
    EXPECT_EQ(pieces, (std::vector<std::string> { "abc", "de\n", "f" }));
    EXPECT_TRUE(in->AtEnd());
}

TEST(CrtStream, OpenErrors)
{
    sim::FileSystem files;
    DWORD error = 0;
    EXPECT_FALSE(sim::CrtStream::Open(files, u"C:\\none.txt", "r", &error));
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(sim::CrtStream::Open(files, u"C:\\none.txt", "q", &error));
    EXPECT_EQ(error, ERROR_INVALID_PARAMETER);
}

} // namespace
