// The main window's feature mask (from the driver or OrvPanel.cfg), the reset-defaults word and the exit lock.
#include <cstdio>
#include <vector>

#include "app/config_file.h"
#include "app/echomere_main.h"
#include "app/maker_key.h"
#include "codec_ids.h"
#include "private_codes.h"
#include "setup/setup_install_api.h"
#include "setup/setupapi_device_api.h"

using namespace orv;
using namespace qhda;

namespace {

constexpr WCHAR kAppPathsKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\OrvPanel.exe";
// Counted in bytes: 255 / 2 gives a buffer of 127 characters.
constexpr size_t kPathBufferBytes = 255;
constexpr WCHAR kBrandedCaption[] = u"Quintora HD Audio Manager";
// Lies above bits 0 to 7, so MapFlags2 leaves it as it was.
constexpr ULONG kResetDefaultsHidePopup = 0x100;

// The reset-defaults word's bits 0 to 7, each from a bit of the codec's "Flags2".
constexpr int kFlags2Bits[8] = { 30, 16, 17, 26, 27, 28, 29, 31 };

// The codec devices whose "Flags2" fills the word: the kind-1 and kind-3 codecs.
constexpr uint16_t kOemCodecIds[] = { kKind1DeviceId, kKind3DeviceId };

// Compares only the start of the ID, so whatever follows the device number, such as subsystem or
// revision, does not matter. The comparison is case-sensitive, and %04X writes the hex digits in
// upper case to match.
bool IsOemCodec(const std::u16string& hardwareId)
{
    for (uint16_t device : kOemCodecIds) {
        char narrow[64];
        std::snprintf(narrow, sizeof narrow, "HDAUDIO\\FUNC_01&VEN_%04X&DEV_%04X", unsigned(kMakerVendorId), unsigned(device));
        const std::u16string prefix(narrow, narrow + std::char_traits<char>::length(narrow));
        if (hardwareId.compare(0, prefix.size(), prefix) == 0) {
            return true;
        }
    }
    return false;
}

// The first string of the first property the device has, in the panel's order.
bool FirstPropertyString(HDEVINFO set, SP_DEVINFO_DATA& device, std::u16string& out)
{
    // A later property is tried only when the earlier ones cannot be read. A device without a
    // hardware ID thus yields its description or class, which the caller then puts through the
    // same prefix test.
    constexpr DWORD kProperties[] = { SPDRP_HARDWAREID, SPDRP_DEVICEDESC, SPDRP_CLASS, SPDRP_CLASSGUID };
    for (DWORD property : kProperties) {
        std::vector<BYTE> buffer(520);
        DWORD type = 0;
        DWORD needed = 0;
        BOOL ok = SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, buffer.data(), DWORD(buffer.size()), &needed);
        // One retry with the size the call asked for; a second failure moves on to the next
        // property.
        if (!ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER && needed > buffer.size()) {
            buffer.resize(needed);
            ok = SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, buffer.data(), DWORD(buffer.size()), &needed);
        }
        if (ok) {
            buffer.resize(buffer.size() + 2, 0);     // a terminator even for a value that filled the buffer
            // The hardware ID is a list of null-terminated strings, and the assignment stops at
            // the first null, which leaves the first entry.
            out = reinterpret_cast<const char16_t*>(buffer.data());
            return true;
        }
    }
    return false;
}

// Replaces bits 0 to 7 of the word and keeps the rest. For word 0x1FF and flags2 0x00030000,
// source bits 16 and 17 set bits 1 and 2, the other six low bits are cleared, bit 8 stays, and the
// result is 0x106.
ULONG MapFlags2(ULONG word, ULONG flags2)
{
    for (int bit = 0; bit < 8; ++bit) {
        const ULONG mask = 1u << bit;
        word = (flags2 >> kFlags2Bits[bit]) & 1 ? word | mask : word & ~mask;
    }
    return word;
}

}  // namespace

// ReadFeatureMask calls this first, so its early returns leave the features off instead of keeping
// those of an earlier read.
void CEchomereMain::ClearFeatureFlags()
{
    m_featureMask = 0;
    m_jackPageFlag = m_micFlag8 = m_micFlag10 = m_micFlag20 = 0;
    m_dsrPageFlag = m_srsPageFlag = m_dolbyPageFlag = m_eqPageFlag = 0;
    m_eqHotKeysFlag = m_dolbyFeaturesFlag = m_dolbyHotKeyFlag = m_infoFlag8000 = 0;
    m_flag10000 = m_flag40000000 = m_brandingFlag = 0;
}

void CEchomereMain::SetFeatureFlags(ULONG mask)
{
    // Reduces each mask bit to exactly 1 or 0, which lets the flags be combined with a plain &
    // further down.
    auto bit = [mask](ULONG b) { return (mask & b) != 0 ? 1u : 0u; };
    m_featureMask = mask;
    m_jackPageFlag = bit(kFeatureJackPage);
    m_micFlag8 = bit(kFeatureMicFlag8);
    m_micFlag10 = bit(kFeatureMicFlag10);
    m_micFlag20 = bit(kFeatureMicFlag20);
    m_dsrPageFlag = bit(kFeatureDsrPage);
    m_srsPageFlag = bit(kFeatureSrsPage);
    m_eqHotKeysFlag = bit(kFeatureEqHotKeys);
    m_dolbyPageFlag = bit(kFeatureDolbyPage);
    m_eqPageFlag = bit(kFeatureEqPage);
    m_dolbyFeaturesFlag = bit(kFeatureDolbyFeatures);
    m_dolbyHotKeyFlag = bit(kFeatureDolbyHotKey);
    m_infoFlag8000 = bit(kFeatureInfoFlag);
    m_flag10000 = bit(kFeatureMicFlag10000);
    m_brandingFlag = bit(kFeatureBranding);
    // Counts only together with the branding bit: both set gives 1, this bit alone gives 0. The
    // branding flag must therefore be assigned first.
    m_flag40000000 = m_brandingFlag & bit(kFeatureMicFlag40000000);
    if (m_brandingFlag) {
        SetWindowText(kBrandedCaption);
    }
}

// The program folder from App Paths; the file's path beside it, or the bare name in the current folder.
bool CEchomereMain::ReadProgramFolder(std::u16string& configPath)
{
    // Set before anything can fail, so the caller has a usable name even when the result is false.
    configPath = ConfigFile::kFileName;
    HKEY key = nullptr;
    if (OpenPanelKey(HKEY_LOCAL_MACHINE, kAppPathsKey, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return false;
    }
    WCHAR path[kPathBufferBytes / sizeof(WCHAR)] {};
    const bool read = ReadBoundedString(key, u"Path", path, std::size(path));
    RegCloseKey(key);
    if (!read) {
        return false;
    }
    // Kept for later as well: FileExistsBesideProgram looks for the pop-up pictures in this
    // folder.
    m_programFolder = path;
    if (!m_programFolder.empty()) {
        configPath = m_programFolder + u"\\" + ConfigFile::kFileName;
    }
    return true;
}

void CEchomereMain::ReadFeatureMask()
{
    ClearFeatureFlags();
    std::u16string configPath;
    // Called before the driver is asked, because m_programFolder is needed even when the driver
    // supplies the mask. The result can be ignored, since configPath is filled either way.
    ReadProgramFolder(configPath);
    // A mask of 0 from the driver counts as no answer and leads on to the configuration file.
    if (m_link.SendRequest(IOCTL_ECHOMERE_GET_APO_SETTINGS) && m_link.ApoSettings != 0) {
        SetFeatureFlags(m_link.ApoSettings);
        return;
    }
    if (!m_driverOpen) {
        return;
    }
    std::u16string text;
    switch (ConfigFile::Load(configPath.c_str(), text)) {
    case ConfigFile::Read::Missing:
        return;
    case ConfigFile::Read::TooShort:
        AfxMessageBox(u"Invalid configuration file!", MB_OK);
        return;
    case ConfigFile::Read::Parsed:
        break;
    }
    // The file is searched by device name, so m_deviceName must be set by now. Without a match the
    // flags stay at the zeros set at the start.
    if (const std::optional<ULONG> mask = ConfigFile::Match(text, m_deviceName)) {
        SetFeatureFlags(*mask);
    }
}

void CEchomereMain::QueryResetDefaults()
{
    // A successful request leaves the driver's word in m_link.ResetDefaultsWord. Otherwise
    // ReadOemFlags builds its low eight bits from the registry, and m_resetDefaultsKnown is set
    // only if that finds a value.
    if (m_link.SendRequest(IOCTL_ECHOMERE_GET_RESET_DEFAULTS_SETTING)) {
        m_resetDefaultsKnown = 1;
        return;
    }
    LogDriverError();
    ReadOemFlags();
}

void CEchomereMain::ReadOemFlags()
{
    HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) {
        return;
    }
    SP_DEVINFO_DATA device {};
    // SetupDiEnumDeviceInfo rejects the structure unless its size is filled in beforehand.
    device.cbSize = sizeof device;
    // The loop goes on after a match, so with two matching codecs the later one decides the eight
    // bits.
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        ULONG status = 0;
        ULONG problem = 0;
        std::u16string first;
        if (CM_Get_DevNode_Status(&status, &problem, device.DevInst, 0) != CR_SUCCESS || !FirstPropertyString(set, device, first) ||
            !IsOemCodec(first)) {
            continue;
        }
        HKEY driverKey = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
        // SetupDiOpenDevRegKey reports failure with INVALID_HANDLE_VALUE, unlike the plain
        // registry functions.
        if (driverKey == INVALID_HANDLE_VALUE || driverKey == nullptr) {
            continue;
        }
        HKEY oem = nullptr;
        if (RegOpenKeyExW(driverKey, u"Settings\\OEM", 0, KEY_READ, &oem) == ERROR_SUCCESS) {
            DWORD flags2 = 0;
            DWORD size = sizeof flags2;
            // A value longer than four bytes fails the query and a shorter one fails the size
            // test, so only a full DWORD is mapped.
            if (RegQueryValueExW(oem, u"Flags2", nullptr, nullptr, reinterpret_cast<BYTE*>(&flags2), &size) == ERROR_SUCCESS &&
                size == sizeof flags2) {
                m_link.ResetDefaultsWord = MapFlags2(m_link.ResetDefaultsWord, flags2);
                m_resetDefaultsKnown = 1;
            }
            RegCloseKey(oem);
        }
        RegCloseKey(driverKey);
    }
    SetupDiDestroyDeviceInfoList(set);
}

// Asks the driver afresh on each call, and a failed request counts as not locked. With the jack
// page enabled, word 0x006 locks the exit and 0x106 does not, because bit 8 is set.
bool CEchomereMain::IsExitLocked()
{
    if (!m_link.SendRequest(IOCTL_ECHOMERE_GET_RESET_DEFAULTS_SETTING)) {
        LogDriverError();
        return false;
    }
    return (m_link.ResetDefaultsWord & kResetDefaultsHidePopup) == 0 && m_jackPageFlag;
}
