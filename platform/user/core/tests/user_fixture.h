#pragma once
// A machine with the kernel and user mode's process table, the test's thread attached to it.
#include <gtest/gtest.h>

#include "kernel/kernel_machine.h"
#include "sim/context.h"
#include "sim/testing.h"
#include "user/core/process_table.h"
#include "base/wide_string.h"
#include "kernel/ke_event.h"
#include "user/core/system_info.h"
#include "user/core/win32.h"

namespace utest {

struct UserMachine {
    UserMachine() { sim::StartKernel(ctx); }
    sim::Process& NewProcess(sim::ProcessOptions options = {}) { return processes.Create(std::move(options)); }

    sim::Context ctx;
    sim::AttachThread test { ctx };
    sim::ProcessTable& processes = ctx.Service<sim::ProcessTable>();
};

}  // namespace utest
