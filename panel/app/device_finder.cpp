#include "app/device_finder.h"

#include <cctype>
#include <cstdio>

#include "codec_ids.h"
#include "setup/setup_install_api.h"
#include "setup/setupapi_device_api.h"
#include "setup/setupapi_device_ex.h"

namespace orv {

namespace {

constexpr size_t kPropertySlack = 10;     // bytes beyond the reported size, so the list always ends

std::string Upper(std::string text)
{
    for (char& c : text) {
        c = char(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

HKEY NoKey() { return reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE); }

} // namespace

std::string DeviceFinder::MakerSearchText()
{
    char text[16];
    std::snprintf(text, sizeof text, "&VEN_%04X", unsigned(qhda::kMakerVendorId));
    return text;
}

DeviceFinder::DeviceFinder(const char* searchText, const char* className)
{
    if (!Find(searchText, className)) {
        m_set = INVALID_HANDLE_VALUE;
    }
    m_key = NoKey();
    m_otherHandle = INVALID_HANDLE_VALUE;
    m_ownsSet = true;
}

DeviceFinder::~DeviceFinder()
{
    if (m_set != INVALID_HANDLE_VALUE && m_ownsSet) {
        SetupDiDestroyDriverInfoList(m_set, &m_device, SPDIT_CLASSDRIVER);
        SetupDiDestroyDeviceInfoList(m_set);
    }
    if (m_key != NoKey()) {
        RegCloseKey(m_key);
    }
}

std::vector<std::string> DeviceFinder::SplitHardwareIds(const char* multiString, size_t bytes)
{
    std::vector<std::string> ids;
    size_t start = 0;
    for (size_t i = 0; i <= bytes && ids.size() < kMaxHardwareIds; ++i) {
        if (i == bytes || multiString[i] == '\0') {
            if (i > start) {
                ids.emplace_back(multiString + start, std::min(i - start, kHardwareIdBuffer - 1));
            }
            start = i + 1;
        }
    }
    return ids;
}

bool DeviceFinder::Find(const char* searchText, const char* className)
{
    GUID classGuid {};
    DWORD guids = 0;
    const bool known = className && SetupDiClassGuidsFromNameA(className, &classGuid, 1, &guids) && guids > 0;
    HDEVINFO set = known ? SetupDiGetClassDevsA(&classGuid, nullptr, nullptr, DIGCF_PRESENT)
                         : SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) {
        return false;
    }
    const std::string wanted = Upper(searchText ? searchText : "");
    SP_DEVINFO_DATA device { .cbSize = sizeof(SP_DEVINFO_DATA) };
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        DWORD size = 0;
        SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_HARDWAREID, nullptr, nullptr, 0, &size);
        if (size == 0) {
            continue;
        }
        std::vector<char> buffer(size + kPropertySlack, '\0');
        DWORD type = 0;
        if (!SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_HARDWAREID, &type,
                                               reinterpret_cast<BYTE*>(buffer.data()), DWORD(buffer.size()), &size)) {
            continue;
        }
        for (const std::string& id : SplitHardwareIds(buffer.data(), std::min<size_t>(size, buffer.size()))) {
            if (Upper(id).find(wanted) != std::string::npos) {
                m_set = set;
                m_device = device;
                return true;
            }
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return false;
}

DWORD DeviceFinder::ReadDriverValue(const char* valueName, DWORD* type, BYTE* data, DWORD* length)
{
    DWORD read = 0;
    if (m_set != INVALID_HANDLE_VALUE && length) {
        HKEY key = SetupDiOpenDevRegKey(m_set, &m_device, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
        if (key != NoKey() && key) {
            DWORD size = *length;
            if (RegQueryValueExA(key, valueName, nullptr, type, data, &size) == ERROR_SUCCESS) {
                read = size;
            }
            RegCloseKey(key);
        }
    }
    if (length) {
        *length = read;
    }
    return read;
}

} // namespace orv
