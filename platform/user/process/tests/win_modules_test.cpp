#include "user/process/win_modules.h"

#include <gtest/gtest.h>

#include "base/wide_string.h"
#include "sim/context.h"
#include "user/core/process_table.h"
#include "user/core/win_process.h"
#include "user/files/file_system.h"
#include "user/process/module_loader.h"

namespace {

INT_PTR IsLinkDevice() { return 1; }
INT_PTR Other() { return 2; }

TEST(WinModules, CatalogLibrariesLoadByNameAndByACopysPath)
{
    sim::Context context;
    sim::AttachThread attach(context);
    sim::Process& process = context.Service<sim::ProcessTable>().Create(
        { .imageName = u"C:\\Windows\\System32\\RUNDLL32.EXE", .currentDirectory = u"C:\\Windows\\TEMP" });
    sim::ProcessScope scope(process);
    sim::FileSystem& files = context.Service<sim::FileSystem>();
    ASSERT_EQ(files.WriteAll(u"C:\\Windows\\System32\\dvprep.dll", std::vector<BYTE> { 'M', 'Z' }), 0u);
    ASSERT_EQ(files.SetModuleIdentity(u"C:\\Windows\\System32\\dvprep.dll", u"dvprep.dll"), 0u);
    ASSERT_EQ(files.Copy(u"C:\\Windows\\System32\\dvprep.dll", u"C:\\Windows\\TEMP\\dv1234.tmp", true), 0u);
    ASSERT_EQ(files.WriteAll(u"C:\\Windows\\System32\\notalib.dll", std::vector<BYTE> { 'M', 'Z' }), 0u);
    context.Service<sim::ModuleLoader>().SetLibraryLookup(
        [](const std::u16string& name) -> std::optional<std::vector<sim::LibraryExport>> {
            if (!sim::WideEqualNoCase(name, u"dvprep.dll")) {
                return std::nullopt;
            }
            return std::vector<sim::LibraryExport> {
                { "DvPrepIsQtraACLinkDevice", reinterpret_cast<void*>(&IsLinkDevice) },
                { "INIFilePart2", reinterpret_cast<void*>(&Other) },
            };
        });

    HMODULE byName = LoadLibraryA("dvprep");                              // ".dll" added, System32 searched
    ASSERT_NE(byName, nullptr);
    HMODULE copy = LoadLibraryW(u"C:\\Windows\\TEMP\\dv1234.tmp");       // a copy keeps its identity
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, byName);
    FARPROC entry = GetProcAddress(copy, "DvPrepIsQtraACLinkDevice");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry(), 1);
    EXPECT_EQ(GetProcAddress(byName, reinterpret_cast<LPCSTR>(2))(), 2);  // by ordinal
    EXPECT_EQ(GetProcAddress(byName, "GetDvPrepID"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(LoadLibraryA("missing.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(LoadLibraryA("notalib.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);

    char path[64];
    EXPECT_EQ(GetModuleFileNameA(copy, path, sizeof path), 26u);
    EXPECT_STREQ(path, "C:\\Windows\\TEMP\\dv1234.tmp");
    char small[8];
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), 8u);
    EXPECT_STREQ(small, "C:\\Wind");
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    // A loaded module's file cannot be deleted until its last FreeLibrary.
    EXPECT_EQ(files.Delete(u"C:\\Windows\\TEMP\\dv1234.tmp"), ERROR_ACCESS_DENIED);
    ASSERT_EQ(LoadLibraryW(u"c:\\windows\\temp\\DV1234.TMP"), copy);     // loaded again: the same module
    ASSERT_TRUE(FreeLibrary(copy));
    EXPECT_EQ(files.Delete(u"C:\\Windows\\TEMP\\dv1234.tmp"), ERROR_ACCESS_DENIED);
    ASSERT_TRUE(FreeLibrary(copy));
    EXPECT_EQ(files.Delete(u"C:\\Windows\\TEMP\\dv1234.tmp"), ERROR_SUCCESS);
    EXPECT_FALSE(FreeLibrary(copy));
    EXPECT_TRUE(FreeLibrary(byName));
}

// GetModuleHandleW finds what the process has loaded, and the system folder's libraries, which every
// program imports, without a LoadLibrary of its own.
TEST(WinModules, ModuleHandlesOfLoadedAndSystemLibraries)
{
    sim::Context context;
    sim::AttachThread attach(context);
    sim::Process& process = context.Service<sim::ProcessTable>().Create(
        { .imageName = u"C:\\Program Files\\QEFX\\QEFX.exe", .currentDirectory = u"C:\\Windows\\TEMP" });
    sim::ProcessScope scope(process);
    sim::FileSystem& files = context.Service<sim::FileSystem>();
    ASSERT_EQ(files.WriteAll(u"C:\\Windows\\System32\\USER32.DLL", std::vector<BYTE> { 'M', 'Z' }), 0u);
    ASSERT_EQ(files.WriteAll(u"C:\\Windows\\TEMP\\plugin.dll", std::vector<BYTE> { 'M', 'Z' }), 0u);
    context.Service<sim::ModuleLoader>().SetLibraryLookup(
        [](const std::u16string&) -> std::optional<std::vector<sim::LibraryExport>> {
            return std::vector<sim::LibraryExport> { { "Entry", reinterpret_cast<void*>(&Other) } };
        });

    HMODULE user = GetModuleHandleW(u"user32");                    // ".dll" added, case ignored
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(GetModuleHandleW(u"USER32.DLL"), user);
    EXPECT_EQ(GetProcAddress(user, "Entry")(), 2);
    EXPECT_EQ(LoadLibraryW(u"USER32.DLL"), user);
    EXPECT_TRUE(FreeLibrary(user));
    EXPECT_EQ(GetModuleHandleW(u"USER32.DLL"), user);              // the import's reference stays

    for (const char16_t* name : { u"plugin.dll", u"absent.dll", u"" }) {   // not loaded, not there, none
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(GetModuleHandleW(name), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    }
    HMODULE plugin = LoadLibraryW(u"plugin.dll");
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(GetModuleHandleW(u"PLUGIN"), plugin);
    EXPECT_TRUE(FreeLibrary(plugin));
    EXPECT_EQ(GetModuleHandleW(u"plugin.dll"), nullptr);
}

} // namespace
