#include "effects/dsp/echo_canceller.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "effects/dsp/fp_mode_guard.h"
#include "effects/dsp/gain_conversion.h"

namespace {

constexpr float kMeasureRate = 1.0f / 375.0f;
constexpr ULONG kDelayStep = 16;
constexpr ULONG kMinSteps = 2;
constexpr ULONG kMaxSteps = 88;

bool Clipped(const float* x, ULONG n, float limit)
{
    for (ULONG i = 0; i < n; ++i) {
        if (std::fabs(x[i]) > limit) {
            return true;
        }
    }
    return false;
}

}  // namespace

void EchoHighPass::Clear()
{
    x1 = s1 = s2 = y1 = y2 = z1 = z2 = spare = 0.0f;
}

void EchoHighPass::Run(float* samples, ULONG count)
{
    // The state in locals: the samples cannot alias it, and the three recursions stay in registers.
    float px1 = x1, ps1 = s1, ps2 = s2, py1 = y1, py2 = y2, pz1 = z1, pz2 = z2;
    for (ULONG n = 0; n < count; ++n) {
        float& x = samples[n * stride];
        const float s = 0.9069985f * (x - px1) + 0.9414138f * ps1;
        const float y = s - 1.9988009f * ps1 + ps2 + 1.9023873f * py1 - 0.9069986f * py2;
        const float z = y - 1.9968622f * py1 + py2 + 1.9567952f * pz1 - 0.96344286f * pz2;
        px1 = x;
        ps2 = ps1;
        ps1 = s;
        py2 = py1;
        py1 = y;
        pz2 = pz1;
        pz1 = z;
        x = z;
    }
    x1 = px1;
    s1 = ps1;
    s2 = ps2;
    y1 = py1;
    y2 = py2;
    z1 = pz1;
    z2 = pz2;
}

void EchoCanceller::Init()
{
    channels = 1;
    delay = kDefaultDelay;
    delayWord = 0;
    measureFlags = 0;
    pipeFactor = 120;
    filter.Init();
    filter.SetChannels(1);
    referencePass.stride = 1;
    micPass[0].stride = micPass[1].stride = 1;
    SetDelay(kDefaultDelay);
    Reset();
}

void EchoCanceller::Reset()
{
    clipHold = 0;
    referencePass.Clear();
    for (auto& p : micPass) {
        p.Clear();
    }
    filter.Reset();
    std::fill(std::begin(farFlags), std::end(farFlags), SHORT(0));
    std::fill(std::begin(gains), std::end(gains), 0.0f);
    micEchoPower = suppressedPower = cancelledPower = idlePower = 0.0f;
    gain = kMinGain;
    state = 0;
}

void EchoCanceller::SetDelay(ULONG v)
{
    const ULONG steps = std::clamp<ULONG>((v + 8) >> 4, kMinSteps, kMaxSteps);
    flagWrite = 0;
    flagRead = EchoFilter::kPowerRing - kDelayStep * steps;
    filter.SetDelay(kDelayStep * steps);
}

int EchoCanceller::SetParam(ULONG id, const void* data, ULONG bytes)
{
    if (data == nullptr) {
        return 0;
    }
    switch (EchoParam(id)) {
    case EchoParam::Channels: {
        USHORT n = 0;
        if (!ReadParamValue(data, bytes, &n) || !filter.SetChannels(n)) {
            return 0;
        }
        channels = n;
        micPass[0].stride = micPass[1].stride = n;
        return 1;
    }
    case EchoParam::Delay: {
        USHORT words[2];
        if (!ReadParamValue(data, bytes, &words)) {
            return 0;
        }
        delay = words[0];
        delayWord = words[1];
        SetDelay(delay);
        return 1;
    }
    case EchoParam::MeasureEcho:
    case EchoParam::MeasureFarOnly: {
        ULONG on = 0;
        if (!ReadParamValue(data, bytes, &on)) {
            return 0;
        }
        const ULONG bit = EchoParam(id) == EchoParam::MeasureEcho ? 1u : 2u;
        measureFlags = on != 0 ? (measureFlags | bit) : (measureFlags & ~bit);
        return 1;
    }
    default:
        return 0;
    }
}

int EchoCanceller::GetParam(ULONG id, void* out, ULONG bytes) const
{
    if (out == nullptr || bytes < sizeof(LONG)) {
        return 0;
    }
    float num = 0.0f;
    float den = 0.0f;
    if (EchoReading(id) == EchoReading::Suppression) {
        num = micEchoPower;
        den = suppressedPower;
    } else if (EchoReading(id) == EchoReading::Cancellation) {
        num = cancelledPower;
        den = idlePower;
    } else {
        return 0;
    }
    if (!(num > 0.0f) || !(den > 0.0f)) {
        return 0;
    }
    const LONG value = GainToDbQ16(std::max(num / den, 0.01f), 0).value;
    std::memcpy(out, &value, sizeof(value));
    return 1;
}

void EchoCanceller::PrepareBlock(float* mic, float* reference)
{
    if ((Clipped(reference, kBlock, kClipLevel) || Clipped(mic, kBlock * channels, kClipLevel)) && clipHold < kMaxClipHold) {
        clipHold += kClipHold;
    }
    referencePass.Run(reference, kBlock);
    for (ULONG c = 0; c < channels; ++c) {
        micPass[c].Run(mic + c, kBlock);
    }
}

void EchoCanceller::Measure(const float* mic)
{
    float sum = 0.0f;
    for (ULONG i = 0; i < kBlock * channels; ++i) {
        sum += mic[i] * mic[i];
    }
    const bool echo = state == ULONG(EchoState::FarOnly) || state == ULONG(EchoState::DoubleTalk);
    if (((measureFlags & 1) != 0 && echo) || ((measureFlags & 2) != 0 && state == ULONG(EchoState::FarOnly))) {
        micEchoPower += (sum - micEchoPower) * kMeasureRate;
    }
    if (state == ULONG(EchoState::Idle)) {
        idlePower += (sum - idlePower) * kMeasureRate;
    }
}

void EchoCanceller::Process(float* mic, float* reference)
{
    FpModeGuard fp;
    PrepareBlock(mic, reference);
    if (measureFlags != 0) {
        Measure(mic);
    }
    float cancelled = 0.0f;
    float suppressed = 0.0f;
    for (ULONG n = 0; n < kBlock; ++n) {
        float* frame = mic + n * channels;
        filter.PushReference(reference[n]);
        filter.adapt = clipHold == 0 ? 1 : 0;
        if (clipHold > 0) {
            --clipHold;
        }
        filter.Step(frame);
        const SHORT delayedFar = farFlags[flagRead];
        flagRead = flagRead + 1 == EchoFilter::kPowerRing ? 0 : flagRead + 1;
        farFlags[flagWrite] = SHORT(filter.farHeld);
        flagWrite = flagWrite + 1 == EchoFilter::kPowerRing ? 0 : flagWrite + 1;
        state = (ULONG(filter.nearHeld) << 1) | ULONG(filter.farHeld) | ULONG(USHORT(delayedFar));
        UpdateSuppression();
        gains[n] = gain;
        for (ULONG c = 0; c < channels; ++c) {
            cancelled += frame[c] * frame[c];
            suppressed += frame[c] * gain * frame[c] * gain;
        }
    }
    const bool qualifies = ((measureFlags & 1) != 0 && (state == ULONG(EchoState::FarOnly) || state == ULONG(EchoState::DoubleTalk))) ||
        ((measureFlags & 2) != 0 && state == ULONG(EchoState::FarOnly));
    if (qualifies) {
        cancelledPower += (cancelled - cancelledPower) * kMeasureRate;
        suppressedPower += (suppressed - suppressedPower) * kMeasureRate;
    }
    samples += kBlock;
}

void EchoCanceller::UpdateSuppression()
{
    const EchoFilter& f = filter;
    if (state == ULONG(EchoState::FarOnly) || (state == ULONG(EchoState::DoubleTalk) && f.E > 0.25f && f.C > 0.25f)) {
        gain = gain > 0.03209375f ? gain * 0.984375f : kMinGain;
        return;
    }
    if (state == ULONG(EchoState::Idle)) {
        return;
    }
    const float t = (f.C > 0.05f ? f.cDy : -0.3f) - f.cEd;
    if (t > 0.33f) {
        gain = gain > 0.031723436f ? gain * 0.99609375f : kMinGain;
    } else if (t < -0.33f) {
        gain = gain < 0.984375f ? gain * 1.015625f : 1.0f;
    } else if (f.Pe < f.nearThreshold) {
        gain = gain > 0.03161543f ? gain * 0.9995117f : kMinGain;
    } else if (f.Pe < 5.6235f * f.nearThreshold) {
        const float r = f.Pe / (5.6235f * f.nearThreshold);
        const float u = r * r - gain;
        gain += u >= 0.0f ? u / 512.0f : u / 2048.0f;
    } else {
        gain = gain < 0.9980469f ? gain * 1.0019531f : 1.0f;
    }
}
