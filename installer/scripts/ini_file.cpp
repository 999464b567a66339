#include "ini_file.h"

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

// The members close themselves: both nodes, the sibling library, the open INI.
CINIFile::~CINIFile() = default;

}  // namespace dvprep
