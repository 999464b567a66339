#include "hdaudio/pin_capture_sources.h"

#include <gtest/gtest.h>

#include "hdaudio/codec_file.h"
#include "hdaudio/codec_verbs.h"
#include "hdaudio/hda_controller.h"
#include "kernel/wdm.h"
#include "sim/context.h"
#include "sim/testing.h"

namespace sim {
namespace {

using namespace hda;

CodecDescription Kind4()
{
    CodecFileResult file = CodecFile::Load(std::string(QHDA_CODEC_DIR) + "/kind4.codec");
    EXPECT_TRUE(file.Ok()) << file.error.Text();
    return std::move(*file.codec);
}

void Set(Codec& codec, UCHAR node, USHORT verb, USHORT payload) { (void)codec.Send(Command(0, node, verb, payload)); }

// Converter 20 of the kind-4 codec selects selector 23 (0), selector 24 (1), pin 35 (2) and mixer 36 (3);
// selector 23 ports B, C, E, F (26, 27, 29, 30), selector 24 ports B and C.
TEST(PinCaptureSources, TheWalkFollowsTheSelectedInputsToAPin)
{
    struct Case {
        const char* what;
        UCHAR converter;
        UCHAR converterSelect;
        UCHAR selector23;
        UCHAR selector24;
        UCHAR tag;
        UCHAR expected;
    };
    const Case cases[] = {
        { "through selector 23 to port B", 20, 0, 0, 0, 3, 26 },
        { "through selector 23 to port F", 20, 0, 3, 0, 3, 30 },
        { "straight to pin 35", 20, 2, 0, 0, 3, 35 },
        { "a mixer records nothing", 20, 3, 0, 0, 3, 0 },
        { "converter 21 through selector 24 to port C", 21, 1, 0, 1, 3, 27 },
        { "no converter on the tag", 20, 0, 0, 0, 4, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Codec codec(Kind4());
        Set(codec, c.converter, kSetStreamChannel, 3 << 4);
        Set(codec, c.converter, kSetConnectionSelect, c.converterSelect);
        Set(codec, 23, kSetConnectionSelect, c.selector23);
        Set(codec, 24, kSetConnectionSelect, c.selector24);
        EXPECT_EQ(RecordedPin(codec, c.tag), c.expected);
    }
}

// A running capture engine records the bound pin its converter selects, and follows a new selection;
// an unbound pin records silence.
TEST(PinCaptureSources, AnEngineRecordsThePinItsConverterSelects)
{
    Context ctx;
    AttachThread thread { ctx };
    HdaController& hda = ctx.Service<HdaController>();
    Codec& codec = hda.AttachCodec(Kind4());
    HDAUDIO_BUS_INTERFACE bus {};
    ASSERT_EQ(hda.QueryBusInterface(0, &bus), STATUS_SUCCESS);
    auto pins = std::make_shared<PinCaptureSources>();
    pins->Bind(26, std::make_shared<ToneSource>(1000.0, 1.0));
    hda.SetPinCaptureSources(pins);

    HDAUDIO_STREAM_FORMAT format = { .SampleRate = 48000, .ValidBitsPerSample = 16, .ContainerSize = 16, .NumberOfChannels = 2 };
    HDAUDIO_CONVERTER_FORMAT converter {};
    HANDLE engine = nullptr;
    ASSERT_EQ(bus.AllocateCaptureDmaEngine(bus.Context, 0, &format, &engine, &converter), STATUS_SUCCESS);
    _MDL* mdl = nullptr;
    SIZE_T allocated = 0;
    UCHAR streamId = 0;
    ULONG fifo = 0;
    ASSERT_EQ(bus.AllocateDmaBuffer(bus.Context, engine, 9600, &mdl, &allocated, &streamId, &fifo), STATUS_SUCCESS);
    Set(codec, 20, kSetStreamChannel, USHORT(streamId << 4));
    Set(codec, 20, kSetConnectionSelect, 0);
    Set(codec, 23, kSetConnectionSelect, 0);    // port B
    ASSERT_EQ(bus.SetDmaEngineState(bus.Context, RunState, 1, &engine), STATUS_SUCCESS);
    LARGE_INTEGER interval;
    interval.QuadPart = -Milliseconds(20).ticks;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
    const SHORT* samples = reinterpret_cast<const SHORT*>(hda.EngineBuffer(engine).data());
    EXPECT_EQ(samples[2 * 12], 32767) << "port B's tone";

    Set(codec, 23, kSetConnectionSelect, 1);    // port C: nothing bound
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
    EXPECT_EQ(samples[2 * 1'452], 0) << "silence from port C";   // a tone peak 30 ms in

    (void)bus.SetDmaEngineState(bus.Context, StopState, 1, &engine);
    (void)bus.SetDmaEngineState(bus.Context, ResetState, 1, &engine);
    EXPECT_EQ(bus.FreeDmaBuffer(bus.Context, engine), STATUS_SUCCESS);
    EXPECT_EQ(bus.FreeDmaEngine(bus.Context, engine), STATUS_SUCCESS);
    bus.InterfaceDereference(bus.Context);
}

}  // namespace
}  // namespace sim
