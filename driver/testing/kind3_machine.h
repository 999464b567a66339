#pragma once
// A kind-3 notebook served by the driver's own factory row (CodecModelKind3), with the recording engine
// double in place of the stream engine.
#include "models/codec_model_kind3.h"
#include "testing/kind1_machine.h"

namespace k3test {

inline constexpr qhda::ModelFactoryRow kKind3Rows[] = {
    { .kind = 3, .create = atest::RecordingCreate<qhda::CodecModelKind3::Create>, .tag = qhda::kTagModelKind3 },
};

using Kind3Machine = k1test::ModelMachine<qhda::CodecModelKind3, kKind3Rows, 1>;

inline atest::MachineSetup Setup(std::vector<atest::RegValue> values = {})
{
    return k1test::Setup(std::move(values), "kind3.codec");
}

constexpr UCHAR kVendorNode = 30;

inline USHORT Register(Kind3Machine& m, USHORT set, USHORT index = 0)
{
    return m.Codec().VendorRegister(kVendorNode, set, index);
}

inline ULONG PinControl(Kind3Machine& m, UCHAR node) { return m.Codec().Peek(node, 0xF07) & 0xFF; }
inline ULONG PowerState(Kind3Machine& m, UCHAR node) { return m.Codec().Peek(node, 0xF05) & 0xF; }
inline ULONG Connection(Kind3Machine& m, UCHAR node) { return m.Codec().Peek(node, 0xF01) & 0xFF; }

}  // namespace k3test
