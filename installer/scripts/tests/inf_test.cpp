// CInf over INF fixtures in the machine's file system, on the Windows profiles whose versions and
// processors pick different decorated sections. Field numbering follows the INF reader's rule: a line with
// "=" has its key as field 0 and its values from 1; a line without "=" and with several fields has an empty
// field 0, so a registry line's root is field 1.
#include "inf.h"

#include <string>
#include <vector>

#include "dvprep_machine.h"
#include "setup/setup_install_api.h"
#include "user/core/winreg.h"

namespace {

using dtest::DvprepMachine;
using dvprep::AddRegInfo;
using dvprep::CInf;

// The same path in two widths: PutFile takes UTF-16 and OpenINF takes char. The two must stay
// equal, or the reader is sent to a file the tests never wrote.
constexpr char16_t kInfPath[] = u"C:\\Pkg\\test.inf";
constexpr char kInfPathA[] = "C:\\Pkg\\test.inf";

// Ends with a line break, so callers append the next section header directly. DriverVer is there
// to be found: a later test uses it to prove that a closed reader no longer answers from this
// section.
std::string Version() { return "[Version]\r\nSignature=\"$Windows NT$\"\r\nDriverVer=01/02/2010,6.0.1.5900\r\n"; }

struct DecorationCase {
    const char* what;
    sim::WindowsRelease release;
    // Names are separated by single spaces, the form InfWithModels splits on.
    const char* sections;       // the models sections the file holds (each with one line)
    // Compared with case. The architecture part is expected in capitals although the file writes
    // "NTamd64", so the tag is not a copy of the section header.
    const char* expectedTag;
};

// [Manufacturer] always names "Models,NTamd64".
const DecorationCase kDecorations[] = {
    { "the exact product form wins on 7 x64", sim::WindowsRelease::Seven,
      "Models.NTamd64 Models.NTamd64.6.1.1.256 Models.NTamd64.6.1", "Models.NTAMD64.6.1.1.256" },
    { "a lower minor version of the running major", sim::WindowsRelease::Seven, "Models.NTamd64.6.0 Models.NTamd64",
      "Models.NTAMD64.6.0" },
    { "an older major version before the bare architecture", sim::WindowsRelease::Seven,
      "Models.NTamd64.5.1 Models.NTamd64", "Models.NTAMD64.5.1" },
    { "the architecture alone", sim::WindowsRelease::Seven, "Models.NTamd64 Models.NT Models", "Models.NTAMD64" },
    { "64-bit never takes .NT or the bare name: the name stays as written", sim::WindowsRelease::Seven,
      "Models.NT Models", "Models" },
    { "XP x86 takes the x86 form", sim::WindowsRelease::Xp, "Models.NTx86 Models.NT Models", "Models.NTX86" },
    { "XP x86 falls back to .NT", sim::WindowsRelease::Xp, "Models.NTamd64 Models.NT", "Models.NT" },
    { "XP x86 falls back to the bare name", sim::WindowsRelease::Xp, "Models.NTamd64 Models", "Models" },
};

// Gives each named section the same models line, so the section name is all that can decide a
// case. With "Models.NT Models" the first pass takes characters 0 to 8 and moves start to 10; the
// second finds no blank, takes "Models" up to 16 and leaves start at 17, past the end.
std::string InfWithModels(const std::string& sections)
{
    std::string text = Version() + "[Manufacturer]\r\n%Mfg%=Models,NTamd64\r\n";
    size_t start = 0;
    while (start < sections.size()) {
        size_t end = sections.find(' ', start);
        // The last name has no blank after it. Left as npos, end + 1 would wrap to 0 and the loop
        // would start over without end.
        end = end == std::string::npos ? sections.size() : end;
        text += "[" + sections.substr(start, end - start) + "]\r\n%Dev%=Install,HDAUDIO\\FUNC_01&VEN_1234\r\n";
        start = end + 1;
    }
    return text + "[Strings]\r\nMfg=\"Maker\"\r\nDev=\"Device\"\r\n";
}

TEST(CInf, DeviceTagFollowsTheDecorationRulesOfEachProfile)
{
    for (const DecorationCase& c : kDecorations) {
        // The Windows release is given at construction, so each case needs its own machine. The
        // reader is declared after it and is therefore destroyed first, while the machine still
        // exists.
        DvprepMachine m({ .windows = c.release });
        m.PutFile(kInfPath, InfWithModels(c.sections));
        CInf inf;
        inf.OpenINF(kInfPathA);
        // A fatal assertion ends the whole test, so the cases after a file that does not open are
        // not tried.
        ASSERT_TRUE(inf.IsOpen()) << c.what;
        EXPECT_STREQ(inf.DeviceTag(), c.expectedTag) << c.what;
    }
}

TEST(CInf, FilesWithoutManufacturerOrNotOpenAnswerNothing)
{
    DvprepMachine m;
    m.PutFile(kInfPath, Version() + "[Other]\r\nKey=Value\r\n");
    CInf inf;
    inf.OpenINF(kInfPathA);
    ASSERT_TRUE(inf.IsOpen());
    // Without [Manufacturer] the file still counts as open, and the tag is this fixed placeholder
    // rather than an empty string or null.
    EXPECT_STREQ(inf.DeviceTag(), "QTRA_XYZ_INF");
    EXPECT_STREQ(inf.Folder(), "C:\\Pkg");

    char buffer[260] {};
    // The same reader is pointed at a missing file. Test.inf does hold a DriverVer, so a true
    // result from GetINFValue would mean the reader still used the file opened before.
    inf.OpenINF("C:\\Pkg\\missing.inf");
    EXPECT_FALSE(inf.IsOpen());
    EXPECT_FALSE(inf.GetINFValue("Version", "DriverVer", buffer, 1));
    EXPECT_FALSE(inf.FindMatchingPNPID("HDAUDIO", buffer));
    dvprep::KStringList ids;
    EXPECT_EQ(inf.GetDefinedPNPIDS(ids), 0u);
}

// A package INF: two models lines, install sections with their .Services/.HW/.CoInstallers parts.
std::string PackageInf()
{
    // The expected counts below are sums over this text. For the first device HKLM has two lines
    // in Svc.Reg, one each in Hw.Reg, Hw2.Reg, Co.Reg and Base.Reg, six in all; Other.Reg makes
    // seven, and HKCU has one. The first ID is in lower case with blanks around it, and one root
    // is written "hklm", so trimming and case handling show in the results.
    return Version() +
           "[Manufacturer]\r\n%Mfg%=Models,NTamd64\r\n"
           "[Models.NTamd64]\r\n"
           "%Dev%=Base, hdaudio\\func_01&ven_1234 , HDAUDIO\\FUNC_01&VEN_1234&DEV_0001&REV_1000\r\n"
           "%Dev%=Other,HDAUDIO\\FUNC_02&VEN_9999\r\n"
           "[Base.NTamd64]\r\nAddReg=Base.Reg\r\nCopyFiles=Base.Files\r\n"
           "[Base.NTamd64.Services]\r\nAddReg=Svc.Reg\r\n"
           "[Base.NTamd64.HW]\r\nAddReg=Hw.Reg,Hw2.Reg\r\n"
           "[Base.NTamd64.CoInstallers]\r\nAddReg=Co.Reg\r\n"
           "[Base.Reg]\r\nHKLM,SOFTWARE\\Base,Name,0,a,b,c\r\nHKCU,SOFTWARE\\User,Name,,x\r\n"
           "[Svc.Reg]\r\nHKLM,SYSTEM\\CurrentControlSet\\Services\\Run,,,QSVC\r\n"
           "hklm,SOFTWARE\\Maker\\ZmkServices,,,ZSVC\r\n"
           "[Hw.Reg]\r\nHKLM,HW\\One,Short\r\n"
           "[Hw2.Reg]\r\nHKLM,HW\\Two,V,1,two\r\n"
           "[Co.Reg]\r\nHKLM,CO,CoInstallers32,0x10000,\"dvprep.dll,Entry\"\r\n"
           "[Other.NTamd64]\r\nAddReg=Other.Reg\r\n"
           "[Other.Reg]\r\nHKLM,SOFTWARE\\Other,N,0,o\r\n"
           "[Strings]\r\nMfg=\"Maker\"\r\nDev=\"Device\"\r\n";
}

// The machine is declared before the reader, so the reader is destroyed first.
struct OpenPackage : ::testing::Test {
    // The preparation is in SetUp rather than a constructor because ASSERT macros return from a
    // void function. When one fails here, the test body is not run.
    void SetUp() override
    {
        m.PutFile(kInfPath, PackageInf());
        inf.OpenINF(kInfPathA);
        ASSERT_STREQ(inf.DeviceTag(), "Models.NTAMD64");
    }
    DvprepMachine m;
    CInf inf;
};

// Three IDs come from two models lines, as the first line carries two after its install section
// name.
TEST_F(OpenPackage, DefinedIdsAreUpperCasedTrimmedAndTheLongestRelatedOneMatches)
{
    dvprep::KStringList ids;
    ASSERT_EQ(inf.GetDefinedPNPIDS(ids), 3u);
    dvprep::KPosition p = ids.GetHeadPosition();
    EXPECT_STREQ(ids.GetNext(p), "HDAUDIO\\FUNC_01&VEN_1234");

    // An ID is related when either text contains the other. The first query contains the short ID
    // and is itself contained in the one ending in REV_1000; the longer one wins. The second query
    // contains both, with the same outcome. An empty query matches nothing here.
    struct { const char* id; const char* match; } cases[] = {
        { "hdaudio\\func_01&ven_1234&dev_0001", "HDAUDIO\\FUNC_01&VEN_1234&DEV_0001&REV_1000" },
        { "HDAUDIO\\FUNC_01&VEN_1234&DEV_0001&REV_1000&SUBSYS_1", "HDAUDIO\\FUNC_01&VEN_1234&DEV_0001&REV_1000" },
        { "FUNC_02", "HDAUDIO\\FUNC_02&VEN_9999" },
        { "HDAUDIO\\FUNC_03", nullptr },
        { "", nullptr },
    };
    for (const auto& c : cases) {
        // Cleared for each case, so the check after a failed search also proves that nothing was
        // written.
        char buffer[260] {};
        EXPECT_EQ(inf.FindMatchingPNPID(c.id, buffer), c.match != nullptr) << c.id;
        EXPECT_STREQ(buffer, c.match ? c.match : "") << c.id;
    }
}

TEST_F(OpenPackage, InstallSectionIsFoundByContainmentAndDecorated)
{
    // An empty ID is contained in any text and so yields the first models line, unlike in
    // FindMatchingPNPID. The sections are named "Base" and "Other" in the models lines; the
    // decoration is added by the lookup.
    struct { const char* id; const char* section; } cases[] = {
        { "HDAUDIO\\FUNC_01&VEN_1234&DEV_0001&REV_1000&SUBSYS_10250000", "Base.NTAMD64" },
        { "func_02", "Other.NTAMD64" },
        { "", "Base.NTAMD64" },
        { "PCI\\VEN_8086", nullptr },
    };
    for (const auto& c : cases) {
        char buffer[260] {};
        EXPECT_EQ(inf.FindInstallSection(c.id, buffer), c.section != nullptr) << c.id;
        if (c.section) {
            EXPECT_STREQ(buffer, c.section) << c.id;
        }
    }
}

TEST_F(OpenPackage, DeviceRegistryLinesComeInSectionOrderWithTheValueJoined)
{
    dvprep::KList<AddRegInfo> lines;
    // The query is in lower case while the defined IDs come out in capitals, so the whole-field
    // comparison ignores case.
    ASSERT_EQ(inf.GetDeviceAddRegInfo("hdaudio\\func_01&ven_1234", "HKLM", lines), 6u);
    // Root, key, name and flags are fields 1 to 4, and the value is field 5 with all that follow.
    // "HKLM,SOFTWARE\Base,Name,0,a,b,c" therefore gives "a,b,c". The comma in "dvprep.dll,Entry"
    // was inside quotes, which are gone from the result. Hw.Reg comes before Hw2.Reg, as their
    // AddReg line lists them.
    struct { const char* key; const char* name; const char* flags; const char* value; } expected[] = {
        { "SYSTEM\\CurrentControlSet\\Services\\Run", "", "", "QSVC" },     // .Services first
        { "SOFTWARE\\Maker\\ZmkServices", "", "", "ZSVC" },
        { "HW\\One", "Short", "", "" },                                     // three fields: empty flags and value
        { "HW\\Two", "V", "1", "two" },
        { "CO", "CoInstallers32", "0x10000", "dvprep.dll,Entry" },
        { "SOFTWARE\\Base", "Name", "0", "a,b,c" },                         // the install section last
    };
    dvprep::KPosition p = lines.GetHeadPosition();
    for (const auto& e : expected) {
        const AddRegInfo* info = lines.GetNext(p);
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->kRegKey.TextOrEmpty(), e.key);
        EXPECT_STREQ(info->kValueName.TextOrEmpty(), e.name) << e.key;
        EXPECT_STREQ(info->kFlags.TextOrEmpty(), e.flags) << e.key;
        EXPECT_STREQ(info->kValue.TextOrEmpty(), e.value) << e.key;
    }
    // The caller frees the items, and does so before the same list is filled again.
    lines.FreeAll();

    // An ID is a whole field 2 (no containment); "ALL" takes every models line.
    EXPECT_EQ(inf.GetDeviceAddRegInfo("HDAUDIO\\FUNC_01", "HKLM", lines), 0u);
    EXPECT_EQ(inf.GetDeviceAddRegInfo("all", "HKLM", lines), 7u);
    lines.FreeAll();
    // The root is compared without case too: "hkcu" finds the line written HKCU.
    EXPECT_EQ(inf.GetDeviceAddRegInfo("ALL", "hkcu", lines), 1u);
    lines.FreeAll();
}

TEST_F(OpenPackage, ServiceNamesComeFromServicesKeys)
{
    dvprep::KStringList names;
    // A name is the value of a line whose key contains "Services", not a part of that key. The key
    // may lie outside SYSTEM, as ZmkServices does, while the HW, CO and SOFTWARE\Base lines give
    // nothing.
    ASSERT_EQ(inf.GetServiceNames("HDAUDIO\\FUNC_01&VEN_1234", names), 2u);
    dvprep::KPosition p = names.GetHeadPosition();
    EXPECT_STREQ(names.GetNext(p), "QSVC");
    EXPECT_STREQ(names.GetNext(p), "ZSVC");
}

TEST(CInf, IniRegistryLinesMarkAbsentFieldsEmptyAndEndpointLinesQuoteUntypedData)
{
    DvprepMachine m;
    m.PutFile(kInfPath, Version() +
                            "[Task]\r\nAddReg=Add.Reg\r\nDelReg=Del.Reg\r\nAddRegWaveRT=EP1,EP2\r\nAddRegWaveRT=EP3\r\n"
                            "[Add.Reg]\r\nHKLM,SOFTWARE\\A,Short\r\nHKLM,SOFTWARE\\B,N,,v,ignored\r\nHKCU,X,Y,0,z\r\n"
                            "[Del.Reg]\r\nHKLM,SOFTWARE\\C,Gone\r\n"
                            "[EP1]\r\n1, {GUID},, a , b\r\n2,Key, 3 ,data\r\n3,Key\r\n");
    CInf inf;
    inf.OpenINF(kInfPathA);

    // Flag 0x1 reads the AddReg sections and 0x2 the DelReg ones; with both set, additions come
    // first. "SOFTWARE\A,Short" ends before the flags, so both later fields read "EMPTY", while B
    // has a flags field that is present but blank and stays "". The value is field 5 alone, so
    // "ignored" is dropped where GetDeviceAddRegInfo would join it.
    struct { DWORD flags; std::vector<std::string> rows; } regCases[] = {
        { 0x1, { "SOFTWARE\\A|Short|EMPTY|EMPTY", "SOFTWARE\\B|N||v" } },
        { 0x2, { "SOFTWARE\\C|Gone|EMPTY|EMPTY" } },
        { 0x3, { "SOFTWARE\\A|Short|EMPTY|EMPTY", "SOFTWARE\\B|N||v", "SOFTWARE\\C|Gone|EMPTY|EMPTY" } },
    };
    for (const auto& c : regCases) {
        dvprep::KList<AddRegInfo> lines;
        inf.GetINIRegInfo("Task", "HKLM", c.flags, lines);
        std::vector<std::string> rows;
        // GetNext moves p on by itself, so the loop header has no step.
        for (dvprep::KPosition p = lines.GetHeadPosition(); p != dvprep::kNoPosition;) {
            const AddRegInfo* i = lines.GetNext(p);
            rows.push_back(std::string(i->kRegKey.TextOrEmpty()) + "|" + i->kValueName.TextOrEmpty() + "|" +
                           i->kFlags.TextOrEmpty() + "|" + i->kValue.TextOrEmpty());
        }
        EXPECT_EQ(rows, c.rows) << c.flags;
        lines.FreeAll();
    }

    dvprep::KList<dvprep::VistaWaveRTInfo> endpoints;
    ASSERT_EQ(inf.GetINIVistaWaveRTRegData("EP1", endpoints), 3u);
    dvprep::KPosition p = endpoints.GetHeadPosition();
    const dvprep::VistaWaveRTInfo* untyped = endpoints.GetNext(p);
    EXPECT_STREQ(untyped->kValue.TextOrEmpty(), "{GUID}");
    EXPECT_STREQ(untyped->kValueType.TextOrEmpty(), "");
    // In "1, {GUID},, a , b" the type field is present but blank. The data fields are then
    // trimmed, joined with a comma and put in quotes. The next line has type 3, and its data stays
    // unquoted.
    EXPECT_STREQ(untyped->kValueData.TextOrEmpty(), "\"a,b\"");
    const dvprep::VistaWaveRTInfo* typed = endpoints.GetNext(p);
    EXPECT_STREQ(typed->kValueType.TextOrEmpty(), "3");
    EXPECT_STREQ(typed->kValueData.TextOrEmpty(), "data");
    const dvprep::VistaWaveRTInfo* bare = endpoints.GetNext(p);
    EXPECT_STREQ(bare->kValueType.TextOrEmpty(), "EMPTY");
    EXPECT_STREQ(bare->kValueData.TextOrEmpty(), "EMPTY");
    endpoints.FreeAll();

    dvprep::KStringList sections;
    EXPECT_TRUE(inf.GetAddRegWaveRTSections("Task", sections));
    // Two names from the first AddRegWaveRT line and one from the second: a repeated key adds to
    // the list.
    EXPECT_EQ(sections.GetCount(), 3u);
}

TEST(CInf, InstallsASectionInTwoPassesCopyingFilesOnlyFromTheGivenSource)
{
    DvprepMachine m;
    const std::string inf = Version() +
                            "[DestinationDirs]\r\nDefaultDestDir=11\r\n"
                            "[Task]\r\nAddReg=Task.Reg\r\nCopyFiles=Task.Files\r\n"
                            "[RegOnly]\r\nAddReg=Task.Reg\r\n"
                            "[Task.Reg]\r\nHKR,,Marker,,\"set\"\r\n"
                            "[Task.Files]\r\ncopied.dat\r\n"
                            "[SourceDisksNames]\r\n1=\"Disk\"\r\n[SourceDisksFiles]\r\ncopied.dat=1\r\n";
    m.PutFile(kInfPath, inf);
    m.PutFile(u"C:\\Source\\copied.dat", "from source");
    // The same name with other contents beside the INF, so the text that arrives in System32 tells
    // which folder was used.
    m.PutFile(u"C:\\Pkg\\copied.dat", "from pkg");

    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Target", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    CInf reader;
    // The second argument contributes its folder alone; no whatever.inf exists there.
    reader.OpenINF(kInfPathA, "C:\\Source\\whatever.inf");
    EXPECT_STREQ(reader.Folder(), "C:\\Source");
    EXPECT_TRUE(reader.InstallINFSection("Task", key));
    // Directory number 11 in [DestinationDirs] is the system directory.
    EXPECT_EQ(m.Contents(u"C:\\Windows\\System32\\copied.dat"), "from source");
    char value[32] {};
    DWORD size = sizeof value;
    // HKR in the registry line stands for the key handed to InstallINFSection, which must stay
    // open through both installs.
    EXPECT_EQ(RegQueryValueExA(key, "Marker", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size), ERROR_SUCCESS);
    EXPECT_STREQ(value, "set");

    // A section with registry lines only still succeeds (the copy pass has nothing to do).
    EXPECT_TRUE(reader.InstallINFSection("RegOnly", key));
    RegCloseKey(key);
}

TEST(CInf, DriverFilesAreTheResolvedUpperCaseSysNamesOfTheInstallSections)
{
    DvprepMachine m;
    // A name is listed when it contains ".SYS" in capitals, which lets HELPER.SYS.BAK in and keeps
    // lower.sys and co.dll out. Missing.Copy has no section and adds nothing, without stopping the
    // sections after it.
    m.PutFile(kInfPath, Version() +
                            "[Manufacturer]\r\n%Mfg%=Models,NTamd64\r\n"
                            "[Models.NTamd64]\r\n%Dev%=Drv,HDAUDIO\\FUNC_01&VEN_1234\r\n"
                            "[Drv.NTamd64]\r\nCopyFiles=Drv.Copy,Missing.Copy\r\n"
                            "[Drv.NTamd64.CoInstallers]\r\nCopyFiles=Co.Copy\r\n"
                            "[Drv.Copy]\r\nMAIN.SYS\r\nlower.sys\r\nunlisted.SYS\r\nHELPER.SYS.BAK\r\n"
                            "[Co.Copy]\r\nCO.SYS\r\nco.dll\r\n"
                            "[SourceDisksNames]\r\n1=Disk\r\n"
                            "[SourceDisksFiles]\r\nMAIN.SYS=1\r\nlower.sys=1\r\nHELPER.SYS.BAK=1\r\nCO.SYS=1\r\nco.dll=1\r\n"
                            "[DestinationDirs]\r\nDefaultDestDir=12\r\n"
                            "[Strings]\r\nMfg=\"Maker\"\r\nDev=\"Device\"\r\n");
    CInf inf;
    inf.OpenINF(kInfPathA);
    // .CoInstallers before the install section; a file [SourceDisksFiles] lacks is not listed.
    dvprep::KStringList files;
    ASSERT_EQ(inf.GetDriverSysFiles("hdaudio\\func_01&ven_1234", files), 3u);
    std::vector<std::string> names;
    for (dvprep::KPosition p = files.GetHeadPosition(); p != dvprep::kNoPosition;) {
        names.emplace_back(files.GetNext(p));
    }
    EXPECT_EQ(names, (std::vector<std::string> { "CO.SYS", "MAIN.SYS", "HELPER.SYS.BAK" }));
    // The ID is a whole field 2.
    dvprep::KStringList none;
    EXPECT_EQ(inf.GetDriverSysFiles("HDAUDIO\\FUNC_01", none), 0u);
}

}  // namespace
