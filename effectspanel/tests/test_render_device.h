#pragma once
// A playback device of the port-class test adapter on a booted Vista machine, beside what the machine's
// own function brings: its one render endpoint ("Unknown", ranked below speakers) lets a test move the
// default playback endpoint between devices. Declare it after the machine: it is removed before the
// machine goes.
#include <gtest/gtest.h>

#include <string>

#include "hdaudio/hda_controller.h"
#include "kernel/io_manager.h"
#include "machine/machine.h"
#include "test_adapter_driver.h"
#include "user/audio/audio_service.h"

struct TestRenderDevice {
    // `instance`: the last part of its instance ID, different for each device.
    TestRenderDevice(sim::Machine& machine, std::u16string_view instance) : io(machine.Io())
    {
        sim::Context& ctx = machine.Ctx();
        sim::DeviceNode node;
        node.instanceId = u"HDAUDIO\\FUNC_01&VEN_TEST&DEV_0001\\" + std::u16string(instance);
        const std::u16string instanceId = node.instanceId;
        node.service = u"TestAudio" + std::u16string(instance);
        node.description = u"Test Audio Device";
        node.queryInterface = [&ctx](PIO_STACK_LOCATION stack) {
            auto& q = stack->Parameters.QueryInterface;
            return ctx.Service<sim::HdaController>().QueryBusInterface(
                0, reinterpret_cast<HDAUDIO_BUS_INTERFACE*>(q.Interface), q.Size, q.Version);
        };
        nodeId = io.AddNode(std::move(node), 1);
        PDEVICE_OBJECT pdo = io.CreatePhysicalDevice(nodeId);
        const std::u16string service = u"TestAudio" + std::u16string(instance);   // one driver object each
        EXPECT_EQ(io.LoadDriver(service, sim::test::TestDriverEntry, &driver), STATUS_SUCCESS);
        EXPECT_EQ(driver->DriverExtension->AddDevice(driver, pdo), STATUS_SUCCESS);
        EXPECT_EQ(io.SendPnp(nodeId, IRP_MN_START_DEVICE).status, STATUS_SUCCESS);
        // Started, as Plug and Play marks a device whose start succeeded: its interfaces arrive now.
        io.UpdateNode(nodeId, [](sim::DeviceNode& n) { n.state = sim::DeviceNodeState::Started; });
        for (const sim::AudioEndpoint& e : ctx.Service<sim::AudioService>().Devices().endpoints) {
            if (e.path.flow == sim::AudioFlow::Render && e.instanceId == instanceId) {
                endpoint = e.id;
            }
        }
        EXPECT_FALSE(endpoint.empty());
    }
    ~TestRenderDevice()
    {
        io.SendPnp(nodeId, IRP_MN_REMOVE_DEVICE);
        io.UnloadDriver(driver);
        io.DeletePhysicalDevice(nodeId);
    }
    TestRenderDevice(const TestRenderDevice&) = delete;
    TestRenderDevice& operator=(const TestRenderDevice&) = delete;

    sim::IoManager& io;
    ULONG nodeId = 0;
    PDRIVER_OBJECT driver = nullptr;
    std::u16string endpoint;     // its render endpoint's ID
};
