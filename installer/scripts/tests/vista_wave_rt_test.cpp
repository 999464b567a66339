// Audio-endpoint properties from the installation INI files: the endpoint found under MMDevices by device
// ID and qualifiers, the section series, the temporary INF's lines, the bounded wait for an endpoint, the
// call on behalf of the sibling program and the saved microphone-boost setting.
#include "vista_wave_rt.h"

#include <cstring>
#include <string>
#include <vector>

#include "dvprep_machine.h"
#include "dvprep_module.h"
#include "machine/module_catalog.h"
#include "machine/testing/sibling_setup.h"
#include "entry_points.h"
#include "user/core/win_sync.h"
#include "user/core/winreg.h"

namespace {

using dtest::DvprepMachine;
using dvprep::CVistaWaveRT;

constexpr char kDeviceId[] = "HDAUDIO\\FUNC_01&VEN_5154&DEV_7610&SUBSYS_10250110&REV_1000";
constexpr char kRender[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\";
constexpr char kName[] = "{a45c254e-df1c-4efd-8020-67d146a850e0},2";        // the endpoint's name
constexpr char kForm[] = "{1da5d803-d492-4edd-8c23-e0c0ffee7f0e},0";        // its form factor
constexpr char kEffect[] = "{A4A2C5A8-D979-4939-B4D5-AA85D6F08162},0";
constexpr char kSpeakers[] = "{0.0.0.00000000}.{11111111-0000-0000-0000-000000000001}";
constexpr char kHeadphones[] = "{0.0.0.00000000}.{11111111-0000-0000-0000-000000000002}";
constexpr char kOther[] = "{0.0.0.00000000}.{11111111-0000-0000-0000-000000000003}";

struct Endpoints : DvprepMachine {
    Endpoints()
    {
        // Speakers name the device by its instance; headphones only through their wave interface.
        Endpoint(kSpeakers, std::string(kDeviceId) + "\\4&1&0&0001", "", "Speakers", 1);
        Endpoint(kHeadphones, "PCI\\VEN_8086&DEV_0001", "{2}.\\?\\" + std::string(kDeviceId) + "\\4&1&0&0001\\wave",
                 "Headphones", 3);
        Endpoint(kOther, "HDAUDIO\\FUNC_01&VEN_1111&DEV_0001", "", "Speakers", 1);
        ids.AddTail(kDeviceId);
    }
    void Text(const std::string& key, const char* name, const std::string& text)
    {
        HKEY k = Create(key);
        RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), DWORD(text.size() + 1));
        RegCloseKey(k);
    }
    void Number(const std::string& key, const char* name, DWORD value)
    {
        HKEY k = Create(key);
        RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(k);
    }
    HKEY Create(const std::string& key)
    {
        HKEY k = nullptr;
        EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        return k;
    }
    void Endpoint(const char* endpoint, const std::string& instance, const std::string& wave, const char* name, DWORD form)
    {
        const std::string properties = std::string(kRender) + endpoint + "\\Properties";
        Text(properties, "{b3f8fa53-0004-438e-9003-51a46e139bfc},2", instance);
        if (!wave.empty()) {
            Text(properties, "{83da6326-97a6-4088-9453-a1923f573b29},3", wave);
        }
        Text(properties, kName, name);
        Number(properties, kForm, form);
        RegCloseKey(Create(std::string(kRender) + endpoint + "\\FxProperties"));
    }
    // The effect value under an endpoint's FxProperties, or -1.
    long Effect(const char* endpoint)
    {
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kRender) + endpoint + "\\FxProperties").c_str(), 0, KEY_READ,
                          &k) != ERROR_SUCCESS) {
            return -1;
        }
        DWORD value = 0;
        DWORD size = sizeof value;
        const LONG r = RegQueryValueExA(k, kEffect, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
        RegCloseKey(k);
        return r == ERROR_SUCCESS ? long(value) : -1;
    }
    void Ini(std::u16string_view path, const std::string& sections)
    {
        PutFile(path, "[Version]\r\nSignature=\"$Windows NT$\"\r\nDEVTYPE_INI_FILE=1\r\n" + sections);
    }
    dvprep::KStringList ids;
};

// A section writing 16 on the endpoint its qualifier lines pick.
std::string Section(const std::string& name, const std::string& qualifiers)
{
    return "[" + name + "]\r\n" + qualifiers + std::string("1,\"") + kEffect + "\",0x00010001,16\r\n";
}

TEST(VistaWaveRT, TheQualifiersPickTheEndpoint)
{
    struct Case {
        const char* what;
        std::string qualifiers;
        const char* endpoint;       // null: none gets the value
    };
    const std::string name = std::string("0,\"") + kName + "\",0x11111111,";
    const std::string form = std::string("0,\"") + kForm + "\",0x11111111,";
    const Case cases[] = {
        { "no qualifier writes nothing", "", nullptr },
        { "a text qualifier, without case", name + "SPEAKERS\r\n", kSpeakers },
        { "the second device-ID property", name + "headphones\r\n", kHeadphones },
        { "a DWORD qualifier in hexadecimal", form + "0x3\r\n", kHeadphones },
        { "a DWORD qualifier in decimal", form + "1\r\n", kSpeakers },
        { "a missing first qualifier rejects", "0,\"{00000000-0000-0000-0000-000000000000},9\",0x11111111,x\r\n" + name +
                                                   "Speakers\r\n", nullptr },
        { "a different first qualifier defers to the second", name + "Line In\r\n" + form + "3\r\n", kHeadphones },
    };
    for (const Case& c : cases) {
        Endpoints m;
        m.Ini(u"C:\\Ini\\a.ini", "[TASKS]\r\n" + Section("VistaWaveRTEdit1", c.qualifiers));
        CVistaWaveRT writer;
        writer.ProcessINIFile("C:\\Ini\\a.ini", "TASKS", m.ids);
        for (const char* endpoint : { kSpeakers, kHeadphones, kOther }) {
            EXPECT_EQ(m.Effect(endpoint), c.endpoint && !std::strcmp(endpoint, c.endpoint) ? 16 : -1)
                << c.what << ": " << endpoint;
        }
    }
}

TEST(VistaWaveRT, TheTemporaryInfHoldsTheDataLinesOnly)
{
    Endpoints m;
    const std::string name = std::string("0,\"") + kName + "\",0x11111111,Speakers\r\n";
    m.Ini(u"C:\\Ini\\a.ini", "[VistaWaveRTEdit1]\r\n" + name + "0,\"P0\",0x00010001,1\r\n2,\"P2\",,a,b\r\n" +
                                 "4,\"P4\",0x00010001,4\r\nEMPTY,\"PE\",0x00010001,5\r\n6,\"P6\",0x00010001,6\r\n");
    CVistaWaveRT writer;
    EXPECT_TRUE(writer.ProcessINIFile("C:\\Ini\\a.ini", "XYZ", m.ids));
    const std::string endpoint = std::string(kRender) + kSpeakers;
    EXPECT_EQ(m.Contents(u"C:\\Windows\\TEMP\\RTWaveTempINI.ini"),
              "[Version]\nSignature\t    = $CHICAGO$\n[TASKS]\nAddReg = VistaWaveRTEdit\n[VistaWaveRTEdit]\n"
              "HKLM," + endpoint + "\\Properties,\"P0\",0x00010001,1\n"
              "HKLM," + endpoint + "\\Properties,\"P2\",,\"a,b\"\n"
              "HKLM," + endpoint + ",\"P4\",0x00010001,4\n");
}

TEST(VistaWaveRT, SectionSeries)
{
    Endpoints m;
    const std::string line = "[VistaWaveRTEdit1]\r\nx=1\r\n[VistaWaveRTEdit2]\r\nx=1\r\n[VistaWaveRTEdit4]\r\nx=1\r\n";
    m.Ini(u"C:\\Ini\\a.ini", "[Install]\r\nAddRegWaveRT=B,A\r\n[Other]\r\nx=1\r\n" + line);
    dvprep::CInf inf;
    inf.OpenINF("C:\\Ini\\a.ini");
    CVistaWaveRT writer;
    dvprep::KStringList named;
    ASSERT_TRUE(writer.GetINIWaveRTSectionTags2(inf, "Install", named));
    dvprep::KPosition p = named.GetHeadPosition();
    EXPECT_STREQ(named.GetNext(p), "B");
    EXPECT_STREQ(named.GetNext(p), "A");
    dvprep::KStringList series;
    EXPECT_FALSE(writer.GetINIWaveRTSectionTags2(inf, "Other", series));
    ASSERT_TRUE(writer.GetINIWaveRTSectionTags1(inf, series));
    EXPECT_EQ(series.GetCount(), 2u);           // 1 and 2; 4 comes after a gap
}

TEST(VistaWaveRT, AnEndpointThatNeverAppearsCostsTenSecondsAndOnlyItsSection)
{
    Endpoints m;
    const std::string name = std::string("0,\"") + kName + "\",0x11111111,";
    m.Ini(u"C:\\Ini\\a.ini", "[TASKS]\r\nAddRegWaveRT=Missing,Present\r\n" + Section("Missing", name + "Line In\r\n") +
                                 Section("Present", name + "Speakers\r\n"));
    CVistaWaveRT writer;
    const DWORD start = GetTickCount();
    EXPECT_TRUE(writer.ProcessINIFile("C:\\Ini\\a.ini", "TASKS", m.ids));
    const DWORD waited = GetTickCount() - start;
    EXPECT_GE(waited, 10000u);
    EXPECT_LT(waited, 10500u);
    EXPECT_EQ(m.Effect(kSpeakers), 16);
}

TEST(VistaWaveRT, TheSiblingProgramsCallUsesTheIniBesideIt)
{
    Endpoints m;
    sim::AddSiblingSetupStandIns(m.machine.Ctx());
    const std::string name = std::string("0,\"") + kName + "\",0x11111111,";
    m.Ini(std::u16string(sim::kSiblingFolder) + u"\\endpoints.ini", Section("VistaWaveRTEdit1", name + "Headphones\r\n"));
    m.Ini(u"C:\\Ini\\elsewhere.ini", Section("VistaWaveRTEdit1", name + "Speakers\r\n"));
    sim::Process& sibling = m.machine.Processes().Create(
        { .imageName = std::u16string(sim::kSiblingFolder) + u"\\Norvex.exe", .is32Bit = false });
    {
        sim::ProcessScope scope(sibling);
        // The ID is upper-cased as the property text is.
        dvprep::VistaWaveRTWA("hdaudio\\func_01&ven_5154&dev_7610&subsys_10250110&rev_1000");
    }
    EXPECT_EQ(m.Effect(kHeadphones), 16);
    EXPECT_EQ(m.Effect(kSpeakers), -1);
}

TEST(VistaWaveRT, TheSiblingProgramFindsAnEndpointThatAppearsThreeSecondsLate)
{
    Endpoints m;
    auto& catalog = m.machine.Ctx().Service<sim::ModuleCatalog>();
    dvprep::AddDvPrepModule(catalog);
    sim::AddSiblingSetupStandIns(m.machine.Ctx());
    m.PutFile(u"C:\\Windows\\System32\\dvprep.dll", "dvprep");
    const std::string late = "{0.0.0.00000000}.{11111111-0000-0000-0000-000000000009}";
    m.Ini(std::u16string(sim::kSiblingFolder) + u"\\endpoints.ini",
          Section("VistaWaveRTEdit1", std::string("0,\"") + kName + "\",0x11111111,Late Speakers\r\n"));
    sim::Process& norvex = sim::StartSiblingProgram(
        m.machine.Ctx(), u"Norvex.exe",
        u"/VistaWaveRT C:\\Windows\\System32\\dvprep.dll " + sim::FromUtf8(std::string(kDeviceId) + "\\4&1&0&0001"));
    Sleep(3000);
    m.Endpoint(late.c_str(), std::string(kDeviceId) + "\\4&1&0&0001", "", "Late Speakers", 1);
    ASSERT_TRUE(norvex.WaitForExit(sim::Seconds(20)));
    EXPECT_EQ(norvex.ExitCode(), 0u);
    EXPECT_EQ(m.Effect(late.c_str()), 16);
    for (const char* other : { kSpeakers, kHeadphones, kOther }) {
        EXPECT_EQ(m.Effect(other), -1) << other;
    }
    const std::string temp = m.Contents(u"C:\\Windows\\TEMP\\RTWaveTempINI.ini");
    EXPECT_NE(temp.find("HKLM," + std::string(kRender) + late + "\\FxProperties,\"" + kEffect + "\",0x00010001,16\n"),
              std::string::npos) << temp;
}

TEST(VistaWaveRT, MicBoostUnderTheInterfacesOwnClassFirstWriteWinning)
{
    DvprepMachine m;
    constexpr char kClasses[] = "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\";
    constexpr char kMixer[] = "\\#RearLineInWave\\Device Parameters\\Mixer\\       1\\Controls\\       1";
    const std::string id = "HDAUDIO#FUNC_01&VEN_5154&DEV_7610&SUBSYS_10250110&REV_1000#4&1&0&0001";
    const std::string instance = "##?#" + id + "#{6994ad04-93ef-11d0-a3cc-00a0c9223196}";
    auto create = [](const std::string& key) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(k);
    };
    // The first class lists the interface but has no mixer key; the second has it.
    create(std::string(kClasses) + "{11111111-1111-1111-1111-111111111111}\\" + instance);
    create(std::string(kClasses) + "{22222222-2222-2222-2222-222222222222}\\" + instance + kMixer);
    EXPECT_FALSE(dvprep::EnableMicBoostCheckBox("HDAUDIO#FUNC_01&VEN_9999", 1));
    ASSERT_TRUE(dvprep::EnableMicBoostCheckBox(id.c_str(), 1));
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                            (std::string(kClasses) + "{22222222-2222-2222-2222-222222222222}\\" + instance + kMixer).c_str(),
                            0, KEY_READ, &k),
              ERROR_SUCCESS);
    DWORD value = 0;
    DWORD size = sizeof value;
    EXPECT_EQ(RegQueryValueExA(k, "Channel       0", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);
    RegCloseKey(k);
}

}  // namespace
