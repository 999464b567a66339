// Jack events through the thread under each setting that decides who hears them, events that arrive
// while the thread is busy, the callback's own work, the user's selection across a restart, and a
// removal with events still queued.
#include <gtest/gtest.h>

#include <optional>

#include "adapter/jack_thread.h"
#include "codec/slot_queue.h"
#include "testing/control_client_machine.h"
#include "testing/engine_test_util.h"

namespace {

using qhda::kOnO;
using qhda::kOnP;

constexpr ULONG kJackEvents = 1u << 2;
constexpr ULONG kPortASense = 1u << 11;
constexpr ULONG kPortBSense = 1u << 12;
constexpr ULONG kFlags2MicSense = 1u << 8;
constexpr ULONG kFlags4SignalWithoutEvents = 1u << 11;
constexpr ULONG kPopupHidden = 1u << 13;
constexpr UCHAR kPortA = 0x11;
constexpr UCHAR kPortB = 0x12;
constexpr UCHAR kMic = 0x14;
constexpr ULONG kRouting = 0x220468;      // what the engine is told after a change

const qhda::JackRecord& RecordOf(ctest::ClientMachine& m, ULONG pin)
{
    const qhda::CodecFunctionGroup& group = m.notebook.Group();
    for (ULONG i = 0; i < group.JackCount(); ++i) {
        if (group.JackRecords()[i].Pin == pin) {
            return group.JackRecords()[i];
        }
    }
    ADD_FAILURE() << "no record of pin " << pin;
    return group.JackRecords()[0];
}

ULONG Query(ctest::ClientMachine& m) { return m.client.Send(kOnP, qhda::IOCTL_ECHOMERE_QUERY_AUDIO_EVENT, {}, 4).Word(); }

atest::MachineSetup Settings(ULONG flags, ULONG flags2 = 0, ULONG flags4 = 0, std::optional<ULONG> apps = {})
{
    std::vector<atest::RegValue> values = { k1test::Oem(u"Flags", flags) };
    if (flags2 != 0) {
        values.push_back(k1test::Oem(u"Flags2", flags2));
    }
    if (flags4 != 0) {
        values.push_back(k1test::Oem(u"Flags4", flags4));
    }
    if (apps) {
        values.push_back(k1test::Oem(u"AppsUpdates", *apps));
    }
    return k1test::Setup(values);
}

// One plug under each setting: whether the program's event is set, what its query answers, and what the
// record holds before the query.
TEST(JackThread, WhoHearsAPlug)
{
    struct Row {
        const char* what;
        atest::MachineSetup setup;
        bool client;
        UCHAR pin;
        bool signalled;
        ULONG query;
        ULONG present;
        ULONG state;
    };
    const Row rows[] = {
        { "jack events and a client", Settings(kJackEvents | kPortBSense), true, kPortB, true, qhda::AUDIO_EVENT_PORT_B,
          1, 1 },
        { "pop-up hidden: recorded, nobody told", Settings(kJackEvents | kPortBSense, 0, 0, kPopupHidden), true, kPortB,
          false, qhda::AUDIO_EVENT_PORT_B, 1, 1 },
        { "a pin without event code", Settings(kJackEvents, kFlags2MicSense), true, kMic, false, 0, 1, 4 },
        { "no client", Settings(kJackEvents | kPortBSense), false, kPortB, false, 0, 1, 1 },
        { "signalled without jack events: the query answers 0", Settings(kPortBSense, 0, kFlags4SignalWithoutEvents),
          true, kPortB, true, 0, 1, 1 },
        { "jack events off", Settings(kPortBSense), true, kPortB, false, 0, 1, 1 },
        { "a disabled jack's tag: no record changes", Settings(kJackEvents), true, kPortB, true, 0, 0, 0 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ctest::ClientMachine m(row.setup);
        ASSERT_TRUE(m.booted);
        HANDLE event = m.client.CreateEvent();
        if (row.client) {
            ASSERT_TRUE(m.client.RegisterEvent(kOnO, event).ok);
        }
        m.Registry().ClearValueWrites();
        ASSERT_NE(RecordOf(m, row.pin).Tag, 0u);
        m.notebook.Codec().Plug(row.pin);
        atest::PauseMs(100);
        EXPECT_EQ(m.client.WaitEvent(event, 0), row.signalled);
        EXPECT_EQ(RecordOf(m, row.pin).DevPresent, row.present);
        EXPECT_EQ(RecordOf(m, row.pin).State, row.state);
        // Every event rewrites every record, whether or not a record changed.
        const qhda::CodecFunctionGroup& group = m.notebook.Group();
        for (ULONG i = 0; i < group.JackCount(); ++i) {
            const std::u16string key = atest::KeyPath(u"GlobalSettings\\JackSense\\Wid") +
                                       char16_t(u"0123456789abcdef"[group.JackRecords()[i].Pin >> 4]) +
                                       char16_t(u"0123456789abcdef"[group.JackRecords()[i].Pin & 0xF]);
            size_t writes = 0;
            for (const sim::RegistryWriteRecord& w : m.Registry().ValueWrites()) {
                writes += w.path == key && w.name == u"ConDev" ? 1 : 0;
            }
            EXPECT_EQ(writes, 1u) << "pin " << group.JackRecords()[i].Pin;
        }
        if (row.client) {
            EXPECT_EQ(Query(m), row.query);
        }
        m.client.CloseEvent(event);
        EXPECT_TRUE(m.RemovesCleanly());
    }
}

// Changes that arrive while the thread is busy with an earlier one collapse into one entry for their
// jack and one wake: two plug-and-unplug cycles cost one more pass, which reads the final state.
TEST(JackThread, ChangesWhileBusyCollapseIntoOnePass)
{
    ctest::ClientMachine m(Settings(kJackEvents | kPortBSense));
    ASSERT_TRUE(m.booted);
    m.Engine().ClearRequests();
    m.Adapter().LockJacks();            // the thread takes the first entry and waits here
    m.notebook.Codec().Plug(kPortB);
    atest::PauseMs(20);
    for (bool present : { false, true, false, true, false }) {
        present ? m.notebook.Codec().Plug(kPortB) : m.notebook.Codec().Unplug(kPortB);
        atest::PauseMs(5);
    }
    EXPECT_TRUE(m.Engine().RequestsOf(kRouting).empty());
    m.Adapter().UnlockJacks();
    atest::PauseMs(200);
    EXPECT_EQ(m.Engine().RequestsOf(kRouting).size(), 2u) << "the first entry, then one for the five changes";
    EXPECT_EQ(RecordOf(m, kPortB).DevPresent, 0u);
    EXPECT_TRUE(m.RemovesCleanly());
}

// The callback, at DISPATCH_LEVEL, sends no verb and touches no registry: it only queues and wakes.
TEST(JackThread, CallbackSendsNoVerbAndTouchesNoRegistry)
{
    ctest::ClientMachine m(Settings(kJackEvents | kPortBSense));
    ASSERT_TRUE(m.booted);
    m.notebook.Codec().Plug(kPortB);
    atest::PauseMs(100);                // the plug's own event is done with
    m.Adapter().LockJacks();
    m.notebook.Codec().Log().Clear();
    m.Registry().ClearValueWrites();
    const ULONG tag = RecordOf(m, kPortB).Tag;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    PDEVICE_OBJECT fdo = m.notebook.machine.FunctionDriver()->DeviceObject;
    HDAUDIO_CODEC_RESPONSE response {};
    response.Response = tag << 26;
    qhda::JackUnsolicitedCallback(response, fdo);
    KeLowerIrql(old);
    atest::PauseMs(20);
    EXPECT_EQ(m.notebook.Codec().Log().Size(), 0u);
    EXPECT_TRUE(m.Registry().ValueWrites().empty());
    EXPECT_TRUE(m.notebook.Ctx().Verifier().Violations().empty());
    m.Engine().ClearRequests();
    m.Adapter().UnlockJacks();
    atest::PauseMs(100);
    EXPECT_EQ(m.Engine().RequestsOf(kRouting).size(), 1u) << "the thread did the work, once";
    EXPECT_FALSE(m.Registry().ValueWrites().empty());
    EXPECT_TRUE(m.RemovesCleanly());
}

// The user's choice of device for port B changes what the kind word answers and what is recorded, and
// a restart on the saved registry starts from it; the reset goes back to the installation's default.
TEST(JackThread, SelectionSurvivesARestartAndResetRestoresTheDefault)
{
    constexpr ULONG kPortBHeadphone = 0x020000;
    const std::u16string portBKey = atest::KeyPath(u"GlobalSettings\\JackSense\\Wid12");
    std::vector<atest::RegValue> saved;
    {
        ctest::ClientMachine m(Settings(kJackEvents | kPortASense | kPortBSense));
        ASSERT_TRUE(m.booted);
        EXPECT_EQ(m.client.Send(kOnO, qhda::IOCTL_ECHOMERE_GET_JACK_CONFIG, {}, 4).Word(), 0x010200u);
        EXPECT_TRUE(m.client.SendWord(kOnP, qhda::IOCTL_ECHOMERE_SET_JACK_CONFIG, kPortBHeadphone).ok);
        EXPECT_EQ(m.client.Send(kOnO, qhda::IOCTL_ECHOMERE_GET_JACK_CONFIG, {}, 4).Word(), 0x020200u);
        EXPECT_EQ(RecordOf(m, kPortB).ConDev, qhda::kJackHeadphone);
        EXPECT_EQ(RecordOf(m, kPortB).State, 3u);
        const std::optional<sim::RegistryValue> conDev = m.Registry().GetValue(portBKey, u"ConDev");
        ASSERT_TRUE(conDev);
        EXPECT_EQ(conDev->data[0], qhda::kJackHeadphone);
        m.notebook.Codec().Plug(kPortB);
        atest::PauseMs(100);
        for (qhda::ProtocolInterface on : { qhda::kOnI, qhda::kOnP, qhda::kOnO, qhda::kOnM }) {
            m.client.Close(on);
        }
        m.notebook.machine.RemoveFunction();
        saved = ctest::DriverValues(m.Registry());
        EXPECT_TRUE(m.RemovesCleanly());
    }
    saved.push_back({ u"Settings\\OEM\\DefaultJack", u"Wid12", 3, { 10, 1, 0, 0 } });
    atest::MachineSetup restart = Settings(kJackEvents | kPortASense | kPortBSense);
    restart.values.insert(restart.values.begin(), saved.begin(), saved.end());
    ctest::ClientMachine m(restart);
    ASSERT_TRUE(m.booted);
    EXPECT_EQ(RecordOf(m, kPortB).ConDev, qhda::kJackHeadphone) << "the saved state, not the default";
    EXPECT_EQ(RecordOf(m, kPortB).DevLoc, 2u);
    EXPECT_EQ(RecordOf(m, kPortB).DevPresent, 0u) << "the pin's own sense";
    EXPECT_EQ(m.client.Send(kOnO, qhda::IOCTL_ECHOMERE_GET_JACK_CONFIG, {}, 4).Word(), 0x020200u);
    EXPECT_EQ(m.client.Send(kOnO, qhda::IOCTL_ECHOMERE_GET_JACK_COLORS, {}, 4).Word(), 0x090400u)
        << "the codec file's colours: port A green, port B pink";
    EXPECT_TRUE(m.client.SendWord(kOnO, qhda::IOCTL_ECHOMERE_RESET_JACK_CONFIG, 0).ok);
    atest::PauseMs(50);
    EXPECT_EQ(RecordOf(m, kPortB).ConDev, qhda::kJackMicIn);
    EXPECT_EQ(m.client.Send(kOnO, qhda::IOCTL_ECHOMERE_GET_JACK_CONFIG, {}, 4).Word(), 0x010200u);
    EXPECT_TRUE(m.RemovesCleanly());
}

// A change missed while the pin's unsolicited response was off is found by the rescan request; with
// Flags bit 1 the rescan takes the sensed presence at once, without it the thread's pass does.
TEST(JackThread, RescanFindsAMissedChange)
{
    constexpr ULONG kInactiveWhenUnplugged = 1u << 1;
    for (ULONG extra : { 0u, kInactiveWhenUnplugged }) {
        SCOPED_TRACE(extra);
        ctest::ClientMachine m(Settings(kJackEvents | kPortBSense | extra));
        ASSERT_TRUE(m.booted);
        HANDLE event = m.client.CreateEvent();
        ASSERT_TRUE(m.client.RegisterEvent(kOnO, event).ok);
        qhda::CodecWidget* pin = nullptr;
        ASSERT_EQ(m.notebook.Group().GetWidget(kPortB, &pin), STATUS_SUCCESS);
        (void)pin->SetUnsolicitedResponse(0, RecordOf(m, kPortB).Tag);
        m.notebook.Codec().Plug(kPortB);
        atest::PauseMs(50);
        EXPECT_EQ(RecordOf(m, kPortB).DevPresent, 0u) << "missed";
        m.Adapter().LockJacks();
        (void)m.notebook.Group().RescanJacks();
        EXPECT_EQ(RecordOf(m, kPortB).DevPresent, extra != 0 ? 1u : 0u);
        m.Adapter().UnlockJacks();
        EXPECT_EQ(m.client.Send(kOnP, qhda::IOCTL_ECHOMERE_SIGNAL_EVENT, {}, 8).returned, 8u);
        atest::PauseMs(50);
        EXPECT_EQ(RecordOf(m, kPortB).DevPresent, 1u);
        EXPECT_TRUE(m.client.WaitEvent(event, 0));
        EXPECT_EQ(Query(m), qhda::AUDIO_EVENT_PORT_B);
        m.client.CloseEvent(event);
        EXPECT_TRUE(m.RemovesCleanly());
    }
}

// A removal with events still queued frees every entry and unregisters every callback.
TEST(JackThread, RemovalWithQueuedEventsFreesThemAll)
{
    ctest::ClientMachine m(Settings(kJackEvents | kPortASense | kPortBSense));
    ASSERT_TRUE(m.booted);
    for (UCHAR pin : { kPortA, kPortB }) {
        auto* entry = static_cast<qhda::SlotEntry*>(qhda::AllocateQueueMemory(sizeof(qhda::SlotEntry) + sizeof(PVOID)));
        ASSERT_NE(entry, nullptr);
        entry->Key = RecordOf(m, pin).Tag;
        entry->Origin = qhda::kSlotEntryAllocated;
        ASSERT_NE(m.Adapter().QueueJackEvent(entry), qhda::kSlotNotQueued);   // queued, nobody woken
    }
    const UCHAR codec = m.notebook.Codec().Address();
    EXPECT_FALSE(m.notebook.Hda().RegisteredTags(codec).empty());
    for (qhda::ProtocolInterface on : { qhda::kOnI, qhda::kOnP, qhda::kOnO, qhda::kOnM }) {
        m.client.Close(on);
    }
    m.notebook.machine.RemoveFunction();
    EXPECT_TRUE(m.notebook.Hda().RegisteredTags(codec).empty());
    EXPECT_TRUE(m.RemovesCleanly());
}

}  // namespace
