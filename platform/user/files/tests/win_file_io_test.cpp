// File handles through CreateFileW: dispositions, paths, bytes moved, rights, handle kinds, closing,
// delete-on-close and times.
#include "user/files/win_file_io.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "base/wide_string.h"
#include "kernel/dispatcher.h"
#include "kernel/io_device.h"
#include "kernel/io_interface.h"
#include "kernel/io_irp.h"
#include "kernel/io_manager.h"
#include "kernel/kernel_machine.h"
#include "sim/context.h"
#include "user/core/process_table.h"
#include "user/core/win32.h"
#include "user/files/file_system.h"
#include "user/files/win_files.h"

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

struct FileMachine {
    FileMachine() { sim::StartKernel(ctx); }

    std::string Contents(std::u16string_view path)
    {
        std::vector<BYTE> data;
        EXPECT_EQ(files.ReadAll(path, &data), ERROR_SUCCESS) << sim::ToUtf8(path);
        return { data.begin(), data.end() };
    }
    void Put(std::u16string_view path, std::string_view text)
    {
        ASSERT_EQ(files.WriteAll(path, std::vector<BYTE>(text.begin(), text.end())), ERROR_SUCCESS);
    }

    sim::Context ctx;
    sim::AttachThread test { ctx };
    sim::FileSystem& files = ctx.Service<sim::FileSystem>();
    sim::ProcessTable& processes = ctx.Service<sim::ProcessTable>();
    sim::Process& process = processes.Create({ .currentDirectory = u"C:\\Windows\\TEMP" });
    sim::ProcessScope scope { process };
};

HANDLE Open(const char16_t* path, DWORD access, DWORD share = 0, DWORD disposition = OPEN_EXISTING, DWORD flags = 0)
{
    return CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
}

TEST(CreateFile, DispositionsAsWindowsAnswersThem)
{
    FileMachine m;
    struct Case {
        DWORD disposition;
        bool exists;
        DWORD lastError;                // after the call; ERROR_ALREADY_EXISTS is a success's
        bool opens;
        const char* contents;           // afterwards; null: no file
    };
    const Case cases[] = {
        { CREATE_NEW, true, ERROR_FILE_EXISTS, false, "old!" },
        { CREATE_NEW, false, ERROR_SUCCESS, true, "" },
        { CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, true, "" },
        { CREATE_ALWAYS, false, ERROR_SUCCESS, true, "" },
        { OPEN_EXISTING, true, ERROR_SUCCESS, true, "old!" },
        { OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, false, nullptr },
        { OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, true, "old!" },
        { OPEN_ALWAYS, false, ERROR_SUCCESS, true, "" },
        { TRUNCATE_EXISTING, true, ERROR_SUCCESS, true, "" },
        { TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, false, nullptr },
        { 0, true, ERROR_INVALID_PARAMETER, false, "old!" },
        { 6, true, ERROR_INVALID_PARAMETER, false, "old!" },
    };
    const char16_t* path = u"C:\\Windows\\TEMP\\case.txt";
    for (const Case& c : cases) {
        m.files.Delete(path);
        if (c.exists) {
            m.Put(path, "old!");
        }
        SetLastError(1234);
        HANDLE file = Open(path, GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
        EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens) << c.disposition << " exists " << c.exists;
        EXPECT_EQ(GetLastError(), c.lastError) << c.disposition << " exists " << c.exists;
        if (file != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(file));
        }
        EXPECT_EQ(m.files.Exists(path), c.contents != nullptr) << c.disposition << " exists " << c.exists;
        if (c.contents) {
            EXPECT_EQ(m.Contents(path), c.contents) << c.disposition << " exists " << c.exists;
        }
    }
}

TEST(CreateFile, PathsResolveInsideTheMachineOnly)
{
    FileMachine m;
    m.Put(u"C:\\Windows\\TEMP\\ro.ini", "x");
    ASSERT_EQ(m.files.SetAttributes(u"C:\\Windows\\TEMP\\ro.ini", FILE_ATTRIBUTE_READONLY), ERROR_SUCCESS);
    // A host path that exists on the host is only a name on the machine's C: drive.
    const std::filesystem::path hostProbe =
        std::filesystem::temp_directory_path() / ("qhda-fileio-" + std::to_string(getpid()) + ".txt");
    const std::u16string hostPath = sim::FromUtf8(hostProbe.string());
    const std::u16string hostCwdProbe = u"..\\..\\..\\..\\qhda-fileio-probe.txt";
    struct Case {
        std::u16string path;
        DWORD disposition;
        DWORD error;
        const char16_t* createdAs;      // where a created file is, as the file system spells it
    };
    const Case cases[] = {
        { u"rel.txt", CREATE_NEW, ERROR_SUCCESS, u"C:\\Windows\\TEMP\\rel.txt" },
        { u"\\\\?\\C:\\Windows\\TEMP\\long.txt", CREATE_NEW, ERROR_SUCCESS, u"C:\\Windows\\TEMP\\long.txt" },
        { hostCwdProbe, CREATE_NEW, ERROR_SUCCESS, u"C:\\qhda-fileio-probe.txt" },   // ".." stops at C:\ .
        { hostPath, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND, nullptr },
        { u"C:\\Missing\\x.txt", CREATE_ALWAYS, ERROR_PATH_NOT_FOUND, nullptr },
        { u"\\\\server\\share\\x.txt", CREATE_ALWAYS, ERROR_PATH_NOT_FOUND, nullptr },
        { u"D:\\x.txt", CREATE_ALWAYS, ERROR_PATH_NOT_FOUND, nullptr },
        { u"C:\\Windows", OPEN_EXISTING, ERROR_ACCESS_DENIED, nullptr },              // a folder
        { u"ro.ini", OPEN_EXISTING, ERROR_ACCESS_DENIED, nullptr },                   // read-only, opened to write
        { u"bad|name.txt", CREATE_ALWAYS, ERROR_INVALID_NAME, nullptr },
    };
    for (const Case& c : cases) {
        HANDLE file = Open(c.path.c_str(), GENERIC_WRITE, 0, c.disposition);
        EXPECT_EQ(GetLastError(), c.error) << sim::ToUtf8(c.path);
        EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.error == ERROR_SUCCESS) << sim::ToUtf8(c.path);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
        }
        if (c.createdAs) {
            EXPECT_EQ(m.files.ActualPath(c.createdAs), c.createdAs);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(hostProbe));
    EXPECT_FALSE(std::filesystem::exists("qhda-fileio-probe.txt"));
    EXPECT_FALSE(std::filesystem::exists("/qhda-fileio-probe.txt"));
    // The narrow form names the same files.
    HANDLE narrow = CreateFileA("REL.TXT", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(narrow, INVALID_HANDLE_VALUE);
    CloseHandle(narrow);
}

TEST(FileHandles, ReadWriteAndThePointerMoveBytesAsWindows)
{
    FileMachine m;
    HANDLE file = Open(u"data.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD moved = 0;
    ASSERT_TRUE(WriteFile(file, "hello world", 11, &moved, nullptr));
    EXPECT_EQ(moved, 11u);
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_BEGIN), 0u);
    char buffer[64] = {};
    ASSERT_TRUE(ReadFile(file, buffer, 5, &moved, nullptr));
    EXPECT_EQ(std::string(buffer, moved), "hello");
    ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &moved, nullptr));
    EXPECT_EQ(std::string(buffer, moved), " world");
    ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &moved, nullptr));       // at the end: success, nothing
    EXPECT_EQ(moved, 0u);

    EXPECT_EQ(SetFilePointer(file, -5, nullptr, FILE_END), 6u);
    EXPECT_EQ(SetFilePointer(file, -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &moved, nullptr));       // the failed move moved nothing
    EXPECT_EQ(std::string(buffer, moved), "world");

    // Past the end: a write fills the gap with zeros, a write of nothing changes nothing.
    LARGE_INTEGER to {}, now {};
    to.QuadPart = 100;
    ASSERT_TRUE(SetFilePointerEx(file, to, &now, FILE_BEGIN));
    EXPECT_EQ(now.QuadPart, 100);
    ASSERT_TRUE(WriteFile(file, "", 0, &moved, nullptr));
    EXPECT_EQ(GetFileSize(file, nullptr), 11u);
    to.QuadPart = 20;
    ASSERT_TRUE(SetFilePointerEx(file, to, nullptr, FILE_BEGIN));
    ASSERT_TRUE(WriteFile(file, "!", 1, &moved, nullptr));
    ASSERT_EQ(SetFilePointer(file, 0, nullptr, FILE_BEGIN), 0u);
    ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &moved, nullptr));
    EXPECT_EQ(std::string(buffer, moved), std::string("hello world") + std::string(9, '\0') + "!");

    // The 64-bit forms; the 32-bit form refuses a position it cannot return, and leaves the pointer.
    LONG high = 1;
    EXPECT_EQ(SetFilePointer(file, 5, &high, FILE_BEGIN), 5u);                 // 4 GB + 5
    EXPECT_EQ(high, 1);
    EXPECT_EQ(SetFilePointer(file, 0x7FFFFFFF, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    high = 0;
    EXPECT_EQ(SetFilePointer(file, 0, &high, FILE_CURRENT), 5u);
    EXPECT_EQ(high, 1);

    // SetEndOfFile cuts at the pointer; both size calls agree.
    ASSERT_EQ(SetFilePointer(file, 4, nullptr, FILE_BEGIN), 4u);
    ASSERT_TRUE(SetEndOfFile(file));
    DWORD sizeHigh = 7;
    EXPECT_EQ(GetFileSize(file, &sizeHigh), 4u);
    EXPECT_EQ(sizeHigh, 0u);
    LARGE_INTEGER size {};
    ASSERT_TRUE(GetFileSizeEx(file, &size));
    EXPECT_EQ(size.QuadPart, 4);
    EXPECT_TRUE(FlushFileBuffers(file));
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_EQ(m.Contents(u"C:\\Windows\\TEMP\\data.bin"), "hell");
}

// A device of its own, so that a device handle can sit beside file handles.
NTSTATUS CompleteAll(PDEVICE_OBJECT, PIRP irp)
{
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

HANDLE OpenProbeDevice(sim::Context& ctx)
{
    PDRIVER_OBJECT driver = ctx.Service<sim::IoManager>().CreateDriver(u"probe");
    for (PDRIVER_DISPATCH& dispatch : driver->MajorFunction) {
        dispatch = CompleteAll;
    }
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\Device\\Probe");
    UNICODE_STRING link = RTL_CONSTANT_STRING(u"\\DosDevices\\Global\\PROBE");
    PDEVICE_OBJECT device = nullptr;
    EXPECT_EQ(IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device), STATUS_SUCCESS);
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    EXPECT_EQ(IoCreateSymbolicLink(&link, &name), STATUS_SUCCESS);
    return Open(u"\\\\.\\PROBE", GENERIC_READ | GENERIC_WRITE);
}

TEST(FileHandles, RightsAndHandleKindsGiveWindowsErrors)
{
    FileMachine m;
    m.Put(u"C:\\Windows\\TEMP\\a.txt", "abc");
    HANDLE reader = Open(u"a.txt", GENERIC_READ, kShareAll);
    HANDLE writer = Open(u"a.txt", GENERIC_WRITE, kShareAll);
    HANDLE query = Open(u"a.txt", 0, kShareAll);
    HANDLE appender = Open(u"a.txt", FILE_APPEND_DATA, kShareAll);
    HANDLE device = OpenProbeDevice(m.ctx);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE closed = Open(u"a.txt", GENERIC_READ, kShareAll);
    ASSERT_TRUE(CloseHandle(closed));
    for (HANDLE h : { reader, writer, query, appender, device, event }) {
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
    }

    char byte = 'x';
    DWORD moved = 0;
    FILETIME time {};
    auto read = [&](HANDLE h) { return ReadFile(h, &byte, 1, &moved, nullptr); };
    auto write = [&](HANDLE h) { return WriteFile(h, &byte, 1, &moved, nullptr); };
    auto size = [&](HANDLE h) { return BOOL(GetFileSize(h, nullptr) != INVALID_FILE_SIZE); };
    struct Case {
        const char* what;
        std::function<BOOL(HANDLE)> call;
        HANDLE handle;
        DWORD error;
    };
    const Case cases[] = {
        { "read on a writer", read, writer, ERROR_ACCESS_DENIED },
        { "write on a reader", write, reader, ERROR_ACCESS_DENIED },
        { "cut on a reader", SetEndOfFile, reader, ERROR_ACCESS_DENIED },
        { "flush on a reader", FlushFileBuffers, reader, ERROR_ACCESS_DENIED },
        { "size without rights", size, query, ERROR_SUCCESS },
        { "times without rights", [&](HANDLE h) { return GetFileTime(h, &time, nullptr, nullptr); }, query,
          ERROR_ACCESS_DENIED },
        { "read on a device", read, device, ERROR_INVALID_FUNCTION },
        { "size of a device", size, device, ERROR_INVALID_FUNCTION },
        { "read on an event", read, event, ERROR_INVALID_HANDLE },
        { "read on a closed handle", read, closed, ERROR_INVALID_HANDLE },
        { "overlapped read", [&](HANDLE h) { OVERLAPPED o {}; return ReadFile(h, &byte, 1, &moved, &o); }, reader,
          ERROR_INVALID_PARAMETER },
    };
    for (const Case& c : cases) {
        SetLastError(1234);
        EXPECT_EQ(c.call(c.handle), c.error == ERROR_SUCCESS) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    // An append-only handle writes at the end wherever its pointer is.
    ASSERT_EQ(SetFilePointer(appender, 0, nullptr, FILE_BEGIN), 0u);
    byte = 'd';
    ASSERT_TRUE(write(appender));
    // Device and file handles close alike; the device saw its close.
    const size_t deviceOpens = m.ctx.Service<sim::IoManager>().OpenFileCount();
    for (HANDLE h : { reader, writer, query, appender, device, event }) {
        EXPECT_TRUE(CloseHandle(h));
    }
    EXPECT_EQ(m.ctx.Service<sim::IoManager>().OpenFileCount(), deviceOpens - 1);
    EXPECT_EQ(m.process.Handles().Count(), 0u);
    EXPECT_EQ(m.Contents(u"C:\\Windows\\TEMP\\a.txt"), "abcd");
}

TEST(FileHandles, ClosingOrEndingTheProcessReleasesTheFile)
{
    FileMachine m;
    HANDLE exclusive = Open(u"lock.log", GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Open(u"lock.log", GENERIC_READ, kShareAll), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(DeleteFileW(u"lock.log"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    ASSERT_TRUE(CloseHandle(exclusive));
    EXPECT_FALSE(CloseHandle(exclusive));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    // A program that ends with its file open leaves nothing open behind it.
    sim::Process& program = m.processes.Create({ .imageName = u"holder.exe", .currentDirectory = u"C:\\Windows\\TEMP" });
    program.Start([]() -> DWORD {
        HANDLE held = Open(u"lock.log", GENERIC_WRITE, 0, OPEN_EXISTING);
        return held == INVALID_HANDLE_VALUE ? 1 : 0;
    });
    ASSERT_TRUE(program.WaitForExit(sim::Seconds(5)));
    EXPECT_EQ(program.ExitCode(), 0u);
    EXPECT_TRUE(DeleteFileW(u"lock.log"));
}

TEST(FileHandles, DeleteOnCloseTakesTheNameWithTheLastHandle)
{
    FileMachine m;
    HANDLE temp = Open(u"scratch.tmp", GENERIC_READ | GENERIC_WRITE, kShareAll, CREATE_NEW,
                       FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
    ASSERT_NE(temp, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileAttributesW(u"scratch.tmp"), FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_ARCHIVE);
    // The handle holds DELETE: a second open must share delete.
    EXPECT_EQ(Open(u"scratch.tmp", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    HANDLE second = Open(u"scratch.tmp", GENERIC_READ, kShareAll);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(CloseHandle(temp));
    // Delete-pending: the name is there while a handle is, but opens no more.
    EXPECT_NE(GetFileAttributesW(u"scratch.tmp"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(Open(u"scratch.tmp", GENERIC_READ, kShareAll), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ASSERT_TRUE(CloseHandle(second));
    EXPECT_EQ(GetFileAttributesW(u"scratch.tmp"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

LONGLONG Value(const FILETIME& time) { return LONGLONG((ULONGLONG(time.dwHighDateTime) << 32) | time.dwLowDateTime); }

TEST(FileHandles, TimesFollowTheVirtualClock)
{
    FileMachine m;
    Sleep(1000);
    const sim::Ticks created = m.ctx.Scheduler().Now();
    HANDLE file = Open(u"times.txt", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    Sleep(2000);
    DWORD moved = 0;
    ASSERT_TRUE(WriteFile(file, "x", 1, &moved, nullptr));
    FILETIME creation {}, access {}, write {};
    ASSERT_TRUE(GetFileTime(file, &creation, &access, &write));
    EXPECT_EQ(Value(creation), sim::kSystemTimeAtBoot + created);
    EXPECT_EQ(Value(write) - Value(creation), sim::Seconds(2).ticks);

    // SetFileTime changes what it is given; the installer's "older than" test sees it.
    const LONGLONG stamp = sim::kSystemTimeAtBoot - sim::Seconds(3600).ticks;
    const FILETIME old { .dwLowDateTime = DWORD(stamp), .dwHighDateTime = DWORD(ULONGLONG(stamp) >> 32) };
    const FILETIME keep {};
    ASSERT_TRUE(SetFileTime(file, &keep, nullptr, &old));
    ASSERT_TRUE(GetFileTime(file, &creation, nullptr, &write));
    EXPECT_EQ(Value(creation), sim::kSystemTimeAtBoot + created);
    EXPECT_EQ(Value(write), stamp);
    sim::Ticks lastWrite = 0;
    ASSERT_EQ(m.files.LastWriteTime(u"C:\\Windows\\TEMP\\times.txt", &lastWrite), ERROR_SUCCESS);
    EXPECT_EQ(lastWrite, -sim::Seconds(3600).ticks);
    CloseHandle(file);

    HANDLE reader = Open(u"times.txt", GENERIC_READ);
    EXPECT_FALSE(SetFileTime(reader, nullptr, nullptr, &old));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(reader);
}

} // namespace
