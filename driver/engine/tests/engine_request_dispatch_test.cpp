// Which effect module each control request reaches, with which parameter and arguments, in which order;
// the engine words requests change; and the result each code answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/jack_record.h"
#include "engine/chain_builder.h"
#include "kernel/ke_event.h"
#include "private_codes.h"
#include "protocol_records.h"
#include "testing/engine_machine.h"
#include "testing/kind1_machine.h"

namespace {

using qhda::StreamEngine;
using qhda::StreamEngineProbe;
using Slot = StreamEngine::ModuleSlot;

// Where a request's pointer pointed: nowhere, at the caller's buffer, at the caller's buffer's second
// word, or somewhere else (then the first word there is recorded).
enum class At { Null, Caller, CallerWord1, Other };

// One recorded module call, also used to write down an expected one. The defaulted equality
// compares every field, so a right module called with a wrong argument or pointer still counts as
// a difference.
struct Call {
    Slot slot;
    std::string op;
    ULONG id;
    ULONG value;
    ULONG value2;
    At at;
    // Stays 0 unless the pointer is At::Other. The address of such a pointer can't be predicted by
    // a case, so the word it points at is compared in its place.
    ULONG pointed = 0;
    bool operator==(const Call&) const = default;
};

// Lets gtest print a readable call list when two journals differ. The slot and the pointer kind
// are printed as their enum numbers.
std::ostream& operator<<(std::ostream& os, const Call& c)
{
    return os << "{slot " << ULONG(c.slot) << " " << c.op << " " << c.id << " " << c.value << " " << c.value2
              << " at " << int(c.at) << " pointed " << c.pointed << "}";
}

// Satisfies the host reference that the EffectModule constructor takes. The test modules live on
// the stack or in a unique_ptr, so no pool is needed and an allocation simply answers null. The
// lock calls neither exclude other threads nor change the IRQL.
class NullHost final : public EffectHost {
public:
    void* AllocateNonPaged(SIZE_T, ULONG) override { return nullptr; }
    void FreePool(void*, ULONG) override {}
    void InitializeSpinLock(EffectSpinLock* lock) override { *lock = 0; }
    KIRQL AcquireSpinLock(EffectSpinLock*) override { return 0; }
    void ReleaseSpinLock(EffectSpinLock*, KIRQL) override {}
    LONGLONG QuerySystemTime() override { return 0; }
};
// One host serves the modules of all tests here, those called from several threads included. It
// has no members of its own, and as a namespace object it outlives the modules that refer to it.
NullHost g_host;

// Every module writes its calls into one journal, so the order across modules shows; each answers its
// own status, so the result tells which call it came from.
struct Journal {
    // In order of arrival across all modules, so comparing this vector also checks the order
    // between different slots.
    std::vector<Call> calls;
    // Has to be set before the request is sent, because the modules classify their pointer against
    // it during the call. It is null in cases without a buffer, which rules out Caller and
    // CallerWord1.
    const BYTE* callerBuffer = nullptr;
};

// The slot number added to 0x1000 gives every slot its own status. These values are positive as
// NTSTATUS, so they count as success and can't be mistaken for STATUS_INVALID_PARAMETER or
// STATUS_SUCCESS.
NTSTATUS AnswerOf(Slot slot) { return NTSTATUS(0x1000 + ULONG(slot)); }

// A recording module put into a slot in place of a real effect. Request and SetEnabled are the two
// entries written to the journal; the remaining overrides give fixed answers and leave no trace,
// so a call to one of them would not show in a case.
class JournalModule final : public EffectModule {
public:
    JournalModule(Slot slot, Journal& journal) : EffectModule(g_host, 0), m_slot(slot), m_journal(journal) {}
    ~JournalModule() override = default;

    NTSTATUS Init(const EffectFormat*, AdapterServices*, void*) override { return STATUS_SUCCESS; }
    // Classifies the pointer, records the call, then answers with the slot's own status. The
    // module itself does not act on the request.
    NTSTATUS Request(ULONG id, ULONG value, ULONG value2, void* pointer) override
    {
        const auto* p = static_cast<const BYTE*>(pointer);
        const BYTE* caller = m_journal.callerBuffer;
        // Null is tested first because the caller's buffer may be null as well. The offset of 4
        // bytes is one ULONG: the "spectrum on" case expects its request 101 to receive the buffer
        // from its second word on, past the size word.
        const At at = p == nullptr                            ? At::Null
                      : caller != nullptr && p == caller      ? At::Caller
                      : caller != nullptr && p == caller + 4  ? At::CallerWord1
                                                              : At::Other;
        // Read during the call, because the pointer may lead to a local of the dispatch that is
        // gone once the request returns. For "limiter set" this picks up kLinearGain. Other kinds
        // are not dereferenced, which also covers null.
        const ULONG pointed = at == At::Other ? *static_cast<const ULONG*>(pointer) : 0;
        m_journal.calls.push_back({ m_slot, "Request", id, value, value2, at, pointed });
        return AnswerOf(m_slot);
    }
    // Answers plain success rather than the slot's status, so a result taken from a SetEnabled
    // call differs from one taken from a Request. In "headphone in use" two SetEnabled calls
    // follow the spatializer's request, yet the expected result is still the spatializer's answer.
    NTSTATUS SetEnabled(ULONG flag) override
    {
        m_journal.calls.push_back({ m_slot, "SetEnabled", 0, flag, 0, At::Null });
        return STATUS_SUCCESS;
    }
    NTSTATUS SetInputBuffer(float*, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS SyncInputPosition(ULONGLONG) override { return STATUS_SUCCESS; }
    NTSTATUS GetInputPosition(ULONGLONG*) override { return STATUS_UNSUCCESSFUL; }
    NTSTATUS GetOutputBuffer(float**, ULONG*) override { return STATUS_UNSUCCESSFUL; }
    NTSTATUS SetOutputBuffer(float*, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS GetOutputPosition(ULONGLONG*) override { return STATUS_UNSUCCESSFUL; }
    NTSTATUS SyncOutputPosition(ULONGLONG) override { return STATUS_SUCCESS; }
    NTSTATUS Process() override { return STATUS_SUCCESS; }
    NTSTATUS QueryExtension(ULONG_PTR, ULONG_PTR*) override { return STATUS_NOT_SUPPORTED; }
    NTSTATUS SetFormat(const EffectFormat*) override { return STATUS_SUCCESS; }
    NTSTATUS GetFormat(EffectFormat*) override { return STATUS_SUCCESS; }
    NTSTATUS OnChainRestart() override { return STATUS_SUCCESS; }
    // Stays 0 even after SetEnabled(1), since the recorder keeps no enable state.
    ULONG IsEnabled() override { return 0; }
    BufferRole GetOutputRole() override { return BufferRole::RenderMix; }
    BufferRole GetInputRole() override { return BufferRole::RenderMix; }
    NTSTATUS OnBufferState(BufferRole, ULONG) override { return STATUS_SUCCESS; }

private:
    Slot m_slot;
    Journal& m_journal;
};

// The slots that get a recorder, or null when a case lists them as missing. A slot that appears in
// a case's expected calls must be in this list, otherwise its calls would not reach the journal.
constexpr Slot kDispatchSlots[] = { Slot::ProfileEq, Slot::JackEq, Slot::MicEnhance, Slot::SpeakerEnhance,
                                    Slot::Spatializer, Slot::VirtualizerBypass, Slot::Spectrum,
                                    Slot::HeadphoneVirtualizer };

// The caller's buffer: its first word (an EqBandRequest's Request or a SpectrumSettings' Size), the
// spectrum settings' State; null when the case passes no buffer.
enum class Buffer { None, Given };

// Marks an expectation of "the word still holds its preset". No case expects this value as a real
// result.
constexpr ULONG kUnchanged = ~0u;
// Differs from the values the cases expect to be stored, 0, 1 and 2, so a write is seen even when
// it stores 0.
constexpr ULONG kPreset = 7;            // the path mode and echo-cancellation words before each case
// Count is not a slot a recorder sits in, so it can stand for "the result comes from no module".
constexpr Slot kNone = Slot::Count;
// Must not be 0, because 0 is also what a recorded call holds when nothing was read through its
// pointer.
constexpr ULONG kLinearGain = 0x00123456;

// One request with its surroundings and everything it should cause. The rows fill the fields by
// position, so a new field belongs at the end with a default, or every row has to change.
struct Case {
    const char* what;
    ULONG code, value, value2;
    Buffer buffer;
    ULONG word0;                        // the buffer's first word
    ULONG word3;                        // the buffer's fourth word (SpectrumSettings::State)
    bool headphone;
    // Slots left empty for this case, to show where the request goes instead or that it is
    // refused.
    std::vector<Slot> missing;
    std::vector<Call> calls;
    NTSTATUS status;                    // when from is kNone
    // Takes precedence over status: unless it is kNone, the status field is ignored, and the rows
    // write 0 there.
    Slot from;                          // the result is this module's answer
    // Beam forming sets this word by the same rule as the path mode request: value 3 gives 2,
    // while value 2 has bit 0 clear and gives 0.
    ULONG pathMode = kUnchanged;
    // Expected to change when an echo cancellation request finds the microphone processing or the
    // jack equalizer. With the profile equalizer alone the request is still passed on, but the
    // word keeps its preset.
    ULONG echoCancel = kUnchanged;
};

using qhda::IOCTL_ECHOMERE_BANDS_INFO;
constexpr ULONG P = 0x40000000;         // the profile equalizer's bit
constexpr NTSTATUS kInvalid = STATUS_INVALID_PARAMETER;

// Builds an expected Request call. The defaults describe a call without arguments or pointer, so a
// row spells out just what the module should receive; arguments the dispatch drops, such as value2
// 9 in "test type", show up as 0.
Call R(Slot s, ULONG id, ULONG v = 0, ULONG v2 = 0, At at = At::Null, ULONG pointed = 0)
{
    return { s, "Request", id, v, v2, at, pointed };
}
// Builds an expected SetEnabled call in the form the recorder writes it: id and value2 are 0 and
// the pointer is null.
Call E(Slot s, ULONG flag) { return { s, "SetEnabled", 0, flag, 0, At::Null }; }

// The table is built on the first call and kept for the rest of the run, so the returned reference
// stays valid.
const std::vector<Case>& Cases()
{
    const At C = At::Caller;
    const Buffer B = Buffer::Given;
    const Buffer N = Buffer::None;
    // To read a row, take "echo cancellation, headphone": value 1 goes to the microphone as 103,
    // to the profile equalizer as 204 and to the jack equalizer as 305, where the present
    // headphone turns it into 0. The result is the jack equalizer's answer, the path mode keeps
    // its preset and the echo word becomes 1. Rows that stop before the last two fields expect
    // both words unchanged.
    static const std::vector<Case> cases = {
        // Path mode: 0 without bit 0, else 2 with bit 1, else 1; the result is always invalid.
        { "path mode 0", 0x2203E0, 0, 0, N, 0, 0, false, {}, {}, kInvalid, kNone, 0 },
        { "path mode 1", 0x2203E0, 1, 0, N, 0, 0, false, {}, {}, kInvalid, kNone, 1 },
        { "path mode 2", 0x2203E0, 3, 0, N, 0, 0, false, {}, {}, kInvalid, kNone, 2 },
        { "path mode bit 1 alone", 0x2203E0, 2, 0, N, 0, 0, false, {}, {}, kInvalid, kNone, 0 },
        { "status record", 0x2203EC, 0, 0, B, 0, 0, false, {}, {}, kInvalid, kNone },
        { "option word", 0x2203F0, 0, 0, B, 0, 0, false, {}, {}, kInvalid, kNone },

        // Band requests: operations 4 to 6 prefer the profile equalizer, the others follow bit 30.
        { "bands op 5, bit 30 clear", 0x220430, 9, 1, B, 5, 0, false, {},
          { R(Slot::ProfileEq, 0x220430, 9, 1, C) }, 0, Slot::ProfileEq },
        { "bands op 4 without profile eq", 0x220430, 9, 1, B, 4, 0, false, { Slot::ProfileEq },
          { R(Slot::JackEq, 0x220430, 9, 1, C) }, 0, Slot::JackEq },
        { "bands op 6, bit 30 clear", 0x220430, 0, 0, B, 6, 0, false, {},
          { R(Slot::ProfileEq, 0x220430, 0, 0, C) }, 0, Slot::ProfileEq },
        { "bands op 2, bit 30 clear", 0x220430, 0, 0, B, 2, 0, false, {},
          { R(Slot::JackEq, 0x220430, 0, 0, C) }, 0, Slot::JackEq },
        { "bands op 2, bit 30 set", 0x220430, 0, 0, B, P | 2, 0, false, {},
          { R(Slot::ProfileEq, 0x220430, 0, 0, C) }, 0, Slot::ProfileEq },
        { "bands op 7, jack eq missing", 0x220430, 0, 0, B, 7, 0, false, { Slot::JackEq }, {}, kInvalid, kNone },
        { "bands without a record", 0x220430, 0, 0, N, 0, 0, false, {}, {}, kInvalid, kNone },

        // Profile location: the jack equalizer is prepared with 205 first.
        { "location, profile", 0x220434, P | 3, 2, B, 0, 0, false, {},
          { R(Slot::ProfileEq, 0x220434, P | 3, 2, C) }, 0, Slot::ProfileEq },
        { "location, jack", 0x220434, 3, 2, B, 0, 0, false, {},
          { R(Slot::JackEq, 205, 1, 2, C), R(Slot::JackEq, 0x220434, 3, 2, C) }, 0, Slot::JackEq },
        { "location, jack missing", 0x220434, 3, 2, B, 0, 0, false, { Slot::JackEq }, {}, kInvalid, kNone },

        // The three requests bit 30 of value sends to one equalizer, and the jack configuration.
        { "jack status, profile", 0x220438, P, 0, B, 0, 0, false, {},
          { R(Slot::ProfileEq, 0x220438, P, 0, C) }, 0, Slot::ProfileEq },
        { "jack status, jack", 0x220438, 0, 0, B, 0, 0, false, {},
          { R(Slot::JackEq, 0x220438, 0, 0, C) }, 0, Slot::JackEq },
        { "clipping volume, jack", 0x220440, 5, 6, B, 0, 0, false, {},
          { R(Slot::JackEq, 0x220440, 5, 6, C) }, 0, Slot::JackEq },
        { "clipping flag, profile", 0x220444, P, 0, B, 0, 0, false, {},
          { R(Slot::ProfileEq, 0x220444, P, 0, C) }, 0, Slot::ProfileEq },
        { "clipping flag, profile missing", 0x220444, P, 0, B, 0, 0, false, { Slot::ProfileEq }, {}, kInvalid, kNone },
        { "jack configuration", 0x220468, 4, 5, B, 0, 0, false, {},
          { R(Slot::JackEq, 0x220468, 4, 5, C) }, 0, Slot::JackEq },

        // Microphone requests.
        { "noise reduction", 0x220474, 1, 9, B, 0, 0, false, {},
          { R(Slot::MicEnhance, 104, 1), R(Slot::ProfileEq, 204, 1) }, 0, Slot::ProfileEq },
        { "noise reduction without mic", 0x220474, 1, 0, N, 0, 0, false, { Slot::MicEnhance },
          { R(Slot::ProfileEq, 204, 1) }, 0, Slot::ProfileEq },
        { "echo cancellation", 0x220478, 1, 0, N, 0, 0, false, {},
          { R(Slot::MicEnhance, 103, 1), R(Slot::ProfileEq, 204, 1), R(Slot::JackEq, 305, 1) }, 0, Slot::JackEq,
          kUnchanged, 1 },
        { "echo cancellation, headphone", 0x220478, 1, 0, N, 0, 0, true, {},
          { R(Slot::MicEnhance, 103, 1), R(Slot::ProfileEq, 204, 1), R(Slot::JackEq, 305, 0) }, 0, Slot::JackEq,
          kUnchanged, 1 },
        { "echo cancellation, no jack eq", 0x220478, 0, 0, N, 0, 0, false, { Slot::JackEq },
          { R(Slot::MicEnhance, 103, 0), R(Slot::ProfileEq, 204, 0) }, 0, Slot::ProfileEq, kUnchanged, 0 },
        { "echo cancellation, no mic", 0x220478, 1, 0, N, 0, 0, false, { Slot::MicEnhance },
          { R(Slot::ProfileEq, 204, 1), R(Slot::JackEq, 305, 1) }, 0, Slot::JackEq, kUnchanged, 1 },
        { "echo cancellation, only profile eq", 0x220478, 1, 0, N, 0, 0, false, { Slot::MicEnhance, Slot::JackEq },
          { R(Slot::ProfileEq, 204, 1) }, 0, Slot::ProfileEq },
        { "test type", 0x22047C, 2, 9, B, 0, 0, false, {}, { R(Slot::MicEnhance, 105, 2) }, 0, Slot::MicEnhance },
        { "echo data", 0x220480, 2, 9, B, 0, 0, false, {}, { R(Slot::MicEnhance, 107, 2, 9, C) }, 0, Slot::MicEnhance },
        { "noise data", 0x220484, 2, 9, B, 0, 0, false, {}, { R(Slot::MicEnhance, 106, 2, 9, C) }, 0, Slot::MicEnhance },
        { "noise data 2", 0x220488, 2, 9, B, 0, 0, false, {}, { R(Slot::MicEnhance, 108, 2, 9, C) }, 0, Slot::MicEnhance },
        { "noise data without mic", 0x220488, 2, 9, B, 0, 0, false, { Slot::MicEnhance }, {}, kInvalid, kNone },
        { "speaker noise reduction", 0x22048C, 1, 0, N, 0, 0, false, {}, { R(Slot::SpeakerEnhance, 104, 1) },
          kInvalid, kNone },
        { "beam forming 3", 0x220490, 3, 4, B, 0, 0, false, {}, { R(Slot::MicEnhance, 109, 1, 4, C) }, 0,
          Slot::MicEnhance, 2 },
        { "beam forming 2 sends bit 0", 0x220490, 2, 4, B, 0, 0, false, {}, { R(Slot::MicEnhance, 109, 0, 4, C) },
          0, Slot::MicEnhance, 0 },
        { "beam forming without mic", 0x220490, 1, 0, N, 0, 0, false, { Slot::MicEnhance }, {}, kInvalid, kNone, 1 },

        // Limiter, night mode, equalizer profile, virtualizer mode.
        { "limiter set", 0x2204F0, 3, 9, B, 0, 0, false, {}, { R(Slot::JackEq, 101, 3, 0, At::Other, kLinearGain) },
          0, Slot::JackEq },
        { "limiter get", 0x2204F4, 3, 9, B, 0, 0, false, {}, { R(Slot::JackEq, 306, 0, 0, C) }, 0, Slot::JackEq },
        { "profile", 0x22050C, 0x21, 0, N, 0, 0, false, {}, { R(Slot::ProfileEq, 207, 0x21, 0) }, 0, Slot::ProfileEq },
        { "profile, headphone", 0x22050C, 0x21, 0, N, 0, 0, true, {}, { R(Slot::ProfileEq, 207, 0x21, 1) }, 0,
          Slot::ProfileEq },
        { "profile without profile eq", 0x22050C, 0x21, 0, N, 0, 0, false, { Slot::ProfileEq }, {}, kInvalid, kNone },
        { "virtualizer mode", 0x220524, 2, 0, N, 0, 0, false, {}, { R(Slot::HeadphoneVirtualizer, 204, 2) },
          kInvalid, kNone },
        { "night mode", 0x2205C0, 1, 9, B, 0, 0, false, {}, { R(Slot::JackEq, 304, 1) }, 0, Slot::JackEq },

        // Spatializer: a settings record (value2 0) or the headphone state (value2 non-zero).
        { "spatializer record, state changed", 0x220610, 1, 0, B, 0, 0, false, {},
          { R(Slot::Spatializer, 111, 0, 0, C), R(Slot::Spatializer, 109, 0, 0, C) }, 0, Slot::Spatializer },
        { "spatializer record", 0x220610, 0, 0, B, 0, 0, false, {}, { R(Slot::Spatializer, 109, 0, 0, C) }, 0,
          Slot::Spatializer },
        { "spatializer record, none", 0x220610, 1, 0, B, 0, 0, false, { Slot::Spatializer }, {}, kInvalid, kNone },
        { "headphone in use", 0x220610, 1, 1, N, 0, 0, false, {},
          { R(Slot::Spatializer, 113, 1), E(Slot::VirtualizerBypass, 0), E(Slot::HeadphoneVirtualizer, 1) }, 0,
          Slot::Spatializer },
        { "headphone gone, no spatializer", 0x220610, 0, 1, N, 0, 0, false, { Slot::Spatializer },
          { E(Slot::VirtualizerBypass, 1), E(Slot::HeadphoneVirtualizer, 0) }, kInvalid, kNone },

        // Spectrum.
        { "spectrum on", 0x220620, 0, 0, B, 16, 1, false, {},
          { E(Slot::Spectrum, 0), R(Slot::Spectrum, 101, 0, 0, At::CallerWord1), E(Slot::Spectrum, 1) },
          STATUS_SUCCESS, kNone },
        { "spectrum off", 0x220620, 0, 0, B, 16, 2, false, {}, { E(Slot::Spectrum, 0) }, STATUS_SUCCESS, kNone },
        { "spectrum without record", 0x220620, 0, 0, N, 0, 0, false, {}, {}, kInvalid, kNone },
        { "spectrum missing", 0x220620, 0, 0, B, 16, 1, false, { Slot::Spectrum }, {}, STATUS_NOT_SUPPORTED, kNone },
        { "spectrum levels", 0x22064C, 0, 0, B, 0, 0, false, {}, { R(Slot::Spectrum, 104, 0, 0, C) }, 0,
          Slot::Spectrum },
        { "spectrum levels missing", 0x22064C, 0, 0, B, 0, 0, false, { Slot::Spectrum }, {}, STATUS_NOT_SUPPORTED,
          kNone },

        { "unlisted code", 0x220500, 1, 1, B, 0, 0, false, {}, {}, kInvalid, kNone },
    };
    return cases;
}

// Runs all cases on one started engine. Whatever a request can change, that is the slots, the
// jacks, the two engine words and the buffer, is set anew for each case, so no row depends on the
// one before it.
TEST(EngineRequestDispatch, RequestsReachTheirModules)
{
    atest::EngineMachine em;
    ASSERT_TRUE(em.m.booted);
    StreamEngine* engine = em.Start();
    qhda::AudioAdapter& adapter = *em.m.Adapter();
    qhda::LimiterParameters limiter {};
    // "limiter set" is expected to hand the jack equalizer a pointer to this word and not the
    // caller's buffer. The record is stored once, ahead of the loop, because no case alters it.
    limiter.Param0 = kLinearGain;
    adapter.SetLimiterRecord(limiter);
    for (const Case& c : Cases()) {
        // Declared before the modules, which hold a reference to it, so it is destroyed after
        // them.
        Journal journal;
        std::vector<std::unique_ptr<JournalModule>> modules;
        for (Slot slot : kDispatchSlots) {
            // A recorder is made for a missing slot too, but null is installed there. Installing
            // null is needed, since the slot may still hold the previous case's module.
            modules.push_back(std::make_unique<JournalModule>(slot, journal));
            const bool missing = std::find(c.missing.begin(), c.missing.end(), slot) != c.missing.end();
            qhda::ChainBuilder::InstallForTest(engine, slot, missing ? nullptr : modules.back().get(), -1);
        }
        // The speaker is present in every case and the headphone follows the row. This is what
        // turns the profile request's second argument from 0 to 1 and the echo request to the jack
        // equalizer from 1 to 0.
        k1test::SetJacks(*adapter.FunctionGroup(), { { 0x14, qhda::kJackSpeaker, true },
                                                     { 0x15, qhda::kJackHeadphone, c.headphone } });
        StreamEngineProbe::PathMode(*engine) = kPreset;
        StreamEngineProbe::EchoCancel(*engine) = kPreset;

        // Zero-filled, so a row sets just the two words it cares about, and aligned so that the
        // record types can be read from it.
        alignas(8) BYTE buffer[64] {};
        std::memcpy(buffer, &c.word0, sizeof c.word0);
        // The fourth ULONG starts at 3 * 4 = 12 bytes.
        std::memcpy(buffer + 12, &c.word3, sizeof c.word3);
        journal.callerBuffer = c.buffer == Buffer::Given ? buffer : nullptr;

        const NTSTATUS status = engine->HandleRequest(c.code, c.value, c.value2, journal.callerBuffer == nullptr
                                                                                     ? nullptr : buffer);
        EXPECT_EQ(status, c.from == kNone ? c.status : AnswerOf(c.from)) << c.what;
        // Compares the full lists, so a missing call, an extra one and a swapped order all fail.
        EXPECT_EQ(journal.calls, c.calls) << c.what;
        EXPECT_EQ(StreamEngineProbe::PathMode(*engine), c.pathMode == kUnchanged ? kPreset : c.pathMode) << c.what;
        EXPECT_EQ(StreamEngineProbe::EchoCancel(*engine), c.echoCancel == kUnchanged ? kPreset : c.echoCancel)
            << c.what;
    }
    // The modules of the last case ended with the loop body while the engine still holds their
    // addresses. The slots are emptied so that none of them is left for Destroy to find.
    for (Slot slot : kDispatchSlots) {
        qhda::ChainBuilder::InstallForTest(engine, slot, nullptr, -1);
    }
    // The last case leaves the preset 7 here. A value that a path mode request can store takes its
    // place before the engine is destroyed.
    StreamEngineProbe::PathMode(*engine) = 1;
    engine->Destroy(1);
    EXPECT_TRUE(em.RemovesCleanly());
}

// Redirection runs at DISPATCH_LEVEL under the adapter's spin lock: it stores the bridge words, wakes
// the bridge thread when switching on is allowed, and tells the microphone processing to stand aside.
TEST(EngineRequestDispatch, RedirectionSwitchesTheBridgeAtDispatchLevel)
{
    // Separate from the outer Case, because this request is judged by the bridge words and the
    // wake count rather than by the path mode and echo words.
    struct Case {
        const char* what;
        ULONG value;
        ULONG allowed;
        bool mic;
        ULONG bridgeOn;                 // kUnchanged: left as it was
        // The request word afterwards. 5 is the value planted before the request, so a row
        // expecting 5 says that the word was not written.
        LONG requested;
        ULONG wakes;
        std::vector<Call> calls;
        NTSTATUS status;
    };
    // Switching off wakes the thread even when the bridge is not allowed, while switching on then
    // stores the bridge word but leaves the request at 5 and wakes nobody. The microphone gets the
    // opposite of the value: 1 is sent as 118 with 0, and 0 as 118 with 1.
    const Case cases[] = {
        { "on, allowed", 1, 1, true, 1, 1, 1, { R(Slot::MicEnhance, 118, 0) }, AnswerOf(Slot::MicEnhance) },
        { "on, not allowed: no wake", 1, 0, true, 1, 5, 0, { R(Slot::MicEnhance, 118, 0) },
          AnswerOf(Slot::MicEnhance) },
        { "off", 0, 1, true, 0, 0, 1, { R(Slot::MicEnhance, 118, 1) }, AnswerOf(Slot::MicEnhance) },
        { "off without mic", 0, 0, false, 0, 0, 1, {}, STATUS_INVALID_PARAMETER },
        { "on without mic", 1, 1, false, 1, 1, 1, {}, STATUS_INVALID_PARAMETER },
        { "other value switches nothing", 2, 1, true, kUnchanged, 5, 0, {}, STATUS_INVALID_PARAMETER },
    };
    atest::EngineMachine em;
    ASSERT_TRUE(em.m.booted);
    StreamEngine* engine = em.Start();
    for (const Case& c : cases) {
        Journal journal;
        JournalModule mic(Slot::MicEnhance, journal);
        qhda::ChainBuilder::InstallForTest(engine, Slot::MicEnhance, c.mic ? &mic : nullptr, -1);
        StreamEngineProbe::BridgeAllowed(*engine) = c.allowed;
        // Neither 0 nor 1, so the row with value 2 can show that the word was left alone.
        StreamEngineProbe::BridgeOn(*engine) = 7;
        StreamEngineProbe::RequestBridge(*engine, 5);            // a request word the case may overwrite
        KeClearEvent(&StreamEngineProbe::BridgeWake(*engine));
        // The count runs on over the event's life, so the check uses the difference. It is read
        // after the presets are in place, which keeps signals from earlier cases or from the setup
        // out of it.
        const ULONG wakes = sim::EventSignalCount(&StreamEngineProbe::BridgeWake(*engine));

        KIRQL old = PASSIVE_LEVEL;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        // The second argument 3 is there to be dropped: the expected microphone calls carry 0 in
        // its place.
        const NTSTATUS status = engine->HandleRequest(qhda::IOCTL_ECHOMERE_SET_DSR_INFO, c.value, 3, nullptr);
        // Lowered right after the request, so the checks and the removal of the module run at the
        // old level again.
        KeLowerIrql(old);

        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(journal.calls, c.calls) << c.what;
        EXPECT_EQ(StreamEngineProbe::BridgeOn(*engine), c.bridgeOn == kUnchanged ? 7u : c.bridgeOn) << c.what;
        EXPECT_EQ(StreamEngineProbe::BridgeRequested(*engine), c.requested) << c.what;
        EXPECT_EQ(sim::EventSignalCount(&StreamEngineProbe::BridgeWake(*engine)) - wakes, c.wakes) << c.what;
        // The module is a local of this loop body and must leave its slot before the body ends.
        qhda::ChainBuilder::InstallForTest(engine, Slot::MicEnhance, nullptr, -1);
    }
    EXPECT_TRUE(em.m.Ctx().Verifier().Violations().empty());
    // The last row leaves the bridge allowed and its word at 7. Both are cleared before the engine
    // is destroyed.
    StreamEngineProbe::BridgeAllowed(*engine) = 0;
    StreamEngineProbe::BridgeOn(*engine) = 0;
    engine->Destroy(1);
    EXPECT_TRUE(em.RemovesCleanly());
}

}  // namespace

namespace {

// A profile equalizer that stores a table on every request, as the real one fills its band tables
// without a lock of its own; it counts calls that overlap.
class TableModule final : public EffectModule {
public:
    TableModule() : EffectModule(g_host, 0) {}
    ~TableModule() override = default;

    // Counts itself in, fills the table, checks it and counts itself out. A second caller inside
    // at the same time is caught by the counter, and if it wrote a different word, possibly by the
    // table check as well.
    NTSTATUS Request(ULONG id, ULONG value, ULONG, void*) override
    {
        // fetch_add returns the count before this call, so anything but 0 means another call has
        // not left yet.
        if (inside.fetch_add(1) != 0) {
            ++overlaps;
        }
        for (ULONG& word : table) {
            word = id ^ value;                  // plain stores: a race here is what tsan reports
        }
        // Each call expects its own pattern: id 207 with value 5 fills the table with 202. The
        // flag is combined with its old value, so one torn table keeps it false to the end.
        whole = whole && std::all_of(table, table + std::size(table), [&](ULONG w) { return w == (id ^ value); });
        inside.fetch_sub(1);
        return STATUS_SUCCESS;
    }
    NTSTATUS Init(const EffectFormat*, AdapterServices*, void*) override { return STATUS_SUCCESS; }
    NTSTATUS SetEnabled(ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS SetInputBuffer(float*, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS SyncInputPosition(ULONGLONG) override { return STATUS_SUCCESS; }
    NTSTATUS GetInputPosition(ULONGLONG*) override { return STATUS_UNSUCCESSFUL; }
    NTSTATUS GetOutputBuffer(float**, ULONG*) override { return STATUS_UNSUCCESSFUL; }
    NTSTATUS SetOutputBuffer(float*, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS GetOutputPosition(ULONGLONG*) override { return STATUS_UNSUCCESSFUL; }
    NTSTATUS SyncOutputPosition(ULONGLONG) override { return STATUS_SUCCESS; }
    NTSTATUS Process() override { return STATUS_SUCCESS; }
    NTSTATUS QueryExtension(ULONG_PTR, ULONG_PTR*) override { return STATUS_NOT_SUPPORTED; }
    NTSTATUS SetFormat(const EffectFormat*) override { return STATUS_SUCCESS; }
    NTSTATUS GetFormat(EffectFormat*) override { return STATUS_SUCCESS; }
    NTSTATUS OnChainRestart() override { return STATUS_SUCCESS; }
    ULONG IsEnabled() override { return 0; }
    BufferRole GetOutputRole() override { return BufferRole::RenderMix; }
    BufferRole GetInputRole() override { return BufferRole::RenderMix; }
    NTSTATUS OnBufferState(BufferRole, ULONG) override { return STATUS_SUCCESS; }

    // The two counters are atomic because they must stay right when calls do overlap. The table
    // and the flag are plain and rely on the engine's request mutex.
    std::atomic<int> inside { 0 };
    std::atomic<int> overlaps { 0 };
    ULONG table[64] {};
    bool whole = true;
};

// Start data of one client thread. The thread keeps only a pointer to it, so it has to live until
// the thread has been joined.
struct Client {
    StreamEngine* engine;
    ULONG code;
    ULONG rounds;
};

void RunClient(PVOID context)
{
    const auto* c = static_cast<const Client*>(context);
    for (ULONG i = 0; i < c->rounds; ++i) {
        // Made afresh each round, so a request can't see what an earlier one left in it. Operation
        // 4 prefers the profile equalizer whatever bit 30 says, which brings this client to the
        // same module as the profile client.
        ULONG record[6] { 4, 0, 0, 0, 0, 0 };          // EqBandRequest operation 4
        (void)c->engine->HandleRequest(c->code, i, 0, c->code == qhda::IOCTL_ECHOMERE_BANDS_INFO ? record : nullptr);
    }
    PsTerminateSystemThread(STATUS_SUCCESS);
}

// Waiting needs the thread object, not its handle. The reference taken here keeps the object alive
// during the wait, and afterwards both the reference and the handle are given back. A failed
// assertion leaves this function only, not the test that called it.
void Join(HANDLE thread)
{
    PVOID object = nullptr;
    ASSERT_EQ(ObReferenceObjectByHandle(thread, SYNCHRONIZE, *PsThreadType, KernelMode, &object, nullptr),
              STATUS_SUCCESS);
    KeWaitForSingleObject(object, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(object);
    ZwClose(thread);
}

// Two clients send the profile and a band request while the jack path raises the headphone event: the
// request mutex lets one module call run at a time, so each stored table is whole.
TEST(EngineRequestDispatch, ConcurrentRequestsAndEventsRunOneAtATime)
{
    atest::EngineMachine em;
    ASSERT_TRUE(em.m.booted);
    StreamEngine* engine = em.Start();
    TableModule profileEq;
    qhda::ChainBuilder::InstallForTest(engine, Slot::ProfileEq, &profileEq, -1);
    constexpr ULONG kRounds = 300;
    Client clients[] = { { engine, qhda::IOCTL_ECHOMERE_SET_EQ_PROFILE, kRounds },
                         { engine, qhda::IOCTL_ECHOMERE_BANDS_INFO, kRounds } };
    HANDLE threads[2] {};
    // A thread may start its requests as soon as it is created, so the module is installed before
    // this loop.
    for (size_t i = 0; i < std::size(clients); ++i) {
        ASSERT_EQ(PsCreateSystemThread(&threads[i], THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, RunClient,
                                       &clients[i]),
                  STATUS_SUCCESS);
    }
    // This thread is the third party in the contest: it alternates between headphone out and in
    // while both clients run.
    for (ULONG i = 0; i < kRounds; ++i) {
        (void)engine->HandleEvent(6, i & 1, 0, nullptr);
    }
    // The table and the flag are read without a lock below, which is sound only after both clients
    // have ended.
    for (HANDLE thread : threads) {
        Join(thread);
    }
    EXPECT_EQ(profileEq.overlaps.load(), 0);
    EXPECT_TRUE(profileEq.whole);
    // The module is a local of this test, so it leaves its slot before the engine is destroyed.
    qhda::ChainBuilder::InstallForTest(engine, Slot::ProfileEq, nullptr, -1);
    engine->Destroy(1);
    EXPECT_TRUE(em.RemovesCleanly());
}

}  // namespace
