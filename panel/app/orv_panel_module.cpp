#include "app/orv_panel_module.h"

#include "app/echomere_app.h"
#include "machine/module_catalog.h"
#include "res/orv_panel_res.h"
#include "sim/context.h"
#include "user/resources/resource_module.h"
#include "user/resources/resources.h"

DWORD OrvPanelProgram(orv::PageFactory* pages)
{
    std::shared_ptr<sim::ResourceModule> image;
    if (sim::ResourceModule::Load(OrvPanelRes(), image) != STATUS_SUCCESS) {
        return 1;
    }
    sim::Resources& resources = sim::CurrentContext()->Service<sim::Resources>();
    HMODULE module = resources.Register(image, kOrvPanelImagePath);
    const int code = RunOrvPanel(module, pages);
    resources.Unregister(module);
    return DWORD(code);
}

bool AddOrvPanelModule(sim::ModuleCatalog& catalog)
{
    sim::ModuleEntry entry;
    entry.name = kOrvPanelModuleName;
    entry.kind = sim::ModuleKind::Program;
    entry.programMain = [] { return OrvPanelProgram(nullptr); };
    entry.resources = OrvPanelRes();
    return catalog.Add(std::move(entry));
}
