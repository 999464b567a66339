// What the rights of the content a render stream plays do to recording: content that disables the
// digital output makes every capture control's record reach the codec model muted, and copy-protected
// content mutes the input the render endpoint's first node selects.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "endpoint/node_automation.h"
#include "hdaudio/codec.h"
#include "portcls/audio_stack.h"
#include "portcls/ks_guids.h"
#include "portcls/portcls_machine.h"
#include "testing/endpoint_machine.h"
#include "testing/row_test_model.h"
#include "testing/wave_stream_harness.h"
#include "wave/wave_miniport.h"

namespace qhda {
namespace {

WaveMiniport& MiniportOf(AudioEndpoint& endpoint)
{
    return *static_cast<WaveMiniport*>(static_cast<IMiniportWavePci*>(static_cast<IMiniportWavePciPrivate*>(
        reinterpret_cast<IMiniportWavePci*>(endpoint.waveMiniport))));
}

// A listener between the override listener and the model's: the records as the model receives them.
struct ModelView {
    static constexpr ULONG kId = 0x101;
    static constexpr ULONG kPriority = 250;
    static void OnEvent(void* context, CodecEvent* event)
    {
        auto* view = static_cast<ModelView*>(context);
        std::lock_guard lock(view->mutex);
        view->records.push_back(*event);
    }
    std::mutex mutex;
    std::vector<CodecEvent> records;
};
static_assert(ModelView::kPriority > kOverrideListenerPriority && ModelView::kPriority < kModelListenerPriority);

// The format the render pin proposes to a client that takes anything PCM.
std::vector<BYTE> ProposedFormat(sim::KsFilter& filter)
{
    std::vector<BYTE> format;
    const KSDATARANGE_AUDIO range = sim::PcmRange(2, 8, 32, 8000, 192000);
    EXPECT_EQ(filter.Intersect(0, range.DataRange, &format), STATUS_SUCCESS);
    return format;
}

NTSTATUS SetContent(sim::KsPin& pin, ULONG id, const DRMRIGHTS& rights)
{
    IDrmAudioStream* drm = nullptr;
    NTSTATUS status = pin.Stream().MiniportStream()->QueryInterface(IID_IDrmAudioStream, reinterpret_cast<PVOID*>(&drm));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = drm->SetContentId(id, &rights);
    drm->Release();
    return status;
}

// While RearLineOut plays content whose rights disable the digital output, a capture SET on
// RearLineInTopo reaches the model muted; once the stream is gone the same SET reaches it as sent.
TEST(WaveContentRights, DigitalOutputDisableMutesTheCaptureRecords)
{
    etest::EndpointMachine m({}, "kind1.codec", etest::ModelSource::Production);
    ASSERT_TRUE(m.booted);
    ModelView view;
    ASSERT_EQ(m.Adapter()->RegisterCodecEventListener(ModelView::kId, ModelView::kPriority, ModelView::OnEvent, &view),
              STATUS_SUCCESS);
    test::TestEngine engine;
    MiniportOf(m.Render()).SetEngine(&engine);
    auto& drm = m.Ctx().Service<sim::PortClsMachine>().Drm();
    const DRMRIGHTS noDigital { .CopyProtect = FALSE, .Reserved = 0, .DigitalOutputDisable = TRUE };
    drm.SetRights(7, noDigital);
    sim::AudioStack stack { m.Ctx() };
    std::unique_ptr<sim::KsFilter> out;
    std::unique_ptr<sim::KsFilter> topology;
    ASSERT_EQ(stack.OpenFilter(u"RearLineOutWave", &out), STATUS_SUCCESS);
    ASSERT_EQ(stack.OpenFilter(u"RearLineInTopo", &topology), STATUS_SUCCESS);
    const ULONG mic = m.Adapter()->Model()->MapPin(kMapCaptureRow, 4);
    ASSERT_LT(mic, m.Capture().topologyNodeCount);

    // The capture SET's record as the model receives it, after a SET of `level` on channel 1.
    auto modelRecord = [&](LONG level) {
        {
            std::lock_guard lock(view.mutex);
            view.records.clear();
        }
        EXPECT_EQ(topology->SetNodeChannel(mic, KSPROPERTY_AUDIO_VOLUMELEVEL, 1, level).status, STATUS_SUCCESS);
        std::lock_guard lock(view.mutex);
        EXPECT_FALSE(view.records.empty());
        return view.records.empty() ? CodecEvent {} : view.records.front();
    };

    std::unique_ptr<sim::KsPin> pin;
    ASSERT_EQ(out->OpenPin(0, ProposedFormat(*out), &pin), STATUS_SUCCESS);
    ASSERT_EQ(SetContent(*pin, 7, noDigital), STATUS_SUCCESS);
    ASSERT_EQ(m.Adapter()->OverrideValue(), 1u);
    const CodecEvent muted = modelRecord(-6 * 65536);
    EXPECT_EQ(muted.RequestFlag, 1u);
    EXPECT_EQ(muted.EndpointNode, mic);
    EXPECT_EQ(muted.Mute, 1u);
    const ULONG events = m.Events().Count();
    ASSERT_GT(events, 0u);
    EXPECT_EQ(m.Events().Recorded(events - 1)->Mute, 0u) << "the handler sent it unmuted";

    ASSERT_EQ(pin->Transition(KSSTATE_STOP), STATUS_SUCCESS);
    pin->Close();
    pin.reset();
    EXPECT_EQ(m.Adapter()->OverrideValue(), 0u);
    const CodecEvent plain = modelRecord(-9 * 65536);
    EXPECT_EQ(plain.Mute, 0u);
    EXPECT_EQ(plain.RequestedGain, m.Events().Recorded(m.Events().Count() - 1)->RequestedGain);
    out.reset();
    topology.reset();
    EXPECT_TRUE(m.RemovesCleanly());
}

// A render endpoint whose first node is a mux on the mixer: copy-protected content mutes the mixer input
// the mux selects, keeping its gain; unprotected content unmutes it. The other inputs stay as they are.
TEST(WaveContentRights, CopyProtectionMutesTheSelectedInput)
{
    constexpr ULONG kMixer = 23;
    constexpr ULONG F = PCFILTER_NODE;
    etest::RowModelPlan plan;
    plan.render.converter = 25;
    plan.render.pins = {
        { .flow = KSPIN_DATAFLOW_IN, .category = &KSCATEGORY_AUDIO, .name = nullptr },
        { .flow = KSPIN_DATAFLOW_OUT, .category = &KSNODETYPE_SPEAKER, .name = &KSAUDFNAME_VOLUME_CONTROL },
        { .flow = KSPIN_DATAFLOW_IN, .category = &KSNODETYPE_MICROPHONE, .name = &KSAUDFNAME_MIC_IN_VOLUME },
    };
    plan.render.nodes = {
        qhda::Node(0, 0, KSNODETYPE_MUX, nullptr, 1, { kMixer }),
        qhda::Node(1, 8, KSNODETYPE_SUM, &KSAUDFNAME_VOLUME_CONTROL, 0, {}),
    };
    plan.render.connections = { { F, 0, 1, 1 }, { F, 2, 0, 1 }, { 0, 0, 1, 2 }, { 1, 0, F, 1 } };
    plan.render.muxMap = { 1, 2 };      // input 1: mixer input 1 (the microphone), input 2: mixer input 2
    plan.render.muxSelection = 1;
    plan.selectSourceStatus = STATUS_SUCCESS;
    etest::RowMachine m(etest::RowSetup("kind1.codec", plan));
    ASSERT_TRUE(m.booted);
    ASSERT_NE(m.Adapter(), nullptr) << m.Problem();
    AudioEndpoint& render = *m.Adapter()->Endpoint(0);
    test::TestEngine engine;
    MiniportOf(render).SetEngine(&engine);
    auto& drm = m.Ctx().Service<sim::PortClsMachine>().Drm();
    const DRMRIGHTS protect { .CopyProtect = TRUE, .Reserved = 0, .DigitalOutputDisable = FALSE };
    const DRMRIGHTS free {};
    drm.SetRights(11, protect);
    drm.SetRights(12, free);

    // A known gain on both mixer inputs, unmuted.
    sim::Codec& codec = m.Codec();
    for (ULONG index : { 1u, 2u }) {
        const AmpGainRequest request = { .Node = kMixer, .DirectionMask = kAmpDirInput,
                                         .SideMask = kAmpSideLeft | kAmpSideRight, .Index = index, .Gain = 0x0C, .Mute = 0 };
        ASSERT_EQ(m.Adapter()->SetAmpGain(request, 1), STATUS_SUCCESS);
    }
    auto amp = [&](UCHAR index, sim::AmpSide side) {
        return codec.Amp(UCHAR(kMixer), sim::AmpDirection::Input, side, index);
    };

    sim::AudioStack stack { m.Ctx() };
    std::unique_ptr<sim::KsFilter> out;
    ASSERT_EQ(stack.OpenFilter(u"RearLineOutWave", &out), STATUS_SUCCESS);
    std::unique_ptr<sim::KsPin> pin;
    ASSERT_EQ(out->OpenPin(0, ProposedFormat(*out), &pin), STATUS_SUCCESS);
    struct Step {
        ULONG content;
        UCHAR selected;     // the mixer input's amplifier after the content
    };
    for (const Step& s : { Step { 11, 0x8C }, Step { 12, 0x0C }, Step { 11, 0x8C } }) {
        ASSERT_EQ(SetContent(*pin, s.content, s.content == 11 ? protect : free), STATUS_SUCCESS);
        for (sim::AmpSide side : { sim::AmpSide::Left, sim::AmpSide::Right }) {
            EXPECT_EQ(amp(1, side), s.selected) << "content " << s.content;
            EXPECT_EQ(amp(2, side), 0x0C) << "content " << s.content;
        }
    }
    // The stream's end leaves no protected content: the input comes back.
    pin->Close();
    pin.reset();
    EXPECT_EQ(amp(1, sim::AmpSide::Left), 0x0C);
    out.reset();
    EXPECT_TRUE(k1test::RemovesCleanly(m));
}

}  // namespace
}  // namespace qhda
