// The digital output's status bits, the events the engine dispatches to its effect modules, and the
// DRM rights of the mixed content.
#include <gtest/gtest.h>

#include "engine/chain_builder.h"
#include "testing/engine_machine.h"
#include "testing/engine_test_util.h"

namespace {

using qhda::StreamEngine;
using qhda::StreamEngineProbe;
using Call = atest::RecordingModule::Call;

constexpr ULONG kDigitalNode = 24;

struct DigitalBits {
    ULONG control;              // the last 0x70D byte
    ULONG category;             // the last 0x70E byte
};

DigitalBits LastDigitalBits(atest::EngineMachine& em)
{
    atest::PauseMs(5);          // routing sends under a spin lock, so asynchronously
    const std::vector<ULONG> sent = em.m.Codec().Log().Commands();
    const std::vector<ULONG> control = atest::NodeVerbs(sent, kDigitalNode, 0x70D);
    const std::vector<ULONG> category = atest::NodeVerbs(sent, kDigitalNode, 0x70E);
    return { control.empty() ? ~0u : control.back() & 0xFF, category.empty() ? ~0u : category.back() & 0xFF };
}

enum class Converter { None, Disabled, Enabled, EnabledTwo };

TEST(StreamEngineRouting, DigitalStatusBitsFollowTheirInputs)
{
    struct Case {
        const char* what;
        Converter converter;
        ULONG enableA, enableB, disable, protect, passThrough, exclusive, pathMode;
        ULONG digEn, copyBit, nonAudio, generation;
    };
    const Case cases[] = {
        { "plain", Converter::None, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0 },
        { "exclusive stream is non-audio", Converter::None, 1, 1, 0, 0, 1, 1, 0, 1, 0, 1, 0 },
        { "speaker-off word A", Converter::None, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0 },
        { "word B", Converter::None, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 },
        { "rights ignored without the converter", Converter::None, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0 },
        { "converter, not protected: copy allowed", Converter::Enabled, 1, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0 },
        { "converter, protected", Converter::Enabled, 1, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0 },
        { "converter, output disabled by rights", Converter::Enabled, 1, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0 },
        { "converter, compressed pass-through", Converter::Enabled, 1, 1, 0, 0, 1, 0, 0, 1, 1, 1, 0 },
        { "converter disabled counts as none", Converter::Disabled, 1, 1, 1, 0, 1, 0, 0, 1, 0, 0, 0 },
        { "enabled word 2 is not enabled", Converter::EnabledTwo, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0 },
        { "path mode 1 asserts copy", Converter::Enabled, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0 },
        { "path mode 2: generation, copy asserted", Converter::Enabled, 1, 1, 0, 0, 0, 0, 2, 1, 0, 0, 1 },
    };
    atest::EngineMachine em;
    ASSERT_TRUE(em.m.booted);
    StreamEngine* engine = em.Start();
    atest::RecordingModule converter;
    for (const Case& c : cases) {
        qhda::ChainBuilder::InstallForTest(engine, StreamEngine::ModuleSlot::RateConverter,
                                           c.converter == Converter::None ? nullptr : &converter, -1);
        converter.enabled = c.converter == Converter::Enabled ? 1 : c.converter == Converter::EnabledTwo ? 2 : 0;
        StreamEngineProbe::EnableA(*engine) = c.enableA;
        StreamEngineProbe::EnableB(*engine) = c.enableB;
        StreamEngineProbe::DigitalOutputDisable(*engine) = UCHAR(c.disable);
        StreamEngineProbe::CopyProtect(*engine) = UCHAR(c.protect);
        StreamEngineProbe::PassThrough(*engine) = c.passThrough;
        StreamEngineProbe::Exclusive(*engine) = c.exclusive;
        StreamEngineProbe::PathMode(*engine) = c.pathMode;
        em.m.Codec().Log().Clear();
        EXPECT_EQ(engine->ApplyOutputRouting(), STATUS_SUCCESS) << c.what;
        const DigitalBits bits = LastDigitalBits(em);
        EXPECT_EQ(bits.control & 1, c.digEn) << c.what;
        EXPECT_EQ((bits.control >> 4) & 1, c.copyBit) << c.what;
        EXPECT_EQ((bits.control >> 5) & 1, c.nonAudio) << c.what;
        EXPECT_EQ((bits.control >> 7) & 1, c.generation) << c.what;
        EXPECT_EQ(bits.category, 73u) << c.what;
    }
    qhda::ChainBuilder::InstallForTest(engine, StreamEngine::ModuleSlot::RateConverter, nullptr, -1);
    engine->Destroy(1);
    EXPECT_TRUE(em.RemovesCleanly());
}

TEST(StreamEngineRouting, RefusedWithoutAdapterOrDigitalPin)
{
    atest::EngineMachine em;
    ASSERT_TRUE(em.m.booted);
    StreamEngine* bare = nullptr;
    ASSERT_EQ(qhda::CreateStreamEngine(&bare), STATUS_SUCCESS);
    EXPECT_EQ(bare->ApplyOutputRouting(), STATUS_UNSUCCESSFUL);
    bare->Destroy(1);                                   // never initialised
    StreamEngine* engine = em.Start();
    qhda::AudioEndpoint* render = em.m.Adapter()->FindEndpoint(0);
    ASSERT_NE(render, nullptr);
    const ULONG rows = std::exchange(render->wavePinCount, 1);      // no row 2
    EXPECT_EQ(engine->ApplyOutputRouting(), STATUS_INVALID_PARAMETER);
    render->wavePinCount = rows;
    engine->Destroy(1);
    EXPECT_TRUE(em.RemovesCleanly());
}

// Each event's requests, in order, on each module; missing modules are skipped and unknown events refused.
TEST(StreamEngineEvents, EventsReachTheirModules)
{
    struct Case {
        const char* what;
        ULONG event, a, b;
        ULONG echoCancel;
        NTSTATUS status;
        std::vector<Call> mic, speaker, volume, profileEq, jackEq;
    };
    const Case cases[] = {
        { "selection on", 1, 1, 0, 0, STATUS_SUCCESS,
          { { "SetEnabled", 0, 1, 0 }, { "Request", 118, 1, 0 } }, { { "Request", 104, 1, 0 } },
          { { "Request", 101, 4, 0 }, { "Request", 101, 4, 1 } }, {}, {} },
        { "selection off, b 1", 1, 0, 1, 0, STATUS_SUCCESS,
          { { "SetEnabled", 0, 0, 0 }, { "Request", 118, 0, 0 } }, { { "Request", 104, 0, 0 } },
          { { "Request", 101, 3, 0 }, { "Request", 101, 3, 1 } }, {}, {} },
        { "selection off, b 0", 1, 2, 0, 0, STATUS_SUCCESS,
          { { "SetEnabled", 0, 0, 0 }, { "Request", 118, 0, 0 } }, { { "Request", 104, 0, 0 } },
          { { "Request", 101, 1, 0 }, { "Request", 101, 1, 1 } }, {}, {} },
        { "boost step", 4, 7, 1, 0, STATUS_SUCCESS, { { "Request", 121, 7, 1 } }, {}, {}, {}, {} },
        { "profile, no echo cancel", 6, 1, 0, 0, STATUS_SUCCESS, {}, {}, {}, { { "Request", 207, 5, 1 } }, {} },
        { "profile with echo cancel", 6, 0, 0, 1, STATUS_SUCCESS, { { "Request", 103, 1, 0 } }, {}, {},
          { { "Request", 207, 5, 0 } }, { { "Request", 305, 1, 0 } } },
        { "microphone jack", 7, 1, 0, 0, STATUS_SUCCESS, { { "Request", 119, 1, 0 } }, {}, {}, {}, {} },
        { "microphone jack off", 7, 3, 0, 0, STATUS_SUCCESS, { { "Request", 119, 0, 0 } }, {}, {}, {}, {} },
        { "capture source without a source", 3, 0, 1, 0, STATUS_INVALID_PARAMETER, {}, {}, {}, {}, {} },
        { "capture source, one converter", 3, 1, 0, 0, STATUS_INVALID_PARAMETER, {}, {}, {}, {}, {} },
        { "event 0", 0, 1, 1, 0, STATUS_INVALID_PARAMETER, {}, {}, {}, {}, {} },
        { "event 8", 8, 1, 1, 0, STATUS_INVALID_PARAMETER, {}, {}, {}, {}, {} },
    };
    atest::EngineMachine em({ .values = { atest::Dword(u"Settings\\OEM", u"AppsUpdates", 0x10),
                                          atest::Dword(u"Settings\\OEM", u"OVEQProfile", 5) } });
    ASSERT_TRUE(em.m.booted);
    StreamEngine* engine = em.Start();
    for (const Case& c : cases) {
        atest::RecordingModule mic, speaker, volume, profileEq, jackEq;
        qhda::ChainBuilder::InstallForTest(engine, StreamEngine::ModuleSlot::MicEnhance, &mic, -1);
        qhda::ChainBuilder::InstallForTest(engine, StreamEngine::ModuleSlot::SpeakerEnhance, &speaker, -1);
        qhda::ChainBuilder::InstallForTest(engine, StreamEngine::ModuleSlot::Volume, &volume, -1);
        qhda::ChainBuilder::InstallForTest(engine, StreamEngine::ModuleSlot::ProfileEq, &profileEq, -1);
        qhda::ChainBuilder::InstallForTest(engine, StreamEngine::ModuleSlot::JackEq, &jackEq, -1);
        StreamEngineProbe::EchoCancel(*engine) = c.echoCancel;
        EXPECT_EQ(engine->HandleEvent(c.event, c.a, c.b, nullptr), c.status) << c.what;
        EXPECT_EQ(mic.calls, c.mic) << c.what;
        EXPECT_EQ(speaker.calls, c.speaker) << c.what;
        EXPECT_EQ(volume.calls, c.volume) << c.what;
        EXPECT_EQ(profileEq.calls, c.profileEq) << c.what;
        EXPECT_EQ(jackEq.calls, c.jackEq) << c.what;

        // The same event with no modules at all answers the same.
        for (auto slot : { StreamEngine::ModuleSlot::MicEnhance, StreamEngine::ModuleSlot::SpeakerEnhance,
                           StreamEngine::ModuleSlot::Volume, StreamEngine::ModuleSlot::ProfileEq,
                           StreamEngine::ModuleSlot::JackEq }) {
            qhda::ChainBuilder::InstallForTest(engine, slot, nullptr, -1);
        }
        EXPECT_EQ(engine->HandleEvent(c.event, c.a, c.b, nullptr), c.status) << c.what << " without modules";
    }
    engine->Destroy(1);
    EXPECT_TRUE(em.RemovesCleanly());
}

// Events 2 and 5 switch the digital output through words A and B; 5 writes only on a change.
TEST(StreamEngineEvents, OutputWordsSwitchTheDigitalOutput)
{
    atest::EngineMachine em;
    ASSERT_TRUE(em.m.booted);
    StreamEngine* engine = em.Start();
    struct Step {
        ULONG event, a;
        bool writes;
        ULONG digEn;
    };
    const Step steps[] = {
        { 2, 0, true, 0 },
        { 2, 1, true, 1 },
        { 5, 1, false, 1 },         // word B is already 1
        { 5, 0, true, 0 },
        { 2, 1, true, 0 },          // A on, B still off
        { 5, 1, true, 1 },
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        em.m.Codec().Log().Clear();
        EXPECT_EQ(engine->HandleEvent(steps[i].event, steps[i].a, 0, nullptr), STATUS_SUCCESS) << "step " << i;
        const DigitalBits bits = LastDigitalBits(em);
        if (!steps[i].writes) {
            EXPECT_EQ(bits.control, ~0u) << "step " << i;
            continue;
        }
        EXPECT_EQ(bits.control & 1, steps[i].digEn) << "step " << i;
    }
    engine->Destroy(1);
    EXPECT_TRUE(em.RemovesCleanly());
}

// The DRM rights of the mixed content set the two flags and, with the rate converter running, the
// digital output's copy and enable bits.
TEST(StreamEngineEvents, RightsOfTheMixedContentReachTheDigitalOutput)
{
    atest::EngineMachine em;
    ASSERT_TRUE(em.m.booted);
    StreamEngine* engine = em.Start();
    atest::RecordingModule converter;
    converter.enabled = 1;
    qhda::ChainBuilder::InstallForTest(engine, StreamEngine::ModuleSlot::RateConverter, &converter, -1);
    StreamEngineProbe::PathMode(*engine) = 0;
    struct Case {
        qhda::StreamRights rights;
        ULONG digEn, copyBit;
    };
    const Case cases[] = {
        { { .CopyProtect = 0, .Reserved = 0, .DigitalOutputDisable = 0 }, 1, 1 },
        { { .CopyProtect = 1, .Reserved = 0, .DigitalOutputDisable = 0 }, 1, 0 },
        { { .CopyProtect = 0, .Reserved = 7, .DigitalOutputDisable = 2 }, 0, 1 },
    };
    for (const Case& c : cases) {
        em.m.Codec().Log().Clear();
        EXPECT_EQ(engine->SetStreamModeFlags(&c.rights), STATUS_SUCCESS);
        const DigitalBits bits = LastDigitalBits(em);
        EXPECT_EQ(bits.control & 1, c.digEn) << c.rights.CopyProtect << "/" << c.rights.DigitalOutputDisable;
        EXPECT_EQ((bits.control >> 4) & 1, c.copyBit) << c.rights.CopyProtect << "/" << c.rights.DigitalOutputDisable;
    }
    qhda::ChainBuilder::InstallForTest(engine, StreamEngine::ModuleSlot::RateConverter, nullptr, -1);
    engine->Destroy(1);
    EXPECT_TRUE(em.RemovesCleanly());
}

}  // namespace

namespace {

TEST(StreamEngineEvents, StatusRecordReportsThePathModeAndTheOutput)
{
    atest::EngineMachine em;
    ASSERT_TRUE(em.m.booted);
    StreamEngine* engine = em.Start();
    struct Case {
        ULONG pathMode, enableA, disable;
        ULONG mode, active, outputFlag;
    };
    const Case cases[] = {
        { 0, 1, 0, 0, 0, 1 },
        { 1, 1, 0, 0, 1, 1 },
        { 2, 1, 0, 2, 1, 1 },
        { 2, 0, 0, 2, 1, 0 },
        { 1, 1, 1, 0, 1, 0 },
    };
    for (const Case& c : cases) {
        StreamEngineProbe::PathMode(*engine) = c.pathMode;
        StreamEngineProbe::EnableA(*engine) = c.enableA;
        StreamEngineProbe::DigitalOutputDisable(*engine) = UCHAR(c.disable);
        qhda::EngineStatus status { .Reserved = 0x1234 };
        ASSERT_EQ(engine->GetStatusRecord(&status), STATUS_SUCCESS);
        EXPECT_EQ(status.Reserved, 0x1234u) << "the caller's word";
        EXPECT_EQ(status.Mode, c.mode) << c.pathMode;
        EXPECT_EQ(status.Active, c.active) << c.pathMode;
        EXPECT_EQ(status.Fixed, 73u);
        EXPECT_EQ(status.OutputFlag, c.outputFlag) << c.pathMode << "/" << c.enableA << "/" << c.disable;
    }
    engine->Destroy(1);
    EXPECT_TRUE(em.RemovesCleanly());
}

}  // namespace
