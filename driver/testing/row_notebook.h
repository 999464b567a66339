#pragma once
// The notebook of the tests that need a kind's own codec before that kind's model exists:
// the row test model lays out a RearLineOut with the master, microphone, line-in and beep branches and
// a RearLineIn with a two-input mux and the two loudness rows, on the widgets the test names.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec/codec_function_group.h"
#include "codec/codec_widget.h"
#include "endpoint/amp_caps.h"
#include "endpoint/audio_endpoint.h"
#include "models/codec_model_kind1_tables.h"
#include "portcls/audio_stack.h"
#include "portcls/ks_guids.h"
#include "testing/row_test_model.h"

namespace rowtest {

using atest::BridgeCall;
using qhda::AudioEndpoint;
using qhda::BridgeStage;
using qhda::BridgeSwitch;
using qhda::EndpointNode;
using qhda::Node;
using Op = BridgeCall::Op;

inline constexpr LONG Db(double db) { return LONG(db * 65536); }
constexpr ULONG F = PCFILTER_NODE;

// Rows of the layout below.
enum RenderRow : ULONG { kMasterVolume, kMasterMute, kSum, kMicVolume, kMicMute, kLineVolume, kLineMute, kBeepVolume, kBeepMute };
enum CaptureRow : ULONG { kMux, kCaptureMic, kCaptureLine, kBoost, kJackSwitch };

// The widgets a layout puts its rows on.
struct Widgets {
    ULONG dac;          // render converter: the master volume and mute on its output amplifier
    ULONG inputs;       // the line-in and microphone playback rows, on its input amplifier
    ULONG beep;
    ULONG adc;          // capture converter: the mux, the capture volumes and the loudness rows
};
constexpr Widgets kFamilyWidgets { .dac = 16, .inputs = 20, .beep = 19, .adc = 20 };   // kind3, kind4 and kind5.codec
constexpr Widgets kKind1Widgets { .dac = 25, .inputs = 23, .beep = 22, .adc = 26 };

// A RearLineOut with the master, microphone, line-in and beep branches into one sum, and a RearLineIn
// whose mux selects the microphone (input 1) or the line-in branch (input 2); the loudness rows sit
// on the branches. Roles as every kind names them.
inline etest::RowModelPlan MonitorPlan(const Widgets& w)
{
    etest::RowModelPlan plan;
    plan.render.converter = w.dac;
    plan.render.pins = {
        { .flow = KSPIN_DATAFLOW_IN, .category = &KSCATEGORY_AUDIO, .name = nullptr },
        { .flow = KSPIN_DATAFLOW_OUT, .category = &KSNODETYPE_SPEAKER, .name = &KSAUDFNAME_VOLUME_CONTROL },
        { .flow = KSPIN_DATAFLOW_IN, .category = &KSNODETYPE_MICROPHONE, .name = &KSAUDFNAME_MIC_IN_VOLUME },
        { .flow = KSPIN_DATAFLOW_IN, .category = &KSNODETYPE_LINE_CONNECTOR, .name = &KSAUDFNAME_LINE_IN_VOLUME },
        { .flow = KSPIN_DATAFLOW_IN, .category = &KSNODETYPE_VOLUME, .name = &KSAUDFNAME_PC_SPEAKER },
    };
    plan.render.nodes = {
        Node(kMasterVolume, 0, KSNODETYPE_VOLUME, &KSAUDFNAME_VOLUME_CONTROL, 0, { w.dac }),
        Node(kMasterMute, 1, KSNODETYPE_MUTE, &KSAUDFNAME_MASTER_MUTE, 0, { w.dac }),
        Node(kSum, 8, KSNODETYPE_SUM, &KSAUDFNAME_VOLUME_CONTROL, 0, {}),
        Node(kMicVolume, 2, KSNODETYPE_VOLUME, &KSAUDFNAME_MIC_VOLUME, 1, { w.inputs }),
        Node(kMicMute, 3, KSNODETYPE_MUTE, &KSAUDFNAME_MIC_MUTE, 1, { w.inputs }),
        Node(kLineVolume, 4, KSNODETYPE_VOLUME, &KSAUDFNAME_LINE_VOLUME, 1, { w.inputs }),
        Node(kLineMute, 5, KSNODETYPE_MUTE, &KSAUDFNAME_LINE_MUTE, 1, { w.inputs }),
        Node(kBeepVolume, 15, KSNODETYPE_VOLUME, &KSAUDFNAME_PC_SPEAKER_VOLUME, 0, { w.beep }),
        Node(kBeepMute, 16, KSNODETYPE_MUTE, &KSAUDFNAME_PC_SPEAKER_MUTE, 0, { w.beep }),
    };
    plan.render.connections = {
        { F, 0, kMasterVolume, 1 }, { kMasterVolume, 0, kMasterMute, 1 }, { kMasterMute, 0, kSum, 1 },
        { kSum, 0, F, 1 },          { F, 2, kMicVolume, 1 },             { kMicVolume, 0, kMicMute, 1 },
        { kMicMute, 0, kSum, 2 },   { F, 3, kLineVolume, 1 },            { kLineVolume, 0, kLineMute, 1 },
        { kLineMute, 0, kSum, 3 },  { F, 4, kBeepVolume, 1 },            { kBeepVolume, 0, kBeepMute, 1 },
        { kBeepMute, 0, kSum, 4 },
    };
    plan.render.routes = { 0, 0, 0, 1, 1, 2, 2, 0, 0 };
    plan.capture.converter = w.adc;
    plan.capture.pins = {
        { .flow = KSPIN_DATAFLOW_OUT, .category = &KSCATEGORY_AUDIO, .name = &KSAUDFNAME_RECORDING_CONTROL },
        { .flow = KSPIN_DATAFLOW_IN, .category = &KSNODETYPE_MICROPHONE, .name = &KSNODETYPE_MICROPHONE },
        { .flow = KSPIN_DATAFLOW_IN, .category = &KSNODETYPE_LINE_CONNECTOR, .name = &KSAUDFNAME_LINE_IN },
    };
    plan.capture.nodes = {
        Node(kMux, 0, KSNODETYPE_MUX, nullptr, 1, { w.adc }),
        Node(kCaptureMic, 4, KSNODETYPE_VOLUME, &KSAUDFNAME_MIC_VOLUME, 1, { w.adc }),
        Node(kCaptureLine, 3, KSNODETYPE_VOLUME, &KSAUDFNAME_LINE_VOLUME, 1, { w.adc }),
        Node(kBoost, 7, KSNODETYPE_LOUDNESS, &KSAUDFNAME_MICROPHONE_BOOST, 0, { w.dac }),
        Node(kJackSwitch, 8, KSNODETYPE_LOUDNESS, nullptr, 0, { w.dac }),
    };
    plan.capture.connections = {
        { F, 1, kCaptureMic, 1 }, { kCaptureMic, 0, kBoost, 1 }, { kBoost, 0, kMux, 1 },
        { F, 2, kCaptureLine, 1 }, { kCaptureLine, 0, kJackSwitch, 1 }, { kJackSwitch, 0, kMux, 2 },
        { kMux, 0, F, 0 },
    };
    plan.capture.muxMap = { 0, 1 };
    plan.capture.routes = { 0, 0, 1, 0, 0 };
    return plan;
}

// Which stream engine the adapter starts: the recording double, or the driver's own.
enum class EngineKind { Recording, Driver };

struct Notebook {
    Notebook(std::string codec, const Widgets& widgets, std::vector<atest::RegValue> values = {},
             std::function<void(etest::RowModelPlan&)> adjust = {}, EngineKind engine = EngineKind::Recording)
        : m(Setup(std::move(codec), widgets, std::move(values), std::move(adjust), engine))
    {
    }
    static atest::MachineSetup Setup(std::string codec, const Widgets& widgets, std::vector<atest::RegValue> values,
                                     std::function<void(etest::RowModelPlan&)> adjust, EngineKind engine)
    {
        atest::MachineSetup setup = k1test::Setup(std::move(values), std::move(codec));
        setup.beforeBoot = [widgets, adjust, engine](sim::Machine& machine) {
            if (engine == EngineKind::Driver) {
                machine.Ctx().Service<atest::AdapterPlan>().plan.createEngine = nullptr;
            }
            etest::RowModelPlan& plan = machine.Ctx().Service<etest::RowModelPlan>();
            const etest::RowModelPlan laid = MonitorPlan(widgets);
            plan.render = laid.render;
            plan.capture = laid.capture;
            if (adjust) {
                adjust(plan);
            }
        };
        return setup;
    }
    ~Notebook() { EXPECT_TRUE(k1test::RemovesCleanly(m)); }

    qhda::AudioAdapter& Adapter() { return *m.Adapter(); }
    AudioEndpoint& Render() { return *m.Adapter()->Endpoint(0); }
    AudioEndpoint& Capture() { return *m.Adapter()->Endpoint(5); }
    atest::RecordingStreamEngine& Engine() { return *static_cast<atest::RecordingStreamEngine*>(m.Adapter()->Engine()); }
    qhda::StreamEngine& DriverEngine() { return *m.Adapter()->Engine(); }
    std::unique_ptr<sim::KsFilter> Open(const char16_t* name)
    {
        std::unique_ptr<sim::KsFilter> filter;
        EXPECT_EQ(stack.OpenFilter(name, &filter), STATUS_SUCCESS);
        return filter;
    }
    std::optional<LONG> Saved(const char16_t* endpoint, ULONG row, ULONG channel)
    {
        std::u16string node = u"Node000";
        node[5] = char16_t(u'0' + row / 10 % 10);
        node[6] = char16_t(u'0' + row % 10);
        std::u16string chan = u"Chan000";
        chan[6] = char16_t(u'0' + channel % 10);
        const auto v = m.machine.Registry().GetValue(
            atest::KeyPath(u"GlobalSettings\\" + std::u16string(endpoint) + u"\\" + node), chan);
        if (!v || v->data.size() != 4) {
            return std::nullopt;
        }
        return LONG(ULONG(v->data[0]) | ULONG(v->data[1]) << 8 | ULONG(v->data[2]) << 16 | ULONG(v->data[3]) << 24);
    }
    // The level the amplifier of a volume row's channel reaches for `level`, as the start and the SET
    // compute it.
    LONG Stepped(AudioEndpoint& endpoint, ULONG row, ULONG channel, LONG level)
    {
        const EndpointNode& node = endpoint.topologyNodes[row];
        ULONG side = 0;
        ULONG index = 0;
        qhda::CodecWidget* widget = node.FindChannelWidget(channel, &side, &index);
        ULONG caps = 0;
        EXPECT_EQ(widget->GetCachedParameter(node.AmpDirection() == 1 ? qhda::kParamInAmpCaps : qhda::kParamOutAmpCaps, &caps),
                  STATUS_SUCCESS);
        LONG scaled = 0;
        EXPECT_EQ(node.ScaleChannelValue(caps, channel, level, &scaled), STATUS_SUCCESS);
        LONG reached = 0;
        (void)qhda::AmpCapsToStep(caps, scaled, &reached);
        return reached;
    }

    etest::RowMachine m;
    sim::AudioStack stack { m.Ctx() };
};

inline atest::RegValue Slider(std::u16string name, LONG level)
{
    return atest::Dword(u"Settings\\OEM\\InitialSliderPosition", std::move(name), ULONG(level));
}

inline atest::RegValue SavedValue(const char16_t* endpoint, ULONG row, ULONG channel, LONG value)
{
    std::u16string node = u"Node000";
    node[6] = char16_t(u'0' + row);
    std::u16string chan = u"Chan000";
    chan[6] = char16_t(u'0' + channel);
    return atest::Dword(u"GlobalSettings\\" + std::u16string(endpoint) + u"\\" + node, chan, ULONG(value));
}

}  // namespace rowtest
