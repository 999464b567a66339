#pragma once
// The pages' test language library (test_language.rc, in the test binary) placed as dll\restest.dll in
// the panel's folder, and a page that takes it when it gets WM_TEST_LANGUAGE, as a language change does.
#include <span>
#include <vector>

#include "app/echomere_main.h"
#include "machine/machine.h"
#include "machine/module_catalog.h"
#include "user/files/file_system.h"

std::span<const unsigned char> TestLanguageRes();

namespace orv::test {

constexpr UINT WM_TEST_LANGUAGE = WM_APP + 0x5A;
constexpr char16_t kTestLanguage[] = u"C:\\Program Files\\Orvenza\\dll\\restest.dll";

// For a harness's beforeBoot: the library in the machine's catalog and its file in the panel's folder.
inline void PlaceTestLanguage(sim::Machine& m)
{
    m.Catalog().Add({ .name = u"restest.dll", .kind = sim::ModuleKind::Library, .resources = TestLanguageRes() });
    sim::FileSystem& files = m.Ctx().Service<sim::FileSystem>();
    files.CreateDirectories(u"C:\\Program Files\\Orvenza\\dll");
    EXPECT_EQ(files.WriteAll(kTestLanguage, std::vector<BYTE> { 'M', 'Z' }), 0u);
    EXPECT_EQ(files.SetModuleIdentity(kTestLanguage, u"restest.dll"), 0u);
}

// The page loads the test library and refreshes its texts; the message answers 1 when the library loaded.
template <class Page>
class LanguagePage : public Page {
public:
    using Page::Page;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message != WM_TEST_LANGUAGE) {
            return Page::WindowProc(message, wParam, lParam);
        }
        const bool loaded = this->m_main->Resources().Load(kTestLanguage);
        this->RefreshTexts();
        return loaded ? 1 : 0;
    }
};

}  // namespace orv::test
