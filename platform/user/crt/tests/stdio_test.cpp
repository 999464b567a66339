// The runtime's stdio calls as product code makes them (sample_product.cpp), on the machine's file system.
#include "sample_product.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "kernel/kernel_machine.h"
#include "sim/context.h"
#include "user/core/process_table.h"
#include "user/core/win32.h"
#include "user/crt/stdio.h"
#include "user/files/file_system.h"

namespace {

struct CrtMachine {
    CrtMachine() { sim::StartKernel(ctx); }

    std::string Contents(std::u16string_view path)
    {
        std::vector<BYTE> data;
        EXPECT_EQ(files.ReadAll(path, &data), ERROR_SUCCESS);
        return { data.begin(), data.end() };
    }

    sim::Context ctx;
    sim::AttachThread test { ctx };
    sim::FileSystem& files = ctx.Service<sim::FileSystem>();
    sim::ProcessTable& processes = ctx.Service<sim::ProcessTable>();
    sim::Process& process = processes.Create({ .currentDirectory = u"C:\\Windows\\TEMP" });
    sim::ProcessScope scope { process };
};

TEST(ProductStdio, TextModeStreamsReachTheMachinesFilesOnly)
{
    CrtMachine m;
    ASSERT_TRUE(product::WriteResultLog("setup.log", 0));
    ASSERT_TRUE(product::AppendLine(u"C:\\WINDOWS\\Temp\\SETUP.LOG", "tail"));
    EXPECT_EQ(m.Contents(u"C:\\Windows\\TEMP\\setup.log"), "[ResponseResult]\r\nResultCode=0\r\ntail\r\n");
    EXPECT_FALSE(std::filesystem::exists("setup.log"));        // the relative name was the process's, not ours

    const product::Reading reading = product::ReadPieces(u"setup.log", 8);
    ASSERT_TRUE(reading.opened);
    // Pieces of at most 7 characters, CRLF read as one newline.
    EXPECT_EQ(reading.pieces,
              (std::vector<std::string> { "[Respon", "seResul", "t]\n", "ResultC", "ode=0\n", "tail\n" }));
    EXPECT_FALSE(reading.endBeforeLastCall);                     // the last line ended on its newline
    EXPECT_TRUE(reading.endAfterLastCall);
    EXPECT_EQ(m.process.Handles().Count(), 0u);                  // every stream closed its handle
}

TEST(ProductStdio, FailedOpensReturnNullWithTheOpensError)
{
    CrtMachine m;
    HANDLE exclusive = CreateFileW(u"busy.log", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    struct Case {
        const char* path;
        const char* mode;
        DWORD error;
    };
    const Case cases[] = {
        { "missing.ini", "r", ERROR_FILE_NOT_FOUND },
        { "C:\\Nowhere\\x.log", "w", ERROR_PATH_NOT_FOUND },
        { "busy.log", "r", ERROR_SHARING_VIOLATION },
        { "ok.log", "x", ERROR_INVALID_PARAMETER },
        { "ok.log", "rw", ERROR_INVALID_PARAMETER },
        { "ok.log", "", ERROR_INVALID_PARAMETER },
        { "", "w", ERROR_INVALID_PARAMETER },
    };
    for (const Case& c : cases) {
        SetLastError(1234);
        EXPECT_EQ(product::OpenAndForget(c.path, c.mode), nullptr) << c.path << " " << c.mode;
        EXPECT_EQ(GetLastError(), c.error) << c.path << " " << c.mode;
    }
    EXPECT_FALSE(m.files.Exists(u"C:\\Windows\\TEMP\\ok.log"));
    CloseHandle(exclusive);
}

TEST(ProductStdio, StreamsBelongToTheirProcessAndEndWithIt)
{
    CrtMachine m;
    static crt::FILE* forgotten;
    forgotten = nullptr;
    sim::Process& program = m.processes.Create({ .imageName = u"writer.exe", .currentDirectory = u"C:\\Windows\\TEMP" });
    program.Start([]() -> DWORD {
        forgotten = product::OpenAndForget("left-open.log", "w");
        return forgotten ? 0 : 1;
    });
    ASSERT_TRUE(program.WaitForExit(sim::Seconds(5)));
    ASSERT_EQ(program.ExitCode(), 0u);
    // The process's end closed the file it left open.
    HANDLE exclusive = CreateFileW(u"left-open.log", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(exclusive, INVALID_HANDLE_VALUE);
    CloseHandle(exclusive);
    // Another process's stream is no stream here, and a closed one is none either.
    EXPECT_EQ(crt::fputs("x", forgotten), EOF);
    EXPECT_EQ(crt::fclose(forgotten), EOF);
    crt::FILE* own = product::OpenAndForget("own.log", "w");
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(crt::fclose(own), 0);
    EXPECT_EQ(crt::fclose(own), EOF);
    char line[8];
    EXPECT_EQ(crt::fgets(line, sizeof line, own), nullptr);
    EXPECT_EQ(crt::feof(own), 0);
}

} // namespace

namespace {

TEST(ProductStdio, BinaryReadsAndSixtyFourBitPositions)
{
    CrtMachine m;
    const std::vector<BYTE> bytes { 'R', 'I', '\r', '\n', 0x00, 0xFF, '\r', 'x', '\n' };
    ASSERT_EQ(m.files.WriteAll(u"C:\\Windows\\TEMP\\data.bin", bytes), ERROR_SUCCESS);

    crt::FILE* binary = crt::fopen("data.bin", "rb");
    ASSERT_NE(binary, nullptr);
    BYTE head[4] {};
    EXPECT_EQ(crt::fread(head, 2, 2, binary), 2u);                 // untranslated: "\r\n" stays two bytes
    EXPECT_EQ(std::vector<BYTE>(head, head + 4), std::vector<BYTE>(bytes.begin(), bytes.begin() + 4));
    EXPECT_EQ(crt::_ftelli64(binary), 4);
    BYTE rest[8] {};
    EXPECT_EQ(crt::fread(rest, 2, 4, binary), 2u);                 // five bytes left: two whole elements
    EXPECT_NE(crt::feof(binary), 0);
    EXPECT_EQ(crt::_fseeki64(binary, -3, SEEK_END), 0);            // a seek clears the end flag
    EXPECT_EQ(crt::feof(binary), 0);
    EXPECT_EQ(crt::_ftelli64(binary), 6);
    EXPECT_EQ(crt::_fseeki64(binary, 1, SEEK_CUR), 0);
    EXPECT_EQ(crt::fread(rest, 1, 8, binary), 2u);
    EXPECT_EQ(rest[0], 'x');
    EXPECT_EQ(crt::_fseeki64(binary, -1, SEEK_SET), -1);           // before the start
    EXPECT_EQ(crt::_fseeki64(binary, 0, 7), -1);                   // no such origin
    EXPECT_EQ(crt::_fseeki64(binary, 0x100000000LL, SEEK_SET), 0); // past 4 GiB: a 64-bit position
    EXPECT_EQ(crt::_ftelli64(binary), 0x100000000LL);
    EXPECT_EQ(crt::fread(rest, 1, 1, binary), 0u);
    EXPECT_EQ(crt::fclose(binary), 0);
    EXPECT_EQ(crt::fread(rest, 1, 1, binary), 0u);                 // a closed stream reads nothing
    EXPECT_EQ(crt::_ftelli64(binary), -1);

    crt::FILE* text = crt::fopen("data.bin", "r");
    ASSERT_NE(text, nullptr);
    BYTE translated[9] {};
    EXPECT_EQ(crt::fread(translated, 1, 9, text), 8u);             // text mode reads "\r\n" as "\n"
    EXPECT_EQ(translated[2], '\n');
    EXPECT_EQ(translated[3], 0x00);
    EXPECT_EQ(translated[5], '\r');                                // a lone CR stays
    EXPECT_EQ(crt::fclose(text), 0);
}

} // namespace
