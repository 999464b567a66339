// QHDA64 loading in a simulated notebook: interfaces and the global link, the start-up order on the codec
// and the model, the first start's write-backs, the amplifier port, and a removal that leaves nothing.
#include <cstring>

#include "testing/adapter_machine.h"
#include "kernel/debug_log.h"
#include "endpoint/audio_endpoint.h"
#include "codec/codec_function_group.h"
#include "portcls/ks_guids.h"
#include "private_interfaces.h"

namespace {

using qhda::ModelOp;

std::vector<ModelOp> Ops(const qhda::TestCodecModel& model)
{
    std::vector<ModelOp> ops;
    for (size_t i = 0; i < model.CallCount(); ++i) {
        ops.push_back(model.Call(i).op);
    }
    return ops;
}

LONGLONG TimeOf(const qhda::TestCodecModel& model, ModelOp op, ULONG a = ~0u)
{
    for (size_t i = 0; i < model.CallCount(); ++i) {
        if (model.Call(i).op == op && (a == ~0u || model.Call(i).a == a)) {
            return LONGLONG(model.Call(i).time);
        }
    }
    return -1;
}

TEST(AdapterBoot, Kind1NotebookStartsWithInterfacesLinkAndInitInOrder)
{
    atest::AdapterMachine m;
    ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.machine.Io().Node(m.machine.FunctionNode())->problem;

    // The driver's own interfaces in table order, all enabled, with their reference strings (port-class adds
    // the audio interfaces of the subdevices; the machine's other devices have theirs).
    std::vector<sim::DeviceInterface> interfaces = m.machine.Io().Interfaces();
    const ULONG function = m.machine.FunctionNode();
    std::erase_if(interfaces, [function](const sim::DeviceInterface& i) {
        return i.classGuid == KSCATEGORY_AUDIO || i.classGuid == KSCATEGORY_RENDER || i.classGuid == KSCATEGORY_CAPTURE ||
               i.classGuid == KSCATEGORY_TOPOLOGY || i.node != function;
    });
    const GUID classes[] = { qhda::IntAzAudPrivateInterfaceGuid, qhda::QtraPelorinInterfaceGuid,
                             qhda::QtraOrvenzaInterfaceGuid };
    ASSERT_EQ(interfaces.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(interfaces[i].classGuid, classes[i]) << i;
        EXPECT_TRUE(interfaces[i].enabled) << i;
    }
    EXPECT_EQ(interfaces[1].reference, u"QtraPelorinInterface");

    // The global link reaches the driver: a program can open the private name through it.
    sim::Process& process = m.machine.Processes().Create({ .imageName = u"probe.exe" });
    {
        sim::ProcessScope scope(process);
        HANDLE file = CreateFileW(u"\\\\.\\QtraAudioDevice\\IntAzAudPrivateInterface", GENERIC_READ | GENERIC_WRITE, 0,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
        CloseHandle(file);
    }

    // The codec: identity first (parameters 0 and 2 of the root in one transfer), then the subsystem id,
    // then the configuration default of the function group.
    const sim::VerbLog& log = m.Codec().Log();
    EXPECT_TRUE(log.ContainsInOrder({ { .node = 0, .verb = 0xF00, .payload = 0x00 },
                                      { .node = 0, .verb = 0xF00, .payload = 0x02 },
                                      { .verb = 0xF20 },
                                      { .verb = 0xF1C } }))
        << log.Text();
    qhda::AudioAdapter& adapter = *m.Adapter();
    EXPECT_EQ(adapter.VendorId(), 0x5154u);
    EXPECT_EQ(adapter.DeviceId(), 0x7610u);

    // The model: factory, start-up sequence, then the endpoint installation and the initial jack state.
    const qhda::TestCodecModel& model = *m.Model();
    const std::vector<ModelOp> expected = {
        ModelOp::Init, ModelOp::OmitsCaptureEndpoint, ModelOp::CreateCaptureEndpoint, ModelOp::CreateRenderEndpoint,
        ModelOp::ApplyInitialVerbs, ModelOp::SetProcessingOption, ModelOp::SetProcessingOption,
        ModelOp::SetProcessingOption, ModelOp::SetProcessingOption, ModelOp::PrepareCaptureWidgets,
        ModelOp::PrepareRenderWidgets,
    };
    std::vector<ModelOp> withJacks = expected;
    for (ULONG i = 0; i < adapter.FunctionGroup()->JackCount(); ++i) {    // the first evaluation records each jack
        withJacks.insert(withJacks.end(), { ModelOp::UpdateOutputRouting, ModelOp::HandleJackEvent, ModelOp::OnInputJackChange });
    }
    withJacks.insert(withJacks.end(), { ModelOp::SelectOutput, ModelOp::OnStartComplete });
    EXPECT_EQ(Ops(model), withJacks);
    const ULONG options[][2] = { { 8, 1 }, { 8, 0 }, { 5, 1 }, { 6, 1 } };
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(model.Call(5 + i).a, options[i][0]);
        EXPECT_EQ(model.Call(5 + i).b, options[i][1]);
    }
    // The codec gets half a second between the initial verbs and the first processing option.
    EXPECT_EQ(TimeOf(model, ModelOp::SetProcessingOption, 8) - TimeOf(model, ModelOp::ApplyInitialVerbs), 5'000'000);

    EXPECT_EQ(adapter.Endpoint(5)->installs, 1u);
    EXPECT_EQ(adapter.Endpoint(0)->installs, 1u);
    // Jack sense started once: one registration per jack with a callback.
    ULONG tagged = 0;
    for (ULONG i = 0; i < adapter.FunctionGroup()->JackCount(); ++i) {
        tagged += adapter.FunctionGroup()->JackRecords()[i].Tag != 0 ? 1 : 0;
    }
    EXPECT_EQ(adapter.UnsolicitedCallbackCount(), tagged);
    EXPECT_EQ(adapter.GetModelOutputChannels(), 2u);

    m.machine.RemoveFunction();
    EXPECT_EQ(m.Hda().InterfaceReferences(m.Hda().CodecAddresses().at(0)), 0);
    EXPECT_FALSE(m.machine.FunctionDriver());
    EXPECT_TRUE(atest::RemovesCleanly(m));
}

TEST(AdapterBoot, FirstStartWritesBackItsDefaultsAsFourByteBinaryValues)
{
    atest::AdapterMachine m;
    ASSERT_EQ(m.State(), sim::DeviceNodeState::Started);
    struct Expected {
        std::u16string_view subPath;
        std::u16string_view name;
        ULONG value;
    };
    const Expected written[] = {
        { u"Settings\\OEM", u"OVSpatializerPhantomSPSpread", 50 },
        { u"Settings\\OEM", u"OVSpatializerImmersionSpread", 50 },
        { u"GlobalSettings", u"HpMode", 1 },
        { u"GlobalSettings", u"PredefinedCodecsUseHardCodedTopo", 1 },
        { u"GlobalSettings", u"SpdifOutputEchosRearRenderWhenNoAc3", 1 },
        { u"GlobalSettings\\SpdifIn", u"SpdifInputSampleRate", 1 },   // the default index, taken at start
        { u"GlobalSettings\\SpdifOut", u"ExternalSpdifReceiverSupportedSampleRates44100", 1 },
        { u"GlobalSettings\\SpdifOut", u"ExternalSpdifReceiverSupportedBitDepths32", 0 },
    };
    for (const Expected& e : written) {
        std::optional<sim::RegistryValue> value = m.Value(e.subPath, e.name);
        ASSERT_TRUE(value) << sim::ToUtf8(std::u16string(e.name));
        EXPECT_EQ(value->type, REG_BINARY) << sim::ToUtf8(std::u16string(e.name));
        ASSERT_EQ(value->data.size(), 4u) << sim::ToUtf8(std::u16string(e.name));
        ULONG word = 0;
        std::memcpy(&word, value->data.data(), 4);
        EXPECT_EQ(word, e.value) << sim::ToUtf8(std::u16string(e.name));
    }
    // Reading never leaves new keys: the absent rule and range keys were not created.
    EXPECT_FALSE(m.machine.Registry().KeyExists(atest::KeyPath(u"Settings\\PortRules")));
    EXPECT_FALSE(m.machine.Registry().KeyExists(atest::KeyPath(u"Settings\\OEM\\MicInRange")));
    EXPECT_TRUE(atest::RemovesCleanly(m));
}

// Flag words that add steps to the start: each case names the calls the model sees in order.
TEST(AdapterBoot, FlagsAddTheirStepsToTheStart)
{
    struct Case {
        const char* what;
        atest::RegValue flag;
        std::vector<ModelOp> inOrder;
        ULONG a;                      // first argument of the step the flag adds
    };
    const Case cases[] = {
        { "auto-mute at start", atest::Dword(u"Settings\\OEM", u"Flags3", 1u << 3),
          { ModelOp::ApplyAutoMute, ModelOp::ApplyInitialVerbs }, 0 },
        { "amplifier policy", atest::Dword(u"Settings\\OEM", u"Flags2", 1u << 12),
          { ModelOp::ApplyExternalAmpPolicy, ModelOp::ApplyInitialVerbs, ModelOp::OnStartComplete,
            ModelOp::StartAutoMuteThread }, 4 },
        { "external amplifier", atest::Dword(u"Settings\\OEM", u"Flags4", 1u << 2),
          { ModelOp::SetExternalAmpEnable, ModelOp::ApplyInitialVerbs }, 0 },
        { "processing option 9", atest::Dword(u"Settings\\OEM", u"Flags", 1u << 29),
          { ModelOp::SetProcessingOption, ModelOp::PrepareCaptureWidgets }, 8 },
        { "GPIO sense", atest::Dword(u"Settings\\OEM", u"Flags5", 1u << 17),
          { ModelOp::PrepareCaptureWidgets, ModelOp::PollGpioSense, ModelOp::PrepareRenderWidgets }, 0 },
    };
    for (const Case& c : cases) {
        atest::AdapterMachine m({ .values = { c.flag } });
        ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << c.what;
        const qhda::TestCodecModel& model = *m.Model();
        size_t next = 0;
        for (size_t i = 0; i < model.CallCount() && next < c.inOrder.size(); ++i) {
            if (model.Call(i).op == c.inOrder[next]) {
                if (next == 0) {
                    EXPECT_EQ(model.Call(i).a, c.a) << c.what;
                }
                ++next;
            }
        }
        EXPECT_EQ(next, c.inOrder.size()) << c.what;
        EXPECT_TRUE(atest::RemovesCleanly(m)) << c.what;
    }
    // Option 9 comes after 5 and 6.
    atest::AdapterMachine m({ .values = { atest::Dword(u"Settings\\OEM", u"Flags", 1u << 29) } });
    EXPECT_EQ(m.Model()->Call(9).op, ModelOp::SetProcessingOption);
    EXPECT_EQ(m.Model()->Call(9).a, 9u);
    EXPECT_TRUE(atest::RemovesCleanly(m));
}

// A stored feature word writes its bit 21 into bit 0 of the group's configuration byte 3; without one,
// the word takes the bit from the codec.
TEST(AdapterBoot, FeatureWordAndConfigurationDefaultAgree)
{
    for (ULONG feature : { 1u << 21, 0u }) {
        atest::AdapterMachine m({ .values = { atest::Dword(u"Settings\\OEM", u"AppsUpdates", feature) } });
        const ULONG configDefault = m.Codec().Peek(1, 0xF1C);
        const std::vector<sim::VerbLogEntry> writes = m.Codec().Log().Select({ .verb = 0x71F });
        ASSERT_EQ(writes.size(), 1u) << feature;
        EXPECT_EQ(writes[0].payload, ((configDefault >> 24) & 0xFE) | (feature ? 1 : 0)) << feature;
        EXPECT_TRUE(atest::RemovesCleanly(m));
    }
    atest::AdapterMachine m;
    qhda::SettingsSnapshot s {};
    m.Adapter()->GetSettings(&s);
    EXPECT_EQ((s.FeatureWord >> 21) & 1, (m.Codec().Peek(1, 0xF1C) >> 24) & 1);
    EXPECT_TRUE(m.Codec().Log().Select({ .verb = 0x71F }).empty());
    EXPECT_TRUE(atest::RemovesCleanly(m));
}

constexpr ULONG kPort = 0x72;

TEST(AdapterBoot, AmplifierPortGetsTheOffByteAtAddDeviceAndTheOnByteLast)
{
    struct Case {
        const char* what;
        std::vector<atest::RegValue> values;
        std::vector<ULONG> writes;
    };
    const Case cases[] = {
        { "switch enabled",
          { atest::Dword(u"Settings\\OEM", u"Flags2", 0x8), atest::Dword(u"Settings\\AmpControl", u"AmpControlOptions", 0x0002A155),
            atest::Dword(u"Settings\\AmpControl", u"AmpControlPortOptions", kPort) },
          { 0x55, 0xA1 } },
        { "switch disabled", { atest::Dword(u"Settings\\AmpControl", u"AmpControlOptions", 0x0000A155),
                               atest::Dword(u"Settings\\AmpControl", u"AmpControlPortOptions", kPort) }, {} },
        // Without the port value no setting names a port: nothing is written anywhere.
        { "port value missing", { atest::Dword(u"Settings\\OEM", u"Flags2", 0x8),
                                  atest::Dword(u"Settings\\AmpControl", u"AmpControlOptions", 0x0000A155) }, {} },
        { "options too short", { atest::Dword(u"Settings\\OEM", u"Flags2", 0x8),
                                 { u"Settings\\AmpControl", u"AmpControlOptions", REG_BINARY, { 0x55, 0xA1 } },
                                 atest::Dword(u"Settings\\AmpControl", u"AmpControlPortOptions", kPort) }, {} },
    };
    for (const Case& c : cases) {
        atest::AdapterMachine m({ .values = c.values });
        ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << c.what;
        std::vector<ULONG> writes;
        for (const sim::PortSpace::Access& access : m.Ctx().Service<sim::PortSpace>().Writes()) {
            EXPECT_EQ(access.port, kPort) << c.what;
            writes.push_back(access.value);
        }
        EXPECT_EQ(writes, c.writes) << c.what;
        if (writes.size() == 2) {
            // The off byte before the start, the on byte after everything else of Init.
            const LONGLONG on = m.Ctx().Service<sim::PortSpace>().Writes()[1].time;
            const qhda::TestCodecModel& model = *m.Model();
            EXPECT_LE(LONGLONG(model.Call(0).time), on) << c.what;
            EXPECT_LE(LONGLONG(model.Call(model.CallCount() - 1).time), on) << c.what;
            EXPECT_LT(m.Ctx().Service<sim::PortSpace>().Writes()[0].time, LONGLONG(model.Call(0).time)) << c.what;
        }
        EXPECT_TRUE(atest::RemovesCleanly(m)) << c.what;
    }
}

TEST(AdapterBoot, BusyAmplifierPortIsGivenUpAfterTwentySleeps)
{
    atest::AdapterMachine m({ .values = { atest::Dword(u"Settings\\OEM", u"Flags2", 0x8),
                                          atest::Dword(u"Settings\\AmpControl", u"AmpControlOptions", 0x0100A155),
                                          atest::Dword(u"Settings\\AmpControl", u"AmpControlPortOptions", kPort) } });
    ASSERT_EQ(m.State(), sim::DeviceNodeState::Started);
    sim::PortSpace& ports = m.Ctx().Service<sim::PortSpace>();
    EXPECT_TRUE(ports.Writes().empty());           // an unscripted port reads all ones: always busy
    EXPECT_EQ(ports.ReadCount(kPort), 42u);        // 21 reads at AddDevice and 21 at the end of Init
    EXPECT_TRUE(atest::RemovesCleanly(m));
}

TEST(AdapterBoot, UnservedCodecKindsFailTheStartAndTearDown)
{
    // The foreign codec gets a kind without a model (the factory says so); an unknown one is refused by
    // the function group before any model is looked for.
    for (auto [codec, factoryRuns] : { std::pair { "foreign.codec", true }, std::pair { "unknown.codec", false } }) {
        atest::AdapterMachine m({ .codec = codec });
        EXPECT_EQ(m.State(), sim::DeviceNodeState::Failed) << codec;
        EXPECT_EQ(m.Ctx().Service<sim::DebugLog>().Text().find("Null Hardware\n") != std::string::npos, factoryRuns)
            << codec;
        EXPECT_EQ(m.Hda().InterfaceReferences(m.Hda().CodecAddresses().at(0)), 0) << codec;
        EXPECT_TRUE(atest::RemovesCleanly(m)) << codec;
    }
}

}  // namespace
