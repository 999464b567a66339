#include "setup/section_installer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/wide_string.h"
#include "registry/machine_registry.h"
#include "setup/inf_parser.h"
#include "setup/setup_errors.h"
#include "setup_fixture.h"
#include "user/services/service_control_manager.h"

namespace {

using sim::SectionInstallReport;
using sim::ToUtf8;

constexpr std::string_view kInf = R"([Version]
Signature="$Windows NT$"
Class=MEDIA

[SourceDisksNames]
1 = %Disk%,,,\drv

[SourceDisksFiles]
QHDA64.sys = 1,amd64
Panel.exe = 1

[DestinationDirs]
DefaultDestDir = 12
Programs = 16422, Quintora\Panel

[Install]
CopyFiles = @QHDA64.sys, Programs
AddReg = Settings, Keep
DelReg = Cleanup

[Programs]
Panel.exe

[Settings]
HKR,,DriverDesc,,%Desc%
HKR,Settings,Mode,0x10001,5
HKR,Settings,Bytes,1,01,ff,7
HKR,Settings,Paths,0x10000,"%12%\QHDA64.sys",two
HKR,Settings,Paths,0x10008,two,three
HKR,Settings,Expand,0x20000,"%%SystemRoot%%\x"
HKR,Settings,Empty,0x20001
HKR,Settings\Deep\Key
HKLM,SOFTWARE\Quintora,Installed,0x10001,0x1

[Keep]
HKR,,Existing,2,new

[Cleanup]
HKR,Old
HKR,,Stale

[Install.Services]
AddService = QHDA64, 0x00000002, Driver.Service

[Driver.Service]
DisplayName   = %Desc%
ServiceType   = 1
StartType     = 3
ErrorControl  = 1
ServiceBinary = %12%\QHDA64.sys
AddReg        = Driver.Service.Reg

[Driver.Service.Reg]
HKR,Parameters,Trace,0x10001,0

[Broken]
AddReg = Settings, BadRoot

[BadRoot]
HKR,,Fine,,1
HKXX,Sub,Value,,1

[MissingFile]
CopyFiles = Gone
AddReg = Settings

[Gone]
absent.sys

[Strings]
Disk = "Package"
Desc = "Notebook Speakers"
)";

class SectionInstallerTest : public setup_test::MachineTest {
protected:
    static constexpr std::u16string_view kDriverKey =
        u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}\\0001";

    void SetUp() override
    {
        Put(u"C:\\Pkg\\QHDA64.inf", kInf);
        Put(u"C:\\Pkg\\drv\\amd64\\QHDA64.sys", "driver");
        Put(u"C:\\Pkg\\drv\\Panel.exe", "panel");
        sim::InfParseError error;
        inf = sim::InfParser::Load(Files(), u"C:\\Pkg\\QHDA64.inf", &error);
        ASSERT_TRUE(inf) << error.message;
        ASSERT_EQ(store().PutKey(std::u16string(kDriverKey) + u"\\Old\\Child"), STATUS_SUCCESS);
        PutString(u"Stale", u"x");
        PutString(u"Existing", u"old");
        ASSERT_EQ(store().OpenKey(nullptr, kDriverKey, { .access = KEY_ALL_ACCESS }, &driverKey), STATUS_SUCCESS);
    }
    void TearDown() override { driverKey.reset(); }

    sim::RegistryStore& store() { return context.Service<sim::MachineRegistry>().Store(); }
    void PutString(std::u16string_view name, std::u16string_view text)
    {
        std::vector<BYTE> data((text.size() + 1) * 2, 0);
        std::memcpy(data.data(), text.data(), text.size() * 2);
        ASSERT_EQ(store().PutValue(kDriverKey, name, REG_SZ, data), STATUS_SUCCESS);
    }
    std::optional<sim::RegistryValue> Value(std::u16string_view sub, std::u16string_view name)
    {
        std::u16string path(kDriverKey);
        if (!sub.empty()) {
            path += u"\\" + std::u16string(sub);
        }
        return store().GetValue(path, name);
    }
    static std::vector<BYTE> Wide(std::u16string_view text)
    {
        std::vector<BYTE> data(text.size() * 2);
        std::memcpy(data.data(), text.data(), data.size());
        return data;
    }
    sim::SectionInstallOptions Options(UINT flags) { return { .flags = flags, .relativeKey = driverKey }; }
    static bool Journalled(const SectionInstallReport& report, std::string_view prefix)
    {
        for (const std::string& entry : report.journal) {
            if (entry.rfind(prefix, 0) == 0) {
                return true;
            }
        }
        return false;
    }

    std::unique_ptr<sim::InfFile> inf;
    sim::RegistryKeyPtr driverKey;
};

TEST_F(SectionInstallerTest, RegistryPassWritesTypedValuesAndCopiesNothing)
{
    sim::SectionInstaller installer(context);
    SectionInstallReport report;
    ASSERT_EQ(installer.Install(*inf, u"Install", Options(sim::SPINST_REGISTRY), &report), ERROR_SUCCESS) << report.message;
    EXPECT_FALSE(Journalled(report, "copy"));
    EXPECT_FALSE(Files().Exists(u"C:\\Windows\\System32\\Drivers\\QHDA64.sys"));

    struct Expect { std::u16string_view sub, name; ULONG type; std::vector<BYTE> data; };
    const Expect expected[] = {
        { u"", u"DriverDesc", REG_SZ, Wide(std::u16string(u"Notebook Speakers") + u'\0') },
        { u"Settings", u"Mode", REG_DWORD, { 5, 0, 0, 0 } },
        { u"Settings", u"Bytes", REG_BINARY, { 0x01, 0xFF, 0x07 } },
        // APPEND adds "three" and leaves "two" once; the dirid in the first string is expanded.
        { u"Settings", u"Paths", REG_MULTI_SZ,
          Wide(std::u16string(u"C:\\Windows\\System32\\Drivers\\QHDA64.sys") + u'\0' + u"two" + u'\0' + u"three" + u'\0' + u'\0') },
        { u"Settings", u"Expand", REG_EXPAND_SZ, Wide(std::u16string(u"%SystemRoot%\\x") + u'\0') },
        { u"Settings", u"Empty", REG_NONE, {} },
        { u"", u"Existing", REG_SZ, Wide(std::u16string(u"old") + u'\0') },        // NOCLOBBER
    };
    for (const Expect& e : expected) {
        auto value = Value(e.sub, e.name);
        ASSERT_TRUE(value) << ToUtf8(e.name);
        EXPECT_EQ(value->type, e.type) << ToUtf8(e.name);
        EXPECT_EQ(value->data, e.data) << ToUtf8(e.name);
    }
    EXPECT_TRUE(store().KeyExists(std::u16string(kDriverKey) + u"\\Settings\\Deep\\Key"));
    EXPECT_TRUE(store().GetValue(u"\\REGISTRY\\MACHINE\\SOFTWARE\\Quintora", u"Installed"));
    // DelReg: "HKR,Old" takes the key with its subkeys, "HKR,,Stale" one value.
    EXPECT_FALSE(store().KeyExists(std::u16string(kDriverKey) + u"\\Old"));
    EXPECT_FALSE(Value(u"", u"Stale"));
    EXPECT_TRUE(store().KeyExists(kDriverKey));
}

TEST_F(SectionInstallerTest, FilePassTakesFilesFromTheSourceRoot)
{
    sim::SectionInstaller installer(context);
    SectionInstallReport report;
    ASSERT_EQ(installer.Install(*inf, u"Install", Options(sim::SPINST_FILES), &report), ERROR_SUCCESS) << report.message;
    EXPECT_FALSE(Journalled(report, "addreg"));
    EXPECT_FALSE(Value(u"", u"DriverDesc"));
    EXPECT_EQ(Read(u"C:\\Windows\\System32\\Drivers\\QHDA64.sys"), "driver");
    EXPECT_EQ(Read(u"C:\\Program Files\\Quintora\\Panel\\Panel.exe"), "panel");
    EXPECT_TRUE(Journalled(report, "copy C:\\Pkg\\drv\\amd64\\QHDA64.sys -> C:\\Windows\\System32\\Drivers\\QHDA64.sys"));

    // A target in use is replaced at the next reboot.
    ASSERT_EQ(Files().MapImage(u"C:\\Program Files\\Quintora\\Panel\\Panel.exe"), 0u);
    Put(u"C:\\Pkg\\drv\\Panel.exe", "panel 2");
    ASSERT_EQ(installer.Install(*inf, u"Install", Options(sim::SPINST_FILES), &report), ERROR_SUCCESS) << report.message;
    EXPECT_TRUE(report.rebootNeeded) << ::testing::PrintToString(report.journal);
    EXPECT_EQ(Read(u"C:\\Program Files\\Quintora\\Panel\\Panel.exe"), "panel");
    Files().ApplyPendingRenames();
    EXPECT_EQ(Read(u"C:\\Program Files\\Quintora\\Panel\\Panel.exe"), "panel 2");

    // Another source root.
    Put(u"C:\\Other\\drv\\amd64\\QHDA64.sys", "other");
    Put(u"C:\\Other\\drv\\Panel.exe", "x");
    sim::SectionInstallOptions options = Options(sim::SPINST_FILES);
    options.sourceRoot = u"C:\\Other";
    ASSERT_EQ(installer.Install(*inf, u"Install", options, &report), ERROR_SUCCESS) << report.message;
    EXPECT_EQ(Read(u"C:\\Windows\\System32\\Drivers\\QHDA64.sys"), "other");
}

TEST_F(SectionInstallerTest, AFaultyLineInstallsNothing)
{
    sim::SectionInstaller installer(context);
    struct Case { std::u16string_view section; DWORD error; UINT line; };
    const Case cases[] = {
        { u"Broken", ERROR_INVALID_DATA, 61 },              // the unknown root, after good lines
        { u"MissingFile", ERROR_FILE_NOT_FOUND, 68 },
        { u"NoSuchSection", ERROR_SECTION_NOT_FOUND, 0 },
    };
    for (const Case& c : cases) {
        SectionInstallReport report;
        EXPECT_EQ(installer.Install(*inf, c.section, Options(sim::SPINST_ALL), &report), c.error) << ToUtf8(c.section);
        EXPECT_EQ(report.line, c.line) << report.message;
        EXPECT_TRUE(report.journal.empty()) << ToUtf8(c.section);
        EXPECT_FALSE(Value(u"", u"DriverDesc")) << ToUtf8(c.section);
        EXPECT_FALSE(Value(u"", u"Fine")) << ToUtf8(c.section);
    }
}

TEST_F(SectionInstallerTest, ServicesSectionCreatesTheDriverService)
{
    sim::SectionInstaller installer(context);
    SectionInstallReport report;
    ASSERT_EQ(installer.InstallServices(*inf, u"Install.Services", Options(sim::SPINST_ALL), &report), ERROR_SUCCESS)
        << report.message;
    EXPECT_EQ(ToUtf8(report.associatedService), "QHDA64");
    auto config = context.Service<sim::ServiceControlManager>().Config(u"qhda64");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->type, 1u);
    EXPECT_EQ(config->start, 3u);
    EXPECT_EQ(ToUtf8(config->imagePath), "\\SystemRoot\\System32\\Drivers\\QHDA64.sys");
    EXPECT_EQ(ToUtf8(config->displayName), "Notebook Speakers");
    EXPECT_TRUE(store().GetValue(
        u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\QHDA64\\Parameters", u"Trace"));
}

} // namespace
