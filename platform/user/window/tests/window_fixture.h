#pragma once
// A machine with the test thread attached as a UI thread, its GDI bound, and a window class whose procedure
// records every message and lets a test answer some of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/context.h"
#include "sim/testing.h"
#include "user/gdi/gdi_api.h"
#include "user/gdi/gdi_binding.h"
#include "user/window/ui_test_harness.h"
#include "user/window/window_api.h"

struct Recorder {
    using Handler = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;
    std::mutex mutex;
    std::vector<MSG> log;
    Handler handler;

    std::vector<UINT> Messages(std::initializer_list<UINT> only = {})
    {
        std::lock_guard lock(mutex);
        std::vector<UINT> out;
        for (const MSG& m : log) {
            if (only.size() == 0 || std::find(only.begin(), only.end(), m.message) != only.end()) {
                out.push_back(m.message);
            }
        }
        return out;
    }
    std::vector<MSG> Of(UINT message)
    {
        std::lock_guard lock(mutex);
        std::vector<MSG> out;
        for (const MSG& m : log) {
            if (m.message == message) {
                out.push_back(m);
            }
        }
        return out;
    }
    void Clear()
    {
        std::lock_guard lock(mutex);
        log.clear();
    }
};

inline LRESULT RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                          LONG_PTR(reinterpret_cast<ULONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams)));
    }
    auto* r = reinterpret_cast<Recorder*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (r) {
        Recorder::Handler handler;
        {
            std::lock_guard lock(r->mutex);
            r->log.push_back(MSG { hwnd, message, wParam, lParam, 0, {} });
            handler = r->handler;
        }
        if (handler) {
            if (auto result = handler(hwnd, message, wParam, lParam)) {
                return *result;
            }
        }
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

inline ATOM RegisterRecordingClass(const char16_t* name = u"Recording", UINT style = CS_DBLCLKS,
                                   HBRUSH background = reinterpret_cast<HBRUSH>(ULONG_PTR(COLOR_BTNFACE + 1)))
{
    WNDCLASSEXW wc {};
    wc.cbSize = sizeof wc;
    wc.style = style;
    wc.lpfnWndProc = RecordingProc;
    wc.hbrBackground = background;
    wc.lpszClassName = name;
    return RegisterClassExW(&wc);
}

// Whether `sub` occurs in `all` in order (not necessarily adjacent).
inline bool InOrder(const std::vector<UINT>& all, const std::vector<UINT>& sub)
{
    size_t at = 0;
    for (UINT m : all) {
        if (at < sub.size() && m == sub[at]) {
            ++at;
        }
    }
    return at == sub.size();
}

class WindowTest : public ::testing::Test {
protected:
    sim::Context ctx;
    sim::AttachThread attach { ctx };
    sim::WindowManager& wm = ctx.Service<sim::WindowManager>();
    sim::GdiScope gdi { wm.Graphics() };
    sim::UiTestHarness ui { ctx };
    Recorder rec;

    void SetUp() override { ASSERT_NE(RegisterRecordingClass(), 0); }

    HWND TopLevel(DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT r = { 100, 100, 500, 400 }, Recorder* recorder = nullptr)
    {
        return CreateWindowExW(0, u"Recording", u"Top", style, r.left, r.top, r.right - r.left, r.bottom - r.top, nullptr,
                               nullptr, nullptr, recorder ? recorder : &rec);
    }
    HWND Child(HWND parent, const char16_t* cls, const char16_t* text, DWORD style, RECT r, int id, LPVOID param = nullptr)
    {
        return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.right - r.left,
                               r.bottom - r.top, parent, reinterpret_cast<HMENU>(ULONG_PTR(id)), nullptr, param);
    }
    // Lets other threads run for up to `ms` of virtual time until `done` holds.
    bool WaitUntil(const std::function<bool()>& done, int ms = 1000)
    {
        for (int i = 0; i < ms && !done(); ++i) {
            ctx.Scheduler().Advance(sim::Milliseconds(1));
        }
        return done();
    }
    DWORD Now() const { return wm.TickCount(); }
};
