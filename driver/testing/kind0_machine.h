#pragma once
// A kind-0 notebook served by the driver's own factory row (CodecModelKind0), with the recording engine
// double in place of the stream engine, on the four-channel (kind0.codec) or six-channel
// (kind0_6ch.codec) codec.
#include "models/codec_model_kind0.h"
#include "testing/kind1_machine.h"

namespace k0test {

inline constexpr qhda::ModelFactoryRow kKind0Rows[] = {
    { .kind = 0, .create = atest::RecordingCreate<qhda::CodecModelKind0::Create>, .tag = qhda::kTagModelKind0 },
};

using Kind0Machine = k1test::ModelMachine<qhda::CodecModelKind0, kKind0Rows, 1>;

constexpr const char* kFourChannel = "kind0.codec";
constexpr const char* kSixChannel = "kind0_6ch.codec";

// The notebook's PortsCap names as many jacks as the variant has output pairs: the gain events find the
// render endpoint by it.
inline atest::MachineSetup Setup(std::string codec, std::vector<atest::RegValue> values = {})
{
    values.insert(values.begin(), k1test::Oem(u"PortsCap", codec == kSixChannel ? 0x1C00 : 0x0C00));
    return k1test::Setup(std::move(values), std::move(codec));
}

constexpr UCHAR kVendorNode = 30;

// The register behind set verb `set` (6, 4 or 3) of node 30 as the codec holds it.
inline USHORT Register(Kind0Machine& m, USHORT set)
{
    return m.Codec().VendorRegister(kVendorNode, set);
}

// The requested gain and mute of one side of an input amplifier of mixer 25.
inline std::pair<ULONG, ULONG> MixerInput(qhda::CodecFunctionGroup& group, ULONG side, ULONG index)
{
    qhda::CodecWidget* mixer = nullptr;
    (void)group.GetWidget(25, &mixer);
    ULONG gain = 0;
    ULONG mute = 0;
    (void)mixer->GetRequestedAmpGain(qhda::kAmpDirInput, side, index, &gain, &mute);
    return { gain, mute };
}

}  // namespace k0test
