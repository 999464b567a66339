#pragma once
// The processors behind the voice contenders: ours (voice_ours.cpp) and the libraries'
// (voice_libraries.cpp), each made for one configuration; and the conversions they share.
#include <cstdint>
#include <memory>
#include <vector>

#include "voice_contenders.h"

namespace voice {

std::unique_ptr<Processor> MakeOursEngine(bool echo, bool noise, bool beam, const Setup& setup);
std::unique_ptr<Processor> MakeOursReceiveNoise();
std::unique_ptr<Processor> MakeOursBeamformer(const Setup& setup);
std::unique_ptr<Processor> MakeDelayAndSum();
std::unique_ptr<Processor> MakeSpeexPreprocess(int frame, int suppressDb);
std::unique_ptr<Processor> MakeSpeexEcho(int frame, bool residual, bool denoise);
std::unique_ptr<Processor> MakeWebrtc(bool echo, int noise, bool vad);
std::unique_ptr<Processor> MakeWebrtcBeamformer(const Setup& setup);

int16_t To16(float x);
std::vector<int16_t> To16(const std::vector<float>& x);
std::vector<float> ToFloat(const std::vector<int16_t>& x, size_t frames);
// The first channel of an interleaved scene.
std::vector<float> FirstChannel(const Input& in);

}  // namespace voice
