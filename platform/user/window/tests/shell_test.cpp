// What the programs do that the system records instead of showing or running: message boxes, shell launches,
// tray icons, popup menus; and what reaches them from outside: hot keys, raw input, device and session
// notifications.
#include "window_fixture.h"

#include "base/win32_error.h"
#include "user/resources/resource_module.h"
#include "user/resources/resources.h"
#include "user/window/device_notification.h"
#include "user/window/menu.h"
#include "user/window/notify_icon.h"
#include "user/window/shell_recorder.h"

// Win32 calls made as a program makes them are checked against the simulator's side of each:
// services from ctx record what was asked, script the answer a user or system would give, or
// inject an event from outside. Scripted answers and faults are set before the call that uses
// them. Messages to a window land in rec, and a test that needs a message's contents while they
// are valid, or must act on it, sets rec.handler. What waits in the thread's queue is handled in
// ui.Pump(), so checks on it come after a pump.
std::span<const unsigned char> WindowTestRes();

namespace {

#include "test_dialog_ids.h"

// The same GUID ends the device path used in the arrival test, there in lower case.
constexpr GUID kRenderClass = { 0x65E8773E, 0x8F56, 0x11D0, { 0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96 } };
constexpr GUID kOtherClass = { 0x12345678, 0x1111, 0x2222, { 0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66 } };

TEST_F(WindowTest, MessageBoxesAnswerFromTheScriptOrTheirDefaultButtonAndAreRecorded)
{
    auto& shell = ctx.Service<sim::ShellRecorder>();
    HWND owner = TopLevel();
    // The script serves one box only. IDNO is not the default of a plain MB_YESNO, so getting it
    // back shows that the script answered and not the fallback.
    shell.AnswerNextMessageBox(IDNO);
    EXPECT_EQ(MessageBoxW(owner, u"Restart now?", u"Panel", MB_YESNO | MB_ICONQUESTION), IDNO);
    struct Case { UINT type; int answer; };
    // With the script used up, the default button answers: the first one unless MB_DEFBUTTON2 or 3
    // moves it, so Yes/No with the second gives IDNO and Abort/Retry/Ignore with the third gives
    // IDIGNORE.
    for (const Case c : { Case { MB_OK, IDOK }, Case { MB_YESNO | MB_DEFBUTTON2, IDNO },
                          Case { MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE }, Case { MB_OKCANCEL, IDOK } }) {
        EXPECT_EQ(MessageBoxW(nullptr, u"x", nullptr, c.type), c.answer) << c.type;
    }
    const auto boxes = shell.MessageBoxes();
    // One scripted box and four from the loop; the assertion also guards the indexing below.
    ASSERT_EQ(boxes.size(), 5u);
    EXPECT_EQ(boxes[0].owner, owner);
    EXPECT_EQ(boxes[0].text, u"Restart now?");
    EXPECT_EQ(boxes[0].caption, u"Panel");
    EXPECT_EQ(boxes[0].type, MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(boxes[1].caption, u"Error");       // no caption given
    MessageBeep(MB_ICONEXCLAMATION);
    EXPECT_EQ(shell.Beeps(), (std::vector<UINT> { MB_ICONEXCLAMATION }));
}

TEST_F(WindowTest, ShellLaunchesAreRecordedWithTheResultTheTestChose)
{
    auto& shell = ctx.Service<sim::ShellRecorder>();
    HINSTANCE r = ShellExecuteW(nullptr, u"open", u"C:\\Windows\\winhlp32.exe", u"-n 5 panel.hlp", nullptr, SW_SHOWNORMAL);
    // ShellExecuteW's HINSTANCE is a number in disguise: above 32 means success, anything else is
    // an error code.
    EXPECT_GT(reinterpret_cast<ULONG_PTR>(r), 32u);
    // Set after the first launch, so only WinExec sees it. The failed launch is still recorded,
    // hence two entries below.
    shell.SetLaunchResult(SE_ERR_FNF);
    EXPECT_EQ(WinExec("notepad.exe log.txt", SW_SHOW), UINT(SE_ERR_FNF));
    const auto launches = shell.Launches();
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_EQ(launches[0].call, "ShellExecuteW");
    EXPECT_EQ(launches[0].file, u"C:\\Windows\\winhlp32.exe");
    EXPECT_EQ(launches[0].parameters, u"-n 5 panel.hlp");
    EXPECT_EQ(launches[0].verb, u"open");
    EXPECT_EQ(launches[1].call, "WinExec");
    // WinExec takes one narrow command line, so its arguments stay in file, while ShellExecuteW's
    // are kept apart in parameters.
    EXPECT_EQ(launches[1].file, u"notepad.exe log.txt");
}

TEST_F(WindowTest, TrayIconsCanBeInspectedClickedAndMadeToFail)
{
    auto& tray = ctx.Service<sim::NotifyArea>();
    HWND hwnd = TopLevel(WS_OVERLAPPEDWINDOW);
    NOTIFYICONDATAW data {};
    data.cbSize = sizeof data;
    data.hWnd = hwnd;
    data.uID = 1;
    data.uFlags = NIF_MESSAGE | NIF_TIP;
    data.uCallbackMessage = WM_APP + 5;
    std::u16string tip = u"Audio panel";
    // No terminator is copied; the zeroed structure already supplies it.
    std::copy(tip.begin(), tip.end(), data.szTip);
    EXPECT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &data));   // one icon per window and id
    ASSERT_EQ(tray.Icons().size(), 1u);
    EXPECT_EQ(tray.Icons()[0].tip, u"Audio panel");
    // Only the members flagged here are changed. The callback message is not flagged, so it must
    // survive the modify, as the check after it shows.
    data.uFlags = NIF_TIP;
    data.szTip[0] = u'X';
    // Ends the string after the X; the rest of the old tip is still in the buffer behind it.
    data.szTip[1] = 0;
    EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
    EXPECT_EQ(tray.Find(hwnd, 1)->tip, u"X");
    EXPECT_EQ(tray.Find(hwnd, 1)->callbackMessage, WM_APP + 5);

    // The icon reports through the callback message it was added with: the icon's id in wParam,
    // the mouse message in lParam.
    EXPECT_TRUE(tray.Click(hwnd, 1, WM_LBUTTONDBLCLK));
    ui.Pump();
    const auto callbacks = rec.Of(WM_APP + 5);
    ASSERT_EQ(callbacks.size(), 1u);
    EXPECT_EQ(callbacks[0].wParam, 1u);
    EXPECT_EQ(callbacks[0].lParam, LPARAM(WM_LBUTTONDBLCLK));

    // Fails one delete only. The icon must outlive that failure, or the second delete would have
    // nothing to remove and return FALSE too.
    ctx.Faults().FailNext("shell.notifyicon", 1, "delete");
    EXPECT_FALSE(Shell_NotifyIconW(NIM_DELETE, &data));
    EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
    EXPECT_TRUE(tray.Icons().empty());
    EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &data));
}

TEST_F(WindowTest, PopupMenuFromResourcesAnswersWithTheTestsChoiceIfAUserCouldPickIt)
{
    sim::Resources resources;
    sim::ResourcesScope scope(resources);
    std::shared_ptr<sim::ResourceModule> module;
    ASSERT_EQ(sim::ResourceModule::Load(WindowTestRes(), module), STATUS_SUCCESS);
    HMODULE m = resources.Register(module, u"Test.exe");
    HMENU bar = LoadMenuW(m, MAKEINTRESOURCEW(IDM_TRAY));
    ASSERT_NE(bar, nullptr);
    // LoadMenuW gives the bar; the popup to track is the submenu under its first item, and it
    // stays owned by the bar.
    HMENU popup = GetSubMenu(bar, 0);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(GetMenuItemCount(popup), 4);
    EXPECT_EQ(GetMenuItemID(popup, 0), UINT(IDM_OPEN));
    EXPECT_EQ(GetMenuState(popup, 1, MF_BYPOSITION) & MF_SEPARATOR, MF_SEPARATOR);
    // Grayed by the resource itself, as nothing here has changed it yet; the second scripted
    // choice below depends on this.
    EXPECT_EQ(GetMenuState(popup, IDM_EXIT, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED);
    // FALSE means the item is named by its id and not its position; in GetMenuDefaultItem it
    // likewise asks for the id back.
    SetMenuDefaultItem(popup, IDM_OPEN, FALSE);
    EXPECT_EQ(GetMenuDefaultItem(popup, FALSE, 0), UINT(IDM_OPEN));
    // The second IDM_ABOUT is the item's new id. Repeating the old one keeps the item reachable by
    // command afterwards.
    ModifyMenuW(popup, IDM_ABOUT, MF_BYCOMMAND | MF_STRING, IDM_ABOUT, u"About the panel...");
    WCHAR text[64] = {};
    GetMenuStringW(popup, IDM_ABOUT, text, 64, MF_BYCOMMAND);
    EXPECT_EQ(std::u16string(text), u"About the panel...");

    HWND owner = TopLevel();
    auto& menus = ctx.Service<sim::MenuTable>();
    // WM_INITMENUPOPUP carries the popup's handle in wParam and comes before a choice is made, so
    // graying here must still rule out IDM_ABOUT. Returning nullopt leaves the message to its
    // normal handling.
    rec.handler = [&](HWND, UINT msg, WPARAM w, LPARAM) -> std::optional<LRESULT> {
        if (msg == WM_INITMENUPOPUP) {
            EnableMenuItem(reinterpret_cast<HMENU>(w), IDM_ABOUT, MF_BYCOMMAND | MF_GRAYED);
        }
        return std::nullopt;
    };
    // Each TrackPopupMenu call takes the next choice in order, refused or not, which leaves none
    // for the fourth call.
    menus.ChooseNext(IDM_OPEN);
    menus.ChooseNext(IDM_EXIT);                  // grayed: cannot be picked
    menus.ChooseNext(IDM_ABOUT);                 // grayed by the owner as the menu opened
    // Without TPM_RETURNCMD the result only tells success and the choice goes to the owner as
    // WM_COMMAND. With it the id is the result, 0 for no choice, and nothing is sent; hence the
    // single WM_COMMAND below.
    EXPECT_TRUE(TrackPopupMenu(popup, TPM_RIGHTBUTTON, 300, 200, 0, owner, nullptr));
    EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, 300, 200, 0, owner, nullptr), 0);
    EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, 300, 200, 0, owner, nullptr), 0);
    EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, 300, 200, 0, owner, nullptr), 0);   // nothing scripted
    ui.Pump();
    const auto commands = rec.Of(WM_COMMAND);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(LOWORD(commands[0].wParam), IDM_OPEN);
    const auto tracked = menus.Tracked();
    // A menu that closes without a choice is recorded as well.
    ASSERT_EQ(tracked.size(), 4u);
    EXPECT_EQ(tracked[0].at.x, 300);
    EXPECT_EQ(tracked[0].items[0].text, u"&Open");
    EXPECT_EQ(tracked[0].chosen, UINT(IDM_OPEN));
    EXPECT_TRUE(DestroyMenu(bar));
    EXPECT_FALSE(IsMenu(popup));                 // submenus go with their menu
}

TEST_F(WindowTest, HotKeysReplaceTheirKeysAndRegistrationCanBeRefused)
{
    HWND hwnd = TopLevel();
    EXPECT_TRUE(RegisterHotKey(hwnd, 9, MOD_CONTROL | MOD_ALT, 'M'));
    // A new id does not help: the key combination itself is what may be held only once.
    EXPECT_FALSE(RegisterHotKey(hwnd, 10, MOD_CONTROL | MOD_ALT, 'M'));
    EXPECT_EQ(sim::WindowError(), ERROR_HOTKEY_ALREADY_REGISTERED);
    // Refuses a combination that is not taken, as if something outside the test held it.
    ctx.Faults().FailNext("user.hotkey", 1);
    EXPECT_FALSE(RegisterHotKey(hwnd, 11, MOD_WIN, 'P'));
    ui.Pump();
    // Drops what creating and activating the window produced, so the counts below come from the
    // keys alone.
    rec.Clear();
    // The modifiers go down before M and are up again before the second M, so one press matches
    // the hot key and the other is plain typing.
    ui.Input().Key(VK_CONTROL, true);
    ui.Input().Key(VK_MENU, true);
    ui.Input().Press('M');
    ui.Input().Key(VK_MENU, false);
    ui.Input().Key(VK_CONTROL, false);
    ui.Input().Press('M');
    ui.Pump();
    const auto hot = rec.Of(WM_HOTKEY);
    ASSERT_EQ(hot.size(), 1u);
    EXPECT_EQ(hot[0].wParam, 9u);
    // Modifier flags in the low word, virtual key in the high word.
    EXPECT_EQ(hot[0].lParam, MAKELPARAM(MOD_CONTROL | MOD_ALT, 'M'));
    int plainM = 0;
    // Filtered by key, since a modifier's own press can arrive as WM_KEYDOWN too.
    for (const MSG& m : rec.Of(WM_KEYDOWN)) {
        plainM += m.wParam == 'M' ? 1 : 0;
    }
    EXPECT_EQ(plainM, 1);                        // only the press without the modifiers is a key
    EXPECT_EQ(rec.Of(WM_CHAR).size(), 1u);
    // Lower case, as Shift is not held.
    EXPECT_EQ(rec.Of(WM_CHAR)[0].wParam, WPARAM(u'm'));
    EXPECT_TRUE(UnregisterHotKey(hwnd, 9));
    EXPECT_FALSE(UnregisterHotKey(hwnd, 9));
}

TEST_F(WindowTest, RawInputFollowsTheSizeProtocolAndIsFreedAfterItsMessage)
{
    HWND hwnd = TopLevel();
    // Usage page 1, usage 6 is the HID keyboard; input goes to hwnd.
    RAWINPUTDEVICE keyboard { 0x01, 0x06, 0, hwnd };
    ASSERT_TRUE(RegisterRawInputDevices(&keyboard, 1, sizeof keyboard));
    UINT count = 0;
    // A null buffer with a count of 0 is reported as too small, yet count receives the number of
    // devices.
    EXPECT_EQ(GetRegisteredRawInputDevices(nullptr, &count, sizeof(RAWINPUTDEVICE)), UINT(-1));
    EXPECT_EQ(count, 1u);
    HRAWINPUT handle = nullptr;
    RAWINPUT copy {};
    // The data has to be fetched while WM_INPUT is being handled. The handle is kept only to show
    // afterwards that it has expired.
    rec.handler = [&](HWND, UINT m, WPARAM, LPARAM l) -> std::optional<LRESULT> {
        if (m == WM_INPUT) {
            handle = reinterpret_cast<HRAWINPUT>(l);
            UINT size = 0;
            EXPECT_EQ(GetRawInputData(handle, RID_INPUT, nullptr, &size, sizeof(RAWINPUTHEADER)), 0u);
            EXPECT_EQ(size, sizeof(RAWINPUT));
            // A separate variable, so that the failed read cannot disturb the size needed by the
            // full read after it.
            UINT small = 4;
            EXPECT_EQ(GetRawInputData(handle, RID_INPUT, &copy, &small, sizeof(RAWINPUTHEADER)), UINT(-1));
            EXPECT_EQ(GetRawInputData(handle, RID_INPUT, &copy, &size, sizeof(RAWINPUTHEADER)), sizeof(RAWINPUT));
        }
        return std::nullopt;
    };
    ui.Input().RawKeyboard(VK_VOLUME_UP, 0x30, false);
    ui.Pump();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(copy.header.dwType, RIM_TYPEKEYBOARD);
    EXPECT_EQ(copy.data.keyboard.VKey, VK_VOLUME_UP);
    UINT size = 0;
    // The same size query succeeded inside the handler; now the handle no longer names any data.
    EXPECT_EQ(GetRawInputData(handle, RID_INPUT, nullptr, &size, sizeof(RAWINPUTHEADER)), UINT(-1));
}

TEST_F(WindowTest, RawKeyboardReportsCarryThePrefixAndTheBreakFlag)
{
    HWND hwnd = TopLevel();
    // RIDEV_INPUTSINK delivers input even when the window is not in the foreground.
    RAWINPUTDEVICE keyboard { 0x01, 0x06, RIDEV_INPUTSINK, hwnd };
    ASSERT_TRUE(RegisterRawInputDevices(&keyboard, 1, sizeof keyboard));
    std::vector<RAWKEYBOARD> reports;
    rec.handler = [&](HWND, UINT m, WPARAM, LPARAM l) -> std::optional<LRESULT> {
        if (m == WM_INPUT) {
            RAWINPUT input {};
            UINT size = sizeof input;
            EXPECT_EQ(GetRawInputData(reinterpret_cast<HRAWINPUT>(l), RID_INPUT, &input, &size, sizeof(RAWINPUTHEADER)),
                      sizeof(RAWINPUT));
            reports.push_back(input.data.keyboard);
        }
        return std::nullopt;
    };
    // A prefix travels in the scan code's high byte and must come out as a flag instead: 0xE019
    // gives make code 0x19 with RI_KEY_E0, and 0xE11D gives 0x1D with RI_KEY_E1. A release adds
    // RI_KEY_BREAK.
    struct Case {
        UINT vk;
        USHORT scan;
        bool up;
        USHORT makeCode;
        USHORT flags;
    };
    // P and the next-track key share make code 0x19, so only the E0 flag tells their reports
    // apart.
    constexpr Case kCases[] = {
        { 'P', 0x19, false, 0x19, RI_KEY_MAKE },
        { 'P', 0x19, true, 0x19, RI_KEY_BREAK },
        { VK_MEDIA_NEXT_TRACK, 0xE019, false, 0x19, RI_KEY_E0 },
        { VK_MEDIA_NEXT_TRACK, 0xE019, true, 0x19, RI_KEY_E0 | RI_KEY_BREAK },
        { VK_PAUSE, 0xE11D, false, 0x1D, RI_KEY_E1 },
    };
    for (const Case& c : kCases) {
        ui.Input().RawKeyboard(USHORT(c.vk), c.scan, c.up);
    }
    ui.Pump();
    // Reports are matched to cases by position, so one must arrive for each, in the order sent.
    ASSERT_EQ(reports.size(), std::size(kCases));
    for (size_t i = 0; i < std::size(kCases); ++i) {
        EXPECT_EQ(reports[i].MakeCode, kCases[i].makeCode) << i;
        EXPECT_EQ(reports[i].Flags, kCases[i].flags) << i;
        EXPECT_EQ(reports[i].VKey, kCases[i].vk) << i;
    }
}

TEST_F(WindowTest, InterfaceArrivalReachesOnlyTheWindowsRegisteredForItsClass)
{
    // The second window gets its own recorder, so a notification sent to the wrong window would
    // show.
    Recorder otherRec;
    HWND render = TopLevel(WS_OVERLAPPEDWINDOW);
    HWND other = TopLevel(WS_OVERLAPPEDWINDOW, { 0, 0, 100, 100 }, &otherRec);
    std::vector<std::pair<WPARAM, std::u16string>> seen;
    rec.handler = [&](HWND, UINT m, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
        if (m == WM_DEVICECHANGE) {
            const auto* di = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(l);
            EXPECT_EQ(di->dbcc_devicetype, DBT_DEVTYP_DEVICEINTERFACE);
            EXPECT_EQ(di->dbcc_classguid, kRenderClass);
            // The name is copied, because the structure behind lParam is only good while the
            // message is handled.
            seen.emplace_back(w, std::u16string(di->dbcc_name));
            return TRUE;
        }
        return std::nullopt;
    };
    DEV_BROADCAST_DEVICEINTERFACE_W filter {};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kRenderClass;
    HDEVNOTIFY a = RegisterDeviceNotificationW(render, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    // The filter is reused for the second window; the first registration must keep the class it
    // was made with.
    filter.dbcc_classguid = kOtherClass;
    HDEVNOTIFY b = RegisterDeviceNotificationW(other, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    auto& notifications = ctx.Service<sim::DeviceNotifications>();
    const std::u16string link = u"\\\\?\\HDAUDIO#FUNC_01&VEN_1AF4#1&0001#{65e8773e-8f56-11d0-a3b9-00a0c9223196}\\speaker";
    // The kernel's interface state change, as a driver enabling and disabling its interface causes it.
    EXPECT_EQ(notifications.InterfaceChanged(kRenderClass, link, true), 1u);
    // The result counts the recipients: 1 although two windows are registered, and 0 further down
    // once the first registration is withdrawn.
    EXPECT_EQ(notifications.InterfaceChanged(kRenderClass, link, false), 1u);
    ui.Pump();
    EXPECT_EQ(seen, (std::vector<std::pair<WPARAM, std::u16string>> { { DBT_DEVICEARRIVAL, link },
                                                                       { DBT_DEVICEREMOVECOMPLETE, link } }));
    EXPECT_TRUE(otherRec.Of(WM_DEVICECHANGE).empty());
    EXPECT_TRUE(UnregisterDeviceNotification(a));
    EXPECT_EQ(notifications.InterfaceChanged(kRenderClass, link, true), 0u);
    // A handle that names no window is refused.
    EXPECT_EQ(RegisterDeviceNotificationW(reinterpret_cast<HWND>(ULONG_PTR(0x7777)), &filter, 0), nullptr);
}

TEST_F(WindowTest, DeviceChangeFromAKernelThreadWaitsForTheProgramsLoopWithoutBlockingTheKernel)
{
    HWND hwnd = TopLevel(WS_OVERLAPPEDWINDOW);
    std::vector<WPARAM> seen;
    rec.handler = [&](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_DEVICECHANGE) {
            seen.push_back(w);
        }
        return std::nullopt;
    };
    DEV_BROADCAST_DEVICEINTERFACE_W filter {};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    // The flag makes the registration match whatever the filter's class, which is left unset here;
    // that is why an arrival of kOtherClass gets through.
    RegisterDeviceNotificationW(hwnd, &filter, DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
    std::atomic<bool> sent { false };
    // sent is set only after InterfaceChanged has returned. This thread does not pump meanwhile,
    // so seeing it set proves that the caller did not wait for the window to handle the message.
    sim::UiThread kernel(ctx, "pnp", [&] {
        ctx.Service<sim::DeviceNotifications>().InterfaceChanged(kOtherClass, u"\\\\?\\x", true);
        sent = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return sent.load(); }));
    EXPECT_TRUE(seen.empty());                   // nothing runs until this thread pumps
    // The handler runs here, on the window's own thread, so seen needs no lock.
    ui.Pump();
    EXPECT_EQ(seen, (std::vector<WPARAM> { DBT_DEVICEARRIVAL }));

    WTSRegisterSessionNotification(hwnd, NOTIFY_FOR_THIS_SESSION);
    // No pump follows: the message has reached the window by the time the call returns. The
    // session id, 1, arrives in lParam.
    EXPECT_EQ(ctx.Service<sim::DeviceNotifications>().InjectSessionChange(WTS_SESSION_LOCK, 1), 1u);
    const auto sessions = rec.Of(WM_WTSSESSION_CHANGE);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].wParam, WTS_SESSION_LOCK);
    EXPECT_EQ(sessions[0].lParam, 1);
}

}  // namespace
