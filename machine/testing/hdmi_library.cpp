#include "machine/testing/hdmi_library.h"

#include <string>
#include <utility>

#include "machine/module_catalog.h"
#include "sim/context.h"
#include "user/files/file_system.h"

namespace sim {
namespace {

void SetDefaultAudioDevice(int device, int on)
{
    if (Context* context = CurrentContext()) {
        context->Service<HdmiLibraryRecorder>().Record({ .device = device, .on = on });
    }
}

}  // namespace

void HdmiLibraryRecorder::Record(Call call)
{
    std::function<void()> action;
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(call);
        action = m_duringCall;
    }
    if (action) {
        action();
    }
}

std::vector<HdmiLibraryRecorder::Call> HdmiLibraryRecorder::Calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

void HdmiLibraryRecorder::SetDuringCall(std::function<void()> action)
{
    std::lock_guard lock(m_mutex);
    m_duringCall = std::move(action);
}

void AddHdmiLibraryStandIns(Context& context)
{
    ModuleCatalog& catalog = context.Service<ModuleCatalog>();
    catalog.AddLibrary(kHdmiLibraryModule, { { kHdmiLibraryExport, reinterpret_cast<void*>(&SetDefaultAudioDevice) } });
    catalog.AddLibrary(kHdmiLibraryWithoutExportModule, {});
    context.Service<HdmiLibraryRecorder>();
}

bool PlaceHdmiLibrary(FileSystem& files, std::u16string_view path, bool withExport)
{
    const std::string text = "HDMI support library stand-in\n";
    return files.WriteAll(path, std::vector<BYTE>(text.begin(), text.end())) == ERROR_SUCCESS &&
           files.SetModuleIdentity(path, withExport ? kHdmiLibraryModule : kHdmiLibraryWithoutExportModule) ==
               ERROR_SUCCESS;
}

}  // namespace sim
