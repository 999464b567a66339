#include "app/orv_panel_module.h"

#include "app/echomere_app.h"
#include "app/ui_language_map.h"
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

std::u16string LanguageLibraryName(LANGID language)
{
    constexpr char16_t kHex[] = u"0123456789abcdef";
    std::u16string name = u"res";
    for (int shift = 12; shift >= 0; shift -= 4) {
        name.push_back(kHex[(language >> shift) & 0xF]);
    }
    return name + u".dll";
}

bool AddOrvPanelLanguageModules(sim::ModuleCatalog& catalog)
{
    bool added = true;
    for (LANGID language : orv::kLibraryLanguages) {
        sim::ModuleEntry entry;
        entry.name = LanguageLibraryName(language);
        entry.kind = sim::ModuleKind::Library;
        entry.resources = PanelLanguageRes();
        added = catalog.Add(std::move(entry)) && added;
    }
    return added;
}
