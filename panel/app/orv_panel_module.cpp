#include "app/orv_panel_module.h"

#include "app/echomere_app.h"
#include "machine/module_catalog.h"
#include "res/orv_panel_res.h"
#include "sim/context.h"
#include "user/resources/resource_module.h"
#include "user/resources/resources.h"

namespace {

// The process's exit code: the application's, or 1 when its resources cannot be loaded.
DWORD OrvPanelMain()
{
    std::shared_ptr<sim::ResourceModule> image;
    if (sim::ResourceModule::Load(OrvPanelRes(), image) != STATUS_SUCCESS) {
        return 1;
    }
    sim::Resources& resources = sim::CurrentContext()->Service<sim::Resources>();
    HMODULE module = resources.Register(image, kOrvPanelImagePath);
    const int code = RunOrvPanel(module);
    resources.Unregister(module);
    return DWORD(code);
}

}  // namespace

bool AddOrvPanelModule(sim::ModuleCatalog& catalog)
{
    sim::ModuleEntry entry;
    entry.name = kOrvPanelModuleName;
    entry.kind = sim::ModuleKind::Program;
    entry.programMain = OrvPanelMain;
    entry.resources = OrvPanelRes();
    return catalog.Add(std::move(entry));
}
