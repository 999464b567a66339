/*
 * Picks the DIFx library name that fits the system's bitness, attaches the device node when an
 * element is given, and cuts the enumerator name off a device ID.
 */
#include "ini_file.h"

#include <algorithm>
#include <cstring>

#include "os_version.h"

namespace dvprep {

CINIFile::CINIFile() : m_modem(this)
{
    const char* name = Is64BitOS() ? "DIFAPI64.DLL" : "DIFAPI32.DLL";
    std::memcpy(m_szEncodedDIFxFileName, name, std::strlen(name) + 1);
}

CINIFile::CINIFile(HDEVINFO set, PSP_DEVINFO_DATA element) : CINIFile()
{
    if (element) {
        m_node.Attach(set, *element);
    }
}

void CINIFile::SetEnumerator(const char* deviceId)
{
    const char* slash = std::strchr(deviceId, '\\');
    // "USB\VID_1" gives length 3 and keeps "USB"; a longer prefix is cut to leave room for the
    // terminator.
    const size_t length = slash ? std::min<size_t>(size_t(slash - deviceId), sizeof m_szEnumerator - 1) : 3;
    std::memcpy(m_szEnumerator, slash ? deviceId : "PCI", length);
    m_szEnumerator[length] = '\0';
}

// The members close themselves: both nodes, the sibling library, the open INI.
CINIFile::~CINIFile() = default;

}  // namespace dvprep
