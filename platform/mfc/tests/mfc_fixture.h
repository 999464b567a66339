#pragma once
// A machine with the test thread attached, its GDI bound, the sample program's resources registered, and
// a process for tests that call the class library directly (inside a ProcessScope).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mfc/afxwin.h"
#include "sim/context.h"
#include "sim/testing.h"
#include "user/core/process.h"
#include "user/core/process_table.h"
#include "user/gdi/gdi.h"
#include "user/gdi/gdi_binding.h"
#include "user/resources/resource_module.h"
#include "user/resources/resources.h"
#include "user/window/ui_test_harness.h"

std::span<const unsigned char> MfcSampleRes();

inline sim::Gdi& SharedGdi(sim::Context& ctx, sim::WindowManager& wm)
{
    wm.AttachGdi(ctx.Service<sim::Gdi>());
    return wm.Graphics();
}

class MfcTest : public ::testing::Test {
protected:
    sim::Context ctx;
    sim::AttachThread attach { ctx };
    sim::WindowManager& wm = ctx.Service<sim::WindowManager>();
    // One GDI for the window manager and every thread: a process's threads reach the machine's service.
    sim::GdiScope gdi { SharedGdi(ctx, wm) };
    sim::UiTestHarness ui { ctx };
    HMODULE module = nullptr;

    void SetUp() override
    {
        std::shared_ptr<sim::ResourceModule> image;
        ASSERT_EQ(sim::ResourceModule::Load(MfcSampleRes(), image), STATUS_SUCCESS);
        module = ctx.Service<sim::Resources>().Register(image, u"C:\\Program Files\\Sample\\sample.exe");
    }
    sim::Process& NewProcess(std::u16string image = u"sample.exe")
    {
        return ctx.Service<sim::ProcessTable>().Create({ .imageName = std::move(image) });
    }
    // The debug output of a process as lines.
    static std::vector<std::string> Lines(const sim::Process& p)
    {
        std::vector<std::string> out;
        std::string line;
        for (char16_t c : p.DebugOutput()) {
            if (c == u'\n') {
                out.push_back(line);
                line.clear();
            } else {
                line.push_back(char(c));
            }
        }
        return out;
    }
};
