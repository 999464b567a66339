#pragma once
// A kind-1 notebook with QHDA64 and the audio service of the chosen Windows release: render DMA lands in a
// memory sink, capture DMA records a tone, and the test's thread acts in a program's process.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "adapter/driver_entry.h"
#include "hdaudio/capture_source.h"
#include "hdaudio/hda_controller.h"
#include "hdaudio/render_sink.h"
#include "machine/codec_loader.h"
#include "machine/machine.h"
#include "registry/registry_store.h"
#include "sim/testing.h"
#include "user/audio/audio_service.h"
#include "user/core/process_table.h"

namespace mtest {

// QHDA64's software key on the notebook, as the device installer leaves it.
constexpr char16_t kDriverSoftwareKey[] =
    u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}\\0000";

// A REG_DWORD the driver reads from its software key, e.g. { u"Settings\\OEM", u"Flags", 0x40 }.
struct DriverSetting {
    std::u16string subKey;
    std::u16string name;
    DWORD value;
};

struct Qhda64AudioMachine {
    explicit Qhda64AudioMachine(sim::WindowsRelease release = sim::WindowsRelease::Seven, double toneHz = 1000,
                                const std::vector<DriverSetting>& settings = {})
        : machine(Config(release, toneHz))
    {
        machine.Catalog().AddDriver(u"QHDA64.sys", qhda::DriverEntry);
        for (const DriverSetting& s : settings) {
            const std::u16string key = std::u16string(kDriverSoftwareKey) + u"\\" + s.subKey;
            const BYTE data[4] = { BYTE(s.value), BYTE(s.value >> 8), BYTE(s.value >> 16), BYTE(s.value >> 24) };
            EXPECT_TRUE(NT_SUCCESS(machine.Registry().PutKey(key)));
            EXPECT_TRUE(NT_SUCCESS(machine.Registry().PutValue(key, s.name, REG_DWORD, data)));
        }
        std::string error;
        booted = machine.Boot(&error);
        EXPECT_TRUE(booted) << error;
        process = &machine.Processes().Create(sim::ProcessOptions {});
    }

    sim::MachineConfig Config(sim::WindowsRelease release, double toneHz)
    {
        sim::MachineConfig config;
        config.windows = release;
        config.codecFile = std::string(QHDA_CODEC_DIR) + "/kind1.codec";
        config.function.service = u"QHDA64";
        auto sinkRef = sink;
        auto sourceRef = std::make_shared<sim::ToneSource>(toneHz, 0.5);
        config.codecLoader = [sinkRef, sourceRef](sim::Context& context, const std::string& path,
                                                  sim::FunctionDeviceConfig* function, std::string* error) {
            if (!sim::StandardCodecLoader()(context, path, function, error)) {
                return false;
            }
            // The sink hears the analog device, the first render engine allocated; the digital output
            // that mirrors it plays elsewhere.
            context.Service<sim::HdaController>().SetFirstRenderSink(sinkRef);
            context.Service<sim::HdaController>().SetCaptureSource(sourceRef);
            return true;
        };
        return config;
    }

    sim::AudioService& Audio() { return machine.Ctx().Service<sim::AudioService>(); }

    std::shared_ptr<sim::MemoryRenderSink> sink = std::make_shared<sim::MemoryRenderSink>();
    sim::Machine machine;
    bool booted = false;
    sim::Process* process = nullptr;
};

}  // namespace mtest
