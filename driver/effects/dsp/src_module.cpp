#include "effects/dsp/src_module.h"

#include <algorithm>
#include <iterator>

#include "effects/dsp/fp_mode_guard.h"
#include "effects/dsp/gain_conversion.h"
#include "effects/dsp/src_coefficient_rows.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr ULONG kFractionalPeriod = 65536;

// Factor of the decimation after a fractional stage, by (input rate / output rate) rounded down; a
// ratio of 12 or more has none unless it is exactly 12 (a case of its own).
constexpr ULONG kDownFactor[] = { 1, 2, 3, 4, 6, 6, 8, 8, 12, 12, 12, 12 };

// Single rows of c x 32 taps by their factor c.
constexpr SrcSet DownSetFor(ULONG factor)
{
    switch (factor) {
    case 2: return SrcSet::Down2x64;
    case 3: return SrcSet::Down3x96;
    case 4: return SrcSet::Down4x128;
    case 6: return SrcSet::Down6x192;
    case 8: return SrcSet::Down8x256;
    default: return SrcSet::Down12x384;
    }
}

SrcStage Stage(SrcStageKind kind, SrcSet set, ULONG period, ULONG step, ULONG advance, ULONG phase)
{
    return { .rows = nullptr, .set = set, .kind = kind, .channels = 0, .period = period,
             .inputStep = advance * period + step, .advance = advance, .step = step, .phase = phase,
             .taps = SrcDesign(set).taps, .outputs = 0 };
}

SrcStage Up(SrcSet set, ULONG period, ULONG step, ULONG phase)
{
    return Stage(SrcStageKind::Up, set, period, step, 0, phase);
}

SrcStage Fractional(ULONG step)
{
    return Stage(SrcStageKind::Fractional, SrcSet::Fractional4096x16, kFractionalPeriod, step, 0, 0);
}

SrcStage DownRow(SrcSet set)
{
    return Stage(SrcStageKind::Down, set, SrcStage::kRowPhase, 0, SrcDesign(set).factor, 0);
}

// 48 -> 44.1 kHz: 160 inputs per 147 outputs, one whole frame and 13/147 of one per output.
SrcStage Down147()
{
    return Stage(SrcStageKind::Down, SrcSet::Up147x32, 2352, 208, 1, 0);
}

struct StagePlan {
    bool resampling;
    bool twoStages;
    SrcStage first;
    SrcStage second;
};

// The stages for input rate a and output rate b; false when the ratio has none.
bool PlanStages(ULONG64 a, ULONG64 b, StagePlan* plan)
{
    *plan = { .resampling = a != b, .twoStages = false, .first = {}, .second = {} };
    auto one = [&](SrcStage s) { plan->first = s; return true; };
    auto two = [&](SrcStage s1, SrcStage s2) { plan->first = s1; plan->second = s2; plan->twoStages = true; return true; };
    if (a == b) {
        return true;
    }
    const SrcStage up2 = Up(SrcSet::Up160x32, 2560, 1280, 40);
    const SrcStage up3 = Up(SrcSet::Up147x32, 2352, 784, 24);
    const SrcStage up441to480 = Up(SrcSet::Up160x32, 2560, 2352, 0);
    if (a < b) {
        if (2 * a == b && a == 48000) {
            return one(up2);
        }
        if (3 * a == b) {
            return one(up3);
        }
        if (4 * a == b && a == 48000) {
            return two(up2, Up(SrcSet::Up4x8, 64, 32, 1));
        }
        if (6 * a == b || 12 * a == b) {
            const bool six = 6 * a == b;
            return two(up3, Up(SrcSet::Up4x8, 64, six ? 32 : 16, six ? 1 : 0));
        }
        if (480 * a == 441 * b) {
            return one(up441to480);
        }
        if (960 * a == 441 * b || 1920 * a == 441 * b) {
            const bool twice = 960 * a == 441 * b;
            return two(Up(SrcSet::Up160x32, 2560, twice ? 1280 : 640, twice ? 40 : 20), up441to480);
        }
        const ULONG64 step = a * kFractionalPeriod / b;
        if (step == 0) {
            return false;                          // more than 65536 outputs per input
        }
        return one(Fractional(ULONG(step)));
    }
    if (a == 2 * b) {
        return one(DownRow(SrcSet::Down2x64));
    }
    if (a == 3 * b) {
        return one(DownRow(SrcSet::Down3x96));
    }
    if (a == 4 * b) {
        return two(DownRow(SrcSet::Down2x16), DownRow(SrcSet::Down2x64));
    }
    if (a == 6 * b) {
        return two(DownRow(SrcSet::Down2x16), DownRow(SrcSet::Down3x96));
    }
    if (a == 12 * b) {
        return two(DownRow(SrcSet::Down4x32), DownRow(SrcSet::Down3x96));
    }
    if (441 * a == 480 * b) {
        return one(Down147());
    }
    if (441 * a == 960 * b || 441 * a == 1920 * b) {
        return two(Down147(), DownRow(DownSetFor(ULONG(a / b))));
    }
    const ULONG64 ratio = a / b;
    if (ratio >= std::size(kDownFactor)) {
        return false;
    }
    const ULONG factor = kDownFactor[ratio];
    return two(Fractional(ULONG(a * kFractionalPeriod / (b * factor))), DownRow(DownSetFor(factor)));
}

// Packed stereo to two planar channels and back (the common layout of the engine's buffers).
void Deinterleave2(const float* in, float* left, float* right, ULONG frames)
{
    ULONG j = 0;
#if defined(__SSE2__)
    for (; j + 4 <= frames; j += 4) {
        const __m128 a = _mm_loadu_ps(in + 2 * j);
        const __m128 b = _mm_loadu_ps(in + 2 * j + 4);
        _mm_storeu_ps(left + j, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(right + j, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }
#endif
    for (; j < frames; ++j) {
        left[j] = in[2 * j];
        right[j] = in[2 * j + 1];
    }
}

void Interleave2(const float* left, float gainLeft, const float* right, float gainRight, float* out, ULONG frames, bool add)
{
    ULONG j = 0;
#if defined(__SSE2__)
    const __m128 gl = _mm_set1_ps(gainLeft);
    const __m128 gr = _mm_set1_ps(gainRight);
    for (; j + 4 <= frames; j += 4) {
        const __m128 l = _mm_mul_ps(_mm_load_ps(left + j), gl);
        const __m128 r = _mm_mul_ps(_mm_load_ps(right + j), gr);
        __m128 lo = _mm_unpacklo_ps(l, r);
        __m128 hi = _mm_unpackhi_ps(l, r);
        if (add) {
            lo = _mm_add_ps(lo, _mm_loadu_ps(out + 2 * j));
            hi = _mm_add_ps(hi, _mm_loadu_ps(out + 2 * j + 4));
        }
        _mm_storeu_ps(out + 2 * j, lo);
        _mm_storeu_ps(out + 2 * j + 4, hi);
    }
#endif
    for (; j < frames; ++j) {
        const float l = left[j] * gainLeft, r = right[j] * gainRight;
        out[2 * j] = add ? out[2 * j] + l : l;
        out[2 * j + 1] = add ? out[2 * j + 1] + r : r;
    }
}

bool ValidSide(ULONG rate, ULONG channels, ULONG stride)
{
    return rate != 0 && channels != 0 && channels <= SrcModule::kMaxChannels && stride >= channels;
}

}  // namespace

void SrcModule::Init()
{
    SrcCoefficientRows(SrcSet::Up160x32);
    m_format = { .inputRate = kDspDefaultRate, .inputChannels = kDspDefaultChannels,
                 .inputStride = kDspDefaultChannels, .outputRate = kDspDefaultRate,
                 .outputChannels = kDspDefaultChannels, .outputStride = kDspDefaultChannels };
    std::fill(std::begin(m_gains), std::end(m_gains), 1.0f);
    m_add = 0;
    m_framesThisCall = 0;
    m_fifoA.Reset(0, 0);
    m_fifoB.Reset(0, 0);
    StagePlan plan;
    PlanStages(m_format.inputRate, m_format.outputRate, &plan);
    m_resampling = plan.resampling;
    m_twoStages = plan.twoStages;
    m_stage1 = plan.first;
    m_stage2 = plan.second;
}

int SrcModule::SetParam(ULONG id, const void* data, ULONG bytes)
{
    if (data == nullptr) {
        return 0;
    }
    const BYTE* raw = static_cast<const BYTE*>(data);
    switch (SrcParam(id)) {
    case SrcParam::Format: {
        SrcFormat format;
        return ReadParamValue(data, bytes, &format) && SetFormat(format) ? 1 : 0;
    }
    case SrcParam::InputStride: {
        ULONG stride;
        return ReadParamValue(data, bytes, &stride) && SetInputStride(stride) ? 1 : 0;
    }
    case SrcParam::GainsQ15: {
        const ULONG count = std::min<ULONG>(bytes / sizeof(SHORT), kMaxChannels);
        for (ULONG c = 0; c < count; ++c) {
            SHORT q15;
            std::memcpy(&q15, raw + c * sizeof(SHORT), sizeof(q15));
            m_gains[c] = float(q15) * (1.0f / 32768.0f);
        }
        return 1;
    }
    case SrcParam::GainsDb: {
        struct Pair {
            ULONG channel;
            DbQ16 gain;
        };
        static_assert(sizeof(Pair) == 8);
        for (ULONG i = 0; i + sizeof(Pair) <= bytes; i += sizeof(Pair)) {
            Pair pair;
            std::memcpy(&pair, raw + i, sizeof(pair));
            SetGain(pair.channel, DbQ16ToGain(pair.gain, GainScale::Amplitude));
        }
        return 1;
    }
    case SrcParam::AddFlag: {
        ULONG add;
        if (!ReadParamValue(data, bytes, &add)) {
            return 0;
        }
        SetAdd(add != 0);
        return 1;
    }
    }
    return 0;
}

bool SrcModule::SetFormat(const SrcFormat& format)
{
    if (!ValidSide(format.inputRate, format.inputChannels, format.inputStride) ||
        !ValidSide(format.outputRate, format.outputChannels, format.outputStride)) {
        return false;
    }
    StagePlan plan;
    if (!PlanStages(format.inputRate, format.outputRate, &plan)) {
        return false;
    }
    const bool wasResampling = m_resampling;
    const bool hadTwoStages = m_twoStages;
    m_format = format;
    m_resampling = plan.resampling;
    m_twoStages = plan.twoStages;
    m_stage1 = plan.first;
    m_stage2 = plan.second;
    const ULONG channels = Channels();
    m_stage1.channels = channels;
    m_stage2.channels = channels;
    if (m_resampling) {
        m_stage1.rows = SrcCoefficientRows(m_stage1.set);
        // A FIFO in use keeps its samples while its reader's window stays the same; otherwise it
        // restarts on silence.
        if (!wasResampling || m_fifoA.mirror != m_stage1.taps || m_fifoA.channels != channels) {
            m_fifoA.Reset(m_stage1.taps, channels);
        }
    }
    if (m_twoStages) {
        m_stage2.rows = SrcCoefficientRows(m_stage2.set);
        if (!hadTwoStages || m_fifoB.mirror != m_stage2.taps || m_fifoB.channels != channels) {
            m_fifoB.Reset(m_stage2.taps, channels);
        }
    }
    return true;
}

bool SrcModule::SetInputStride(ULONG stride)
{
    if (stride < m_format.inputChannels) {
        return false;
    }
    m_format.inputStride = stride;
    return true;
}

void SrcModule::SetGain(ULONG channel, float gain)
{
    if (channel < kMaxChannels) {
        m_gains[channel] = gain;
    }
}

void SrcModule::SetAdd(bool add)
{
    m_add = add ? 1 : 0;
}

ULONG SrcModule::Channels() const
{
    return std::min(m_format.inputChannels, m_format.outputChannels);
}

SrcStagesView SrcModule::Stages() const
{
    auto view = [](const SrcStage& s, bool used) {
        if (!used) {
            return SrcStageChoice { .kind = SrcStageKind::None };
        }
        return SrcStageChoice { .kind = s.kind, .set = s.set, .taps = s.taps, .period = s.period, .step = s.step,
                                .inputStep = s.inputStep, .advance = s.advance, .phase = s.phase };
    };
    return { .resampling = m_resampling, .twoStages = m_twoStages,
             .stage = { view(m_stage1, m_resampling), view(m_stage2, m_twoStages) } };
}

ULONG SrcModule::InputFramesFor(ULONG outputFrames) const
{
    if (!m_resampling) {
        return outputFrames;
    }
    ULONG needed = outputFrames;
    if (m_twoStages) {
        needed = m_stage2.InputFramesFor(needed, m_fifoB);
    }
    return m_stage1.InputFramesFor(needed, m_fifoA);
}

ULONG SrcModule::OutputFramesFrom(ULONG inputFrames)
{
    ULONG frames = inputFrames;
    if (m_resampling) {
        frames = m_stage1.OutputFramesFrom(inputFrames, m_fifoA);
        if (m_twoStages) {
            frames = m_stage2.OutputFramesFrom(frames, m_fifoB);
        }
    }
    m_framesThisCall = frames;
    return frames;
}

NTSTATUS SrcModule::Process(const float* input, ULONG* inputWords, float* output, ULONG* outputWords)
{
    FpModeGuard fpMode;
    const ULONG inStride = m_format.inputStride;
    const ULONG outStride = m_format.outputStride;
    const ULONG inFrames = input != nullptr && inputWords != nullptr ? *inputWords / inStride : 0;
    const ULONG outCapacity = output != nullptr && outputWords != nullptr ? *outputWords / outStride : 0;
    const ULONG fromInput = OutputFramesFrom(inFrames);
    const bool inputLimits = fromInput <= outCapacity;
    const ULONG frames = std::min(fromInput, outCapacity);
    m_framesThisCall = frames;

    float* chunk[kMaxChannels];
    for (ULONG c = 0; c < kMaxChannels; ++c) {
        chunk[c] = m_chunk[c];
    }
    ULONG taken = 0;
    for (ULONG done = 0; done < frames;) {
        const ULONG n = std::min(kChunkFrames, frames - done);
        const float* in = input + size_t(taken) * inStride;
        if (!m_resampling) {
            TakeInputToChunk(in, n);
            taken += n;
        } else if (!m_twoStages) {
            const ULONG k = m_stage1.InputFramesFor(n, m_fifoA);
            TakeInput(in, k, &m_fifoA);
            taken += k;
            m_stage1.Run(m_fifoA, chunk, n);
        } else {
            // Stage 1 makes exactly what stage 2 needs for the chunk, through FIFO C into FIFO B.
            const ULONG m = m_stage2.InputFramesFor(n, m_fifoB);
            const ULONG k = m_stage1.InputFramesFor(m, m_fifoA);
            TakeInput(in, k, &m_fifoA);
            taken += k;
            for (ULONG made = 0; made < m;) {
                const ULONG piece = std::min(kChunkFrames, m - made);
                m_stage1.Run(m_fifoA, chunk, piece);
                for (ULONG c = 0; c < m_fifoB.channels; ++c) {
                    m_fifoB.AppendChannel(c, chunk[c], piece);
                }
                m_fifoB.write += piece;
                made += piece;
            }
            m_stage2.Run(m_fifoB, chunk, n);
        }
        WriteOutput(output + size_t(done) * outStride, n);
        done += n;
    }
    if (inputLimits && m_resampling && taken < inFrames) {
        const ULONG rest = std::min(inFrames - taken, m_fifoA.Free());
        TakeInput(input + size_t(taken) * inStride, rest, &m_fifoA);
        taken += rest;
    }
    if (inputWords != nullptr) {
        *inputWords = taken * inStride;
    }
    if (outputWords != nullptr) {
        *outputWords = frames * outStride;
    }
    return STATUS_SUCCESS;
}

void SrcModule::TakeInput(const float* input, ULONG frames, SrcFifo* fifo)
{
    const ULONG stride = m_format.inputStride;
    const ULONG channels = fifo->channels;
    ULONG index = fifo->write & SrcFifo::kMask;
    for (ULONG left = frames; left > 0;) {
        const ULONG piece = std::min(left, SrcFifo::kFrames - index);
        if (channels == 2 && stride == 2) {
            Deinterleave2(input, fifo->Channel(0) + index, fifo->Channel(1) + index, piece);
        } else if (channels == 2) {
            float* ring0 = fifo->Channel(0) + index;
            float* ring1 = fifo->Channel(1) + index;
            for (ULONG j = 0; j < piece; ++j) {
                ring0[j] = input[size_t(j) * stride];
                ring1[j] = input[size_t(j) * stride + 1];
            }
        } else {
            for (ULONG c = 0; c < channels; ++c) {
                float* ring = fifo->Channel(c) + index;
                for (ULONG j = 0; j < piece; ++j) {
                    ring[j] = input[size_t(j) * stride + c];
                }
            }
        }
        if (index < fifo->mirror) {
            const ULONG mirrored = std::min(piece, fifo->mirror - index);
            for (ULONG c = 0; c < channels; ++c) {
                std::memcpy(fifo->Channel(c) + SrcFifo::kFrames + index, fifo->Channel(c) + index, mirrored * sizeof(float));
            }
        }
        input += size_t(piece) * stride;
        left -= piece;
        index = (index + piece) & SrcFifo::kMask;
    }
    fifo->write += frames;
}

void SrcModule::TakeInputToChunk(const float* input, ULONG frames)
{
    const ULONG stride = m_format.inputStride;
    const ULONG channels = Channels();
    if (channels == 2 && stride == 2) {
        Deinterleave2(input, m_chunk[0], m_chunk[1], frames);
        return;
    }
    for (ULONG c = 0; c < channels; ++c) {
        for (ULONG j = 0; j < frames; ++j) {
            m_chunk[c][j] = input[size_t(j) * stride + c];
        }
    }
}

void SrcModule::WriteOutput(float* output, ULONG frames) const
{
    const ULONG stride = m_format.outputStride;
    const ULONG channels = Channels();
    const bool add = m_add != 0;
    // A mono source feeding two or more words fills the second word from the same samples.
    const bool monoToSecond = channels == 1 && stride >= 2;
    const ULONG written = monoToSecond ? 2 : channels;
    // Stereo in a wider frame and six channels in six leave the other words alone; every other layout
    // owns its whole frame and clears what it does not write.
    const bool clearRest = !add && written < stride && !(channels == 2 && m_format.outputChannels == 2);
    if (channels == 2 && stride == 2) {
        Interleave2(m_chunk[0], m_gains[0], m_chunk[1], m_gains[1], output, frames, add);
        return;
    }
    for (ULONG c = 0; c < written; ++c) {
        const float* source = m_chunk[c < channels ? c : 0];
        const float gain = m_gains[c];
        float* out = output + c;
        if (add) {
            for (ULONG j = 0; j < frames; ++j) {
                out[size_t(j) * stride] += source[j] * gain;
            }
        } else {
            for (ULONG j = 0; j < frames; ++j) {
                out[size_t(j) * stride] = source[j] * gain;
            }
        }
    }
    if (clearRest) {
        for (ULONG j = 0; j < frames; ++j) {
            std::fill(output + size_t(j) * stride + written, output + size_t(j + 1) * stride, 0.0f);
        }
    }
}
