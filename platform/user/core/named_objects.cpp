#include "user/core/named_objects.h"

#include "base/wide_string.h"
#include "sim/context.h"
#include "user/core/process.h"

namespace sim {

std::u16string NamedObjects::NamespaceName(const Process& process, std::u16string_view name, DWORD* error)
{
    constexpr std::u16string_view kGlobal = u"Global\\";
    constexpr std::u16string_view kLocal = u"Local\\";
    bool global = process.SessionId() == 0;
    if (name.size() >= kGlobal.size() && WideEqualNoCase(name.substr(0, kGlobal.size()), kGlobal)) {
        name.remove_prefix(kGlobal.size());
        global = true;
    } else if (name.size() >= kLocal.size() && WideEqualNoCase(name.substr(0, kLocal.size()), kLocal)) {
        name.remove_prefix(kLocal.size());
    }
    if (name.empty() || name.find(u'\\') != std::u16string_view::npos) {
        *error = ERROR_PATH_NOT_FOUND;
        return {};
    }
    *error = ERROR_SUCCESS;
    std::u16string directory = global ? u"\\BaseNamedObjects\\"
                                      : u"\\Sessions\\" + FromUtf8(std::to_string(process.SessionId())) +
                                            u"\\BaseNamedObjects\\";
    return directory + std::u16string(name);
}

void NamedObjects::AddHandle(const std::u16string& name)
{
    std::lock_guard lock(m_mutex);
    m_handles[WideUpcase(name)]++;
}

void NamedObjects::DropHandle(const std::u16string& name)
{
    {
        std::lock_guard lock(m_mutex);
        auto it = m_handles.find(WideUpcase(name));
        if (it == m_handles.end() || --it->second != 0) {
            return;
        }
        m_handles.erase(it);
    }
    m_context.Namespace().Remove(name);
}

}  // namespace sim
