// The microphone enhancement effect's microphone-array library path: opening and closing an instance,
// the switch table, the restart at each resync, and the capture pieces converted to and from the
// library's two-channel 16-bit blocks.
#include <algorithm>
#include <cstring>

#include "effects/dsp/src_module.h"
#include "effects/mic_enhance_effect.h"

namespace {

// Runs the capture through the microphone-array library, which works on 16-bit two-channel blocks
// while the rings hold float frames. OpenArrayKit allocates the blocks, opens the instance and
// creates the converters; ConfigureConverters then needs the stream format before pieces can be
// converted. Each capture span is cut to fit the blocks, converted, processed and written back
// over the same ring words. A change of switches only selects a parameter set and asks for a
// resync, and the resync restarts the library and applies the switches again. A null instance
// turns the library calls off.
constexpr ULONG kBlockBytes = MicArrayKit::kBlockSamples * sizeof(SHORT);
constexpr ULONG kWorkWords = 2 * MicArrayKit::kBlockSamples;
constexpr USHORT kAlgorithm = 66;
constexpr PCWSTR kParameterFile = u"\\SystemRoot\\system32\\drivers\\SamSfPa.dat";
constexpr PCWSTR kDebugKey = u"\\REGISTRY\\MACHINE\\SOFTWARE\\FORTEMEDIA";
constexpr PCWSTR kDebugValue = u"ForteMediaDbgMode";

USHORT Word16(const BYTE* bytes)
{
    USHORT word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

void PutWord16(BYTE* bytes, USHORT word) { std::memcpy(bytes, &word, sizeof word); }

}  // namespace

void MicEnhanceEffect::KitSet(KitParam id, USHORT value)
{
    if (m_kit.instance != nullptr) {
        m_kit.ops->setParam(m_kit.instance, USHORT(id), value);
    }
}

NTSTATUS MicEnhanceEffect::OpenArrayKit()
{
    m_kitAllowed = 0;
    m_kitBypass = 0;
    if (m_kitEnabled == 0) {
        return STATUS_SUCCESS;
    }
    m_kitAllowed = 1;
    m_kit.micBlock = static_cast<SHORT*>(m_host.AllocateNonPaged(kBlockBytes, m_poolTag));
    m_kit.outBlock = static_cast<SHORT*>(m_host.AllocateNonPaged(kBlockBytes, m_poolTag));
    m_kit.referenceBlock = static_cast<SHORT*>(m_host.AllocateNonPaged(kBlockBytes, m_poolTag));
    m_kit.work = static_cast<float*>(m_host.AllocateNonPaged(kWorkWords * sizeof(float), m_poolTag));
    // What was allocated stays in m_kit on this return; FreeKitBuffers accepts a partly filled set
    // and skips the null pointers.
    if (m_kit.micBlock == nullptr || m_kit.outBlock == nullptr || m_kit.referenceBlock == nullptr || m_kit.work == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memset(m_kit.micBlock, 0, kBlockBytes);
    std::memset(m_kit.outBlock, 0, kBlockBytes);
    std::memset(m_kit.referenceBlock, 0, kBlockBytes);
    std::memset(m_kit.work, 0, kWorkWords * sizeof(float));
    for (const MicArrayTableKind kind : { MicArrayTableKind::SetList, MicArrayTableKind::QueryList, MicArrayTableKind::Results }) {
        MicArrayDebugTable table {};
        if (m_adapter != nullptr && NT_SUCCESS(m_adapter->GetMicArrayTable(kind, &table))) {
            // The tables belong to the adapter and may hold entries from before this opening, so
            // they are emptied under their own locks before KitDebugStep can read them.
            EffectLockGuard guard(m_host, table.lock);
            std::memset(table.bytes, 0, MicArrayDebugTable::kBytes);
        }
    }

    m_kit.ops = m_adapter != nullptr ? m_adapter->GetMicArrayKit() : nullptr;
    m_kit.instance = m_kit.ops != nullptr ? m_kit.ops->open(1, 1, 0) : nullptr;
    if (m_kit.instance != nullptr) {
        KitSet(KitParam::Algorithm, kAlgorithm);
        ULONG debugMode = 0;
        // An instance exists only if there was an adapter, so m_adapter needs no test in this
        // branch.
        m_dbgMode = NT_SUCCESS(m_adapter->ReadRegistryPathValue(kDebugKey, kDebugValue, &debugMode, sizeof debugMode))
            ? debugMode : 0;
        KitSet(KitParam::CaptureMode, 1);
        // The file is first loaded with both ids 0, and parameter set 1 is chosen if that returns
        // 0. Otherwise it is loaded with the subsystem's two halves: an id of 0x12345678 is passed
        // as 0x1234 and 0x5678.
        if (m_kit.ops->loadParameterFile(m_kit.instance, kParameterFile, 0, 0) == 0) {
            KitSet(KitParam::ParameterSet, 1);
        } else if (CodecGroupServices* group = m_adapter->GetFunctionGroup(); group != nullptr) {
            const ULONG id = group->SubsystemId();
            m_kit.ops->loadParameterFile(m_kit.instance, kParameterFile, USHORT(id >> 16), USHORT(id));
        }
    }
    for (ULONG c = 0; c < ULONG(KitConverter::Count); ++c) {
        void* block = m_host.AllocateNonPaged(SrcModule::GetStateSize(), m_poolTag);
        if (block == nullptr) {
            // Without every converter the library pieces act as without an instance.
            if (m_kit.instance != nullptr) {
                m_kit.ops->stop(m_kit.instance);
                m_kit.ops->close(m_kit.instance);
                m_kit.instance = nullptr;
            }
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        std::memset(block, 0, SrcModule::GetStateSize());
        m_kit.converterBlocks[c] = block;
        m_kit.converters[c] = AttachDspState<SrcModule>(block, SrcModule::GetStateSize());
        m_kit.converters[c]->Init();
    }
    m_micOnly = 0;
    return STATUS_SUCCESS;
}

void MicEnhanceEffect::CloseArrayKit()
{
    // Relies on m_kitEnabled still being as it was in OpenArrayKit, since nothing is released
    // while it is clear.
    if (m_kitEnabled == 0) {
        return;
    }
    if (m_kit.instance != nullptr) {
        // The instance is stopped and closed before its blocks are freed, and the null pointer
        // makes later KitSet and capture calls do nothing with the library.
        m_kit.ops->stop(m_kit.instance);
        m_kit.ops->close(m_kit.instance);
        m_kit.instance = nullptr;
    }
    FreeKitBuffers();
}

void MicEnhanceEffect::FreeKitBuffers()
{
    for (ULONG c = 0; c < ULONG(KitConverter::Count); ++c) {
        if (m_kit.converterBlocks[c] != nullptr) {
            m_host.FreePool(m_kit.converterBlocks[c], m_poolTag);
            m_kit.converterBlocks[c] = nullptr;
            m_kit.converters[c] = nullptr;
        }
    }
    for (void* block : { static_cast<void*>(m_kit.micBlock), static_cast<void*>(m_kit.outBlock),
                         static_cast<void*>(m_kit.referenceBlock), static_cast<void*>(m_kit.work) }) {
        if (block != nullptr) {
            m_host.FreePool(block, m_poolTag);
        }
    }
    m_kit.micBlock = m_kit.outBlock = m_kit.referenceBlock = nullptr;
    m_kit.work = nullptr;
}

void MicEnhanceEffect::ConfigureConverters()
{
    // OpenArrayKit creates the converters in index order, so if the last one exists all of them
    // do.
    if (m_kitEnabled == 0 || m_kit.converters[ULONG(KitConverter::Count) - 1] == nullptr) {
        return;
    }
    // Channels 0 and 1 of the rings' frames; the rings' channel counts are the strides.
    const ULONG captureStride = std::max<ULONG>(m_format.OutputChannels, 2);
    const ULONG renderStride = std::max<ULONG>(m_format.InputChannels, 2);
    // The rows must stand in the order of KitConverter, because the loop uses one index for both.
    // The last row brings the reference from the render rate to the capture rate, so that
    // microphone and reference blocks reach the library at the same rate. The second row starts
    // from the library's own rate, the third from the capture rate.
    const SrcFormat formats[ULONG(KitConverter::Count)] = {
        { m_format.OutputRate, 2, captureStride, m_format.OutputRate, 2, 2 },
        { MicArrayKit::kRate, 2, 2, m_format.OutputRate, 2, captureStride },
        { m_format.OutputRate, 2, 2, m_format.OutputRate, 2, captureStride },
        { m_format.InputRate, 2, renderStride, m_format.OutputRate, 2, 2 },
    };
    struct { ULONG channel; LONG db; } gains[8];
    for (ULONG c = 0; c < 8; ++c) {
        gains[c] = { c, 0 };
    }
    const ULONG add = 0;
    for (ULONG c = 0; c < ULONG(KitConverter::Count); ++c) {
        SrcModule* src = m_kit.converters[c];
        src->SetParam(ULONG(SrcParam::Format), &formats[c], sizeof(formats[c]));
        src->SetParam(ULONG(SrcParam::GainsDb), gains, sizeof(gains));
        src->SetParam(ULONG(SrcParam::AddFlag), &add, sizeof(add));
    }
}

void MicEnhanceEffect::KitApplySwitches()
{
    if (m_kitEnabled == 0) {
        return;
    }
    const ULONG bf = m_beamForming;
    const ULONG nr = m_noiseReduction;
    const ULONG ec = m_echoCancel;
    // Set before the switches are examined, so even a combination that changes nothing in the
    // library leads to a resync.
    m_resync = true;
    if (bf > 1 || nr > 1 || ec > 1) {
        return;
    }
    USHORT set = 0;
    if (bf == 0 && nr == 0 && ec == 0) {
        m_micOnly = 0;
        KitSet(KitParam::Switch3, 530);
        KitSet(KitParam::NoiseMode, 4);
        m_micOnly = 1;
        return;
    }
    // Noise reduction without beam forming takes set 1 whether or not echo is cancelled. Beam
    // forming without echo cancellation takes set 2 with or without noise reduction, and all three
    // together take set 3. With all three off, the branch above chose processCapture through
    // m_micOnly instead.
    if (bf == 0 && nr == 1) {
        set = 1;
    } else if (bf == 1 && ec == 0) {
        set = 2;
    } else if (bf == 1 && nr == 1 && ec == 1) {
        set = 3;
    } else {
        return;                                  // echo cancellation without noise reduction: nothing
    }
    m_micOnly = 0;
    KitSet(KitParam::NoiseMode, 0);
    KitSet(KitParam::ParameterSet, set);
}

void MicEnhanceEffect::KitRestart()
{
    if (m_kitEnabled == 0 || m_kit.instance == nullptr) {
        return;
    }
    USHORT mode = 0;
    // The capture mode is read before waveInInit and written back after it, so the restart leaves
    // it as it was even if the start fails.
    m_kit.ops->getParam(m_kit.instance, USHORT(KitParam::CaptureMode), &mode);
    const LONG started = m_kit.ops->waveInInit(m_kit.instance);
    KitSet(KitParam::CaptureMode, mode);
    if (started != 0) {
        return;
    }
    if (CodecGroupServices* group = m_adapter != nullptr ? m_adapter->GetFunctionGroup() : nullptr; group != nullptr) {
        const ULONG id = group->SubsystemId();
        KitSet(KitParam::SubsystemReset, 0);
        KitSet(KitParam::SubsystemVendor, USHORT(id >> 16));
        KitSet(KitParam::SubsystemDevice, USHORT(id));
    }
    // Applied after the restart and the subsystem ids, and skipped if the start failed. It sets
    // m_resync, which RunResync clears when it ends.
    KitApplySwitches();
    KitSet(KitParam::SubsystemReset, 0);
}

void MicEnhanceEffect::KitDebugStep()
{
    EffectLockGuard own(m_host, &m_ownLock);
    MicArrayDebugTable setList {};
    MicArrayDebugTable queryList {};
    MicArrayDebugTable results {};
    if (m_kit.instance == nullptr || !NT_SUCCESS(m_adapter->GetMicArrayTable(MicArrayTableKind::SetList, &setList)) ||
        !NT_SUCCESS(m_adapter->GetMicArrayTable(MicArrayTableKind::QueryList, &queryList)) ||
        !NT_SUCCESS(m_adapter->GetMicArrayTable(MicArrayTableKind::Results, &results))) {
        return;
    }
    // Each table is copied under its own lock; the library is called with none of them held.
    BYTE entries[MicArrayDebugTable::kBytes];
    USHORT count;
    {
        EffectLockGuard guard(m_host, setList.lock);
        // The count comes from the table, so it is limited to the entries the table has room for
        // before it sizes the copy.
        count = std::min<USHORT>(Word16(setList.bytes + MicArrayDebugTable::kCountOffset), MicArrayDebugTable::kSetEntries);
        std::memcpy(entries, setList.bytes, 4 * count);
        // Resetting the count makes each list of settings go to the library once and not again on
        // every pass.
        PutWord16(setList.bytes + MicArrayDebugTable::kCountOffset, 0);
    }
    for (ULONG i = 0; i < count; ++i) {
        m_kit.ops->setParam(m_kit.instance, Word16(entries + 4 * i), Word16(entries + 4 * i + 2));
    }
    {
        EffectLockGuard guard(m_host, queryList.lock);
        for (ULONG i = 0; i < MicArrayDebugTable::kQueryEntries; ++i) {
            // An id of 0 is replaced by the entry's own index, in the table too. Entry 5 left
            // empty thus asks for parameter 5, with its id at byte 20, and a cleared table reads
            // the parameters from 0 upwards.
            if (Word16(queryList.bytes + 4 * i) == 0) {
                PutWord16(queryList.bytes + 4 * i, USHORT(i));
            }
            std::memcpy(entries + 4 * i, queryList.bytes + 4 * i, sizeof(USHORT));
        }
    }
    for (ULONG i = 0; i < MicArrayDebugTable::kQueryEntries; ++i) {
        USHORT value = 0;
        m_kit.ops->getParam(m_kit.instance, Word16(entries + 4 * i), &value);
        // The answer goes into the second half of the four-byte entry. This overwrites what the
        // set list left there, so the results hold only ids and values of this query.
        PutWord16(entries + 4 * i + 2, value);
    }
    EffectLockGuard guard(m_host, results.lock);
    std::memcpy(results.bytes, entries, 4 * MicArrayDebugTable::kQueryEntries);
}

NTSTATUS MicEnhanceEffect::KitCapture(float* piece, ULONG steps)
{
    return KitCaptureWithReference(piece, nullptr, steps, 0);
}

NTSTATUS MicEnhanceEffect::KitCaptureWithReference(float* piece, const float* reference, ULONG steps, ULONG referenceWords)
{
    // A live instance also means that blocks and converters exist: OpenArrayKit opens it after the
    // blocks and closes it again if a converter is missing. KitPiece relies on this and does not
    // test them.
    if (m_kit.instance == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // A span longer than the blocks goes in pieces that fit them, each with its share of the reference.
    const ULONG referenceStep = steps == 0 ? 0 : referenceWords / steps;
    // The widest of the two frame sizes and the library's two channels decides how many steps fit.
    // With 2 capture and 8 reference words a step, a piece is at most an eighth of kBlockSamples.
    // The lower bound of 1 keeps the loop moving.
    const ULONG limit = std::max<ULONG>(1, MicArrayKit::kBlockSamples / std::max({ m_outputStep, referenceStep, 2u }));
    NTSTATUS status = STATUS_SUCCESS;
    while (steps != 0) {
        const ULONG n = std::min(steps, limit);
        const NTSTATUS s = KitPiece(piece, reference, n, n * referenceStep);
        // A failed piece does not stop the rest. The last failure is returned, and the ring
        // pointers advance either way.
        if (!NT_SUCCESS(s)) {
            status = s;
        }
        piece += n * m_outputStep;
        if (reference != nullptr) {
            reference += n * referenceStep;
        }
        steps -= n;
    }
    return status;
}

NTSTATUS MicEnhanceEffect::KitPiece(float* piece, const float* reference, ULONG steps, ULONG referenceWords)
{
    // Cleared for each piece, so a conversion that yields fewer words than the block holds is
    // followed by silence and not by the previous piece.
    std::memset(m_kit.micBlock, 0, kBlockBytes);
    std::memset(m_kit.outBlock, 0, kBlockBytes);
    std::memset(m_kit.referenceBlock, 0, kBlockBytes);
    std::memset(m_kit.work, 0, kWorkWords * sizeof(float));

    ULONG taken = steps * m_outputStep;
    // The count goes in as the room in the block and is then used as the number of words made; 960
    // words become 480 two-channel frames.
    ULONG words = MicArrayKit::kBlockSamples;
    m_kit.Converter(KitConverter::MicIn)->Process(piece, &taken, m_kit.work, &words);
    SrcModule::FloatToPcm(m_kit.work, reinterpret_cast<BYTE*>(m_kit.micBlock), words, 16);
    const ULONG frames = words / 2;
    if (reference != nullptr) {
        ULONG referenceTaken = referenceWords;
        ULONG referenceMade = MicArrayKit::kBlockSamples;
        // The work buffer can be used again here because the microphone words have already been
        // moved into micBlock.
        m_kit.Converter(KitConverter::ReferenceIn)->Process(reference, &referenceTaken, m_kit.work, &referenceMade);
        SrcModule::FloatToPcm(m_kit.work, reinterpret_cast<BYTE*>(m_kit.referenceBlock), referenceMade, 16);
    }
    ULONG made = frames;
    const LONG result = m_micOnly != 0
        ? m_kit.ops->processCapture(m_kit.instance, m_kit.micBlock, frames, m_format.OutputRate, m_kit.outBlock, &made, MicArrayKit::kRate, 0)
        : m_kit.ops->processWithReference(m_kit.instance, m_kit.micBlock, m_kit.referenceBlock, 2, frames, m_format.OutputRate,
                                          m_kit.outBlock, &made, MicArrayKit::kRate);
    if (result != 0) {
        return STATUS_UNSUCCESSFUL;                 // the piece stays as it was
    }
    // Without a reference the block goes back with the word count that went in.
    const ULONG back = std::min(reference != nullptr ? 2 * made : words, MicArrayKit::kBlockSamples);
    // The cap on back keeps this read inside outBlock. With a reference, 240 frames made give 480
    // words.
    SrcModule::PcmToFloat(reinterpret_cast<const BYTE*>(m_kit.outBlock), m_kit.work, back, 16);
    ULONG offered = back;
    // Limits the output to the words this piece took from the ring, so a conversion that could
    // yield more does not run into the next piece.
    ULONG room = steps * m_outputStep;
    m_kit.Converter(m_micOnly != 0 ? KitConverter::MicOnlyOut : KitConverter::KitOut)->Process(m_kit.work, &offered, piece, &room);
    return STATUS_SUCCESS;
}
