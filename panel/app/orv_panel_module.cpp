/*
 * Runs the panel as a program of the simulated machine. AddOrvPanelModule enters the program and
 * its language libraries in the catalog, with OrvPanelProgram as the program's body.
 * InstallOrvPanelFiles writes a small file for each and ties it to its module name. Both take the
 * library names from LanguageLibraryName, so the catalog entries and the files match.
 */
#include "app/orv_panel_module.h"

#include <string>
#include <vector>

#include "app/echomere_app.h"
#include "base/wide_string.h"
#include "app/ui_language_map.h"
#include "machine/module_catalog.h"
#include "res/orv_panel_res.h"
#include "sim/context.h"
#include "user/core/process_table.h"
#include "user/files/file_system.h"
#include "user/resources/resource_module.h"
#include "user/resources/resources.h"

DWORD OrvPanelProgram(orv::PageFactory* pages)
{
    std::shared_ptr<sim::ResourceModule> image;
    if (sim::ResourceModule::Load(OrvPanelRes(), image) != STATUS_SUCCESS) {
        return 1;
    }
    // The module lies where the process was started from: its version block, its folder's libraries.
    const std::u16string& started = sim::RequireProcess("OrvPanel.exe").ImageName();
    sim::Resources& resources = sim::CurrentContext()->Service<sim::Resources>();
    // A start name with a backslash is used as the module's path; a bare OrvPanel.exe gets
    // kOrvPanelImagePath instead.
    HMODULE module = resources.Register(image, started.find(u'\\') != std::u16string::npos ? started
                                                                                          : std::u16string(kOrvPanelImagePath));
    const int code = RunOrvPanel(module, pages);
    // The module stays registered for the whole run, since the panel uses it until RunOrvPanel
    // returns.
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
    bool added = catalog.Add(std::move(entry));
    for (LANGID language : orv::kLibraryLanguages) {
        sim::ModuleEntry library;
        library.name = orv::LanguageLibraryName(language);
        library.kind = sim::ModuleKind::Library;
        library.resources = PanelLanguageRes();
        // Add stands to the left of &&, so the remaining libraries are still added after one has
        // failed, while the result stays false.
        added = catalog.Add(std::move(library)) && added;
    }
    return added;
}

bool InstallOrvPanelFiles(sim::FileSystem& files, std::u16string_view folder)
{
    const std::u16string base(folder);
    auto place = [&files](const std::u16string& path, std::u16string_view module) {
        const std::string text = "stand-in for " + sim::ToUtf8(std::u16string(module)) + "\n";
        return files.WriteAll(path, std::vector<BYTE>(text.begin(), text.end())) == ERROR_SUCCESS &&
               files.SetModuleIdentity(path, module) == ERROR_SUCCESS;
    };
    // Creating the dll folder comes first because the libraries are written into it. The first
    // failure stops the work and leaves the files already written.
    if (files.CreateDirectories(base + u"\\dll") != ERROR_SUCCESS ||
        !place(base + u"\\" + kOrvPanelModuleName, kOrvPanelModuleName)) {
        return false;
    }
    for (LANGID language : orv::kLibraryLanguages) {
        const std::u16string name = orv::LanguageLibraryName(language);
        if (!place(base + u"\\dll\\" + name, name)) {
            return false;
        }
    }
    return true;
}
