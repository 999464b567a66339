#pragma once
// A machine booted from loopback.reg with the loopback test driver in its catalog (and no other device), and
// a user-mode process the test's thread acts in.
#include <gtest/gtest.h>

#include <string>

#include "base/wide_string.h"
#include "kernel/io_interface.h"
#include "kernel/io_manager.h"
#include "machine/machine.h"
#include "machine/testing/loopback_driver.h"
#include "sim/testing.h"
#include "user/core/process_table.h"
#include "user/core/win32.h"
#include "user/setupapi/setupapi.h"

namespace mtest {

inline std::string TestFile(const char* name) { return std::string(QHDA_MACHINE_TEST_DIR) + "/" + name; }

inline sim::MachineConfig LoopbackConfig()
{
    sim::MachineConfig config;
    config.registryFile = TestFile("loopback.reg");
    config.effectsComponent = false;    // the function's stack alone
    return config;
}

struct LoopbackMachine {
    explicit LoopbackMachine(sim::MachineConfig config = LoopbackConfig()) : machine(std::move(config))
    {
        machine.Catalog().AddDriver(sim::kLoopbackModule, sim::LoopbackDriverEntry);
        std::string error;
        booted = machine.Boot(&error);
        EXPECT_TRUE(booted) << error;
    }
    sim::Context& Ctx() { return machine.Ctx(); }
    sim::LoopbackLog& Log() { return machine.Ctx().Service<sim::LoopbackLog>(); }

    sim::Machine machine;
    bool booted = false;
};

// The device paths of the loopback interfaces a program finds through SetupAPI, in registration order.
inline std::vector<std::u16string> FindLoopbackPaths()
{
    std::vector<std::u16string> paths;
    HDEVINFO set = SetupDiGetClassDevsW(&sim::kLoopbackInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return paths;
    }
    SP_DEVICE_INTERFACE_DATA data { .cbSize = sizeof(SP_DEVICE_INTERFACE_DATA) };
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &sim::kLoopbackInterface, i, &data); ++i) {
        DWORD needed = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &needed, nullptr);
        std::vector<BYTE> storage(needed);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(storage.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, needed, nullptr, nullptr)) {
            paths.emplace_back(detail->DevicePath);
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return paths;
}

}  // namespace mtest
