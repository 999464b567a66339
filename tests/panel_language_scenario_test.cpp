// The control panel's language on the kind-1 notebook: the library it loads at start for the user's
// language or the stored one, English and box 63 without it, a change of language with the pages asked in
// order, the page font per language and resolution, and the tray menu's Exit greyed by the exit lock.
#include "panel_notebook.h"

#include "base/wide_string.h"
#include "private_codes.h"

namespace {

using namespace panel_test;

constexpr char16_t kNoLibraryText[] = u"Can not load resource DLL, use previous selected language or default language";

// kLibraryFolder ends in a backslash, so the file name is joined to it directly.
std::u16string Library(LANGID language) { return kLibraryFolder + orv::LanguageLibraryName(language); }

TEST(PanelLanguage, TheStartLoadsTheLibraryOfTheMappedOrStoredLanguage)
{
    struct Case {
        const char* what;
        WORD uiLanguage;
        WORD userLanguage;                       // the locale's, asked when the interface gives 0
        std::optional<DWORD> stored;
        LANGID testLibrary;                      // the library replaced by the test library
        std::u16string settingsTab;
        // The language expected in the user's key after the start. It is the mapped one, not the
        // system's: 0x0807 has to be stored as 0x0407 and 0x042A as 0x0409.
        DWORD written;
    };
    // In the two rows that expect "Settings" the test library replaces the German one, so a panel
    // that loaded German by mistake would show the test library's tab text. In the other rows that
    // text shows that the library named by testLibrary was the one read.
    const Case cases[] = {
        { "German", 0x0407, 0x0409, std::nullopt, 0x0407, sim::kTestLanguageSettingsTab, 0x0407 },
        { "Swiss German reads German", 0x0807, 0x0409, std::nullopt, 0x0407, sim::kTestLanguageSettingsTab, 0x0407 },
        { "no interface language: the locale's", 0, 0x0407, std::nullopt, 0x0407, sim::kTestLanguageSettingsTab, 0x0407 },
        { "the stored language without asking the system", 0x0407, 0x0407, 0x0411, 0x0411, sim::kTestLanguageSettingsTab,
          0x0411 },
        { "English from the shipped library", 0x0409, 0x0409, std::nullopt, 0x0407, u"Settings", 0x0409 },
        { "Vietnamese reads English", 0x042A, 0x042A, std::nullopt, 0x0407, u"Settings", 0x0409 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PanelNotebook m(0x1, c.uiLanguage);
        ASSERT_TRUE(m.booted);
        // PanelNotebook sets the interface language alone. The locale's is set here, before Start,
        // because the panel chooses its language while it starts.
        m.machine.Ctx().Service<sim::SystemInfo>().SetUserLanguage(c.userLanguage);
        ASSERT_TRUE(sim::PlaceTestLanguageLibrary(m.Files(), Library(c.testLibrary)));
        if (c.stored) {
            m.SetUserWord(kLanguageKey, u"LanguageID", *c.stored);
        }
        sim::Process& panel = m.Start();
        EXPECT_TRUE(m.Boxes().empty());
        EXPECT_EQ(m.Tabs().back(), c.settingsTab);
        EXPECT_EQ(m.UserWord(kLanguageKey, u"LanguageID"), std::pair(DWORD(REG_DWORD), c.written));
        m.Exit(panel);
    }
}

TEST(PanelLanguage, WithoutItsLibraryThePanelSpeaksEnglishShowsBox63AndStoresNothing)
{
    struct Case {
        const char* what;
        std::u16string currentDirectory;
        bool plantInCurrentFolder;
    };
    const Case cases[] = {
        { "the library deleted", u"C:\\Windows\\system32", false },
        // A library in the folder the panel is started from is never taken for the program's own.
        { "a library only where the panel was started", u"C:\\Users\\Public\\Downloads", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PanelNotebook m(0x1, 0x0407);
        ASSERT_TRUE(m.booted);
        // The assertion shows that the German library had been installed, so the box below comes
        // from its absence and not from a wrong path.
        ASSERT_EQ(m.Files().Delete(Library(0x0407)), DWORD(ERROR_SUCCESS));
        if (c.plantInCurrentFolder) {
            ASSERT_EQ(m.Files().CreateDirectories(c.currentDirectory + u"\\dll"), DWORD(ERROR_SUCCESS));
            // A load by the relative name dll\res0407.dll would find this file through the current
            // directory. The panel would then show the test texts and no box, and the checks below
            // would fail.
            ASSERT_TRUE(sim::PlaceTestLanguageLibrary(m.Files(), c.currentDirectory + u"\\dll\\res0407.dll"));
        }
        sim::Process& panel = m.Start(c.currentDirectory);
        EXPECT_EQ(m.Boxes(), std::vector<std::u16string> { kNoLibraryText });
        EXPECT_EQ(m.Tabs(), (std::vector<std::u16string> { u"Configure", u"Settings" }));
        EXPECT_EQ(m.UserWord(kLanguageKey, u"LanguageID"), std::nullopt);
        m.RunOnPanel([](CEchomereMain& main) { EXPECT_EQ(main.Language(), orv::kNoLanguage); });
        m.Exit(panel);
    }
}

TEST(PanelLanguage, AChangeRenamesTabsTrayMenuAndOkAndAsksEveryPageInOrder)
{
    // The bits give the jack, microphone, director, Dolby and effects pages. 0x200 is left out, so
    // no SRS page stands between director and Dolby.
    PanelNotebook m(0x1 | 0x8 | 0x100 | 0x800 | 0x1000);
    ASSERT_TRUE(m.booted);
    ASSERT_TRUE(sim::PlaceTestLanguageLibrary(m.Files(), Library(0x0407)));
    sim::Process& panel = m.Start();
    const std::vector<std::u16string> english = m.Tabs();
    ASSERT_EQ(english, (std::vector<std::u16string> { u"Voice Enhancements", u"Audio Director", u"Dolby", u"Effects",
                                                      u"Configure", u"Settings" }));
    // Drops what the pages logged during the start, so that the next Take holds the change of
    // language alone.
    m.log.Take();

    m.RunOnPanel([](CEchomereMain& main) {
        EXPECT_EQ(main.LoadLanguage(0x0407), 0x0407);
        main.SetTrayMenuTexts();
        main.RefreshTexts();
    });
    // The log keeps order and repeats, so the microphone page's two calls in a row are part of
    // what is checked. The information page has no recorder for its texts and leaves no entry.
    EXPECT_EQ(m.log.Take(), (std::vector<std::string> { "dsr.texts", "mic.texts", "mic.texts", "dolby.texts", "eq.texts",
                                                        "config.texts" }));
    EXPECT_EQ(m.Tabs(), (std::vector<std::u16string> { u"Sprachverbesserung", u"Audioregie", u"Dolby",
                                                       sim::kTestLanguageEffectsTab, u"Konfigurieren",
                                                       sim::kTestLanguageSettingsTab }));
    EXPECT_EQ(m.ControlText(3194), sim::kTestLanguageOk);
    const std::vector<sim::MenuItem> menu = m.TrayMenu();
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_EQ(menu[0].text, sim::kTestLanguageOpen);
    EXPECT_EQ(menu[1].text, sim::kTestLanguageExit);
    {
        sim::ProcessScope scope(m.probe);
        WCHAR caption[32] {};
        GetWindowTextW(m.Window(), caption, 32);
        EXPECT_EQ(std::u16string(caption), u"Orvenza");   // the caption is the template's, in every language
    }
    // The English start had stored 0x0409 here, so 0x0407 shows that the change writes the new
    // language.
    EXPECT_EQ(m.UserWord(kLanguageKey, u"LanguageID"), std::pair(DWORD(REG_DWORD), DWORD(0x0407)));

    // A library that cannot be loaded: box 63, the program's own texts from then on, the language kept.
    ASSERT_EQ(m.Files().Delete(Library(0x0411)), DWORD(ERROR_SUCCESS));
    m.RunOnPanel([](CEchomereMain& main) {
        // The asked number comes back even when the library is missing, so the return value does
        // not tell success. Language() does, by staying at 0x0407.
        EXPECT_EQ(main.LoadLanguage(0x0411), 0x0411);
        EXPECT_EQ(main.Language(), 0x0407);
        main.RefreshTexts();
    });
    // Boxes() returns the boxes of the whole run, so a single entry also shows that the change to
    // German raised none.
    EXPECT_EQ(m.Boxes(), std::vector<std::u16string> { kNoLibraryText });
    EXPECT_EQ(m.Tabs(), english);
    EXPECT_EQ(m.UserWord(kLanguageKey, u"LanguageID"), std::pair(DWORD(REG_DWORD), DWORD(0x0407)));
    m.Exit(panel);
}

TEST(PanelLanguage, ThePageFontFollowsTheLanguageAndTheScreensResolution)
{
    struct Case {
        LONG dpi;
        LANGID language;
        LONG height;                             // pixels of a point font of 8.5, 7 or 5.5 pt
    };
    // The height is the point size times the dpi over 72, rounded and negated: 7 pt at 96 dpi is
    // 9.33, so -9, and 7 pt at 120 dpi is 11.67, so -12. A negative lfHeight asks for the
    // character height without the internal leading.
    constexpr Case kCases[] = {
        { 96, 0x0409, -9 },                      // 7 pt
        { 96, 0x0804, -11 },                     // Chinese: 8.5 pt
        { 120, 0x0409, -9 },                     // 5.5 pt
        { 120, 0x0404, -12 },                    // Chinese: 7 pt
    };
    PanelNotebook m(0x1);
    ASSERT_TRUE(m.booted);
    sim::Process& panel = m.Start();
    m.log.Take();
    for (const Case& c : kCases) {
        // The resolution has to be set before CreatePageFont, which works out the height from it.
        // One panel serves all the rows, so each pass makes the font anew.
        m.machine.Ctx().Service<sim::Gdi>().SetDpi(c.dpi);
        LOGFONTW font {};
        m.RunOnPanel([&](CEchomereMain& main) {
            main.LoadLanguage(c.language);
            main.CreatePageFont();
            // A failed assertion leaves the lambda alone, not the test. The font then stays zeroed
            // and the height check below fails as well.
            ASSERT_NE(main.PageFont(), nullptr);
            GetObjectW(main.PageFont()->m_hObject, sizeof font, &font);
        });
        EXPECT_EQ(font.lfHeight, c.height) << c.dpi << " dpi, " << std::hex << c.language;
        EXPECT_EQ(font.lfWeight, FW_BOLD);
        EXPECT_EQ(std::u16string(font.lfFaceName), u"Microsoft Sans Serif");
        EXPECT_EQ(m.log.Take(), std::vector<std::string> { "config.font" });
    }
    m.Exit(panel);
}

TEST(PanelLanguage, TheTrayMenusExitIsGreyedExactlyWhileTheExitIsLocked)
{
    struct Case {
        const char* what;
        ULONG mask;
        // The AppsUpdates word, stored before the boot. Its bit 13, 0x2000, is the pop-up switch,
        // which leaves Exit usable although the jack page is there.
        ULONG appsUpdates;
        bool greyed;
    };
    constexpr Case kCases[] = {
        { "the jack page without the pop-up switch", 0x1, 0, true },
        { "the pop-up switch set", 0x1, 1u << 13, false },
        { "no jack page", 0x8, 0, false },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        PanelNotebook m(c.mask, 0x0409, { { u"AppsUpdates", c.appsUpdates } });
        ASSERT_TRUE(m.booted);
        sim::Process& panel = m.Start();
        const std::vector<sim::MenuItem> menu = m.TrayMenu();
        ASSERT_EQ(menu.size(), 2u);
        EXPECT_EQ(menu[1].id, UINT_PTR(kTrayExit));
        EXPECT_EQ((menu[1].state & MFS_GRAYED) != 0, c.greyed);
        EXPECT_EQ(menu[0].state & MFS_GRAYED, 0u);
        m.Post(WM_COMMAND, kTrayExit);           // a greyed item cannot be chosen, but the command still ends the panel
        EXPECT_TRUE(panel.WaitForExit(sim::Seconds(5)));
    }
}

}  // namespace
