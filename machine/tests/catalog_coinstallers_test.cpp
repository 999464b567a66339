#include "machine/catalog_coinstallers.h"

#include <gtest/gtest.h>

#include "machine/module_catalog.h"
#include "sim/context.h"
#include "user/core/process_table.h"
#include "user/core/win_process.h"
#include "user/files/file_system.h"
#include "user/process/win_modules.h"
#include "user/resources/resource_api.h"

namespace {

DWORD CatalogCoInstaller(DI_FUNCTION function, HDEVINFO, PSP_DEVINFO_DATA, PCOINSTALLER_CONTEXT_DATA context)
{
    return function == DIF_INSTALLDEVICE && !context->PostProcessing ? DWORD(ERROR_DI_POSTPROCESSING_REQUIRED) : 0u;
}

TEST(CatalogCoInstallers, LoadedFromTheSystemFolderAndFreedWithTheEntry)
{
    sim::Context context;
    sim::AttachThread attach(context);
    sim::Process& process = context.Service<sim::ProcessTable>().Create({});
    sim::ProcessScope scope(process);
    sim::UseCatalogModules(context);
    context.Service<sim::ModuleCatalog>().AddLibrary(
        u"dvprep.dll", { { .name = "QAUDCoInstaller", .address = reinterpret_cast<void*>(&CatalogCoInstaller) } });
    context.Service<sim::ModuleCatalog>().AddProgram(u"OrvPanel.exe", [] { return DWORD(0); });
    sim::FileSystem& files = context.Service<sim::FileSystem>();
    // Not copied yet: no file, no co-installer.
    EXPECT_FALSE(sim::FindCatalogCoInstaller(context, u"dvprep.dll", "QAUDCoInstaller"));
    for (const char16_t* name : { u"C:\\Windows\\System32\\dvprep.dll", u"C:\\Windows\\System32\\OrvPanel.exe",
                                  u"C:\\Other\\other.dll" }) {
        files.CreateDirectories(std::u16string(name).substr(0, std::u16string(name).rfind(u'\\')));
        ASSERT_EQ(files.WriteAll(name, std::vector<BYTE> { 'M' }), 0u);
    }
    {
        auto found = sim::FindCatalogCoInstaller(context, u"DVPREP.DLL", "QAUDCoInstaller");
        ASSERT_TRUE(found);
        COINSTALLER_CONTEXT_DATA data {};
        EXPECT_EQ((*found)(DIF_INSTALLDEVICE, nullptr, nullptr, &data), ERROR_DI_POSTPROCESSING_REQUIRED);
        // Mapped while the entry is held: the file cannot go.
        EXPECT_NE(files.Delete(u"C:\\Windows\\System32\\dvprep.dll"), 0u);
    }
    EXPECT_EQ(files.Delete(u"C:\\Windows\\System32\\dvprep.dll"), 0u);
    ASSERT_EQ(files.WriteAll(u"C:\\Windows\\System32\\dvprep.dll", std::vector<BYTE> { 'M' }), 0u);
    EXPECT_FALSE(sim::FindCatalogCoInstaller(context, u"dvprep.dll", "GetDvPrepID"));        // no such export
    EXPECT_FALSE(sim::FindCatalogCoInstaller(context, u"OrvPanel.exe", "QAUDCoInstaller"));  // not a library
    EXPECT_FALSE(sim::FindCatalogCoInstaller(context, u"other.dll", "QAUDCoInstaller"));     // not in the system folder
    EXPECT_FALSE(sim::FindCatalogCoInstaller(context, u"C:\\Other\\other.dll", "QAUDCoInstaller"));
}

} // namespace

namespace {

TEST(CatalogCoInstallers, CatalogLibrariesLoadThroughLoadLibrary)
{
    sim::Context context;
    sim::AttachThread attach(context);
    sim::Process& process = context.Service<sim::ProcessTable>().Create({});
    sim::ProcessScope scope(process);
    sim::UseCatalogModules(context);
    context.Service<sim::ModuleCatalog>().AddLibrary(
        u"dvprep.dll", { { .name = "QAUDCoInstaller", .address = reinterpret_cast<void*>(&CatalogCoInstaller) } });
    ASSERT_EQ(context.Service<sim::FileSystem>().WriteAll(u"C:\\Windows\\System32\\dvprep.dll", std::vector<BYTE> { 'M' }), 0u);
    HMODULE module = LoadLibraryW(u"dvprep.dll");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, "QAUDCoInstaller")), reinterpret_cast<void*>(&CatalogCoInstaller));
    FreeLibrary(module);
}

} // namespace

namespace {

TEST(CatalogCoInstallers, TheHelpProgramLendsItsHandCursorUnlessLeftOut)
{
    for (const bool present : { true, false }) {
        sim::Context context;
        sim::AttachThread attach(context);
        sim::Process& process = context.Service<sim::ProcessTable>().Create({});
        sim::ProcessScope scope(process);
        sim::UseCatalogModules(context, { .helpProgram = present });
        HMODULE help = LoadLibraryW(u"C:\\Windows\\winhlp32.exe");
        if (!present) {
            EXPECT_EQ(help, nullptr);
            EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
            continue;
        }
        ASSERT_NE(help, nullptr);
        HCURSOR hand = LoadCursorW(help, MAKEINTRESOURCEW(106));
        EXPECT_NE(hand, nullptr);
        EXPECT_EQ(LoadCursorW(help, MAKEINTRESOURCEW(107)), nullptr);
        EXPECT_TRUE(FreeLibrary(help));
        EXPECT_EQ(FindResourceW(help, MAKEINTRESOURCEW(106), MAKEINTRESOURCEW(12)), nullptr) << "gone with the module";
    }
}

} // namespace
