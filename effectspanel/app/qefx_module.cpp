#include "qefx_module.h"

#include "halvaria_app.h"
#include "machine/module_catalog.h"
#include "qefx_res.h"
#include "sim/context.h"
#include "sim/thread.h"
#include "user/resources/resource_module.h"
#include "user/resources/resources.h"

namespace {

// The process's exit code: the application's, or 1 when its resources cannot be loaded.
DWORD QefxMain()
{
    std::shared_ptr<sim::ResourceModule> image;
    if (sim::ResourceModule::Load(QefxRes(), image) != STATUS_SUCCESS) {
        return 1;
    }
    sim::Resources& resources = sim::CurrentContext()->Service<sim::Resources>();
    HMODULE module = resources.Register(image, kQefxImagePath);
    const int code = RunQefx(module);
    resources.Unregister(module);
    return DWORD(code);
}

}  // namespace

bool AddQefxModule(sim::ModuleCatalog& catalog)
{
    sim::ModuleEntry entry;
    entry.name = kQefxModuleName;
    entry.kind = sim::ModuleKind::Program;
    entry.programMain = QefxMain;
    entry.resources = QefxRes();
    return catalog.Add(std::move(entry));
}
