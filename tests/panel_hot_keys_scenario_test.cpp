// The notebook's preset keys on the kind-1 notebook: which keys the registry and the mask give, registered
// or watched through raw input; each equalizer key's preset with its pop-up above the taskbar, through
// WM_HOTKEY and through raw input with and without its prefix; the Dolby key's tab and program; a picture
// file beside the program, intact or damaged; a refused raw-input registration.
#include "panel_notebook.h"

#include "asset_writers.h"
#include "private_codes.h"
#include "user/window/window_snapshot.h"

namespace {

using namespace panel_test;

// Each flag is a single bit, so a test can combine them freely: kEqHotKeys | kDolbyHotKey gives
// 0x4400. The hot-key flags and the page flags are separate bits, and a key can be registered
// while the page behind it is absent.
constexpr ULONG kJackPage = 0x1;
constexpr ULONG kEqHotKeys = 0x400;
constexpr ULONG kDolbyPage = 0x800;
constexpr ULONG kEqPage = 0x1000;
constexpr ULONG kDolbyHotKey = 0x4000;
// The key paths below are relative to the machine's software branch, which PutMachineWord or the
// kMachineSoftware prefix supplies.
constexpr char16_t kHotKeysKey[] = u"Quintora\\Echomere\\OrvenzaHotKeys";
constexpr char16_t kEqKeysKey[] = u"Quintora\\Echomere\\OrvenzaEQKeys";
constexpr char16_t kDolbyProgramKey[] = u"Dolby\\Dolby Control Center";
constexpr char16_t kAppPathsKey[] = u"Microsoft\\Windows\\CurrentVersion\\App Paths\\OrvPanel.exe";

struct KeyValue {
    std::u16string name;
    ULONG value;
};

// The six equalizer keys on Q W E R T Y, the Dolby key on D.
const std::vector<KeyValue> kLetterKeys = {
    { u"EQClass", 0x10 }, { u"EQDance", 0x11 }, { u"EQPop", 0x12 }, { u"EQRock", 0x13 },
    { u"EQNormal", 0x14 }, { u"EQDolby", 0x15 }, { u"EQTaskbarMargin", 50 }, { u"Dolby", 0x20 },
};

// A notebook whose key values are in the registry before any test calls Start, because the panel
// takes its keys while it starts. The helpers then look at the result from three sides: the window
// manager's input state, the panel object and the registry. An empty list writes nothing, not even
// the key itself.
struct HotKeyNotebook : PanelNotebook {
    explicit HotKeyNotebook(ULONG mask, const std::vector<KeyValue>& keys = kLetterKeys,
                            std::u16string_view key = kHotKeysKey)
        : PanelNotebook(mask)
    {
        for (const KeyValue& k : keys) {
            PutMachineWord(key, k.name, k.value);
        }
    }
    // Gives the id and virtual key of each registered hot key, in the order the window manager
    // holds them. The comparisons in the tests depend on that order. The pairs are copied under
    // the input mutex, so the caller can compare them after the lock is gone.
    std::vector<std::pair<int, UINT>> HotKeys()
    {
        sim::WindowManager& wm = machine.Ctx().Service<sim::WindowManager>();
        std::lock_guard lock(wm.Input().Mutex());
        std::vector<std::pair<int, UINT>> keys;
        for (const sim::HotKey& k : wm.Input().hotKeys) {
            keys.emplace_back(k.id, k.vk);
        }
        return keys;
    }
    bool RawKeyboardWatched()
    {
        sim::WindowManager& wm = machine.Ctx().Service<sim::WindowManager>();
        std::lock_guard lock(wm.Input().Mutex());
        // Usage page 1 with usage 6 is the HID keyboard. The flags are compared for equality, not
        // tested as a bit, so a registration with a further flag would not count. RIDEV_INPUTSINK
        // is what delivers the keys while another window has the focus.
        return std::any_of(wm.Input().rawDevices.begin(), wm.Input().rawDevices.end(), [](const sim::RawInputRegistration& r) {
            return r.device.usUsagePage == 1 && r.device.usUsage == 6 && r.device.dwFlags == RIDEV_INPUTSINK;
        });
    }
    // The keys left to raw input, as raw make codes with their prefix (0xE06D). They are copied
    // inside RunOnPanel, so the result does not refer to the panel's own list.
    std::vector<WORD> Watched()
    {
        std::vector<WORD> watched;
        RunOnPanel([&](CEchomereMain& main) { watched.assign(main.WatchedKeys().begin(), main.WatchedKeys().end()); });
        return watched;
    }
    // Sends a virtual key by the ordinary route, which can end in WM_HOTKEY. The short wait lets
    // the panel handle it before the test reads the log.
    void Press(UINT vk)
    {
        sim::InputRouter(machine.Ctx().Service<sim::WindowManager>()).Press(vk);
        Wait(50);
    }
    // Sends a make code by the raw-input route. A prefix travels in the high byte, so 0xE06D is
    // make code 0x6D with prefix E0.
    void Raw(USHORT scanCode, bool up = false)
    {
        sim::InputRouter(machine.Ctx().Service<sim::WindowManager>()).RawKeyboard(0, scanCode, up);
        Wait(50);
    }
    // The pop-up's window rectangle while it shows; nullopt when it is hidden.
    std::optional<RECT> Popup()
    {
        HWND popup = nullptr;
        // Only the handle is fetched on the panel; the window calls below run in the probe
        // process. The null test comes first in the condition, so a pop-up without a window counts
        // as hidden.
        RunOnPanel([&](CEchomereMain& main) { popup = main.Notifier().GetSafeHwnd(); });
        sim::ProcessScope scope(probe);
        RECT r {};
        if (popup == nullptr || !IsWindowVisible(popup) || !GetWindowRect(popup, &r)) {
            return std::nullopt;
        }
        return r;
    }
    ULONG StoredProfile()
    {
        const std::optional<sim::RegistryValue> value = OemValue(u"OVEQProfile");
        if (!value || value->data.size() != 4) {
            // A missing value or one of the wrong size yields a number no preset can produce: the
            // expected words go from 0 to 0x55. The comparison then fails visibly instead of
            // passing as preset 0.
            return 0xDEAD;
        }
        return ULONG(value->data[0]) | ULONG(value->data[1]) << 8 | ULONG(value->data[2]) << 16 | ULONG(value->data[3]) << 24;
    }
    // Stores the path with its length in bytes: 100 characters take 202 bytes with the terminator
    // and 200 without. With `terminated` set, one character past the view is read, so the view
    // must come from a null-terminated string such as a literal or a whole std::u16string.
    void PutInstallPath(std::u16string_view path, bool terminated = true)
    {
        const std::u16string key = std::u16string(kMachineSoftware) + kDolbyProgramKey;
        machine.Registry().PutKey(key);
        machine.Registry().PutValue(key, u"InstallPath", REG_SZ,
                                    { reinterpret_cast<const BYTE*>(path.data()), (path.size() + (terminated ? 1 : 0)) * 2 });
    }
    // Lets a pop-up slide in, stay and slide out.
    void LetThePopupGo() { Wait(3500); }
};

TEST(PanelHotKeys, TheRegistryAndTheMaskDecideWhichKeysAreRegistered)
{
    struct Case {
        const char* what;
        ULONG mask;
        std::vector<KeyValue> values;
        std::u16string key;
        std::vector<std::pair<int, UINT>> registered;
    };
    // The id follows from the value's name, not from how many keys are present: EQClass is 102,
    // EQDance 103 and so on to EQDolby 107, with Dolby at 108. In the first case EQPop therefore
    // keeps 104 although EQDance is missing. The registered key is the virtual key of the stored
    // make code, so 0x10 becomes Q.
    const Case cases[] = {
        { "the first key", kEqHotKeys, { { u"EQClass", 0x10 }, { u"EQPop", 0x12 }, { u"EQTaskbarMargin", 50 } },
          std::u16string(kHotKeysKey), { { 102, 'Q' }, { 104, 'E' } } },
        { "the second key when the first is missing", kEqHotKeys, { { u"EQRock", 0x13 }, { u"EQTaskbarMargin", 20 } },
          std::u16string(kEqKeysKey), { { 105, 'R' } } },
        { "the 32-bit view", kEqHotKeys, { { u"EQNormal", 0x14 }, { u"EQTaskbarMargin", 50 } },
          u"Wow6432Node\\" + std::u16string(kHotKeysKey), { { 106, 'T' } } },
        { "neither key", kEqHotKeys | kDolbyHotKey, {}, std::u16string(kHotKeysKey), {} },
        { "no margin: no key at all", kEqHotKeys, { { u"EQClass", 0x10 } }, std::u16string(kHotKeysKey), {} },
        { "Dolby only", kDolbyHotKey, kLetterKeys, std::u16string(kHotKeysKey), { { 108, 'D' } } },
        { "equalizer keys only", kEqHotKeys, kLetterKeys, std::u16string(kHotKeysKey),
          { { 102, 'Q' }, { 103, 'W' }, { 104, 'E' }, { 105, 'R' }, { 106, 'T' }, { 107, 'Y' } } },
        { "neither flag", kEqPage, kLetterKeys, std::u16string(kHotKeysKey), {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case boots a machine of its own, so no registry value or registration carries over
        // to the next one.
        HotKeyNotebook m(c.mask, c.values, c.key);
        ASSERT_TRUE(m.booted);
        sim::Process& panel = m.Start();
        EXPECT_EQ(m.HotKeys(), c.registered);
        EXPECT_TRUE(m.Watched().empty());
        EXPECT_FALSE(m.RawKeyboardWatched());
        m.Exit(panel);
        EXPECT_TRUE(m.HotKeys().empty());        // unregistered at the exit
    }

    // A value of size 0 takes its default: a key code none, the margin 50 but not read.
    HotKeyNotebook m(kEqHotKeys, { { u"EQClass", 0x10 }, { u"EQTaskbarMargin", 50 } });
    // EQDance exists here but holds no data. Only EQClass may come out registered, which shows
    // that one empty value does not cost the other keys.
    m.machine.Registry().PutValue(std::u16string(kMachineSoftware) + kHotKeysKey, u"EQDance", REG_BINARY, {});
    sim::Process& panel = m.Start();
    EXPECT_EQ(m.HotKeys(), (std::vector<std::pair<int, UINT>> { { 102, 'Q' } }));
    m.Exit(panel);
    HotKeyNotebook empty(kEqHotKeys, { { u"EQClass", 0x10 } });
    // The margin value exists but is empty, and the outcome is the same as with no margin at all:
    // EQClass stays unregistered.
    empty.machine.Registry().PutValue(std::u16string(kMachineSoftware) + kHotKeysKey, u"EQTaskbarMargin", REG_BINARY, {});
    sim::Process& second = empty.Start();
    EXPECT_TRUE(empty.HotKeys().empty());
    empty.Exit(second);
}

TEST(PanelHotKeys, RefusedAndUnmappableKeysAreWatchedThroughRawInput)
{
    // The four codes take different roads: 0x10 and 0x20 map to keys and register, 0xE06D maps to
    // none, and 0xE030 maps to one whose registration is refused below.
    HotKeyNotebook m(kEqHotKeys | kDolbyHotKey | kEqPage,
                     { { u"EQClass", 0x10 }, { u"EQPop", 0xE06D }, { u"EQRock", 0xE030 }, { u"EQTaskbarMargin", 50 },
                       { u"Dolby", 0x20 } });
    ASSERT_TRUE(m.booted);
    // The count covers attempted registrations only. EQClass is the first, EQPop never gets that
    // far, EQRock is the second and Dolby the third, which succeeds again. The fault must be set
    // before Start, where the registrations happen.
    m.machine.Ctx().Faults().FailNth("user.hotkey", 2);   // the second registration, EQRock's, is refused
    sim::Process& panel = m.Start();
    EXPECT_EQ(m.HotKeys(), (std::vector<std::pair<int, UINT>> { { 102, 'Q' }, { 108, 'D' } }));
    EXPECT_EQ(m.Watched(), (std::vector<WORD> { 0xE06D, 0xE030 }));   // 0xE06D maps to no key
    EXPECT_TRUE(m.RawKeyboardWatched());
    // A refused hot key is not reported to the user, since raw input takes it over.
    EXPECT_TRUE(m.Boxes().empty());
    m.Exit(panel);
}

TEST(PanelHotKeys, EachEqualizerKeyAppliesItsPresetWithThePopupAboveTheTaskbar)
{
    struct Case {
        UINT vk;
        ULONG preset;
    };
    // Preset numbers do not follow the key order: E (EQPop) gives 4 and R (EQRock) gives 3. Y
    // gives 0, which is Off.
    constexpr Case kCases[] = { { 'Q', 1 }, { 'W', 2 }, { 'E', 4 }, { 'R', 3 }, { 'T', 5 }, { 'Y', 0 } };
    HotKeyNotebook m(kJackPage | kEqHotKeys | kEqPage);
    ASSERT_TRUE(m.booted);
    sim::Process& panel = m.Start();
    // Drops the calls logged during the start, so the first case sees only those of its own key.
    m.log.Take();
    RECT work {};
    {
        sim::ProcessScope scope(m.probe);
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    }
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.preset);
        // The request count grows over the whole loop, so each case compares against the count
        // just before its key.
        const size_t sent = m.Requests(qhda::IOCTL_ECHOMERE_SET_EQ_PROFILE, panel);
        m.Press(c.vk);
        m.Wait(600);                             // slid in
        const std::optional<RECT> popup = m.Popup();
        ASSERT_TRUE(popup.has_value());
        EXPECT_EQ(popup->right - popup->left, 160);
        EXPECT_EQ(popup->bottom - popup->top, 48);
        EXPECT_LE(popup->bottom, work.bottom);   // above the taskbar
        std::vector<std::string> calls;
        if (c.preset != 0) {
            calls.push_back("eq.clear");         // Off is released before any other preset
        }
        calls.push_back("eq.apply " + std::to_string(c.preset) + " -1");
        calls.push_back("eq.update");
        EXPECT_EQ(m.log.Take(), calls);
        EXPECT_EQ(m.Requests(qhda::IOCTL_ECHOMERE_SET_EQ_PROFILE, panel), sent + 1);
        // A key sets both rows at once. The low hex digit is the headphone preset and the next one
        // the speaker preset, so preset 4 is stored as 4 * 0x11 = 0x44.
        EXPECT_EQ(m.StoredProfile(), c.preset * 0x11);
        EXPECT_EQ(m.OemValue(u"OVEQProfile")->type, ULONG(REG_BINARY));
        // The pop-up must be gone before the next key, or the next case could find this one still
        // on screen.
        m.LetThePopupGo();
        EXPECT_FALSE(m.Popup().has_value());
    }
    m.RunOnPanel([](CEchomereMain& main) { EXPECT_EQ(main.EqPresetIndex(), 0xFFFFu); });   // keys leave the index
    m.Exit(panel);
}

TEST(PanelHotKeys, RawInputMatchesTheWatchedKeysByMakeCodeAndPrefix)
{
    struct Case {
        const char* what;
        USHORT scan;
        bool up;
        std::vector<std::string> calls;
    };
    // A watched code with a prefix needs an extended press: 0xE06D accepts 0xE06D and 0xE16D but
    // not 0x006D. A watched code without a prefix ignores it, so 0x13 accepts both 0x0013 and
    // 0xE013. Releases do nothing.
    const Case cases[] = {
        { "the extended key", 0xE06D, false, { "eq.clear", "eq.apply 4 -1", "eq.update" } },
        { "its release", 0xE06D, true, {} },
        { "the plain key with its make code", 0x006D, false, {} },
        { "the E1 prefix counts as extended", 0xE16D, false, { "eq.clear", "eq.apply 4 -1", "eq.update" } },
        { "a plain watched key", 0x0013, false, { "eq.clear", "eq.apply 3 -1", "eq.update" } },
        { "a plain watched key sent extended", 0xE013, false, { "eq.clear", "eq.apply 3 -1", "eq.update" } },
        { "an empty slot's 0xFF matches nothing", 0x00FF, false, {} },
        { "a key nobody watches", 0x0011, false, {} },
    };
    HotKeyNotebook m(kEqHotKeys | kEqPage, { { u"EQPop", 0xE06D }, { u"EQRock", 0x13 }, { u"EQTaskbarMargin", 50 } });
    ASSERT_TRUE(m.booted);
    m.PutInstallPath(u"C:\\Program Files\\Dolby\\DolbyCC.exe");   // what a key without a code would start
    // With every registration refused, EQRock's 0x13 is watched as well, although it maps to the R
    // key. That puts one extended and one plain code in the list.
    m.machine.Ctx().Faults().FailAlways("user.hotkey");
    sim::Process& panel = m.Start();
    ASSERT_EQ(m.Watched(), (std::vector<WORD> { 0xE06D, 0x13 }));
    m.log.Take();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m.Raw(c.scan, c.up);
        EXPECT_EQ(m.log.Take(), c.calls);
        // The pop-up and the equalizer calls go together: a press that matches nothing must show
        // neither.
        EXPECT_EQ(m.Popup().has_value(), !c.calls.empty());
        m.LetThePopupGo();
    }
    // The install path above is valid, so an unmatched code mistaken for the Dolby key would show
    // up as a launch.
    EXPECT_TRUE(m.machine.Ctx().Service<sim::ShellRecorder>().Launches().empty());
    m.Exit(panel);
}

// A language library carries strings only as far as the panel is concerned: once the first string is
// fetched, the logo and the pop-ups come from the program, so a library without bitmaps loses neither.
TEST(PanelHotKeys, WithALibraryOfStringsOnlyTheLogoAndThePopupsComeFromTheProgram)
{
    HotKeyNotebook m(kEqHotKeys | kEqPage);
    ASSERT_TRUE(m.booted);
    // The language is set and its library placed before Start, and the library's name carries the
    // same number: 0x0407 goes with res0407.dll.
    m.machine.Ctx().Service<sim::SystemInfo>().SetUserUiLanguage(0x0407);
    ASSERT_TRUE(sim::PlaceTestLanguageLibrary(m.Files(), std::u16string(kLibraryFolder) + u"res0407.dll"));
    sim::Process& panel = m.Start();
    // The last tab's text comes from the test library. Without this proof that the library is in
    // use, the checks below would say nothing about it.
    ASSERT_EQ(m.Tabs().back(), sim::kTestLanguageSettingsTab);
    HWND window = m.Window();
    RECT logo {};
    {
        sim::ProcessScope scope(m.probe);
        // Has any pending painting done before the snapshot is taken.
        UpdateWindow(window);
        GetWindowRect(GetDlgItem(window, 3281), &logo);
        RECT frame {};
        GetWindowRect(window, &frame);
        // Turns screen coordinates into window coordinates, as the snapshot starts at the window's
        // corner. With the window at (100, 80), a logo at (120, 110) is looked up at (20, 30).
        logo = { logo.left - frame.left, logo.top - frame.top, logo.right - frame.left, logo.bottom - frame.top };
    }
    sim::Surface shot(1, 1, 32);
    ASSERT_TRUE(sim::SnapshotWindow(m.machine.Ctx().Service<sim::WindowManager>(), window, shot));
    size_t emblem = 0;                           // pixels of the logo's blue emblem
    for (LONG y = logo.top; y < logo.bottom; ++y) {
        for (LONG x = logo.left; x < logo.right; ++x) {
            emblem += shot.ColorAt(x, y) == RGB(0x1F, 0x4E, 0x9A) ? 1 : 0;
        }
    }
    EXPECT_GT(emblem, 100u);
    m.log.Take();
    m.Press('E');
    m.Wait(600);
    EXPECT_TRUE(m.Popup().has_value());
    EXPECT_EQ(m.log.Take(), (std::vector<std::string> { "eq.clear", "eq.apply 4 -1", "eq.update" }));
    m.Exit(panel);
}

TEST(PanelHotKeys, WithoutTheEqualizerPageAKeyDoesNothing)
{
    // The mask has the equalizer keys but not the equalizer page. 0x12 is registered as E and
    // 0xE06D is left to raw input, so both roads are tried below.
    HotKeyNotebook m(kEqHotKeys, { { u"EQPop", 0x12 }, { u"EQDance", 0xE06D }, { u"EQTaskbarMargin", 50 } });
    ASSERT_TRUE(m.booted);
    sim::Process& panel = m.Start();
    const size_t sent = m.Requests(qhda::IOCTL_ECHOMERE_SET_EQ_PROFILE, panel);
    m.Press('E');
    m.Raw(0xE06D);
    m.Wait(600);
    EXPECT_FALSE(m.Popup().has_value());
    EXPECT_TRUE(m.log.Take().empty());
    EXPECT_EQ(m.Requests(qhda::IOCTL_ECHOMERE_SET_EQ_PROFILE, panel), sent);
    m.Exit(panel);
}

TEST(PanelHotKeys, APictureBesideTheProgramReplacesTheBitmapAndADamagedOneCancelsTheKey)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        std::optional<SIZE> popup;
        std::vector<std::string> calls;
    };
    // The size tells the two sources apart: the file's picture makes a pop-up of 200 by 60, while
    // the program's own bitmap gives 160 by 48. The damaged file has no bitmap header, and the key
    // then changes no preset either.
    const Case cases[] = {
        { "a picture file", sim::assets::Bitmap(200, 60, 24, 7), SIZE { 200, 60 }, { "eq.clear", "eq.apply 4 -1", "eq.update" } },
        { "a damaged file", std::vector<uint8_t>(64, 0x5A), std::nullopt, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HotKeyNotebook m(kEqHotKeys | kEqPage);
        ASSERT_TRUE(m.booted);
        const std::u16string folder = kPanelFolder;
        // The Path value under the App Paths key names the folder in which the picture is placed.
        // Both are ready before the panel starts.
        m.machine.Registry().PutKey(std::u16string(kMachineSoftware) + kAppPathsKey);
        m.machine.Registry().PutValue(std::u16string(kMachineSoftware) + kAppPathsKey, u"Path", REG_SZ,
                                      { reinterpret_cast<const BYTE*>(folder.c_str()), (folder.size() + 1) * 2 });
        ASSERT_EQ(m.Files().WriteAll(folder + u"\\pop.bmp", c.file), DWORD(ERROR_SUCCESS));
        sim::Process& panel = m.Start();
        m.log.Take();
        const size_t sent = m.Requests(qhda::IOCTL_ECHOMERE_SET_EQ_PROFILE, panel);
        m.Press('E');
        m.Wait(600);
        const std::optional<RECT> popup = m.Popup();
        ASSERT_EQ(popup.has_value(), c.popup.has_value());
        if (popup) {
            EXPECT_EQ(popup->right - popup->left, c.popup->cx);
            EXPECT_EQ(popup->bottom - popup->top, c.popup->cy);
        }
        EXPECT_EQ(m.log.Take(), c.calls);
        // An applied preset logs three calls and sends one request, so 3 / 3 adds one and 0 / 3
        // adds none.
        EXPECT_EQ(m.Requests(qhda::IOCTL_ECHOMERE_SET_EQ_PROFILE, panel), sent + c.calls.size() / 3);
        m.LetThePopupGo();
        m.Press('W');                            // another key still takes its own bitmap
        m.Wait(600);
        EXPECT_TRUE(m.Popup().has_value());
        m.Exit(panel);
    }
}

TEST(PanelHotKeys, TheDolbyKeyShowsTheDolbyTabOrStartsTheDolbyProgram)
{
    HotKeyNotebook m(kEqHotKeys | kDolbyHotKey | kDolbyPage | kEqPage | kJackPage);
    ASSERT_TRUE(m.booted);
    const std::u16string program = u"C:\\Program Files\\Dolby\\Dolby Control Center\\DolbyCC.exe";
    m.PutInstallPath(program);
    sim::Process& panel = m.Start();
    {
        sim::ProcessScope scope(m.probe);
        // The window is hidden first, so finding it visible afterwards proves that the key brought
        // it up.
        ShowWindow(m.Window(), SW_HIDE);
    }
    m.log.Take();
    m.Press('D');                                // the registered key: WM_HOTKEY 108
    HWND strip = nullptr;
    int dolbyTab = -1;
    // The strip's handle and the tab's index are read from the panel itself, because the index
    // depends on which pages the mask turns on.
    m.RunOnPanel([&](CEchomereMain& main) {
        strip = main.TabStrip().GetSafeHwnd();
        dolbyTab = main.DolbyTabIndex();
    });
    {
        sim::ProcessScope scope(m.probe);
        EXPECT_TRUE(IsWindowVisible(m.Window()));
        EXPECT_EQ(SendMessageW(strip, TCM_GETCURSEL, 0, 0), dolbyTab);
    }
    EXPECT_EQ(m.Tabs().at(size_t(dolbyTab)), u"Dolby");
    // No launch so far, although a program is registered: with the Dolby page present, WM_HOTKEY
    // selects the tab. It also means the single launch counted below belongs to RunHotKeyAction
    // alone.
    EXPECT_TRUE(m.machine.Ctx().Service<sim::ShellRecorder>().Launches().empty());

    // The same code through raw input, as a watched key: the program starts, and no pop-up shows even for
    // an equalizer key of the same code.
    m.RunOnPanel([](CEchomereMain& main) { main.RunHotKeyAction(0x20); });
    const std::vector<sim::ShellCall> launches = m.machine.Ctx().Service<sim::ShellRecorder>().Launches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].verb, u"open");
    EXPECT_EQ(launches[0].file, program);
    EXPECT_EQ(launches[0].show, SW_SHOWNORMAL);
    m.Exit(panel);

    // EQPop and Dolby share the code 0x20 here, and no install path is stored. The Dolby action
    // takes the code, so the equalizer stays untouched even though there is no program to start.
    HotKeyNotebook shared(kEqHotKeys | kDolbyHotKey | kEqPage,
                          { { u"EQPop", 0x20 }, { u"Dolby", 0x20 }, { u"EQTaskbarMargin", 50 } });
    sim::Process& second = shared.Start();
    shared.log.Take();
    shared.RunOnPanel([](CEchomereMain& main) { main.RunHotKeyAction(0x20); });
    shared.Wait(600);
    EXPECT_FALSE(shared.Popup().has_value());
    EXPECT_TRUE(shared.log.Take().empty());
    EXPECT_TRUE(shared.machine.Ctx().Service<sim::ShellRecorder>().Launches().empty());   // no program registered
    shared.Exit(second);
}

TEST(PanelHotKeys, AnInstallPathThatFillsItsBufferStartsNothing)
{
    struct Case {
        const char* what;
        size_t characters;                       // written without a terminator
        bool started;
    };
    // The lengths lie on both sides of the limit: 100 characters fit, while 127 already count as
    // filling the buffer. Without a stored terminator, the length alone decides.
    constexpr Case kCases[] = {
        { "a path that fits", 100, true },
        { "a path that fills the buffer", 127, false },
        { "a longer path", 300, false },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        HotKeyNotebook m(kDolbyHotKey);
        std::u16string path(c.characters, u'x');
        // Three characters replace three, so the path keeps exactly the length the case asks for.
        path.replace(0, 3, u"C:\\");
        m.PutInstallPath(path, false);
        sim::Process& panel = m.Start();
        m.RunOnPanel([](CEchomereMain& main) { main.LaunchDolbyProgram(); });
        const std::vector<sim::ShellCall> launches = m.machine.Ctx().Service<sim::ShellRecorder>().Launches();
        EXPECT_EQ(launches.size(), c.started ? 1u : 0u);
        // EXPECT_EQ lets the test go on after a mismatch, so the list is checked again before its
        // first element is read.
        if (c.started && !launches.empty()) {
            EXPECT_EQ(launches[0].file, path);
        }
        m.Exit(panel);
    }
}

TEST(PanelHotKeys, ARefusedRawInputRegistrationShowsTheSystemsError)
{
    // 0xE06D maps to no virtual key, so raw input is the only way this key could work.
    HotKeyNotebook m(kEqHotKeys | kEqPage, { { u"EQPop", 0xE06D }, { u"EQTaskbarMargin", 50 } });
    ASSERT_TRUE(m.booted);
    m.machine.Ctx().Faults().FailAlways("user.rawinput");
    sim::Process& panel = m.Start();
    // The 5 is ERROR_ACCESS_DENIED. Unlike a refused hot key, this failure has no other road to
    // fall back on, and it is shown in exactly one box while the panel goes on running.
    EXPECT_EQ(m.Boxes(), std::vector<std::u16string> { u"GetLastError returned = 5\n" });
    m.log.Take();
    m.Raw(0xE06D);
    EXPECT_TRUE(m.log.Take().empty());           // the watched key does nothing
    m.Exit(panel);
}

}  // namespace
