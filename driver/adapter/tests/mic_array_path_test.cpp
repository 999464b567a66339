// The microphone-array library path through the driver on a booted kind-1 notebook: the adapter binds the
// machine's library stand-in and its device object, so with Flags3 bit 26 the capture passes the library,
// the stored gain events are sent again from a work item at a resync, and in debug mode the private
// requests set library parameters and read them back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "adapter/audio_adapter.h"
#include "adapter/codec_event.h"
#include "machine/protocol_client.h"
#include "micarray/mic_array_library.h"
#include "private_codes.h"
#include "protocol_records.h"
#include "registry/registry_store.h"
#include "testing/pass_machine.h"
#include "user/core/process_table.h"
#include "user/files/file_system.h"

namespace {

using ptest::PassMachine;
using ptest::PassSetup;

constexpr LONG kRun = 3;
constexpr char16_t kDebugKey[] = u"\\REGISTRY\\MACHINE\\SOFTWARE\\FORTEMEDIA";
constexpr ULONG kSeedNode = 0x7E;               // a node no widget has: the model leaves the event alone
constexpr ULONG kProbeListenerId = 0x7001;

void Put32(std::vector<BYTE>& bytes, ULONG word)
{
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(BYTE(word >> (8 * i)));
    }
}

// A parameter file of one 12-section record for key (0, 0) whose parameter section sets id 9 to 99.
std::vector<BYTE> ParameterFile()
{
    std::vector<BYTE> file;
    Put32(file, sim::kMicArrayMagic12);
    Put32(file, 0);                              // vendor 0, device 0
    for (ULONG section = 0; section < 12; ++section) {
        if (section == sim::MicArrayLibrary::kParameterSection) {
            Put32(file, 1);
            Put32(file, 9u | 99u << 16);
        } else {
            Put32(file, 0);
        }
    }
    return file;
}

// The gain events of the seed node that pass the chain.
void CountSeed(void* context, CodecEvent* event)
{
    if (event->Type == 4 && event->NodeId == kSeedNode) {
        ++*static_cast<ULONG*>(context);
    }
}

struct Setup {
    bool bit26 = true;
    bool debugMode = false;
    bool file = false;
};

PassSetup MakeSetup(const Setup& s)
{
    PassSetup setup;
    setup.realChains = true;
    if (s.bit26) {
        setup.words.push_back({ u"Settings\\OEM", u"Flags3", 1u << 26 });
    }
    setup.beforeBoot = [s](sim::Machine& machine) {
        if (s.debugMode) {
            const BYTE one[4] { 1, 0, 0, 0 };
            machine.Registry().PutKey(kDebugKey);
            machine.Registry().PutValue(kDebugKey, u"ForteMediaDbgMode", 4, one);
        }
        if (s.file) {
            sim::FileSystem& files = machine.Ctx().Service<sim::FileSystem>();
            ASSERT_EQ(files.CreateDirectories(u"C:\\Windows\\System32\\drivers"), 0u);
            ASSERT_EQ(files.WriteAll(u"C:\\Windows\\System32\\drivers\\SamSfPa.dat", ParameterFile()), 0u);
        }
    };
    return setup;
}

// What a capture stream reads in `ms` on a notebook set up so, and the library's log; the machine shut down
// without leaks.
struct Recording {
    std::vector<float> captured;
    std::vector<std::string> log;
};

Recording Record(const PassSetup& setup, double ms)
{
    PassMachine m(setup);
    EXPECT_TRUE(m.booted);
    ptest::StreamDouble* stream = m.AddStream(qhda::StreamSlotType::Capture, 2, 48'000);
    EXPECT_EQ(m.SetState(stream, kRun), STATUS_SUCCESS);
    m.Run(ms);
    Recording r { stream->Captured(), m.machine.Ctx().Service<sim::MicArrayLibrary>().Log() };
    m.Free(stream);
    EXPECT_TRUE(m.Shutdown().empty());
    return r;
}

}  // namespace

// With bit 26 the driver's effect opens the library, loads the (0, 0) record of the parameter file in the
// machine's drivers folder, starts it at the first resync and passes the capture through it (all switches
// off: what the stream reads is what it reads without the library, within the 16-bit blocks' range and
// resolution); the gain event stored before the resync is sent again.
TEST(MicArrayPath, TheDriverOpensTheLibraryAndPassesTheCaptureThroughIt)
{
    PassMachine m(MakeSetup({ .file = true }));
    ASSERT_TRUE(m.booted);
    sim::MicArrayLibrary& library = m.machine.Ctx().Service<sim::MicArrayLibrary>();
    EXPECT_EQ(library.Instances(), 1u);

    ULONG seen = 0;
    AdapterServices* services = m.Adapter()->EffectServices();
    ASSERT_EQ(services->RegisterCodecEventListener(kProbeListenerId, 250, &CountSeed, &seen), STATUS_SUCCESS);
    // Seeds in place of both channels' stored events: sent again, they move no gain, so that the run
    // hears what a run without the library hears.
    for (LONG channel = 0; channel < 2; ++channel) {
        CodecEvent seed { .Type = 4, .NodeId = kSeedNode, .RequestedGain = LONG(0x80000000), .Flags = 1,
                          .Channel = channel, .RequestFlag = 1 };
        ASSERT_EQ(services->BroadcastCodecEvent(&seed), STATUS_SUCCESS);
    }
    EXPECT_EQ(seen, 2u);

    ptest::StreamDouble* stream = m.AddStream(qhda::StreamSlotType::Capture, 2, 48'000);
    ASSERT_EQ(m.SetState(stream, kRun), STATUS_SUCCESS);
    m.Run(1'200);
    EXPECT_GE(seen, 4u) << "the resync's work item sends the stored events again";

    const std::vector<std::string> log = library.Log();
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 5),
              (std::vector<std::string> { "open 1", "set 254=66", "set 163=1", "load 0:0", "set 244=1" }));
    EXPECT_NE(std::find(log.begin(), log.end(), "start"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "set 3=530"), log.end()) << "all switches off: microphone only";

    const std::vector<float> captured = stream->Captured();
    m.Free(stream);
    EXPECT_TRUE(m.Shutdown().empty());

    const Recording plain = Record(MakeSetup({ .bit26 = false }), 1'200);
    // The runs may end a pass apart; the samples before agree position by position.
    const size_t n = std::min(captured.size(), plain.captured.size());
    ASSERT_GT(n, 96'000u);
    EXPECT_TRUE(std::ranges::any_of(plain.captured, [](float x) { return x != 0.0f; }));
    size_t off = 0;
    for (size_t k = 0; k < n; ++k) {
        const float expected = std::clamp(plain.captured[k], -1.0f, 32767.0f / 32768.0f);
        off += std::fabs(captured[k] - expected) > 1.0001f / 32768.0f ? 1 : 0;
    }
    EXPECT_EQ(off, 0u);
}

// Without bit 26 no instance opens; with it but a library that refuses the open, the capture passes
// through untouched by it and the positions advance all the same.
TEST(MicArrayPath, NoInstanceLeavesTheCaptureAlone)
{
    const Recording plain = Record(MakeSetup({ .bit26 = false }), 1'000);
    EXPECT_TRUE(plain.log.empty());
    PassSetup refusing = MakeSetup({});
    refusing.beforeBoot = [](sim::Machine& machine) { machine.Ctx().Service<sim::MicArrayLibrary>().failOpen = true; };
    const Recording refused = Record(refusing, 1'000);
    EXPECT_EQ(refused.log, std::vector<std::string> { "open 1" });
    ASSERT_GT(plain.captured.size(), 48'000u);
    EXPECT_NEAR(double(refused.captured.size()), double(plain.captured.size()), 2 * 480.0) << "the positions advance";
}
// In debug mode each pass sets the set list's entries in the library and clears its count, and fills the
// results from the query list: an empty query list reads ids 0 to 30. The panel's requests write the
// list and read the results.
TEST(MicArrayPath, DebugModeSetsTheListAndReadsTheValuesBack)
{
    PassMachine m(MakeSetup({ .debugMode = true, .file = true }));
    ASSERT_TRUE(m.booted);
    sim::Process& program = m.machine.Processes().Create({ .imageName = u"OrvPanel.exe" });
    qhda::ProtocolClient client(program);
    ASSERT_TRUE(client.Open(qhda::kOnP));

    ptest::StreamDouble* stream = m.AddStream(qhda::StreamSlotType::Capture, 2, 48'000);
    ASSERT_EQ(m.SetState(stream, kRun), STATUS_SUCCESS);
    m.Run(100);

    std::vector<BYTE> list(qhda::kMicArrayTableBytes, 0);
    const qhda::MicArrayEntry entries[] = { { 7, 1234 }, { 30, 4321 } };
    std::memcpy(list.data(), entries, sizeof entries);
    const USHORT count = 2;
    std::memcpy(list.data() + qhda::kMicArrayCountOffset, &count, sizeof count);
    ASSERT_TRUE(client.Send(qhda::kOnP, qhda::IOCTL_ECHOMERE_SET_MIC_ARRAY_PARAMETERS, list, 4).ok);
    m.Run(100);

    const qhda::ProtocolReply reply = client.Send(qhda::kOnP, qhda::IOCTL_ECHOMERE_GET_MIC_ARRAY_RESULTS, {}, sizeof(qhda::MicArrayResults));
    ASSERT_TRUE(reply.ok) << reply.error;
    ASSERT_EQ(reply.bytes.size(), sizeof(qhda::MicArrayResults));
    qhda::MicArrayResults results {};
    std::memcpy(&results, reply.bytes.data(), sizeof results);
    for (USHORT i = 0; i < 31; ++i) {
        EXPECT_EQ(results.Entry[i].ParameterId, i);
    }
    EXPECT_EQ(results.Entry[7].Value, 1234u) << "set from the list";
    EXPECT_EQ(results.Entry[30].Value, 4321u);
    EXPECT_EQ(results.Entry[9].Value, 99u) << "from the file's record";
    EXPECT_EQ(results.Entry[3].Value, 530u) << "the switch table's microphone-only setting";
    const std::vector<std::string> log = m.machine.Ctx().Service<sim::MicArrayLibrary>().Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "set 7=1234"), 1) << "the count is cleared after one pass";

    m.Free(stream);
    client.Close(qhda::kOnP);
    EXPECT_TRUE(m.Shutdown().empty());
}
