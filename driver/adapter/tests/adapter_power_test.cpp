// Device power changes on a notebook with the recording test model: the sequence each transition walks
// through against the OEM flags that change it, the codec probe, the power-source callback, the
// capabilities record and the power object's life across removal.
#include <string>
#include <vector>

#include "adapter/adapter_power.h"
#include "codec/codec_function_group.h"
#include "hdaudio/codec_fault.h"
#include "kernel/ex_callback.h"
#include "kernel/io_manager.h"
#include "kernel/port_space.h"
#include "kernel/power_supply.h"
#include "portcls/com_object_tracker.h"
#include "portcls/ks_guids.h"
#include "testing/adapter_machine.h"

namespace {

using qhda::ModelOp;

constexpr ULONG kD0 = 1;
constexpr ULONG kD1 = 2;
constexpr ULONG kD2 = 3;
constexpr ULONG kD3 = 4;

atest::RegValue Oem(std::u16string name, ULONG value) { return atest::Dword(u"Settings\\OEM", std::move(name), value); }

// The power object the driver registered with port-class.
qhda::AdapterPower* PowerOf(atest::AdapterMachine& m)
{
    return static_cast<qhda::AdapterPower*>(qhda::ExtensionOf(m.Fdo())->power);
}

NTSTATUS SetDeviceState(atest::AdapterMachine& m, ULONG state)
{
    POWER_STATE power {};
    power.DeviceState = DEVICE_POWER_STATE(state);
    return m.machine.Io().SendPower(m.machine.FunctionNode(), IRP_MN_SET_POWER, DevicePowerState, power).status;
}

// The model calls of a power change, written compactly: "SPO(24,1)" for SetProcessingOption (24, 1).
std::vector<std::string> PowerCalls(const qhda::TestCodecModel& model)
{
    std::vector<std::string> calls;
    for (size_t i = 0; i < model.CallCount(); ++i) {
        const qhda::ModelCall& c = model.Call(i);
        auto args = [&](const char* name, std::initializer_list<ULONG> values) {
            std::string text = std::string(name) + "(";
            for (ULONG v : values) {
                text += (text.back() == '(' ? "" : ",") + std::to_string(v);
            }
            calls.push_back(text + ")");
        };
        switch (c.op) {
        case ModelOp::OnPowerStateChange: args("State", { c.a }); break;
        case ModelOp::OnPowerUp: calls.push_back("Up"); break;
        case ModelOp::OnPowerDown: calls.push_back("Down"); break;
        case ModelOp::SetProcessingOption: args("SPO", { c.a, c.b }); break;
        case ModelOp::ApplyExternalAmpPolicy: args("Policy", { c.a }); break;
        case ModelOp::ApplyAutoMute: args("AutoMute", { c.a }); break;
        case ModelOp::GetExternalAmpState: calls.push_back("GetAmp"); break;
        case ModelOp::SetExternalAmpEnable: args("SetAmp", { c.a }); break;
        case ModelOp::ReapplyPowerSourceSetup: calls.push_back("Reapply"); break;
        case ModelOp::UpdateOutputRouting:
            if (c.a == 1 && c.b == 255 && c.c == 1 && c.d == 255) {
                calls.push_back("Route");
            }
            break;
        default: break;
        }
    }
    return calls;
}

using Calls = std::vector<std::string>;

TEST(AdapterPower, EachTransitionWalksItsSequenceAsTheFlagsSay)
{
    struct Case {
        const char* what;
        std::vector<atest::RegValue> values;
        std::vector<ULONG> before;      // states entered before the recorded change
        ULONG to;
        Calls calls;
        std::vector<sim::VerbFilter> verbs;   // in this order on the function group's node (1)
        ULONG silenceCapture;
        LONGLONG minimumMs;
    };
    const std::vector<sim::VerbFilter> intoD3 = { { .node = 1, .verb = 0x705, .payload = 0x03 } };
    const std::vector<sim::VerbFilter> backToD0 = { { .node = 1, .verb = 0xF20 }, { .node = 1, .verb = 0x705 },
                                                    { .node = 1, .verb = 0x7FF } };
    const Calls down = { "State(4)", "Down", "SPO(0,1)", "SPO(10,1)", "Policy(4)" };
    const Case cases[] = {
        { "D0 to D3", {}, {}, kD3, { "State(4)", "Down", "SPO(0,1)", "SPO(10,1)", "Policy(4)", "SPO(24,1)" }, intoD3, 1, 0 },
        { "D0 to D2", {}, {}, kD2, { "State(3)", "Down", "SPO(0,1)", "SPO(10,1)", "Policy(4)", "SPO(24,0)" },
          { { .node = 1, .verb = 0x705, .payload = 0x02 } }, 0, 0 },
        { "D0 to D1 sets the group and tells the engine only", {}, {}, kD1, { "State(2)" },
          { { .node = 1, .verb = 0x705, .payload = 0x01 } }, 0, 0 },
        { "D3 to D0", {}, { kD3 }, kD0, { "State(1)", "Policy(1)", "Up", "SPO(0,0)", "Route", "SPO(24,0)" }, backToD0, 0, 500 },
        { "group stays powered in D3", { Oem(u"Flags3", 1u << 31) }, {}, kD3,
          { "State(4)", "Down", "SPO(0,1)", "SPO(10,1)", "Policy(4)", "SPO(24,1)" },
          { { .node = 1, .verb = 0x705, .payload = 0x00 } }, 0, 0 },
        { "amplifier policy around the power-up", { Oem(u"Flags2", 1u << 12) }, { kD3 }, kD0,
          { "State(1)", "Policy(4)", "Up", "SPO(0,0)", "Route", "Policy(1)", "SPO(24,0)" }, backToD0, 0, 550 },
        { "auto-mute closes the change", { Oem(u"Flags3", 1u << 3) }, { kD3 }, kD0,
          { "State(1)", "Policy(1)", "Up", "SPO(0,0)", "Route", "SPO(24,0)", "AutoMute(0)" }, backToD0, 0, 500 },
        { "power-source setup on mains", { Oem(u"Flags3", 1u << 11) }, { kD3 }, kD0,
          { "State(1)", "Policy(1)", "Up", "SPO(0,0)", "Route", "SPO(16,1)", "SPO(24,0)", "Reapply" }, backToD0, 0, 500 },
        { "battery setup without battery", { Oem(u"Flags3", 1u << 12) }, { kD3 }, kD0,
          { "State(1)", "Policy(1)", "Up", "SPO(0,0)", "Route", "SPO(16,1)", "SPO(24,0)" }, backToD0, 0, 500 },
        { "power-source setup going down", { Oem(u"Flags3", 1u << 11) }, {}, kD3,
          { "State(4)", "Down", "SPO(0,1)", "SPO(10,1)", "Policy(4)", "SPO(16,0)", "SPO(24,1)" }, intoD3, 1, 0 },
        { "shutdown delay", { Oem(u"Flags3", 1u << 17) }, {}, kD3,
          { "State(4)", "Down", "SPO(0,1)", "SPO(10,1)", "Policy(4)", "SPO(24,1)" }, intoD3, 1, 2000 },
        { "external amplifier saved and restored", { Oem(u"Flags4", 1u << 2) }, { kD3 }, kD0,
          { "State(1)", "Policy(1)", "Up", "GetAmp", "SPO(0,0)", "Route", "SPO(24,0)", "SetAmp(90)" }, backToD0, 0, 500 },
        { "processing option 9 after the reset", { Oem(u"Flags", 1u << 29) }, { kD3 }, kD0,
          { "State(1)", "Policy(1)", "Up", "SPO(0,0)", "SPO(9,1)", "Route", "SPO(24,0)" }, backToD0, 0, 500 },
        { "the same state does nothing", {}, {}, kD0, {}, {}, 0, 0 },
    };
    for (const Case& c : cases) {
        atest::AdapterMachine m({ .values = c.values });
        ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << c.what;
        m.Model()->externalAmpState = 90;
        for (ULONG state : c.before) {
            ASSERT_EQ(SetDeviceState(m, state), STATUS_SUCCESS) << c.what;
        }
        m.Model()->ClearCalls();
        m.Codec().Log().Clear();
        m.Adapter()->CloseCaptureMuteWindow();
        const LONGLONG start = m.Now();
        ASSERT_EQ(SetDeviceState(m, c.to), STATUS_SUCCESS) << c.what;
        EXPECT_EQ(PowerCalls(*m.Model()), c.calls) << c.what;
        EXPECT_TRUE(m.Codec().Log().ContainsInOrder(c.verbs)) << c.what << "\n" << m.Codec().Log().Text();
        if (c.calls.empty()) {
            EXPECT_EQ(m.Codec().Log().Size(), 0u) << c.what;
        }
        EXPECT_EQ(m.Adapter()->SilenceCapture(), c.silenceCapture) << c.what;
        EXPECT_GE(m.Now() - start, c.minimumMs * 10'000) << c.what;
        EXPECT_LT(m.Now() - start, (c.minimumMs + 100) * 10'000) << c.what;
        EXPECT_EQ(PowerOf(m)->CurrentState(), c.to) << c.what;
        EXPECT_TRUE(atest::RemovesCleanly(m)) << c.what;
    }
}

TEST(AdapterPower, ReturnToD0ProbesTheCodecUpToTwentyTimes)
{
    struct Case {
        ULONG failures;
        size_t probes;
        bool policy;        // the amplifier policy of a codec that answered
        LONGLONG probeMs;
    };
    for (const Case& c : { Case { 3, 4, true, 150 }, Case { 20, 20, false, 1000 } }) {
        atest::AdapterMachine m;
        ASSERT_EQ(m.State(), sim::DeviceNodeState::Started);
        ASSERT_EQ(SetDeviceState(m, kD3), STATUS_SUCCESS);
        m.Model()->ClearCalls();
        m.Codec().Log().Clear();
        m.Codec().AddFault({ .match = sim::CommandMatch::Verb(1, 0xF20), .count = c.failures });
        const LONGLONG start = m.Now();
        ASSERT_EQ(SetDeviceState(m, kD0), STATUS_SUCCESS);
        EXPECT_EQ(m.Codec().Log().Count({ .node = 1, .verb = 0xF20 }), c.probes) << c.failures;
        const Calls calls = PowerCalls(*m.Model());
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "Policy(1)"), c.policy ? 1 : 0) << c.failures;
        EXPECT_EQ(m.Now() - start, (c.probeMs + 500) * 10'000) << c.failures;
        // The sequence goes on either way: the reset and the restore follow.
        EXPECT_EQ(m.Codec().Log().Count({ .node = 1, .verb = 0x7FF }), 1u) << c.failures;
        EXPECT_TRUE(atest::RemovesCleanly(m)) << c.failures;
    }
}

TEST(AdapterPower, AmplifierPortIsOffWhileAsleepAndOnAfterTheWake)
{
    constexpr ULONG kPort = 0x72;
    atest::AdapterMachine m({ .values = { Oem(u"Flags2", 0x8),
                                          atest::Dword(u"Settings\\AmpControl", u"AmpControlOptions", 0x0000A155),
                                          atest::Dword(u"Settings\\AmpControl", u"AmpControlPortOptions", kPort) } });
    ASSERT_EQ(m.State(), sim::DeviceNodeState::Started);
    sim::PortSpace& ports = m.Ctx().Service<sim::PortSpace>();
    ports.ClearLog();
    ASSERT_EQ(SetDeviceState(m, kD3), STATUS_SUCCESS);
    const LONGLONG asleep = m.Now();
    ASSERT_EQ(SetDeviceState(m, kD0), STATUS_SUCCESS);
    std::vector<ULONG> writes;
    for (const sim::PortSpace::Access& access : ports.WritesTo(kPort)) {
        writes.push_back(access.value);
    }
    // Off going down, off again before the probe, on as the last step of the wake.
    EXPECT_EQ(writes, (std::vector<ULONG> { 0x55, 0x55, 0xA1 }));
    ASSERT_EQ(ports.WritesTo(kPort).size(), 3u);
    EXPECT_LE(ports.WritesTo(kPort)[0].time, asleep);
    EXPECT_GE(ports.WritesTo(kPort)[2].time - asleep, 5'000'000);
    EXPECT_TRUE(atest::RemovesCleanly(m));
}

TEST(AdapterPower, PowerSourceCallbackOnlyWithItsFlagsAndOneSecondLate)
{
    struct Case {
        ULONG flags3;
        bool registered;
    };
    for (const Case& c : { Case { 0, false }, Case { 1u << 4, true }, Case { 1u << 12, true } }) {
        atest::AdapterMachine m({ .values = { Oem(u"Flags3", c.flags3) } });
        ASSERT_EQ(m.State(), sim::DeviceNodeState::Started);
        EXPECT_EQ(PowerOf(m)->CallbackRegistered() != FALSE, c.registered) << c.flags3;
        EXPECT_EQ(m.Adapter()->OnBattery(), 0u) << c.flags3;
        m.Model()->ClearCalls();
        ASSERT_EQ(m.machine.SetPowerSource(true), STATUS_SUCCESS);
        const LONGLONG switched = m.Now();
        LARGE_INTEGER half { .QuadPart = -5'000'000 };
        KeDelayExecutionThread(KernelMode, FALSE, &half);
        EXPECT_EQ(m.Adapter()->OnBattery(), 0u) << c.flags3;
        LARGE_INTEGER more { .QuadPart = -6'000'000 };
        KeDelayExecutionThread(KernelMode, FALSE, &more);
        EXPECT_EQ(m.Adapter()->OnBattery(), c.registered ? 1u : 0u) << c.flags3;
        // With Flags3 bit 12 the model hears of it, one virtual second after the switch.
        const size_t told = m.Model()->CountOf(ModelOp::OnPowerSourceChange);
        EXPECT_EQ(told, c.flags3 == (1u << 12) ? 1u : 0u) << c.flags3;
        for (size_t i = 0; i < m.Model()->CallCount(); ++i) {
            if (m.Model()->Call(i).op == ModelOp::OnPowerSourceChange) {
                EXPECT_EQ(LONGLONG(m.Model()->Call(i).time) - switched, 10'000'000);
                EXPECT_EQ(m.Model()->Call(i).a, 1u);
            }
        }
        EXPECT_TRUE(atest::RemovesCleanly(m)) << c.flags3;
    }
}

TEST(AdapterPower, BatteryIsReadOnceAtCreationAndAFailedQueryCountsAsMains)
{
    for (bool failing : { false, true }) {
        atest::AdapterMachine m({ .beforeBoot = [failing](sim::Machine& machine) {
            SYSTEM_BATTERY_STATE battery = machine.Ctx().Service<sim::PowerSupply>().BatteryState();
            battery.AcOnLine = FALSE;
            battery.Discharging = TRUE;
            machine.Ctx().Service<sim::PowerSupply>().SetBatteryState(battery);
            if (failing) {
                machine.Ctx().Faults().FailAlways("power.info");
            }
        } });
        ASSERT_EQ(m.State(), sim::DeviceNodeState::Started);
        EXPECT_FALSE(PowerOf(m)->CallbackRegistered());
        EXPECT_EQ(m.Adapter()->OnBattery(), failing ? 0u : 1u) << failing;
        EXPECT_TRUE(atest::RemovesCleanly(m));
    }
}

// The removal used to free the adapter while port-class still held the power object and its callback
// registration: a callback sleeping through the removal then touched freed memory.
TEST(AdapterPower, RemovalWaitsForASleepingCallbackAndLeavesNoReference)
{
    atest::AdapterMachine m({ .values = { Oem(u"Flags3", 1u << 12) } });
    ASSERT_EQ(m.State(), sim::DeviceNodeState::Started);
    ASSERT_EQ(m.machine.SetPowerSource(true), STATUS_SUCCESS);
    LARGE_INTEGER shortly { .QuadPart = -1'000'000 };
    KeDelayExecutionThread(KernelMode, FALSE, &shortly);     // the callback now sleeps its second
    const LONGLONG start = m.Now();
    m.machine.RemoveFunction();
    EXPECT_GE(m.Now() - start, 9'000'000);                    // the removal waited for it
    EXPECT_EQ(m.Ctx().Service<sim::ComObjectTracker>().LiveCount(), 0u);
    EXPECT_TRUE(atest::RemovesCleanly(m));
}

TEST(AdapterPower, AnswersItsInterfacesAndMapsSleepStatesToD3)
{
    atest::AdapterMachine m;
    ASSERT_EQ(m.State(), sim::DeviceNodeState::Started);
    // A bus that keeps the device in lighter states while the system sleeps.
    m.machine.Io().UpdateNode(m.machine.FunctionNode(), [](sim::DeviceNode& node) {
        node.busPowerStates[PowerSystemSleeping3] = PowerDeviceD2;
        node.busPowerStates[PowerSystemHibernate] = PowerDeviceD1;
        node.busPowerStates[PowerSystemShutdown] = PowerDeviceUnspecified;
    });
    qhda::AdapterPower* power = PowerOf(m);
    PVOID object = nullptr;
    ASSERT_EQ(power->NonDelegatingQueryInterface(IID_IAdapterPowerManagement, &object), STATUS_SUCCESS);
    EXPECT_EQ(object, static_cast<IAdapterPowerManagement*>(power));
    static_cast<IAdapterPowerManagement*>(object)->Release();
    object = power;
    EXPECT_EQ(power->NonDelegatingQueryInterface(IID_IMiniport, &object), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(object, nullptr);

    DEVICE_CAPABILITIES caps {};
    ASSERT_EQ(m.machine.QueryCapabilities(&caps), STATUS_SUCCESS);
    EXPECT_EQ(caps.DeviceState[PowerSystemWorking], PowerDeviceD0);
    EXPECT_EQ(caps.DeviceState[PowerSystemSleeping1], PowerDeviceD1);   // the bus's, left as it was
    EXPECT_EQ(caps.DeviceState[PowerSystemSleeping2], PowerDeviceD2);
    EXPECT_EQ(caps.DeviceState[PowerSystemSleeping3], PowerDeviceD3);
    EXPECT_EQ(caps.DeviceState[PowerSystemHibernate], PowerDeviceD3);
    EXPECT_EQ(caps.DeviceState[PowerSystemShutdown], PowerDeviceD3);
    EXPECT_EQ(caps.Size, sizeof(DEVICE_CAPABILITIES));

    POWER_STATE query {};
    query.DeviceState = PowerDeviceD3;
    EXPECT_EQ(m.machine.Io().SendPower(m.machine.FunctionNode(), IRP_MN_QUERY_POWER, DevicePowerState, query).status,
              STATUS_SUCCESS);
    EXPECT_TRUE(atest::RemovesCleanly(m));
}

}  // namespace
