/*
 * Builds the effect modules by interpreting a table: each entry of kRows names a module, the
 * condition it depends on, and the small steps to run before and after its Init. Build holds the
 * engine's request mutex, takes one copy of the settings and the jack state, and hands each wanted
 * row to BuildRow in table order. BuildRow creates the module straight into the engine's slot,
 * runs the steps and ends with a null slot if creation or Init fails. Step results are ignored, so
 * one refused request does not stop the rest. ListModules walks the same table with the same
 * condition test, which keeps its answer in the order of building.
 */
#include "engine/chain_builder.h"

#include <span>

#include "adapter/audio_adapter.h"
#include "adapter/driver_state.h"
#include "adapter/settings_snapshot.h"
#include "codec/codec_function_group.h"
#include "effects/effect_module.h"
#include "engine/effect_creators.h"
#include "engine/spin_lock_guard.h"
#include "models/codec_model.h"
#include "private_codes.h"
#include "private_records.h"

namespace qhda {
namespace {

using Slot = StreamEngine::ModuleSlot;

// Masks to be ANDed with the settings word in their name. kFeatureEchoCancel below is a bit number
// for Bit() instead, so the two kinds cannot be swapped: 5 used as a mask would test bits 0 and 2.
constexpr ULONG kFlagsDefaultGainBoost = 1u << 7;
constexpr ULONG kFlagsBoostStep = 1u << 25;
constexpr ULONG kFlags3Virtualizer = 1u << 16;
constexpr ULONG kFlags3BoostStep = 1u << 21;
constexpr ULONG kFlags3MicArray = 1u << 26;
constexpr ULONG kFlags4Spatializer = 1u << 7;
constexpr ULONG kFlags4NoSpectrum = 1u << 9;
constexpr ULONG kFlags4BypassA = 1u << 15;
constexpr ULONG kFlags4BypassB = 1u << 29;
constexpr ULONG kFlags5OneKeyMode = 1u << 4;
constexpr ULONG kFeatureEchoCancel = 5;             // FeatureWord bit numbers
constexpr ULONG kProfileEqSelect = 0x40000000;

// Module parameters the builder sends.
constexpr ULONG kEqSelect = 201;
constexpr ULONG kEqLoadProfile = 207;
constexpr ULONG kEqEchoCancel = 305;
// A parameter number has meaning only for the module that receives it. 104 goes to both the
// speaker and the microphone processing, as two separate parameters.
constexpr ULONG kSpeakerNoiseReduction = 104;
constexpr ULONG kSpatialHeadphone = 113;
constexpr ULONG kMicArray = 117;
constexpr ULONG kMicNrLevel = 115;
constexpr ULONG kMicNoiseReduction = 104;
constexpr ULONG kMicBeamForming = 109;
constexpr ULONG kMicEchoCancel = 103;
constexpr ULONG kMicBoostStep = 121;
constexpr ULONG kMicMuteAtStart = 122;
constexpr ULONG kMicHighPass = 130;
constexpr ULONG kMicJackEvent = 7;

// RowWanted decides these. A new enumerator needs a case there, because a condition that matches
// no case counts as not wanted.
enum class Condition : UCHAR { Always, Redirect, Flags4Bit7, Flags4Bit15Or29, NotFlags4Bit9, Flags3Bit16 };
// Chooses the settings record whose copy is passed to Init as its last argument; None passes null.
enum class Extra : UCHAR { None, Spatializer, Spectrum };

// Where a request's value comes from.
enum class Arg : UCHAR { Constant, FeatureBit, Flags3Bit, Headphone, ProfileWord };
// n is the number itself for Constant and a bit number for FeatureBit and Flags3Bit; Headphone and
// ProfileWord ignore it. A default Value is the constant 0, which is why `{}` in a step sends 0.
struct Value {
    Arg arg = Arg::Constant;
    ULONG n = 0;
};
// Sends 1 or 0, never the masked word: with FeatureWord 0x30, Feature(4) gives (0x30 >> 4) & 1 = 1
// and Feature(3) gives 0.
constexpr Value Feature(ULONG bit) { return { Arg::FeatureBit, bit }; }
constexpr Value kHeadphone { Arg::Headphone, 0 };

// The `run` lambda in BuildRow carries these out one at a time, in list order.
enum class Op : UCHAR {
    Request,            // Request (parameter, value, value2, null)
    Lock,               // the class's lock grant number `parameter`: Request (grant, 0, 0, lock of its ring)
    Disable,
    InputBuffer,        // the ring of the class's input role
    OutputBuffer,
    Append,             // to the class's chain
    Enable,             // SetEnabled (1) when `when` holds
    OneKeyMode,         // with Flags5 bit 4: Request (0x220468, the one-key sound mode byte, 1)
    SpatializerState,   // the engine's 0x220610 (1, 0, the copy's spatializer settings)
    VirtualizerMode,    // the engine's 0x220524 (the adapter's virtualizer mode word)
    Microphone,         // the microphone processing's own sequence
};
// Read by Op::Enable alone; setting it on another kind of step has no effect.
enum class When : UCHAR { Always, Headphone, NoOutputJack };

// `parameter` is a request number for Op::Request and an index into the class's lock grants for
// Op::Lock. Other operations do not read it, and the two values matter to Op::Request alone.
struct Step {
    Op op;
    ULONG parameter = 0;
    Value value {};
    Value value2 {};
    When when = When::Always;
};
constexpr Step Req(ULONG parameter, Value value, Value value2 = {})
{
    return { Op::Request, parameter, value, value2 };
}
constexpr Step Lock(ULONG grant) { return { .op = Op::Lock, .parameter = grant }; }
// A condition that fails sends nothing at all. The module then stays off only because its list ran
// kDisable earlier, so keep that step in any list that uses this one.
constexpr Step EnableWhen(When when) { return { .op = Op::Enable, .when = when }; }
constexpr Step kDisable { .op = Op::Disable };
constexpr Step kInput { .op = Op::InputBuffer };
constexpr Step kOutput { .op = Op::OutputBuffer };
constexpr Step kAppend { .op = Op::Append };
constexpr Step kEnable { .op = Op::Enable };

// The order matters: locks and buffers are handed over while the module is disabled and still in
// no chain, and Append then makes it reachable through the chain. There is no enable step, so this
// build leaves a tap disabled.
constexpr Step kTapSteps[] = { Lock(0), Lock(1), kDisable, kInput, kOutput, kAppend };
// No input buffer is set here, although Init is still told the format of the input role's ring.
// The noise reduction setting is sent once the module is already enabled.
constexpr Step kSpeakerSteps[] = {
    Lock(0), kDisable, kOutput, kAppend, kEnable, Req(kSpeakerNoiseReduction, Feature(4)),
};
// The last step goes through the engine's request path and not directly to the module. By then the
// module is in its slot, chained and enabled.
constexpr Step kSpatializerSteps[] = {
    Lock(0), kDisable, Req(kSpatialHeadphone, kHeadphone), kInput, kOutput, kAppend, kEnable,
    { .op = Op::SpatializerState },
};
// Both equalizer rows create the same class. This request, sent before Init, is what tells them
// apart: kProfileEqSelect here, 0 in kJackEqBefore.
constexpr Step kProfileEqBefore[] = { Req(kEqSelect, { Arg::Constant, kProfileEqSelect }) };
// The profile is loaded before the buffers are set and the module is enabled. The request carries
// the profile word and, as second value, whether headphones are present.
constexpr Step kProfileEqSteps[] = {
    Req(kEqLoadProfile, { Arg::ProfileWord }, kHeadphone), Lock(0), kDisable, kInput, kOutput, kAppend, kEnable,
};
constexpr Step kConverterSteps[] = { Lock(0), Lock(1), kDisable, kInput, kOutput, kAppend };
constexpr Step kJackEqBefore[] = { Req(kEqSelect, {}) };
constexpr Step kJackEqSteps[] = {
    Lock(0), Req(kEqEchoCancel, Feature(kFeatureEchoCancel)), kDisable, kInput, kOutput, { .op = Op::OneKeyMode },
    kAppend, kEnable,
};
// 26 is the bit number of kFlags3MicArray, so the two must change together. RunMicrophoneSteps
// tests the mask to choose its tail, while the module hears of the same bit here, before Init.
constexpr Step kMicBefore[] = { Req(kMicArray, { Arg::Flags3Bit, 26 }) };
constexpr Step kMicSteps[] = { { .op = Op::Microphone } };
constexpr Step kVolumeSteps[] = { Lock(0), kDisable, kOutput, kAppend, kEnable };
// Enabled only with neither headphones nor line out present, whereas kVirtualizerSteps needs
// headphones. The two are therefore never both enabled by one build, and with only a line out
// connected both stay disabled.
constexpr Step kBypassSteps[] = { kDisable, kInput, kOutput, kAppend, EnableWhen(When::NoOutputJack) };
constexpr Step kSpectrumSteps[] = { kDisable, kInput, kOutput, kAppend, kEnable };
constexpr Step kVirtualizerSteps[] = {
    Lock(0), kDisable, kInput, kOutput, kAppend, EnableWhen(When::Headphone), { .op = Op::VirtualizerMode },
};

// One module in the order of building. Its rings (and so its format halves), chain and lock grants are
// its class's (kEffectClasses); the speaker processing's input half is the render ring too, the ring it
// processes in place.
struct Row {
    const char* role;
    EffectClass id;
    Slot slot;
    Condition condition = Condition::Always;
    Extra extra = Extra::None;
    std::span<const Step> before {};    // requests before Init
    std::span<const Step> after {};
};

// The order here is also the order inside each chain, because Append adds at the tail. Moving a
// row ahead of another of the same chain changes which module comes first in that chain.
constexpr Row kRows[] = {
    { .role = "stream tap A", .id = EffectClass::StreamTapA, .slot = Slot::Tap6,
      .condition = Condition::Redirect, .after = kTapSteps },
    { .role = "stream tap B", .id = EffectClass::StreamTapB, .slot = Slot::Tap8,
      .condition = Condition::Redirect, .after = kTapSteps },
    { .role = "speaker processing", .id = EffectClass::SpeakerEnhance, .slot = Slot::SpeakerEnhance,
      .after = kSpeakerSteps },
    { .role = "spatializer", .id = EffectClass::Spatializer, .slot = Slot::Spatializer,
      .condition = Condition::Flags4Bit7, .extra = Extra::Spatializer, .after = kSpatializerSteps },
    { .role = "profile equalizer", .id = EffectClass::LimiterEq, .slot = Slot::ProfileEq,
      .before = kProfileEqBefore, .after = kProfileEqSteps },
    { .role = "rate converter", .id = EffectClass::RateConverter, .slot = Slot::RateConverter,
      .after = kConverterSteps },
    { .role = "jack equalizer", .id = EffectClass::LimiterEq, .slot = Slot::JackEq,
      .before = kJackEqBefore, .after = kJackEqSteps },
    { .role = "microphone processing", .id = EffectClass::MicEnhance, .slot = Slot::MicEnhance,
      .before = kMicBefore, .after = kMicSteps },
    { .role = "capture volume", .id = EffectClass::Volume, .slot = Slot::Volume, .after = kVolumeSteps },
    { .role = "virtualizer bypass", .id = EffectClass::VirtualizerBypass, .slot = Slot::VirtualizerBypass,
      .condition = Condition::Flags4Bit15Or29, .after = kBypassSteps },
    { .role = "spectrum analyser", .id = EffectClass::Spectrum, .slot = Slot::Spectrum,
      .condition = Condition::NotFlags4Bit9, .extra = Extra::Spectrum, .after = kSpectrumSteps },
    { .role = "headphone virtualizer", .id = EffectClass::HeadphoneVirtualizer, .slot = Slot::HeadphoneVirtualizer,
      .condition = Condition::Flags3Bit16, .after = kVirtualizerSteps },
};

// Runs at compile time, so a Lock step with an index beyond its class's grants stops the build
// instead of reading past info.locks. Only `after` lists are examined; the `before` lists hold
// plain requests, and a Lock placed there would go unchecked.
constexpr bool LockGrantsExist()
{
    for (const Row& row : kRows) {
        for (const Step& step : row.after) {
            if (step.op == Op::Lock && step.parameter >= ClassInfo(row.id).lockCount) {
                return false;
            }
        }
    }
    return true;
}
static_assert(LockGrantsExist());

// Result is 0 or 1. `bit` must be below 32, since a shift by the full width of the word is
// undefined.
ULONG Bit(ULONG word, ULONG bit) { return (word >> bit) & 1; }

}  // namespace

// A ring of the engine as its effects see it.
struct EngineRing {
    // buffer, bytes and format are copies taken when Ring() is called, while lock points at the
    // engine's own lock. The builder divides bytes by 4 wherever a module wants a count of floats.
    float* buffer;
    ULONG bytes;
    KSPIN_LOCK* lock;
    HDAUDIO_STREAM_FORMAT format;
};

// The engine's fields the builder fills.
struct ChainBuilderAccess {
    static KMUTEX& RequestMutex(StreamEngine& e) { return e.m_requestMutex; }
    // Goes to the engine's dispatcher, unlike module->Request, which addresses a single module
    // with its own parameter numbers.
    static NTSTATUS Request(StreamEngine& e, ULONG code, ULONG value, ULONG value2, PVOID buffer)
    {
        return e.DispatchRequest(code, value, value2, buffer);
    }
    static NTSTATUS Event(StreamEngine& e, ULONG event, ULONG a) { return e.DispatchEvent(event, a, 0, nullptr); }
    static void SetEchoCancel(StreamEngine& e, ULONG on) { e.m_echoCancel = on; }
    // Links the module at the tail under the chain lock. The module must not be in a chain
    // already: appending the current tail again would make its Next point to itself, and a walk of
    // the chain would never end.
    static void Append(StreamEngine& e, EffectChainKind chain, EffectModule* module)
    {
        SpinLockGuard guard(&e.m_chainLock);
        module->Next = nullptr;
        EffectModule** link = &e.m_chainHeads[ULONG(chain)];
        EffectModule* previous = nullptr;
        // `link` addresses the pointer to be filled, so an empty chain needs no special case. With
        // A and B chained it ends at B's Next and `previous` is B; with an empty chain it is still
        // the head and `previous` is null.
        while (*link != nullptr) {
            previous = *link;
            link = &(*link)->Next;
        }
        module->Previous = previous;
        *link = module;
    }
    // Clears the heads alone. The modules keep their Next and Previous values and are not
    // destroyed; Append overwrites both links if a module is chained again.
    static void EmptyChains(StreamEngine& e)
    {
        SpinLockGuard guard(&e.m_chainLock);
        for (EffectModule*& head : e.m_chainHeads) {
            head = nullptr;
        }
    }
    static EngineRing Ring(StreamEngine& e, BufferRole role)
    {
        // RingOf first reduces the role to the ring behind it. A result not named in a case lands
        // on tap index 2, so a new ring needs its own case or it would silently share that tap's
        // buffer and lock.
        switch (RingOf(role)) {
        case BufferRole::RenderMix:
            return { e.m_analog.ring, e.m_analog.ringBytes, &e.m_analogLock, e.m_analog.format.Stream };
        case BufferRole::Capture:
            return { e.m_capture.ring, e.m_capture.ringBytes, &e.m_captureLock, e.m_capture.format.Stream };
        case BufferRole::SecondRender:
            return { e.m_digital.ring, e.m_digital.ringBytes, &e.m_digitalLock, e.m_digital.format.Stream };
        case BufferRole::TapA:
            return { e.m_taps[0].buffer, e.m_taps[0].bufferBytes, &e.m_tapLocks[0], e.m_taps[0].format };
        default:
            return { e.m_taps[2].buffer, e.m_taps[2].bufferBytes, &e.m_tapLocks[2], e.m_taps[2].format };
        }
    }
};

namespace {

// Lives on Build's stack for one build. One settings copy and one reading of the jacks serve all
// rows, so a change during the build cannot give two modules different views; headphone and
// lineOut are 0 or 1.
struct Context {
    StreamEngine& engine;
    const EffectCreatorTable& creators;
    AudioAdapter& adapter;
    AdapterServices* services;
    SettingsSnapshot settings;
    ULONG headphone;
    ULONG lineOut;
};

// Redirect asks the engine, while the other conditional cases read the settings copy. For
// Flags4Bit15Or29 either bit is enough, and NotFlags4Bit9 is inverted: the spectrum analyser is
// wanted while its bit is clear.
bool RowWanted(const Row& row, const StreamEngine& engine, const SettingsSnapshot& s)
{
    switch (row.condition) {
    case Condition::Always: return true;
    case Condition::Redirect: return engine.Enable3D() != 0;
    case Condition::Flags4Bit7: return (s.Flags4 & kFlags4Spatializer) != 0;
    case Condition::Flags4Bit15Or29: return (s.Flags4 & (kFlags4BypassA | kFlags4BypassB)) != 0;
    case Condition::NotFlags4Bit9: return (s.Flags4 & kFlags4NoSpectrum) == 0;
    case Condition::Flags3Bit16: return (s.Flags3 & kFlags3Virtualizer) != 0;
    }
    return false;
}

// Each half describes the ring of one role, so the two rates or channel counts may differ. The
// class and both roles come from the class table, not from the rings.
EffectFormat FormatOf(const EffectClassInfo& info, const EngineRing& input, const EngineRing& output)
{
    return {
        .InputRate = input.format.SampleRate,
        .InputChannels = input.format.NumberOfChannels,
        .InputValidBits = input.format.ValidBitsPerSample,
        .InputContainerBits = input.format.ContainerSize,
        .OutputRate = output.format.SampleRate,
        .OutputChannels = output.format.NumberOfChannels,
        .OutputValidBits = output.format.ValidBitsPerSample,
        .OutputContainerBits = output.format.ContainerSize,
        .Reserved = 0,
        .Class = info.moduleClass,
        .OutputRole = info.outputRole,
        .InputRole = info.inputRole,
    };
}

// Replaces the step list for this one module, because its sequence depends on adapter values and
// on branches the table cannot express. It runs after Init has succeeded, from the single
// Op::Microphone step.
void RunMicrophoneSteps(Context& context, EffectModule* module)
{
    StreamEngine& engine = context.engine;
    const SettingsSnapshot& s = context.settings;
    const EffectClassInfo& info = ClassInfo(EffectClass::MicEnhance);
    const EngineRing render = ChainBuilderAccess::Ring(engine, info.inputRole);
    const EngineRing capture = ChainBuilderAccess::Ring(engine, info.outputRole);

    PrivateSettingsRecord record {};
    const NTSTATUS copied = context.adapter.GetPrivateSettings(&record);
    // The render ring's grant first, then the capture ring's.
    for (const LockGrant& grant : { info.locks[1], info.locks[0] }) {
        (void)module->Request(grant.request, 0, 0, ChainBuilderAccess::Ring(engine, grant.ring).lock);
    }
    // Without a successful read the record is still all zero, so the level is not sent rather than
    // sent as a false 0.
    if (NT_SUCCESS(copied)) {
        (void)module->Request(kMicNrLevel, record.MicNrAgressivenessLevel, 0, nullptr);
    }
    (void)module->SetEnabled(0);
    (void)module->SetInputBuffer(render.buffer, render.bytes / 4);
    (void)module->SetOutputBuffer(capture.buffer, capture.bytes / 4);
    // Chained while still disabled and with both buffers set. The feature settings below are sent
    // only after it has been enabled.
    ChainBuilderAccess::Append(engine, info.chain, module);
    (void)module->SetEnabled(1);

    (void)module->Request(kMicNoiseReduction, Bit(s.FeatureWord, 6), 0, nullptr);
    (void)module->Request(kMicBeamForming, Bit(s.FeatureWord, 3), 0, nullptr);
    (void)module->Request(kMicEchoCancel, Bit(s.FeatureWord, kFeatureEchoCancel), 0, nullptr);
    if (context.adapter.InitMicMuteOptions() != 0) {
        (void)module->Request(kMicMuteAtStart, 0, 0, nullptr);
    }
    if (const ULONG hpf = context.adapter.MicEnableHpf(); hpf != 0) {
        (void)module->Request(kMicHighPass, hpf, 0, nullptr);
    }
    // The engine keeps its own copy of the echo cancel state. It comes from the same bit as the
    // request to this module and the one to the jack equalizer, so all three agree after a build.
    ChainBuilderAccess::SetEchoCancel(engine, Bit(s.FeatureWord, kFeatureEchoCancel));

    // With this bit clear neither a boost step nor the jack event is sent.
    if ((s.Flags3 & kFlags3MicArray) == 0) {
        return;
    }
    // Either step bit takes precedence over the default gain bit, and with none of them set
    // nothing is sent. In the second branch only the low byte counts: DefaultGain[1] of 0x1203
    // sends 3.
    if ((s.Flags3 & kFlags3BoostStep) != 0 || (s.Flags & kFlagsBoostStep) != 0) {
        (void)module->Request(kMicBoostStep, ULONG(s.MicInRanges[4]), 0, nullptr);      // IntMicDefaultBoostGainStep
    } else if ((s.Flags & kFlagsDefaultGainBoost) != 0) {
        (void)module->Request(kMicBoostStep, s.DefaultGain[1] & 0xFF, 0, nullptr);      // byte 4 of DefaultGain
    }
    // Pin 0 stands for no microphone pin, which is also the result without a function group. The
    // event is then sent with 0, so the engine hears of an absent jack too; it is left out only
    // when there is no codec model.
    const CodecFunctionGroup* group = context.adapter.FunctionGroup();
    const ULONG pin = group != nullptr ? group->FindMicInPin() : 0;
    if (CodecModel* model = context.adapter.Model()) {
        const ULONG present = pin != 0 && model->IsPinJackEnabled(pin) ? 1 : 0;
        (void)ChainBuilderAccess::Event(engine, kMicJackEvent, present);
    }
}

// Creates, configures and chains one module. Any failure up to and including Init leaves the slot
// null and the chains untouched, and the build carries on.
void BuildRow(Context& context, const Row& row)
{
    StreamEngine& engine = context.engine;
    const SettingsSnapshot& s = context.settings;
    const EffectClassInfo& info = ClassInfo(row.id);
    // A reference to the engine's slot, so the creator's output and each reset to null below
    // change the engine's own pointer.
    EffectModule*& module = engine.Module(row.slot);
    module = nullptr;
    const EffectCreator create = context.creators.create[size_t(row.id)];
    // A missing creator, a failure status and a success without a module are treated alike. The
    // slot is cleared again in case a failing creator wrote to it; no Destroy is called on this
    // path.
    if (create == nullptr || !NT_SUCCESS(create(engine.EffectHostServices(), &module)) || module == nullptr) {
        module = nullptr;
        return;
    }

    auto valueOf = [&](const Value& v) -> ULONG {
        switch (v.arg) {
        case Arg::Constant: return v.n;
        case Arg::FeatureBit: return Bit(s.FeatureWord, v.n);
        case Arg::Flags3Bit: return Bit(s.Flags3, v.n);
        case Arg::Headphone: return context.headphone;
        case Arg::ProfileWord: return s.OVEQProfile;
        }
        return 0;
    };
    const EngineRing input = ChainBuilderAccess::Ring(engine, info.inputRole);
    const EngineRing output = ChainBuilderAccess::Ring(engine, info.outputRole);
    auto run = [&](const Step& step) {
        switch (step.op) {
        case Op::Request:
            (void)module->Request(step.parameter, valueOf(step.value), valueOf(step.value2), nullptr);
            break;
        case Op::Lock: {
            // The ring is looked up through the grant and not taken from `input` or `output`,
            // because the grant itself names the ring whose lock it passes. The lock travels in
            // the buffer argument.
            const LockGrant& grant = info.locks[step.parameter];
            (void)module->Request(grant.request, 0, 0, ChainBuilderAccess::Ring(engine, grant.ring).lock);
            break;
        }
        case Op::Disable: (void)module->SetEnabled(0); break;
        // Sizes are passed as a count of 4-byte floats: a ring of 4096 bytes is announced as 1024.
        case Op::InputBuffer: (void)module->SetInputBuffer(input.buffer, input.bytes / 4); break;
        case Op::OutputBuffer: (void)module->SetOutputBuffer(output.buffer, output.bytes / 4); break;
        case Op::Append: ChainBuilderAccess::Append(engine, info.chain, module); break;
        case Op::Enable: {
            // Example: with headphone 0 and lineOut 1, a Headphone step and a NoOutputJack step
            // both come out false, and SetEnabled is not called.
            const bool on = step.when == When::Always || (step.when == When::Headphone && context.headphone != 0) ||
                            (step.when == When::NoOutputJack && context.headphone == 0 && context.lineOut == 0);
            if (on) {
                (void)module->SetEnabled(1);
            }
            break;
        }
        case Op::OneKeyMode:
            if (s.Flags5 & kFlags5OneKeyMode) {
                (void)module->Request(IOCTL_ECHOMERE_SET_JACK_CONFIG, s.OneKeySoundMode & 0xFF, 1, nullptr);
            }
            break;
        case Op::SpatializerState: {
            // The engine gets a pointer to a local copy, so anything written through it cannot
            // reach the settings that later rows read.
            SpatializerSettings settings = s.Spatializer;
            (void)ChainBuilderAccess::Request(engine, IOCTL_ECHOMERE_SET_SPATIALIZER, 1, 0, &settings);
            break;
        }
        case Op::VirtualizerMode:
            (void)ChainBuilderAccess::Request(engine, IOCTL_ECHOMERE_SET_DOLBY_SETTING, context.adapter.DolbyMode(), 0,
                                              nullptr);
            break;
        case Op::Microphone: RunMicrophoneSteps(context, module); break;
        }
    };

    // These run on a module that exists but is not initialised, so a `before` list may hold only
    // requests the module accepts in that state.
    for (const Step& step : row.before) {
        run(step);
    }
    // The copies and the format below live in this stack frame. Pointers to them are good only
    // until BuildRow returns, so a module must copy whatever it wants to keep from Init.
    SpatializerSettings spatializer = s.Spatializer;
    SpectrumSettings spectrum = s.Spectrum;
    void* extra = row.extra == Extra::Spatializer ? static_cast<void*>(&spatializer)
                  : row.extra == Extra::Spectrum  ? static_cast<void*>(&spectrum)
                                                  : nullptr;
    const EffectFormat format = FormatOf(info, input, output);
    // The module is in no chain yet, so destroying it needs no unlinking. Moving an Append ahead
    // of Init would leave a chain pointing at freed memory here.
    if (!NT_SUCCESS(module->Init(&format, context.services, extra))) {
        module->Destroy(kDestroyFree);
        module = nullptr;
        return;
    }
    for (const Step& step : row.after) {
        run(step);
    }
}

}  // namespace

// A missing engine, adapter, driver state or override each leads to the production table; the
// other overload then deals with a null engine.
void ChainBuilder::Build(StreamEngine* engine)
{
    AudioAdapter* adapter = engine != nullptr ? engine->Adapter() : nullptr;
    const DriverState* state = adapter != nullptr ? adapter->Driver() : nullptr;
    const EffectCreatorTable* creators = state != nullptr ? state->effectCreators : nullptr;
    Build(engine, creators != nullptr ? *creators : kEffectCreators);
}

void ChainBuilder::Build(StreamEngine* engine, const EffectCreatorTable& creators)
{
    PAGED_CODE();
    AudioAdapter* adapter = engine != nullptr ? engine->Adapter() : nullptr;
    if (adapter == nullptr) {
        return;
    }
    // Held across the whole loop, so no early return may be added between this wait and
    // KeReleaseMutex: the thread would leave still owning the mutex.
    KMUTEX& mutex = ChainBuilderAccess::RequestMutex(*engine);
    KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
    // The settings start as zero and the status of GetSettings is not examined. Flag words still
    // zero afterwards select the unconditional rows and the spectrum analyser, whose condition is
    // a clear bit.
    Context context {
        .engine = *engine, .creators = creators, .adapter = *adapter, .services = adapter->EffectServices(),
        .settings = {}, .headphone = 0, .lineOut = 0,
    };
    (void)adapter->GetSettings(&context.settings);
    // Without a function group both stay 0, which the enabling steps read as no output jack
    // connected.
    if (const CodecFunctionGroup* group = adapter->FunctionGroup()) {
        context.headphone = group->IsHeadphonePresent() ? 1 : 0;
        context.lineOut = group->IsLineOutPresent() ? 1 : 0;
    }
    for (const Row& row : kRows) {
        if (!RowWanted(row, *engine, context.settings)) {
            continue;
        }
        BuildRow(context, row);
        // Ends the loop when this module could not be built. It is the last row now; a row added
        // after it would be skipped in that case.
        if (row.id == EffectClass::HeadphoneVirtualizer && engine->Module(row.slot) == nullptr) {
            break;
        }
    }
    KeReleaseMutex(&mutex, FALSE);
}

// Settings are read afresh and no mutex is taken, so a row switched on since the build is listed
// with whatever its slot holds. The return value can exceed `capacity`: with seven rows wanted and
// room for four, four are written and 7 is returned. A null `modules` just counts.
ULONG ChainBuilder::ListModules(StreamEngine* engine, ChainModule* modules, ULONG capacity)
{
    PAGED_CODE();
    AudioAdapter* adapter = engine != nullptr ? engine->Adapter() : nullptr;
    SettingsSnapshot settings {};
    if (adapter == nullptr || !NT_SUCCESS(adapter->GetSettings(&settings))) {
        return 0;
    }
    ULONG count = 0;
    for (const Row& row : kRows) {
        if (!RowWanted(row, *engine, settings)) {
            continue;
        }
        if (modules != nullptr && count < capacity) {
            modules[count] = { .role = row.role, .id = row.id, .chain = ClassInfo(row.id).chain,
                               .module = engine->Module(row.slot) };
        }
        ++count;
    }
    return count;
}

// The slot's previous pointer is overwritten without being destroyed, and a null module simply
// clears the slot. A chain number out of range, such as -1, skips the append.
void ChainBuilder::InstallForTest(StreamEngine* engine, StreamEngine::ModuleSlot slot, EffectModule* module, LONG chain)
{
    if (slot != StreamEngine::ModuleSlot::Count) {
        engine->Module(slot) = module;
    }
    if (chain >= 0 && chain < LONG(kEffectChainCount) && module != nullptr) {
        ChainBuilderAccess::Append(*engine, EffectChainKind(chain), module);
    }
}

// The engine's slots are not touched, so they go on pointing at the modules after the chains are
// empty.
void ChainBuilder::RemoveChainsForTest(StreamEngine* engine) { ChainBuilderAccess::EmptyChains(*engine); }

}  // namespace qhda
