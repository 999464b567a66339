// The modem part of the INI run on a booted notebook's device: the modem data file, the COM Name
// Arbiter's port bits, the rename chain over seeded keys and the removal of the modem wave device.
#include "ini_modem.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "dev_node.h"
#include "device.h"
#include "dvprep_machine.h"
#include "registry/registry_store.h"
#include "ini_file.h"
#include "user/core/serial_ports.h"
#include "user/core/win_sync.h"
#include "user/core/winreg.h"

namespace {

using dtest::DvprepMachine;
using dvprep::CINIFile;

constexpr char kFunctionIdPiece[] = "func_01&ven_0000&dev_0000";
constexpr char kArbiter[] = "SYSTEM\\CurrentControlSet\\Control\\COM Name Arbiter";
constexpr char kDriverKey[] = "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}\\0000";

// A booted machine with one device node and the CINIFile whose modem part is under test. Tests
// seed keys through Set, Text and ComDb, call into ini->Modem(), and read the outcome back through
// Get, KeyExists and Ports. The token decides with whose rights those registry calls run.
struct Modem : DvprepMachine {
    explicit Modem(sim::TokenKind token = sim::TokenKind::ByImage) : DvprepMachine({}, nullptr, token)
    {
        std::string error;
        EXPECT_TRUE(machine.Boot(&error)) << error;
        EXPECT_TRUE(node.CreateFromDeviceId(kFunctionIdPiece));
        element = node.Element();
        // This must come last: the constructor is given the node's device set and the address of
        // element, and both are filled in just above.
        ini = std::make_unique<CINIFile>(node.Set(), &element);
    }
    void Set(const std::string& key, const char* name, DWORD type, const void* data, size_t size)
    {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        if (name) {
            RegSetValueExA(k, name, 0, type, static_cast<const BYTE*>(data), DWORD(size));
        }
        RegCloseKey(k);
    }
    void Text(const std::string& key, const char* name, const std::string& text)
    {
        // The terminating null is stored with the text, as REG_SZ expects. Get returns the stored
        // bytes unchanged, so expected strings in the tests need a trailing '\0' as well.
        Set(key, name, REG_SZ, text.c_str(), text.size() + 1);
    }
    std::string Get(const std::string& key, const char* name)
    {
        HKEY k = nullptr;
        char data[600] {};
        DWORD size = sizeof data - 1;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) {
            return "<no key>";
        }
        const LONG r = RegQueryValueExA(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
        RegCloseKey(k);
        // Building the string from an explicit size keeps zero bytes inside it, which Ports needs
        // to decode the binary port map.
        return r == ERROR_SUCCESS ? std::string(data, size) : "<none>";
    }
    bool KeyExists(const std::string& key)
    {
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) {
            return false;
        }
        RegCloseKey(k);
        return true;
    }
    void ComDb(const char* name, const std::set<int>& ports)
    {
        BYTE bits[32] {};
        for (int p : ports) {
            // Port p is bit p - 1, counted from the lowest bit of the first byte: port 5 is 0x10
            // in byte 0, port 12 is 0x08 in byte 1. The 32 bytes hold ports 1 to 256, and a number
            // outside that range would write past the array.
            bits[(p - 1) / 8] |= BYTE(1 << ((p - 1) % 8));
        }
        Set(kArbiter, name, REG_BINARY, bits, sizeof bits);
    }
    // The ports a ComDB value marks; {-1} when it is missing.
    std::set<int> Ports(const char* name)
    {
        const std::string data = Get(kArbiter, name);
        if (data == "<none>") {
            return { -1 };
        }
        std::set<int> ports;
        for (size_t i = 0; i < data.size() * 8; ++i) {
            if (BYTE(data[i / 8]) & (1 << (i % 8))) {
                ports.insert(int(i) + 1);
            }
        }
        return ports;
    }

    dvprep::CDevNode node;
    SP_DEVINFO_DATA element {};
    // Declared last so that it is destroyed first, while the node and element it was built from
    // still exist.
    std::unique_ptr<CINIFile> ini;
};

std::set<int> Range(int first, int last)
{
    std::set<int> ports;
    for (int p = first; p <= last; ++p) {
        ports.insert(p);
    }
    return ports;
}

TEST(ModemPorts, TheArbiterBitsBeforeAndAfterTheInstallation)
{
    struct Case {
        const char* what;
        DWORD mode;
        DWORD flags;
        const char* port;
        std::set<int> comDb, backup;            // before
        std::set<int> comDbAfter, backupAfter;  // {-1}: no such value
    };
    const DWORD force = dvprep::kIniForceComPort;
    // Before installation the free ports below the wanted one are marked as used and the old map
    // goes to ComDB_ORIGINAL: for port 5, { 1, 3 } becomes { 1, 2, 3, 4 }. Afterwards the backup
    // plus the port becomes the map, { 1, 3, 5 }, and the backup value is gone. For port 12 the
    // backup is {}, a value that exists with no bit set, unlike { -1 }.
    const Case cases[] = {
        { "port 5 before installation", dvprep::kModeInstallPre, force, "5", { 1, 3 }, { -1 }, { 1, 2, 3, 4 }, { 1, 3 } },
        { "a port in use changes nothing", dvprep::kModeInstallPre, force, "3", { 3 }, { -1 }, { 3 }, { -1 } },
        { "port 12", dvprep::kModeUpgradePre, force, "12", {}, { -1 }, Range(1, 11), {} },
        { "digits by place from the right", dvprep::kModeInstallPre, force, "COM123", {}, { -1 }, Range(1, 122), {} },
        { "after installation the backup gains the port", dvprep::kModeInstallPost, force, "5", { 1, 2, 3, 4 }, { 1, 3 },
          { 1, 3, 5 }, { -1 } },
        { "without the flag nothing", dvprep::kModeInstallPre, 0, "5", { 1 }, { -1 }, { 1 }, { -1 } },
    };
    for (const Case& c : cases) {
        Modem m;
        m.ComDb("ComDB", c.comDb);
        // The set { -1 } stands for an absent value, so seeding is skipped; an empty set would
        // create a backup of 32 zero bytes.
        if (c.backup != std::set<int> { -1 }) {
            m.ComDb("ComDB_ORIGINAL", c.backup);
        }
        m.ini->Modem().ForceComPort(c.mode, c.flags, c.port);
        EXPECT_EQ(m.Ports("ComDB"), c.comDbAfter) << c.what;
        EXPECT_EQ(m.Ports("ComDB_ORIGINAL"), c.backupAfter) << c.what;
    }
}

TEST(ModemData, TheDataFileDecidesUnlessTheIniOverrides)
{
    const std::array<char, dvprep::kModemDataMarkerSize> marker = dvprep::ModemDataMarker();
    // The length is passed explicitly because the array is not declared as a null-terminated
    // string.
    const std::string line(marker.data(), marker.size());
    struct Case {
        const char* what;
        std::string system;         // "": none
        const char* install;        // null: none
        DWORD flags;
        bool applies;
        bool systemCopyAfter;
    };
    // DoINIFile returns true when the INI is to be applied and false when the data file settles
    // the matter. Only a line of exactly the marker's length can make the file invalid, so "short"
    // and "line" pass. In the case with two lines, the marker counts one character more because of
    // its line break and is passed over; the last line has no break, is compared, and fails.
    const Case cases[] = {
        { "no data file: the INI applies", "", nullptr, 0, true, false },
        { "a valid system copy", "header line\n" + line, nullptr, 0, false, true },
        { "no line of the marker's length is valid", "short\nline\n", nullptr, 0, false, true },
        { "another line of that length is not", "ABCDEFGHIJKLMNOPQ", nullptr, 0, true, true },
        { "the marker with its line break is not compared", line + "\nABCDEFGHIJKLMNOPQ", nullptr, 0, true, true },
        { "an install copy only is copied, unchecked", "", "anything", 0, false, true },
        { "the override does not even look", "", "anything", dvprep::kIniOverrideModemData, true, false },
    };
    for (const Case& c : cases) {
        Modem m;
        if (!c.system.empty()) {
            m.PutFile(u"C:\\Windows\\System32\\JOVMODEM.DAT", c.system);
        }
        if (c.install) {
            // The install copy lies in the same folder as the INI given to DoINIFile. Where it is
            // the only copy, it should turn up in System32 even though its text is not the marker.
            m.PutFile(u"C:\\Ini\\JOVMODEM.DAT", c.install);
        }
        m.PutFile(u"C:\\Ini\\modem.ini", "");
        EXPECT_EQ(m.ini->Modem().DoINIFile("C:\\Ini\\modem.ini", c.flags), c.applies) << c.what;
        EXPECT_EQ(m.Exists(u"C:\\Windows\\System32\\JOVMODEM.DAT"), c.systemCopyAfter) << c.what;
    }
}

TEST(ModemPort, TheSerialPortIsSetOnceAsThePortRecordsIt)
{
    Modem m;
    auto& ports = m.machine.Ctx().Service<sim::SerialPorts>();
    ports.Add(u"COM3");
    m.Text(kDriverKey, "AttachedTo", "COM3");
    const DWORD flags = dvprep::kIniOverrideModemData | dvprep::kIniConfigurePort;
    const DWORD start = GetTickCount();
    EXPECT_TRUE(m.ini->Modem().DoINIFile("C:\\Ini\\a.ini", flags));
    // Configuring the port must take at least 2000 ms by GetTickCount. The unsigned subtraction
    // stays right even when the counter wraps between the two readings.
    EXPECT_GE(GetTickCount() - start, 2000u);
    // Neither a.ini nor b.ini is created here, so the results rest on the flags and the port
    // alone. The second call still returns true, and the single open checked below shows that it
    // left the port untouched.
    EXPECT_TRUE(m.ini->Modem().DoINIFile("C:\\Ini\\b.ini", flags));         // a second INI: not again
    const sim::SerialPortState state = *ports.State(u"COM3");
    EXPECT_EQ(state.opens, 1u);
    const DCB& d = state.dcb;
    EXPECT_EQ(d.BaudRate, 115200u);
    EXPECT_EQ(std::vector<DWORD>({ d.fBinary, d.fParity, d.fOutxCtsFlow, d.fOutxDsrFlow, d.fDtrControl, d.fDsrSensitivity,
                                   d.fTXContinueOnXoff, d.fOutX, d.fInX, d.fRtsControl, d.fAbortOnError }),
              std::vector<DWORD>({ 1, 0, 1, 0, DTR_CONTROL_ENABLE, 0, 1, 0, 0, RTS_CONTROL_HANDSHAKE, 1 }));
    // Plain char may be signed, in which case 0xCC would compare as -52; the BYTE casts make it
    // 204 on both sides.
    EXPECT_EQ(std::vector<int>({ d.XonLim, d.XoffLim, d.ByteSize, d.Parity, d.StopBits, BYTE(d.XonChar), BYTE(d.XoffChar),
                                 BYTE(d.ErrorChar), BYTE(d.EofChar), BYTE(d.EvtChar) }),
              std::vector<int>({ 80, 200, 8, NOPARITY, ONESTOPBIT, 0x11, 0x13, 0xCC, 0xCC, 0xCC }));
    EXPECT_EQ(state.timeouts.ReadIntervalTimeout, 1u);
    EXPECT_EQ(state.timeouts.ReadTotalTimeoutConstant + state.timeouts.WriteTotalTimeoutConstant, 0u);
    EXPECT_EQ(std::make_pair(state.inQueue, state.outQueue), std::make_pair(DWORD(2048), DWORD(1024)));
    EXPECT_TRUE(state.dtr);
    // The whole list is compared, so order and number both count: the state is read before it is
    // set, and a repeated or additional call would fail the test.
    EXPECT_EQ(ports.Calls(), (std::vector<std::string> { "COM3 open", "COM3 GetCommState", "COM3 SetCommState",
                                                         "COM3 SetCommTimeouts", "COM3 SetupComm",
                                                         "COM3 EscapeCommFunction" }));
}

TEST(ModemPort, ElevenAttemptsToOpenThePort)
{
    // These two values sit on either side of the limit. After 10 refusals the eleventh attempt
    // opens the port; after 11 no attempt is left, and the call fails although a twelfth would
    // have succeeded.
    for (ULONG refused : { 10u, 11u }) {
        Modem m;
        auto& ports = m.machine.Ctx().Service<sim::SerialPorts>();
        ports.Add(u"COM3");
        ports.RefuseOpens(u"COM3", refused);
        m.Text(kDriverKey, "AttachedTo", "COM3");
        EXPECT_EQ(m.ini->Modem().ConfigureCommPort(), refused < 11) << refused;
        EXPECT_EQ(m.ini->Modem().PortConfigured(), refused < 11) << refused;
        const std::vector<std::string> calls = ports.Calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "COM3 refused"), long(refused)) << refused;
    }
    Modem m;
    EXPECT_FALSE(m.ini->Modem().ConfigureCommPort());                           // no AttachedTo: no port
}

TEST(ModemRename, TheNewNameReachesEveryKeyOfTheOldOne)
{
    Modem m;
    const std::string unimodem = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Unimodem\\DeviceSpecific\\";
    m.Text(kDriverKey, "DriverDesc", "Old Modem");
    m.Text(kDriverKey, "Manufacturer", "Maker");
    m.Text(kDriverKey, "ProviderName", "Vendor");
    // The key name joins DriverDesc, Manufacturer and ProviderName with "::", so a new description
    // means a new key name, and the values below the old key have to move along.
    m.Text(unimodem + "Old Modem::Maker::Vendor", "Init", "AT");
    m.Text("SOFTWARE\\Microsoft\\Ras\\Tapi Devices\\Unimodem", "Friendly Name", "Old Modem");
    m.Text("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\A", "DisplayName", "Other");
    // The different case here and in the Mdm service shows that the old name is matched without
    // regard to case, while entry A, with another name, must stay as it is.
    m.Text("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\B", "DisplayName", "old modem");
    m.Text("SYSTEM\\CurrentControlSet\\Services\\Mdm", "DriverDesc", "OLD MODEM");
    m.Text("System\\CurrentControlSet\\Enum\\PCI\\VEN_1&DEV_2\\3&4", "DeviceDesc", "Old Modem");
    m.ini->SetEnumerator("PCI\\VEN_1&DEV_2\\3&4");

    dvprep::CINIModem& modem = m.ini->Modem();
    // The old name has to be saved before DriverDesc changes, because the later check compares the
    // registry with it and uses it to find the keys to rename.
    modem.SaveDriverDesc(dvprep::kIniRenamesDevice);
    DWORD renamed = 0;
    modem.CheckDriverDescChange(dvprep::kIniRenamesDevice, &renamed);
    EXPECT_EQ(renamed, 0u);                                             // the same name renames nothing
    m.Text(kDriverKey, "DriverDesc", "New Modem");
    // The first check found no difference and must not have used up the saved name, or this one
    // would have nothing to compare with.
    modem.CheckDriverDescChange(dvprep::kIniRenamesDevice, &renamed);
    EXPECT_EQ(renamed, 1u);
    // The null is appended as a separate character, since converting a C string stops at its
    // terminator and would drop it.
    auto text = [](const char* t) { return std::string(t) + '\0'; };
    EXPECT_EQ(m.Get(kDriverKey, "LoggingPath"), text("C:\\Windows\\ModemLog_New Modem.txt"));
    EXPECT_EQ(m.Get(kDriverKey, "ResponsesKeyName"), text("New Modem::Maker::Vendor"));
    EXPECT_EQ(m.Get(unimodem + "New Modem::Maker::Vendor", "Init"), text("AT"));
    // The key is moved rather than copied: its Init value is under the new name and the old key is
    // gone.
    EXPECT_FALSE(m.KeyExists(unimodem + "Old Modem::Maker::Vendor"));
    EXPECT_EQ(m.Get("SOFTWARE\\Microsoft\\Ras\\Tapi Devices\\Unimodem", "Friendly Name"), text("New Modem"));
    EXPECT_EQ(m.Get("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\A", "DisplayName"), text("Other"));
    EXPECT_EQ(m.Get("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\B", "DisplayName"), text("New Modem"));
    // Only DriverDesc was seeded for this service, so FriendlyName and Model have to be created by
    // the rename, not merely updated.
    for (const char* name : { "DriverDesc", "FriendlyName", "Model" }) {
        EXPECT_EQ(m.Get("SYSTEM\\CurrentControlSet\\Services\\Mdm", name), text("New Modem")) << name;
    }
    EXPECT_EQ(m.Get("System\\CurrentControlSet\\Enum\\PCI\\VEN_1&DEV_2\\3&4", "FriendlyName"), text("New Modem"));
}

// The machine's own keys, written as Plug and Play writes them: only the rename's reset of the instance's
// list lets an administrator's co-installer write there, and a standard user cannot reset it.
TEST(ModemRename, TheEnumerationKeyTakesTheNameOnlyAfterItsListIsReset)
{
    const struct Case {
        sim::TokenKind token;
        bool enumRenamed;
    } cases[] = {
        { sim::TokenKind::System, true },
        { sim::TokenKind::Administrator, true },
        { sim::TokenKind::StandardUser, false },
    };
    const std::string instance = "SYSTEM\\CurrentControlSet\\Enum\\PCI\\VEN_1&DEV_2\\3&4";
    for (const Case& c : cases) {
        Modem m(c.token);
        const std::u16string ntInstance = u"\\REGISTRY\\MACHINE\\" + sim::FromUtf8(instance);
        const std::u16string oldName = u"Old Modem";
        // The names are put straight into the machine's registry store, because the Win32 open
        // below is denied to two of the three tokens. The store takes UTF-16, so the size is two
        // bytes per character, with the terminating null counted.
        m.machine.Registry().PutValue(ntInstance, u"DeviceDesc", REG_SZ,
                                      { reinterpret_cast<const BYTE*>(oldName.c_str()), (oldName.size() + 1) * 2 });
        m.machine.Registry().PutValue(u"\\REGISTRY\\MACHINE\\" + sim::FromUtf8(kDriverKey), u"DriverDesc", REG_SZ,
                                      { reinterpret_cast<const BYTE*>(oldName.c_str()), (oldName.size() + 1) * 2 });
        HKEY key = nullptr;
        // This open runs before the rename and fixes the starting point: only System may write to
        // the instance key. An administrator's success further down therefore comes from the
        // rename itself and not from rights it already had.
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, instance.c_str(), 0, KEY_SET_VALUE, &key),
                  c.token == sim::TokenKind::System ? ERROR_SUCCESS : LSTATUS(ERROR_ACCESS_DENIED));
        if (key) {
            RegCloseKey(key);
        }
        EXPECT_EQ(m.Get(instance, "DeviceDesc"), std::string("Old Modem") + '\0');     // everyone may read
        m.ini->SetEnumerator("PCI\\VEN_1&DEV_2\\3&4");
        dvprep::CINIModem& modem = m.ini->Modem();
        modem.SaveDriverDesc(dvprep::kIniRenamesDevice);
        m.Text(kDriverKey, "DriverDesc", "New Modem");
        DWORD renamed = 0;
        modem.CheckDriverDescChange(dvprep::kIniRenamesDevice, &renamed);
        // The result is 1 for the standard user too, whose enumeration key keeps the old name. It
        // reports that the description changed, not that every key took the new one.
        EXPECT_EQ(renamed, 1u);
        EXPECT_EQ(m.Get("SOFTWARE\\Microsoft\\Ras\\Tapi Devices\\Unimodem", "Friendly Name"),
                  std::string("New Modem") + '\0');
        const std::string expected = std::string(c.enumRenamed ? "New Modem" : "Old Modem") + '\0';
        EXPECT_EQ(m.Get(instance, "DeviceDesc"), expected) << int(c.token);
        EXPECT_EQ(m.Get(instance, "FriendlyName"), c.enumRenamed ? expected : "<none>") << int(c.token);
    }
}

TEST(ModemSeeds, TheMachineHasTheKeysTheModemStepsWalk)
{
    Modem m;
    // Nothing is seeded in this test, so the values come from the machine itself: port 1 is
    // already marked as used, and the parent keys of the modem steps exist.
    EXPECT_EQ(m.Ports("ComDB"), std::set<int> { 1 });
    for (const char* key : { "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Unimodem\\DeviceSpecific",
                             "SOFTWARE\\Microsoft\\Ras\\Tapi Devices\\Unimodem",
                             "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                             "SYSTEM\\CurrentControlSet\\Services", "System\\CurrentControlSet\\Enum\\MODEMWAVE" }) {
        EXPECT_TRUE(m.KeyExists(key)) << key;
    }
}

TEST(ModemWave, TheWaveDeviceOfARemovedWaveDriverIsDeleted)
{
    Modem m;
    const std::string wave = "System\\CurrentControlSet\\Enum\\MODEMWAVE\\Dev\\Inst";
    const std::string waveClass = "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}\\0007";
    m.Text(std::string(kDriverKey) + "\\WaveDriver", "WaveHardwareID", "WAVE1");
    // A REG_MULTI_SZ ends with an empty string. The literal's own terminator follows the two
    // written nulls, so sizeof gives 15 characters plus three nulls, 18 bytes.
    const char ids[] = "MODEMWAVE\\WAVE1\0\0";
    m.Set(wave, "HardwareID", REG_MULTI_SZ, ids, sizeof ids);
    // This value links the two places: it names the class key relative to the Class branch, and so
    // leads from the wave device to the 0007 key that has to go with it.
    m.Text(wave, "Driver", "{4d36e96c-e325-11ce-bfc1-08002be10318}\\0007");
    // RegDeleteKey refuses a key that still has subkeys, so this one makes sure the class key is
    // removed with everything below it.
    m.Text(waveClass + "\\Sub", "V", "x");

    dvprep::CINIModem& modem = m.ini->Modem();
    modem.SaveWaveHardwareID(dvprep::kIniModemWaveDriver);
    EXPECT_STREQ(modem.WaveHardwareID(), "MODEMWAVE\\WAVE1");
    modem.CheckWaveDriverRemoval(dvprep::kIniModemWaveDriver);
    EXPECT_TRUE(m.KeyExists(wave));                                     // the wave driver is still there
    // Deleting this key plays the removal of the wave driver. The same check that did nothing a
    // moment ago now has to delete the device.
    ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, (std::string(kDriverKey) + "\\WaveDriver").c_str()), ERROR_SUCCESS);
    modem.CheckWaveDriverRemoval(dvprep::kIniModemWaveDriver);
    EXPECT_FALSE(m.KeyExists(wave));
    EXPECT_FALSE(m.KeyExists(waveClass));
    // The modem's own instance 0000 lies beside 0007 under the same class, so this catches a
    // deletion that reaches too far.
    EXPECT_TRUE(m.KeyExists(kDriverKey));
}

}  // namespace
