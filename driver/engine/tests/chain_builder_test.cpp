// The chain builder on a booted kind-1 notebook whose driver creates recording modules: which modules
// the settings make, their order in the chains, each module's calls from creation to the end of the
// build, and what a failing creation or Init leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "effects/effect_module.h"
#include "engine/chain_builder.h"
#include "engine/effect_creators.h"
#include "hdaudio/codec.h"
#include "hdaudio/codec_verbs.h"
#include "kernel/pool.h"
#include "private_codes.h"
#include "private_records.h"
#include "protocol_records.h"
#include "sim/context.h"
#include "testing/engine_machine.h"
#include "testing/kind1_machine.h"
#include "testing/pass_machine.h"

namespace {

using qhda::StreamEngine;
using qhda::StreamEngineProbe;
using Slot = StreamEngine::ModuleSlot;

class TracingModule;

// What every recording module of one machine did, in order.
struct TraceLog {
    // The context argument is there only for the form Service<TraceLog>() constructs with; nothing
    // of it is kept, so every field starts empty for each machine.
    explicit TraceLog(sim::Context&) {}

    // Not recursive: Add, Of, the module destructor and GetFormat each take it, so no caller may
    // hold it while calling into a module or into Add.
    std::mutex lock;
    struct Call {
        // Used as an identity only and never dereferenced, because the entries outlive a module
        // that a failed Init destroyed.
        const TracingModule* module;
        std::string text;
        const void* pointer;        // named when read: rings and locks of the engine
    };
    std::vector<Call> calls;
    // A copy of what Init was given, keyed by module. GetFormat hands it back, which is how the
    // format test reads it.
    std::map<const TracingModule*, EffectFormat> formats;
    // The third argument of Init, null or not, kept so that a test can tell which modules were
    // given one.
    std::map<const TracingModule*, const void*> extras;
    std::set<EffectClass> failCreate;
    // The count runs over all modules of a class in the order their Init is called, so {
    // LimiterEq, 0 } fails the first such module and lets a later one of the same class succeed.
    std::set<std::pair<EffectClass, int>> failInit;      // the class's n-th Init fails (0 = the first)
    // Inits seen so far per class, failed ones included; the value before the increment is the n
    // that failInit is matched against.
    std::map<EffectClass, int> inits;
    // Classes in order of destruction, whatever the cause. Tests that want only what the build
    // itself destroyed must read it before the machine shuts down.
    std::vector<EffectClass> destroyed;
    std::map<const void*, std::string> names;              // rings and locks of the engine

    // Takes the lock itself, so it must be called without it. The pointer is stored raw because
    // the engine's rings and locks have no names yet while the modules are being built.
    void Add(const TracingModule* module, std::string text, const void* pointer = nullptr)
    {
        std::lock_guard guard(lock);
        calls.push_back({ module, std::move(text), pointer });
    }
    // Filters the common log down to one module, keeping the order of its calls. A null module, as
    // an empty slot gives, matches no entry and yields an empty list, so a missing module shows up
    // as a mismatch and not as a crash.
    std::vector<std::string> Of(const EffectModule* module)
    {
        std::lock_guard guard(lock);
        std::vector<std::string> out;
        for (const Call& call : calls) {
            // The two sides have different static types and are compared as plain addresses. This
            // works while EffectModule is the only base of TracingModule and so shares its
            // address.
            if (static_cast<const void*>(call.module) == static_cast<const void*>(module)) {
                // A call without a pointer stays as recorded, such as "SetEnabled 1". One with a
                // pointer gets its name appended, so "Request 101 0 0" with the render lock reads
                // "Request 101 0 0 lock:render".
                out.push_back(call.pointer != nullptr ? call.text + " " + Name(call.pointer) : call.text);
            }
        }
        return out;
    }
    // Called by Of with the lock already held, so it must not take it. A pointer that is not in
    // the table reads as "buffer"; that is also what every pointer reads as when a test does not
    // call NameEngineObjects.
    std::string Name(const void* pointer) const
    {
        const auto it = names.find(pointer);
        return it != names.end() ? it->second : "buffer";
    }
};

// The creators are plain functions with no room for a log argument, so they find it through the
// current simulation context. Each machine therefore gets a log of its own.
TraceLog& Log() { return sim::RequireContext("test").Service<TraceLog>(); }

// Records every call the builder makes, and notes the first call it sees while linked into a chain
// ("append"); it processes nothing.
class TracingModule final : public EffectModule {
public:
    TracingModule(EffectHost& host, EffectClass id, TraceLog& log) : EffectModule(host, ClassInfo(id).tag), m_id(id), m_log(log)
    {
        // Recorded in the constructor, so it comes first in each module's trace, and a creation
        // that fails earlier leaves no entry at all.
        m_log.Add(this, "create");
    }
    // Takes the log's lock, so a test must not hold that lock while it does something that
    // destroys modules, such as shutting the machine down.
    ~TracingModule() override
    {
        std::lock_guard guard(m_log.lock);
        m_log.destroyed.push_back(m_id);
    }

    // Keeps what the builder passed in, then succeeds or fails as the test planned. A failing Init
    // still records its format and its call, as "Init fails".
    NTSTATUS Init(const EffectFormat* format, AdapterServices* adapter, void* extra) override
    {
        // The engine is first known here. Until then Linked answers false, so requests sent before
        // Init, such as 201 to the equalizers, are recorded without a search of the chains.
        m_engine = adapter != nullptr ? dynamic_cast<StreamEngine*>(adapter->GetEngine()) : nullptr;
        int n = 0;
        {
            // The scope ends before Note is called: Note goes on to Add, which takes the same
            // mutex, and holding it here would lock the thread against itself.
            std::lock_guard guard(m_log.lock);
            m_log.formats[this] = *format;
            m_log.extras[this] = extra;
            // The old value is taken before the increment, so the first Init of a class gets n = 0
            // and the second n = 1.
            n = m_log.inits[m_id]++;
        }
        const bool fail = m_log.failInit.count({ m_id, n }) != 0;
        Note(fail ? "Init fails" : "Init");
        return fail ? STATUS_INSUFFICIENT_RESOURCES : STATUS_SUCCESS;
    }
    // All three numbers are written in decimal, so a settings value of 0x23 has to be looked for
    // as 35. It always succeeds, so the builder never sees a refused request from a recording
    // module.
    NTSTATUS Request(ULONG id, ULONG value, ULONG value2, void* pointer) override
    {
        Note("Request " + std::to_string(id) + " " + std::to_string(value) + " " + std::to_string(value2), pointer);
        return STATUS_SUCCESS;
    }
    // The length is recorded in the unit the builder passes; the tests expect ring bytes divided
    // by four, which is what Words computes.
    NTSTATUS SetInputBuffer(float* buffer, ULONG length) override
    {
        Note("SetInputBuffer " + std::to_string(length), buffer);
        return STATUS_SUCCESS;
    }
    NTSTATUS SetOutputBuffer(float* buffer, ULONG length) override
    {
        Note("SetOutputBuffer " + std::to_string(length), buffer);
        return STATUS_SUCCESS;
    }
    // The flag is kept as well as recorded, so IsEnabled agrees with the last SetEnabled in the
    // trace.
    NTSTATUS SetEnabled(ULONG flag) override
    {
        Note("SetEnabled " + std::to_string(flag));
        m_enabled = flag;
        return STATUS_SUCCESS;
    }
    ULONG IsEnabled() override { return m_enabled; }
    NTSTATUS SyncInputPosition(ULONGLONG) override { return STATUS_SUCCESS; }
    NTSTATUS GetInputPosition(ULONGLONG* position) override { return Zero(position); }
    NTSTATUS GetOutputBuffer(float**, ULONG*) override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS GetOutputPosition(ULONGLONG* position) override { return Zero(position); }
    NTSTATUS SyncOutputPosition(ULONGLONG) override { return STATUS_SUCCESS; }
    NTSTATUS Process() override { return STATUS_SUCCESS; }
    NTSTATUS QueryExtension(ULONG_PTR, ULONG_PTR*) override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS SetFormat(const EffectFormat*) override { return STATUS_SUCCESS; }
    // Returns the format seen by Init, not one set later: SetFormat succeeds without storing
    // anything.
    NTSTATUS GetFormat(EffectFormat* format) override
    {
        std::lock_guard guard(m_log.lock);
        *format = m_log.formats[this];
        return STATUS_SUCCESS;
    }
    NTSTATUS OnChainRestart() override { return STATUS_SUCCESS; }
    BufferRole GetOutputRole() override { return ClassInfo(m_id).outputRole; }
    BufferRole GetInputRole() override { return ClassInfo(m_id).inputRole; }
    NTSTATUS OnBufferState(BufferRole, ULONG) override { return STATUS_SUCCESS; }

private:
    static NTSTATUS Zero(ULONGLONG* position)
    {
        *position = 0;
        return STATUS_SUCCESS;
    }
    // Searches every chain of the engine for this module by following Next from the head. The
    // check on m_engine is part of the loop condition, so without an engine the loop does not run
    // and the answer is false.
    bool Linked() const
    {
        for (ULONG chain = 0; m_engine != nullptr && chain < kEffectChainCount; ++chain) {
            for (EffectModule* m = m_engine->ChainHead(chain); m != nullptr; m = m->Next) {
                if (m == this) {
                    return true;
                }
            }
        }
        return false;
    }
    // Linking makes no call on the module, so it can only be noticed at the next call. If a module
    // gets SetOutputBuffer, is linked and then gets SetEnabled 1, the trace reads
    // "SetOutputBuffer", "append", "SetEnabled 1". A module that gets no call after linking has no
    // "append" here; Prefix adds it.
    void Note(std::string call, const void* pointer = nullptr)
    {
        // The flag is tested first, so the chains are searched only until the module is found
        // once, and "append" appears at most once in a trace.
        if (!m_linked && Linked()) {
            m_linked = true;
            m_log.Add(this, "append");
        }
        m_log.Add(this, std::move(call), pointer);
    }

    EffectClass m_id;
    TraceLog& m_log;
    // Null until Init, and still null afterwards if the adapter is null or its engine is not a
    // StreamEngine.
    StreamEngine* m_engine = nullptr;
    ULONG m_enabled = 0;
    bool m_linked = false;
};

// One function per class: the table holds plain function pointers, which cannot carry the class as
// data, so it is a template argument instead.
template <EffectClass C>
NTSTATUS CreateTracing(EffectHost& host, EffectModule** slot)
{
    TraceLog& log = Log();
    // Returns before anything is allocated or constructed and leaves the slot as it was. That is
    // why a failed creation adds nothing to the destroyed list, while a failed Init does.
    if (log.failCreate.count(C) != 0) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The memory comes from the host under the class's own tag and the module is constructed in
    // place, because it is the driver and not the test that later destroys it and frees the block.
    void* block = host.AllocateNonPaged(sizeof(TracingModule), ClassInfo(C).tag);
    if (block == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *slot = ::new (block) TracingModule(host, C, log);
    return STATUS_SUCCESS;
}

template <size_t... I>
constexpr qhda::EffectCreatorTable TracingTable(std::index_sequence<I...>)
{
    return { .create = { &CreateTracing<EffectClass(I)>... } };
}
// Has static storage because the setups keep only its address and the driver uses it after the
// function that filled the setup has returned.
constexpr qhda::EffectCreatorTable kTracingCreators = TracingTable(std::make_index_sequence<size_t(EffectClass::Count)>());

// What one case varies: the registry words the driver reads and the creations and Inits that are
// to fail. An empty Build means default settings and no failures.
struct Build {
    std::vector<ptest::RegistryWord> words;
    std::set<EffectClass> failCreate;
    std::set<std::pair<EffectClass, int>> failInit;
};

ptest::PassSetup SetupFor(const Build& b)
{
    ptest::PassSetup setup;
    setup.words = b.words;
    setup.creators = &kTracingCreators;
    // The Build is captured by value, since the hook runs after SetupFor has returned. The planned
    // failures have to be in the log before boot, because the creators and Init look them up while
    // the driver builds its chains.
    setup.beforeBoot = [b](sim::Machine& machine) {
        TraceLog& log = machine.Ctx().Service<TraceLog>();
        log.failCreate = b.failCreate;
        log.failInit = b.failInit;
    };
    return setup;
}

// A booted notebook whose chains the tracing creators built.
struct BuiltMachine {
    // The tests check m.booted before they touch the engine, since the other methods assume that
    // it exists.
    explicit BuiltMachine(const Build& b) : m(Prepare(b)) {}

    static ptest::PassSetup Prepare(const Build& b) { return SetupFor(b); }

    StreamEngine& Engine() { return m.Engine(); }
    // The log of this machine's own context, the same object that the creators reach through Log
    // while the machine runs.
    TraceLog& Trace() { return m.machine.Ctx().Service<TraceLog>(); }
    EffectModule* Module(Slot slot) { return Engine().Module(slot); }
    std::vector<std::string> Calls(Slot slot) { return Trace().Of(Module(slot)); }

    // The chain as the roles of its modules.
    std::vector<Slot> Chain(ULONG chain)
    {
        std::vector<Slot> out;
        // The loop variable hides the member m, but Engine still uses the member. The order of the
        // result is the link order in the chain, not the order of the slot numbers.
        for (EffectModule* m = Engine().ChainHead(chain); m != nullptr; m = m->Next) {
            for (ULONG s = 0; s < ULONG(Slot::Count); ++s) {
                // Each linked module is translated back to the slot that points to it. A linked
                // module that no slot points to would be left out of the result.
                if (Engine().Module(Slot(s)) == m) {
                    out.push_back(Slot(s));
                }
            }
        }
        return out;
    }

    ptest::PassMachine m;
};

// Names the engine's rings and locks in the trace, once the engine exists: the modules' calls are
// recorded with raw pointers and named when read.
void NameEngineObjects(BuiltMachine& b)
{
    StreamEngine& e = b.Engine();
    // Of reads the names under the same lock, so it is held for the whole fill and must be
    // released before any trace is read.
    std::lock_guard guard(b.Trace().lock);
    auto& names = b.Trace().names;
    // If a ring does not exist its pointer may be null; the entry that makes is harmless, because
    // Of looks up a name only for pointers that are not null.
    names[e.Analog().ring] = "ring:render";
    names[e.CaptureDev().ring] = "ring:capture";
    names[e.Digital().ring] = "ring:second";
    // Taps 0 and 2 are the ones the modules in slots Tap6 and Tap8 read from, in that order.
    names[e.Tap(0).buffer] = "ring:tapA";
    names[e.Tap(2).buffer] = "ring:tapB";
    names[StreamEngineProbe::AnalogLock(e)] = "lock:render";
    names[StreamEngineProbe::CaptureLock(e)] = "lock:capture";
    names[StreamEngineProbe::DigitalLock(e)] = "lock:second";
    names[StreamEngineProbe::TapLock(e, 0)] = "lock:tapA";
    names[StreamEngineProbe::TapLock(e, 2)] = "lock:tapB";
}

// The first calls of a module, with "append" added at the end when it was linked after its last call.
std::vector<std::string> Prefix(BuiltMachine& b, Slot slot, size_t count)
{
    std::vector<std::string> calls = b.Calls(slot);
    // Looked up in the whole trace, before it is cut, so that an "append" beyond the requested
    // count is not added a second time.
    const bool noted = std::find(calls.begin(), calls.end(), "append") != calls.end();
    bool linked = false;
    for (ULONG chain = 0; chain < kEffectChainCount; ++chain) {
        for (EffectModule* m = b.Engine().ChainHead(chain); m != nullptr; m = m->Next) {
            linked = linked || m == b.Module(slot);
        }
    }
    // Covers a module whose last call came before it was linked: it is found in a chain now
    // although no later call noticed it, so the link must have followed everything recorded.
    if (linked && !noted) {
        calls.push_back("append");
    }
    // The minimum keeps resize from padding a short trace with empty strings. Too few calls thus
    // stay visible as a shorter list.
    calls.resize(std::min(calls.size(), count));
    return calls;
}

// Returns the actual calls, cut to the length of the expected list, and leaves the comparison to
// the caller. Missing or reordered calls fail; calls after the expected ones are not checked.
std::vector<std::string> Expect(BuiltMachine& b, Slot slot, const std::vector<std::string>& expected)
{
    return Prefix(b, slot, expected.size());
}

// Turns a ring size in bytes into the length the modules are told, as text: 4096 bytes give
// "1024".
std::string Words(ULONG bytes) { return std::to_string(bytes / 4); }

ptest::RegistryWord Oem(std::u16string name, ULONG value) { return { u"Settings\\OEM", std::move(name), value }; }

}  // namespace

// Every class present (the recording creators make them all): the chains in building order, and each
// module's calls from its creation to its final enable.
TEST(ChainBuilder, DefaultSettingsBuildEveryAlwaysModuleInOrder)
{
    BuiltMachine b({});
    ASSERT_TRUE(b.m.booted);
    // Must come before the traces are read. It does not matter that the calls were made long
    // before, since names are looked up only on reading.
    NameEngineObjects(b);
    StreamEngine& e = b.Engine();
    // The sizes are taken from the engine, so the expected lengths follow whatever ring sizes the
    // machine has.
    const std::string render = Words(e.Analog().ringBytes);
    const std::string capture = Words(e.CaptureDev().ringBytes);
    const std::string second = Words(e.Digital().ringBytes);

    // Chain 0 holds the modules that write the render ring or read from it for another output, and
    // chain 1 the two that write the capture ring. MicEnhance belongs to chain 1 although its
    // input is the render ring.
    EXPECT_EQ(b.Chain(0), (std::vector<Slot> { Slot::SpeakerEnhance, Slot::ProfileEq, Slot::RateConverter, Slot::JackEq, Slot::Spectrum }));
    EXPECT_EQ(b.Chain(1), (std::vector<Slot> { Slot::MicEnhance, Slot::Volume }));
    EXPECT_TRUE(b.Chain(2).empty());
    for (Slot absent : { Slot::Tap6, Slot::Tap8, Slot::Spatializer, Slot::VirtualizerBypass, Slot::HeadphoneVirtualizer }) {
        EXPECT_EQ(b.Module(absent), nullptr) << int(absent);
    }

    // The order within a trace matters as much as the calls. Each module is disabled before it
    // gets its buffers and enabled only after it has been linked, so it never sits in a chain
    // enabled but without buffers. Both equalizers and MicEnhance also get one request before
    // Init.
    const std::vector<std::pair<Slot, std::vector<std::string>>> traces = {
        { Slot::SpeakerEnhance,
          { "create", "Init", "Request 101 0 0 lock:render", "SetEnabled 0", "SetOutputBuffer " + render + " ring:render",
            "append", "SetEnabled 1", "Request 104 0 0" } },
        { Slot::ProfileEq,
          { "create", "Request 201 1073741824 0", "Init", "Request 207 0 0", "Request 200 0 0 lock:render", "SetEnabled 0",
            "SetInputBuffer " + render + " ring:render", "SetOutputBuffer " + render + " ring:render", "append", "SetEnabled 1" } },
        { Slot::RateConverter,
          { "create", "Init", "Request 100 0 0 lock:render", "Request 101 0 0 lock:second", "SetEnabled 0",
            "SetInputBuffer " + render + " ring:render", "SetOutputBuffer " + second + " ring:second", "append" } },
        { Slot::JackEq,
          { "create", "Request 201 0 0", "Init", "Request 200 0 0 lock:render", "Request 305 0 0", "SetEnabled 0",
            "SetInputBuffer " + render + " ring:render", "SetOutputBuffer " + render + " ring:render", "append", "SetEnabled 1" } },
        { Slot::MicEnhance,
          { "create", "Request 117 0 0", "Init", "Request 101 0 0 lock:render", "Request 100 0 0 lock:capture",
            "Request 115 0 0", "SetEnabled 0", "SetInputBuffer " + render + " ring:render",
            "SetOutputBuffer " + capture + " ring:capture", "append", "SetEnabled 1", "Request 104 0 0", "Request 109 0 0",
            "Request 103 0 0" } },
        { Slot::Volume,
          { "create", "Init", "Request 100 0 0 lock:capture", "SetEnabled 0", "SetOutputBuffer " + capture + " ring:capture",
            "append", "SetEnabled 1" } },
        { Slot::Spectrum,
          { "create", "Init", "SetEnabled 0", "SetInputBuffer " + render + " ring:render",
            "SetOutputBuffer " + render + " ring:render", "append", "SetEnabled 1" } },
    };
    for (const auto& [slot, expected] : traces) {
        EXPECT_EQ(Expect(b, slot, expected), expected) << "slot " << int(slot);
    }
    // The counterpart of the settings test, where the same word becomes 1.
    EXPECT_EQ(StreamEngineProbe::EchoCancel(e), 0u);
    EXPECT_TRUE(b.m.Shutdown().empty());
}

// The twelve format words each module's Init gets: the rings it sits between, and its class's roles.
// The speaker processing works the render ring in place, so both its halves are the render format (a
// 6-channel ring here, while the capture ring has 2).
TEST(ChainBuilder, InitFormatsAreTheRingsBetweenWhichEachModuleSits)
{
    BuiltMachine b({});
    ASSERT_TRUE(b.m.booted);
    StreamEngine& e = b.Engine();
    const HDAUDIO_STREAM_FORMAT r = e.Analog().format.Stream;
    const HDAUDIO_STREAM_FORMAT c = e.CaptureDev().format.Stream;
    const HDAUDIO_STREAM_FORMAT d = e.Digital().format.Stream;
    // These two checks protect the test itself: with equal render and capture formats, a module
    // given the wrong ring or swapped halves would still match.
    ASSERT_EQ(r.NumberOfChannels, 6);
    ASSERT_NE(c.NumberOfChannels, r.NumberOfChannels);
    // Lists the words in the memory order of EffectFormat: four for the input, four for the
    // output, a zero, then the last three. For MicEnhance, words(r, c, 2, 2, 1) means render in,
    // capture out and the tail 0, 2, 2, 1.
    auto words = [](const HDAUDIO_STREAM_FORMAT& in, const HDAUDIO_STREAM_FORMAT& out, ULONG cls, ULONG output, ULONG input) {
        return std::vector<ULONG> { in.SampleRate, in.NumberOfChannels, in.ValidBitsPerSample, in.ContainerSize,
                                    out.SampleRate, out.NumberOfChannels, out.ValidBitsPerSample, out.ContainerSize,
                                    0, cls, output, input };
    };
    const std::vector<std::pair<Slot, std::vector<ULONG>>> cases = {
        { Slot::SpeakerEnhance, words(r, r, 2, 0, 0) },
        { Slot::ProfileEq, words(r, r, 2, 0, 0) },
        { Slot::RateConverter, words(r, d, 0, 4, 0) },
        { Slot::JackEq, words(r, r, 2, 0, 0) },
        { Slot::MicEnhance, words(r, c, 2, 2, 1) },
        { Slot::Volume, words(c, c, 2, 2, 2) },
        { Slot::Spectrum, words(r, r, 2, 0, 0) },
    };
    for (const auto& [slot, expected] : cases) {
        EffectFormat f {};
        ASSERT_EQ(b.Module(slot)->GetFormat(&f), STATUS_SUCCESS);
        std::vector<ULONG> got(12);
        // Compares the structure as raw words, so it depends on EffectFormat being exactly twelve
        // ULONGs. A field added there needs a larger vector here and another entry in the lambda
        // above.
        std::memcpy(got.data(), &f, sizeof f);
        EXPECT_EQ(got, expected) << "slot " << int(slot);
    }
    // Taken only after the loop, because GetFormat locks the same mutex.
    std::lock_guard guard(b.Trace().lock);
    // The cast gives the key type of the map and is valid because the recording creators made
    // every module. Indexing a missing key would insert null, so the second check alone would not
    // prove that Init ran.
    EXPECT_NE(b.Trace().extras[static_cast<TracingModule*>(b.Module(Slot::Spectrum))], nullptr);
    EXPECT_EQ(b.Trace().extras[static_cast<TracingModule*>(b.Module(Slot::ProfileEq))], nullptr);
}

// The settings words the modules are told: profile word, feature bits, one-key sound
// mode, the microphone's noise-reduction level, mute and high-pass options, its boost step and its
// jack state; and the engine's echo-cancellation word.
TEST(ChainBuilder, SettingsReachTheModulesAsTheyAreBuilt)
{
    Build build;
    // The numbers differ from each other so that each can be recognised at its destination: noise
    // reduction 7 arrives in request 115, the high-pass option 2 in request 130 and the boost step
    // 3 in request 121.
    build.words = { Oem(u"AppsUpdates", 0x78), Oem(u"OVEQProfile", 0x23), Oem(u"Flags5", 1u << 4),
                    Oem(u"OneKeySoundMode", 0x1F5), Oem(u"Flags3", (1u << 26) | (1u << 21)), Oem(u"InitMicMuteOptions", 1),
                    Oem(u"MIC_ENABLE_HPF", 2), { u"Settings\\OEM\\MicInRange", u"IntMicDefaultBoostGainStep", 3 },
                    { u"GlobalSettings", u"MicNrAgressivenessLevel", 7 } };
    BuiltMachine b(build);
    ASSERT_TRUE(b.m.booted);
    NameEngineObjects(b);
    const std::string render = Words(b.Engine().Analog().ringBytes);
    const std::string capture = Words(b.Engine().CaptureDev().ringBytes);

    // The profile word 0x23 arrives as decimal 35, where the default build sends 0. Only these
    // first four calls are compared.
    const std::vector<std::string> profile = { "create", "Request 201 1073741824 0", "Init", "Request 207 35 0" };
    EXPECT_EQ(Expect(b, Slot::ProfileEq, profile), profile);
    // The word 0x1F5 is split into bytes: the low byte 0xF5 is 245 and the next one is 1. The
    // request that carries them comes after the buffers are set and before the module is linked;
    // the default build does not have it there.
    const std::vector<std::string> jack = {
        "create", "Request 201 0 0", "Init", "Request 200 0 0 lock:render", "Request 305 1 0", "SetEnabled 0",
        "SetInputBuffer " + render + " ring:render", "SetOutputBuffer " + render + " ring:render",
        "Request " + std::to_string(qhda::IOCTL_ECHOMERE_SET_JACK_CONFIG) + " 245 1", "append", "SetEnabled 1",
    };
    EXPECT_EQ(Expect(b, Slot::JackEq, jack), jack);
    const std::vector<std::string> speaker = { "create", "Init", "Request 101 0 0 lock:render", "SetEnabled 0",
                                               "SetOutputBuffer " + render + " ring:render", "append", "SetEnabled 1",
                                               "Request 104 1 0" };
    EXPECT_EQ(Expect(b, Slot::SpeakerEnhance, speaker), speaker);
    // The microphone jack (node 20) is not plugged: the jack event says 0.
    const std::vector<std::string> mic = {
        "create", "Request 117 1 0", "Init", "Request 101 0 0 lock:render", "Request 100 0 0 lock:capture",
        "Request 115 7 0", "SetEnabled 0", "SetInputBuffer " + render + " ring:render",
        "SetOutputBuffer " + capture + " ring:capture", "append", "SetEnabled 1", "Request 104 1 0", "Request 109 1 0",
        "Request 103 1 0", "Request 122 0 0", "Request 130 2 0", "Request 121 3 0", "Request 119 0 0",
    };
    // Compared with the default build, four more requests follow 103. The boost step in request
    // 121 comes before the jack event in request 119.
    EXPECT_EQ(Expect(b, Slot::MicEnhance, mic), mic);
    EXPECT_EQ(StreamEngineProbe::EchoCancel(b.Engine()), 1u);
    EXPECT_TRUE(b.m.Shutdown().empty());
}

// Which boost step the microphone gets: the default boost step with Flags3 bit 21 or Flags bit 25,
// else byte 4 of DefaultGain with Flags bit 7, else none; and only with the microphone array.
TEST(ChainBuilder, MicrophoneBoostStepFollowsItsFlags)
{
    struct Case {
        ULONG flags;
        ULONG flags3;
        // Null differs from a step of 0: null means request 121 is never sent, whereas "Request
        // 121 0 0" means it is sent with the value 0.
        const char* boost;      // the request 121 the microphone gets, or null
    };
    // Every case stores 3 as the default boost step, so the value shows which source was used: 3
    // is the default step, 0 is the absent DefaultGain, and no request means that neither applied.
    const Case cases[] = {
        { 0, (1u << 26) | (1u << 21), "Request 121 3 0" },
        { 1u << 25, 1u << 26, "Request 121 3 0" },
        { 1u << 7, 1u << 26, "Request 121 0 0" },        // DefaultGain absent: byte 4 is 0
        { 0, 1u << 26, nullptr },
        { 1u << 25, 0, nullptr },                         // no microphone array: no boost, no jack event
    };
    for (const Case& c : cases) {
        Build build;
        build.words = { Oem(u"Flags", c.flags), Oem(u"Flags3", c.flags3),
                        { u"Settings\\OEM\\MicInRange", u"IntMicDefaultBoostGainStep", 3 } };
        BuiltMachine b(build);
        ASSERT_TRUE(b.m.booted);
        // The engine's objects are not named here, because the two requests looked for carry no
        // pointer.
        const std::vector<std::string> calls = b.Calls(Slot::MicEnhance);
        // rfind with position 0 tests only the start of the string, and the blank after 121 keeps
        // longer request numbers from matching.
        const auto boost = std::find_if(calls.begin(), calls.end(), [](const std::string& s) { return s.rfind("Request 121 ", 0) == 0; });
        const bool jackEvent = std::find(calls.begin(), calls.end(), "Request 119 0 0") != calls.end();
        if (c.boost != nullptr) {
            // An assertion and not an expectation, since the next line dereferences the iterator.
            ASSERT_NE(boost, calls.end()) << c.flags << " " << c.flags3;
            EXPECT_EQ(*boost, c.boost) << c.flags << " " << c.flags3;
        } else {
            EXPECT_EQ(boost, calls.end()) << c.flags << " " << c.flags3;
        }
        // The jack event depends on the microphone array bit alone: it is expected with bit 26 set
        // even where no boost is sent.
        EXPECT_EQ(jackEvent, (c.flags3 & (1u << 26)) != 0) << c.flags << " " << c.flags3;
    }
}

// The optional modules and their enable, over the settings (no jack is present when the driver starts:
// the jack table is built after the engine).
TEST(ChainBuilder, SettingsAndJacksDecideWhichModulesExistAndRun)
{
    struct Case {
        const char* name;
        std::vector<ptest::RegistryWord> words;
        std::vector<Slot> render;
        // Only the slots whose state a case is about; an empty list checks just the chain.
        std::vector<std::pair<Slot, ULONG>> enabled;        // the last SetEnabled
    };
    // The four modules that stay next to each other in all cases but the spatializer's. That one
    // writes its chain out in full, because the spatializer goes between the first two.
    const std::vector<Slot> base { Slot::SpeakerEnhance, Slot::ProfileEq, Slot::RateConverter, Slot::JackEq };
    auto with = [&](std::vector<Slot> head, std::vector<Slot> tail) {
        std::vector<Slot> out = head;
        out.insert(out.end(), base.begin(), base.end());
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    };
    // The positions are part of the check: the taps come before everything else, the bypass before
    // Spectrum and the headphone virtualizer after it. Bits 29 and 15 of Flags4 each bring in the
    // bypass on their own.
    const Case cases[] = {
        { "redirect", { { u"GlobalSettings", u"Enable3D", 1 } }, 
          with({ Slot::Tap6, Slot::Tap8 }, { Slot::Spectrum }), { { Slot::Tap6, 0 }, { Slot::Tap8, 0 }, { Slot::RateConverter, 0 } } },
        { "spatializer", { Oem(u"Flags4", 1u << 7) }, 
          { Slot::SpeakerEnhance, Slot::Spatializer, Slot::ProfileEq, Slot::RateConverter, Slot::JackEq, Slot::Spectrum },
          { { Slot::Spatializer, 1 } } },
        { "no spectrum", { Oem(u"Flags4", 1u << 9) },  with({}, {}), {} },
        { "bypass, no jack", { Oem(u"Flags4", 1u << 29) },  with({}, { Slot::VirtualizerBypass, Slot::Spectrum }),
          { { Slot::VirtualizerBypass, 1 } } },
        { "bypass by bit 15", { Oem(u"Flags4", 1u << 15) },  with({}, { Slot::VirtualizerBypass, Slot::Spectrum }),
          { { Slot::VirtualizerBypass, 1 } } },
        { "virtualizer, no headphone", { Oem(u"Flags3", 1u << 16) }, 
          with({}, { Slot::Spectrum, Slot::HeadphoneVirtualizer }), { { Slot::HeadphoneVirtualizer, 0 } } },
    };
    for (const Case& c : cases) {
        Build build;
        build.words = c.words;
        // Each case boots a machine of its own, so its trace holds no calls from the case before.
        BuiltMachine b(build);
        ASSERT_TRUE(b.m.booted) << c.name;
        EXPECT_EQ(b.Chain(0), c.render) << c.name;
        for (const auto& [slot, on] : c.enabled) {
            const std::vector<std::string> calls = b.Calls(slot);
            // Searched from the end, because each module is first given SetEnabled 0 during its
            // setup; only the last call tells whether it was left running.
            const auto last = std::find_if(calls.rbegin(), calls.rend(), [](const std::string& s) { return s.rfind("SetEnabled ", 0) == 0; });
            ASSERT_NE(last, calls.rend()) << c.name;
            EXPECT_EQ(*last, "SetEnabled " + std::to_string(on)) << c.name << " slot " << int(slot);
        }
        EXPECT_TRUE(b.m.Shutdown().empty()) << c.name;
    }
}

// The stream taps and the headphone virtualizer's calls; without a headphone the virtualizer stays
// disabled and still gets the virtualizer mode word (parameter 204).
TEST(ChainBuilder, TapsAndVirtualizerCalls)
{
    Build build;
    build.words = { { u"GlobalSettings", u"Enable3D", 1 }, Oem(u"Flags3", 1u << 16), Oem(u"OVDolbySettings", 0x8),
                    Oem(u"Flags4", 1u << 7) };
    BuiltMachine b(build);
    ASSERT_TRUE(b.m.booted);
    NameEngineObjects(b);
    StreamEngine& e = b.Engine();
    const std::string render = Words(e.Analog().ringBytes);
    // Each tap reads its own buffer, writes the render ring and is told both locks. The pointers
    // in the spatializer's requests 111 and 109 are none of the named rings or locks, so they read
    // as "buffer". The virtualizer gets request 204 straight after linking, with no SetEnabled 1
    // before it.
    const std::vector<std::pair<Slot, std::vector<std::string>>> traces = {
        { Slot::Tap6,
          { "create", "Init", "Request 100 0 0 lock:render", "Request 101 0 0 lock:tapA", "SetEnabled 0",
            "SetInputBuffer " + Words(e.Tap(0).bufferBytes) + " ring:tapA", "SetOutputBuffer " + render + " ring:render", "append" } },
        { Slot::Tap8,
          { "create", "Init", "Request 100 0 0 lock:render", "Request 101 0 0 lock:tapB", "SetEnabled 0",
            "SetInputBuffer " + Words(e.Tap(2).bufferBytes) + " ring:tapB", "SetOutputBuffer " + render + " ring:render", "append" } },
        { Slot::Spatializer,
          { "create", "Init", "Request 112 0 0 lock:render", "SetEnabled 0", "Request 113 0 0",
            "SetInputBuffer " + render + " ring:render", "SetOutputBuffer " + render + " ring:render", "append", "SetEnabled 1",
            "Request 111 0 0 buffer", "Request 109 0 0 buffer" } },
        { Slot::HeadphoneVirtualizer,
          { "create", "Init", "Request 200 0 0 lock:render", "SetEnabled 0", "SetInputBuffer " + render + " ring:render",
            "SetOutputBuffer " + render + " ring:render", "append", "Request 204 2 0" } },
    };
    for (const auto& [slot, expected] : traces) {
        EXPECT_EQ(Expect(b, slot, expected), expected) << "slot " << int(slot);
    }
    EXPECT_TRUE(b.m.Shutdown().empty());
}

// A module that cannot be created or initialised is missing: a failed Init destroys it (its block goes
// back to the pool), its pointer stays null, its requests fail softly, and the next row is built.
TEST(ChainBuilder, FailedCreationOrInitLeavesOnlyThatModuleMissing)
{
    struct Case {
        const char* name;
        std::set<EffectClass> failCreate;
        std::set<std::pair<EffectClass, int>> failInit;
        std::vector<ptest::RegistryWord> words;
        std::vector<Slot> render;
        // Only a failed Init can put a class here. After a failed creation there is no object to
        // destroy, so the list is empty.
        std::vector<EffectClass> destroyed;
    };
    // Failing Init 0 of LimiterEq takes out ProfileEq and leaves JackEq in the chain, which shows
    // that the builder carries on with the next row.
    const Case cases[] = {
        { "profile equalizer Init", {}, { { EffectClass::LimiterEq, 0 } }, {},
          { Slot::SpeakerEnhance, Slot::RateConverter, Slot::JackEq, Slot::Spectrum }, { EffectClass::LimiterEq } },
        { "rate converter creation", { EffectClass::RateConverter }, {}, {},
          { Slot::SpeakerEnhance, Slot::ProfileEq, Slot::JackEq, Slot::Spectrum }, {} },
        { "spectrum Init", {}, { { EffectClass::Spectrum, 0 } }, {},
          { Slot::SpeakerEnhance, Slot::ProfileEq, Slot::RateConverter, Slot::JackEq }, { EffectClass::Spectrum } },
        { "virtualizer creation", { EffectClass::HeadphoneVirtualizer }, {}, { Oem(u"Flags3", 1u << 16) },
          { Slot::SpeakerEnhance, Slot::ProfileEq, Slot::RateConverter, Slot::JackEq, Slot::Spectrum }, {} },
    };
    for (const Case& c : cases) {
        Build build;
        build.words = c.words;
        build.failCreate = c.failCreate;
        build.failInit = c.failInit;
        BuiltMachine b(build);
        ASSERT_TRUE(b.m.booted) << c.name;
        EXPECT_EQ(b.Chain(0), c.render) << c.name;
        {
            // The lock is released at the end of this block, before the requests and the shutdown
            // below, which can call into modules or destroy them and so need it. The list is read
            // here because the shutdown destroys the remaining modules too.
            std::lock_guard guard(b.Trace().lock);
            EXPECT_EQ(b.Trace().destroyed, c.destroyed) << c.name;
        }
        // Maps a failed class to its slot for the two classes the cases use. A new case with
        // another class needs a pair here, or its null pointer goes unchecked.
        for (EffectClass id : c.failCreate) {
            for (const auto& [slot, cls] : { std::pair { Slot::RateConverter, EffectClass::RateConverter },
                                             std::pair { Slot::HeadphoneVirtualizer, EffectClass::HeadphoneVirtualizer } }) {
                if (cls == id) {
                    EXPECT_EQ(b.Module(slot), nullptr) << c.name;
                }
            }
        }
        // Looks only at the first planned failure, which is enough while each case plans at most
        // one.
        if (!c.failInit.empty() && c.failInit.begin()->first == EffectClass::LimiterEq) {
            EXPECT_EQ(b.Module(Slot::ProfileEq), nullptr) << c.name;
            ULONG profile = 0;
            // With no profile equalizer to take the profile, the request has to come back with an
            // error status.
            EXPECT_EQ(b.Engine().HandleRequest(qhda::IOCTL_ECHOMERE_SET_EQ_PROFILE, 0x10, 0, &profile), STATUS_INVALID_PARAMETER) << c.name;
        }
        if (!c.failInit.empty() && c.failInit.begin()->first == EffectClass::Spectrum) {
            // The missing Spectrum module gives a different status from the missing equalizer, so
            // the two checks cannot share one expected value.
            qhda::SpectrumLevels levels {};
            EXPECT_EQ(b.Engine().HandleRequest(qhda::IOCTL_ECHOMERE_GET_SPECTRUM_LEVELS, 0, 0, &levels), STATUS_NOT_SUPPORTED) << c.name;
        }
        EXPECT_TRUE(b.m.Shutdown().empty()) << c.name;
    }
}

// The jacks present when an engine builds: a headphone selects the profile's headphone half and runs the
// headphone virtualizer instead of the virtualizer bypass; a line-out jack also keeps the bypass off.
TEST(ChainBuilder, JacksPresentAtTheBuildDecideWhatRuns)
{
    struct Case {
        const char* name;
        std::vector<k1test::Jack> jacks;
        const char* profile;        // request 207 to the profile equalizer
        const char* spatial;        // request 113 to the spatializer
        ULONG bypass;
        ULONG virtualizer;
    };
    // The settings are the same in all three cases and ask for the spatializer, the bypass and the
    // virtualizer, so any difference comes from the jacks. The headphone changes all four results;
    // the line-out only turns the bypass off, leaving neither the bypass nor the virtualizer
    // running.
    const Case cases[] = {
        { "no jack", {}, "Request 207 0 0", "Request 113 0 0", 1, 0 },
        { "headphone", { { .pin = 17, .kind = 2, .present = true } }, "Request 207 0 1", "Request 113 1 0", 0, 1 },
        { "line-out", { { .pin = 18, .kind = 0, .present = true } }, "Request 207 0 0", "Request 113 0 0", 0, 0 },
    };
    // Uses the engine fixture, where the test starts the engine itself, because a normal boot
    // builds the chains before the jack table exists.
    for (const Case& c : cases) {
        atest::EngineSetup setup;
        setup.flags3 = 1u << 16;
        setup.values = { atest::Dword(u"Settings\\OEM", u"Flags4", (1u << 7) | (1u << 29)) };
        atest::EngineMachine m(setup);
        // The jacks and the creator override must both be in place before Start, since the build
        // reads them only as it runs.
        k1test::SetJacks(m.m.Group(), c.jacks);
        qhda::SetEffectCreatorOverride(m.m.machine.FunctionDriver(), &kTracingCreators);
        StreamEngine* engine = m.Start();
        ASSERT_NE(engine, nullptr) << c.name;
        TraceLog& log = m.m.Ctx().Service<TraceLog>();
        // Reads the log afresh on each use. No names are registered, which does no harm because
        // the calls compared here carry no pointer.
        auto calls = [&](Slot slot) { return log.Of(engine->Module(slot)); };
        auto has = [](const std::vector<std::string>& list, const std::string& call) {
            return std::find(list.begin(), list.end(), call) != list.end();
        };
        // Returns "none" if the module was never enabled or disabled, or does not exist, so that
        // the comparison fails with a readable text and the end iterator is not dereferenced.
        auto lastEnable = [](const std::vector<std::string>& list) {
            const auto last = std::find_if(list.rbegin(), list.rend(), [](const std::string& s) { return s.rfind("SetEnabled ", 0) == 0; });
            return last != list.rend() ? *last : std::string("none");
        };
        EXPECT_TRUE(has(calls(Slot::ProfileEq), c.profile)) << c.name;
        EXPECT_TRUE(has(calls(Slot::Spatializer), c.spatial)) << c.name;
        EXPECT_EQ(lastEnable(calls(Slot::VirtualizerBypass)), "SetEnabled " + std::to_string(c.bypass)) << c.name;
        if (c.virtualizer != 0) {
            EXPECT_EQ(lastEnable(calls(Slot::HeadphoneVirtualizer)), "SetEnabled 1") << c.name;
        } else {
            EXPECT_EQ(lastEnable(calls(Slot::HeadphoneVirtualizer)), "SetEnabled 0") << c.name;
        }
        // The engine was started by hand, so it is also destroyed by hand, and this has to happen
        // before the count of remaining blocks below can be zero.
        engine->Destroy(1);
        EXPECT_EQ(m.Blocks("AzPe"), 0u) << c.name;
        EXPECT_TRUE(m.RemovesCleanly()) << c.name;
    }
}
