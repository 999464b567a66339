#pragma once
// Finds the first present device (of a setup class, or of every class when the system does not know the
// class's name) one of whose hardware ids contains a text, in either case, and reads values of its driver
// key. Every failure is "not found" or a zero-length read; nothing is reported.
#include <string>
#include <vector>

#include "base/types.h"
#include "user/core/winreg.h"
#include "user/setupapi/setupapi.h"

namespace orv {

class DeviceFinder {
public:
    static constexpr size_t kMaxHardwareIds = 500;
    static constexpr size_t kHardwareIdBuffer = 260;     // characters, with the terminator

    // "&VEN_" and the maker's PCI vendor id in four upper-case hex digits.
    static std::string MakerSearchText();

    DeviceFinder(const char* searchText, const char* className);
    ~DeviceFinder();
    DeviceFinder(const DeviceFinder&) = delete;
    DeviceFinder& operator=(const DeviceFinder&) = delete;

    bool Found() const { return m_set != INVALID_HANDLE_VALUE; }
    const SP_DEVINFO_DATA& Device() const { return m_device; }

    bool Find(const char* searchText, const char* className);
    // The value's bytes into data (*length bytes of room): the bytes read, also left in *length; 0 (and
    // *length 0) on any failure.
    DWORD ReadDriverValue(const char* valueName, DWORD* type, BYTE* data, DWORD* length);

    // A hardware-id multi-string as the finder splits it: non-empty ids in order, at most 500, each cut
    // to 259 characters.
    static std::vector<std::string> SplitHardwareIds(const char* multiString, size_t bytes);

private:
    HDEVINFO m_set = INVALID_HANDLE_VALUE;
    SP_DEVINFO_DATA m_device {};
    bool m_ownsSet = true;
    HKEY m_key = reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE);
    HANDLE m_otherHandle = INVALID_HANDLE_VALUE;
};

} // namespace orv
