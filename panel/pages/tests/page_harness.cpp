/*
 * Boots a simulated machine with the panel's files installed, runs the panel on it as a process
 * and lets a test work its window and read back what it did. The constructor settles driver,
 * scripted replies and registry before the boot; Start then launches the panel, and the page
 * methods find a control's page anew at every call. Window calls are made in the name of a second
 * process, the probe, inside a ProcessScope. Simulated time is moved on outside those scopes, so
 * that the panel can act on what was sent to it. The destructor ends a panel that still runs
 * before it shuts the machine down.
 */
#include "page_harness.h"

#include <gtest/gtest.h>

#include "adapter/driver_entry.h"
#include "app/driver_link.h"
#include "app/orv_panel_module.h"
#include "hdaudio/hda_controller.h"
#include "kernel/io_manager.h"
#include "machine/codec_loader.h"
#include "machine/endpoint_identifiers.h"
#include "machine/catalog_coinstallers.h"
#include "private_codes.h"
#include "private_interfaces.h"
#include "registry/registry_store.h"
#include "user/audio/mmsystem.h"
#include "user/core/process_table.h"
#include "user/core/win_process.h"
#include "user/files/file_system.h"
#include "user/gdi/gdi.h"
#include "user/gdi/surface.h"
#include "user/window/window_api.h"
#include "user/window/window_constants.h"
#include "user/window/window_snapshot.h"

namespace orv::test {
namespace {

// The four bits add up to 0x1844, which Word stores as the bytes 44 18 00 00.
constexpr ULONG kOemFlags = (1u << 2) | (1u << 6) | (1u << 11) | (1u << 12);   // jack events, handshake, ports A, B
// The command id that Exit posts to the main window.
constexpr UINT kTrayExit = 40014;
constexpr int kTabStrip = 3272;
// The default scripted answer; a test may script the same code again after construction, as the
// SRS page tests do with 39.
constexpr ULONG kEqVersion = 42;

}  // namespace

// Lowest byte first, as a REG_DWORD and a driver's ULONG lie in memory: 0x1000 becomes 00 10 00
// 00.
std::vector<BYTE> Word(ULONG w) { return { BYTE(w), BYTE(w >> 8), BYTE(w >> 16), BYTE(w >> 24) }; }

ULONG WordOf(const std::vector<BYTE>& b)
{
    // Fewer than four bytes read as 0, so a short answer and a zero word look the same here; bytes
    // past the fourth are ignored. Each byte is widened to ULONG before its shift, which keeps a
    // top byte of 0x80 or more out of the sign bit of an int.
    return b.size() < 4 ? 0 : ULONG(b[0]) | ULONG(b[1]) << 8 | ULONG(b[2]) << 16 | ULONG(b[3]) << 24;
}

std::vector<std::pair<std::u16string, LONG>> RecordingSelector()
{
    std::vector<std::pair<std::u16string, LONG>> entries;
    HMIXER mixer = nullptr;
    // The search ends with the first device that yields entries. A device that cannot be opened is
    // skipped, and one without a wave-in line or without controls leaves the list empty, so the
    // next is tried.
    for (UINT id = 0; id < mixerGetNumDevs() && entries.empty(); ++id) {
        if (mixerOpen(&mixer, id, 0, 0, 0) != MMSYSERR_NOERROR) {
            continue;
        }
        MIXERLINEW line { .cbStruct = sizeof line };
        line.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
        const auto object = reinterpret_cast<HMIXEROBJ>(mixer);
        // The check for at least one control is what makes controls[0] below a valid element.
        if (mixerGetLineInfoW(object, &line, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE) == MMSYSERR_NOERROR &&
            line.cControls > 0) {
            std::vector<MIXERCONTROLW> controls(line.cControls);
            MIXERLINECONTROLSW query { .cbStruct = sizeof query, .dwLineID = line.dwLineID, .dwControlID = 0,
                                       .cControls = line.cControls, .cbmxctrl = sizeof(MIXERCONTROLW), .pamxctrl = controls.data() };
            mixerGetLineControlsW(object, &query, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ALL);
            const MIXERCONTROLW& c = controls[0];
            std::vector<MIXERCONTROLDETAILS_LISTTEXTW> names(c.cMultipleItems);
            std::vector<MIXERCONTROLDETAILS_BOOLEAN> values(c.cMultipleItems);
            // One channel asks for a uniform value per item, so each array needs cMultipleItems
            // elements and not that number times the line's channels.
            MIXERCONTROLDETAILS details { .cbStruct = sizeof details, .dwControlID = c.dwControlID, .cChannels = 1 };
            details.cMultipleItems = c.cMultipleItems;
            details.cbDetails = sizeof(MIXERCONTROLDETAILS_LISTTEXTW);
            details.paDetails = names.data();
            mixerGetControlDetailsW(object, &details, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_LISTTEXT);
            // The same details block serves both queries. cbDetails is the size of one element, so
            // it has to change together with the buffer it describes.
            details.cbDetails = sizeof(MIXERCONTROLDETAILS_BOOLEAN);
            details.paDetails = values.data();
            mixerGetControlDetailsW(object, &details, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE);
            for (size_t i = 0; i < names.size(); ++i) {
                // Both queries list the items in the same order, so index i joins a name with its
                // own value.
                entries.emplace_back(names[i].szName, values[i].fValue);
            }
        }
        mixerClose(mixer);
    }
    return entries;
}

PageHarness::PageHarness(PageHarnessOptions options) : m_options(std::move(options))
{
    sim::MachineConfig config;
    config.windows = m_options.windows;
    config.codecFile = std::string(QHDA_CODEC_DIR) + "/" + m_options.codec;
    config.function.service = m_options.scripted ? sim::kScriptedService : u"QHDA64";
    // The loader is replaced only when a test wants to hear or feed the codec. The lambda holds
    // its own shared pointers, so sink and source live as long as the loader does.
    if (m_options.renderSink || m_options.captureSource) {
        config.codecLoader = [sink = m_options.renderSink, source = m_options.captureSource](
                                 sim::Context& context, const std::string& path, sim::FunctionDeviceConfig* function,
                                 std::string* error) {
            // The standard loader runs first and its failure is passed on with its error text, so
            // sink and source are attached only after a successful load.
            if (!sim::StandardCodecLoader()(context, path, function, error)) {
                return false;
            }
            if (sink) {
                context.Service<sim::HdaController>().SetFirstRenderSink(sink);
            }
            if (source) {
                context.Service<sim::HdaController>().SetCaptureSource(source);
            }
            return true;
        };
    }
    m_machine = std::make_unique<sim::Machine>(config);
    if (m_options.scripted) {
        m_machine->Catalog().AddDriver(sim::kScriptedModule, sim::ScriptedDriverEntry);
        Script().AddInterface(qhda::QtraPelorinInterfaceGuid, qhda::kQtraPelorinReference);
        Script().AddInterface(qhda::QtraOrvenzaInterfaceGuid, qhda::kQtraOrvenzaReference);
        // The zero answers come first, so that the two words scripted after the loop stand even
        // where the table holds the same codes.
        for (const RequestRow& row : DriverLink::Requests()) {
            ScriptWord(row.code, 0);
        }
        ScriptWord(qhda::IOCTL_ECHOMERE_GET_EQ_VERSION, kEqVersion);
        ScriptWord(qhda::IOCTL_ECHOMERE_GET_APO_SETTINGS, m_options.featureMask);
    } else {
        m_machine->Catalog().AddDriver(u"QHDA64.sys", qhda::DriverEntry);
    }
    sim::UseCatalogModules(m_machine->Ctx());
    // The program and its language libraries where the package puts them; the panel starts from that file.
    AddOrvPanelModule(m_machine->Catalog());
    EXPECT_TRUE(InstallOrvPanelFiles(m_machine->Ctx().Service<sim::FileSystem>(), u"C:\\Program Files\\Orvenza"));
    sim::RegistryStore& registry = m_machine->Registry();
    registry.PutKey(kDriverKey);
    registry.PutKey(OemKey());
    // Flags and feature mask are written before the boot, so they are in place when the driver
    // starts. The scripted driver's APO settings answer carries the same mask, which keeps the two
    // sources in agreement.
    registry.PutValue(OemKey(), u"Flags", REG_DWORD, Word(kOemFlags));
    registry.PutValue(OemKey(), u"OrvenzaSettings", REG_DWORD, Word(m_options.featureMask));
    // This runs after all the defaults above, so a test can replace any of them. The machine has
    // not booted yet, and neither the UI harness nor the probe exists at this point.
    if (m_options.beforeBoot) {
        m_options.beforeBoot(*m_machine);
    }
    std::string error;
    // A failed boot is reported as a test failure but does not stop the constructor; tests can ask
    // Booted().
    m_booted = m_machine->Boot(&error);
    EXPECT_TRUE(m_booted) << error;
    if (m_booted && !m_options.scripted) {
        sim::SeedEndpointIdentifiers(*m_machine);     // as the package's installation does
    }
    sim::Context& ctx = m_machine->Ctx();
    ctx.Service<sim::WindowManager>().AttachGdi(ctx.Service<sim::Gdi>());
    m_ui = std::make_unique<sim::UiTestHarness>(ctx);
    // The probe is created but never started with a program: it only lends its identity to the
    // window calls made by the harness.
    m_probe = &m_machine->Processes().Create({ .imageName = u"probe.exe" });
}

PageHarness::~PageHarness()
{
    // A wait of zero only asks whether the panel has ended. The members are still alive in this
    // body, so the page factory that the panel's program points to outlasts the panel's exit.
    if (m_panel && !m_panel->WaitForExit(sim::Milliseconds(0))) {
        Exit();
    }
    m_machine->Shutdown();
}

sim::DriverScript& PageHarness::Script() { return m_machine->Ctx().Service<sim::DriverScript>(); }

bool PageHarness::Start(PageFactory* pages)
{
    // The wrapper keeps a reference to the factory it is given, so `pages` must outlive the
    // running panel.
    m_pages = std::make_unique<RecordingPageFactory>(pages ? *pages : ProgramPages());
    m_panel = &m_machine->Processes().Create({ .imageName = kOrvPanelImagePath, .commandLine = u"OrvPanel.exe" });
    RecordingPageFactory* factory = m_pages.get();
    if (!m_panel->Start([factory] { return OrvPanelProgram(factory); })) {
        return false;
    }
    // Simulated time, not a sleep. Success is judged by the main window: a process that started
    // but shows none after 1.5 s counts as not started.
    Wait(1500);
    return Window() != nullptr;
}

bool PageHarness::Exit()
{
    if (!m_panel) {
        return false;
    }
    HWND window = Window();
    {
        sim::ProcessScope scope(*m_probe);
        // Posted and not sent, so the call returns without waiting for the handler that ends the
        // panel.
        PostMessageW(window, WM_COMMAND, kTrayExit, 0);
    }
    // The exit code is read only once the process has ended within the time allowed.
    return m_panel->WaitForExit(sim::Seconds(5)) && m_panel->ExitCode() == 0;
}

void PageHarness::Wait(LONGLONG ms) { m_machine->Ctx().Scheduler().Advance(sim::Milliseconds(ms)); }

HWND PageHarness::Window()
{
    sim::ProcessScope scope(*m_probe);
    return FindWindowW(u"Orvenza", nullptr);
}

HWND PageHarness::Page(int id)
{
    sim::ProcessScope scope(*m_probe);
    HWND window = FindWindowW(u"Orvenza", nullptr);
    HWND any = nullptr;
    // Only direct children of the main window are looked at. Where two pages hold the same id the
    // visible one wins, and the first hidden one is kept as a fallback; with no match the result
    // is null.
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (GetDlgItem(child, id) == nullptr) {
            continue;
        }
        if (IsWindowVisible(child)) {
            return child;
        }
        any = any ? any : child;
    }
    return any;
}

bool PageHarness::SelectTab(std::u16string_view title)
{
    HWND strip = nullptr;
    int index = -1;
    RECT item {};
    {
        sim::ProcessScope scope(*m_probe);
        strip = GetDlgItem(FindWindowW(u"Orvenza", nullptr), kTabStrip);
        // Stops at the first tab whose title matches exactly. The buffer takes 63 characters, so a
        // longer title could never match.
        for (int i = 0; i < int(SendMessageW(strip, TCM_GETITEMCOUNT, 0, 0)) && index < 0; ++i) {
            WCHAR text[64] {};
            TCITEMW tab { .mask = TCIF_TEXT, .pszText = text, .cchTextMax = 64 };
            SendMessageW(strip, TCM_GETITEMW, WPARAM(i), LPARAM(&tab));
            if (title == text) {
                index = i;
            }
        }
        if (index < 0 || !SendMessageW(strip, TCM_GETITEMRECT, WPARAM(index), LPARAM(&item))) {
            return false;
        }
        // The item's rectangle is in the strip's client coordinates, while input takes screen
        // points. An item from 60 to 120 across and 2 to 22 down gives (90, 12), which is then
        // moved by the strip's origin.
        POINT centre { (item.left + item.right) / 2, (item.top + item.bottom) / 2 };
        ClientToScreen(strip, &centre);
        m_ui->Input().Click(centre);
    }
    Wait(200);
    sim::ProcessScope scope(*m_probe);
    // Asks the strip itself, so a click that did not change the selection gives false.
    return int(SendMessageW(strip, TCM_GETCURSEL, 0, 0)) == index;
}

void PageHarness::Click(int id)
{
    HWND page = Page(id);
    {
        sim::ProcessScope scope(*m_probe);
        m_ui->ClickControl(page, id);
    }
    // Gives the panel 200 ms to handle the click, so callers can check its effects straight away.
    Wait(200);
}

sim::ControlSnapshot PageHarness::Control(int id)
{
    HWND page = Page(id);
    sim::ProcessScope scope(*m_probe);
    return m_ui->Control(page, id);
}

bool PageHarness::Checked(int id)
{
    HWND page = Page(id);
    sim::ProcessScope scope(*m_probe);
    // Only the checked state counts; an indeterminate box reads as false.
    return SendMessageW(GetDlgItem(page, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

std::vector<std::pair<int, std::u16string>> PageHarness::Tooltips(HWND page)
{
    std::vector<std::pair<int, std::u16string>> tools;
    sim::ProcessScope scope(*m_probe);
    // Tooltip windows are top-level, so they are walked from the desktop by class, each search
    // going on after the last one found. The tools of other pages are dropped by the owner test
    // below.
    for (HWND tip = FindWindowExW(nullptr, nullptr, u"tooltips_class32", nullptr); tip;
         tip = FindWindowExW(nullptr, tip, u"tooltips_class32", nullptr)) {
        const int count = int(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            WCHAR text[256] {};
            TTTOOLINFOW info { .cbSize = sizeof info };
            info.lpszText = text;
            if (SendMessageW(tip, TTM_ENUMTOOLSW, WPARAM(i), LPARAM(&info)) && info.hwnd == page) {
                // The tool's uId is taken as the control's window handle, from which the control
                // id is read.
                tools.emplace_back(GetDlgCtrlID(reinterpret_cast<HWND>(info.uId)), text);
            }
        }
    }
    return tools;
}

std::u16string PageHarness::Text(int id)
{
    HWND page = Page(id);
    sim::ProcessScope scope(*m_probe);
    WCHAR text[256] {};
    GetDlgItemTextW(page, id, text, 256);
    return text;
}

std::vector<sim::IoRequest> PageHarness::Requests(ULONG code)
{
    std::vector<sim::IoRequest> out;
    for (const sim::IoRequest& r : m_machine->Io().Requests()) {
        // The process id keeps out requests from anyone but the panel; before Start there is no
        // panel and the result is empty.
        if (m_panel && r.processId == m_panel->Id() && r.major == IRP_MJ_DEVICE_CONTROL && r.ioControlCode == code) {
            out.push_back(r);
        }
    }
    return out;
}

std::vector<sim::ScriptedRequest> PageHarness::Sent(ULONG code)
{
    std::vector<sim::ScriptedRequest> out;
    for (const sim::ScriptedRequest& r : Script().Requests()) {
        // Filters by code alone, so unlike Requests it does not tell senders apart.
        if (r.code == code) {
            out.push_back(r);
        }
    }
    return out;
}

void PageHarness::ScriptWord(ULONG code, ULONG word) { Script().SetReply(code, { .status = STATUS_SUCCESS, .data = Word(word) }); }

void PageHarness::ScriptFailure(ULONG code) { Script().SetReply(code, { .status = STATUS_INVALID_PARAMETER }); }

std::optional<std::vector<BYTE>> PageHarness::OemValue(std::u16string_view name, DWORD* type)
{
    const std::optional<sim::RegistryValue> value = m_machine->Registry().GetValue(OemKey(), name);
    // A missing value gives nullopt and leaves `type` untouched, which differs from a value
    // present with no data.
    if (!value) {
        return std::nullopt;
    }
    if (type) {
        *type = value->type;
    }
    return value->data;
}

std::u16string PageHarness::DebugOutput() { return m_panel ? m_panel->DebugOutput() : std::u16string(); }

bool PageHarness::SavePng(HWND window, const std::string& path)
{
    sim::ProcessScope scope(*m_probe);
    // Pending painting is done first, so the picture shows the window's current state.
    UpdateWindow(window);
    return sim::WriteWindowPng(m_machine->Ctx().Service<sim::WindowManager>(), window, path);
}

COLORREF PageHarness::Pixel(HWND window, int x, int y)
{
    sim::WindowManager& wm = m_machine->Ctx().Service<sim::WindowManager>();
    const std::shared_ptr<sim::Surface> surface = wm.SurfaceOf(window);
    const RECT at = wm.RectInSurface(window, true);
    // The window may lie anywhere in its surface: with its origin at (8, 30), pixel (5, 5) is read
    // at (13, 35). Without a surface the result is 0xFFFFFFFF, whose set top byte no RGB colour
    // has.
    return surface ? surface->ColorAt(at.left + x, at.top + y) : COLORREF(0xFFFFFFFF);
}

}  // namespace orv::test
