#pragma once
// A kind-4 or kind-5 notebook served by the driver's own factory rows (CodecModelKind45), with the
// recording engine double in place of the stream engine, and helpers for node 37's registers and the
// GlobalSettings verb lists.
#include <optional>

#include "models/codec_model_kind45.h"
#include "testing/kind1_machine.h"

namespace k45test {

inline constexpr qhda::ModelFactoryRow kKind45Rows[] = {
    { .kind = 4, .create = atest::RecordingCreate<qhda::CodecModelKind45::CreateKind4>, .tag = qhda::kTagModelKind45 },
    { .kind = 5, .create = atest::RecordingCreate<qhda::CodecModelKind45::CreateKind5>, .tag = qhda::kTagModelKind45 },
};

using Kind45Machine = k1test::ModelMachine<qhda::CodecModelKind45, kKind45Rows, 2>;

inline atest::MachineSetup Setup(std::string codec, std::vector<atest::RegValue> values = {})
{
    return k1test::Setup(std::move(values), std::move(codec));
}

constexpr UCHAR kVendorNode = 37;

// Register b.i of node 37 as the codec holds it.
inline USHORT Register(Kind45Machine& m, UCHAR bank, UCHAR index)
{
    return m.Codec().VendorRegister(kVendorNode, bank, index);
}

// The word "%04d" of i under GlobalSettings\<list>, when there is one.
inline std::optional<ULONG> VerbListWord(Kind45Machine& m, std::u16string_view list, ULONG i)
{
    char16_t name[5] = { char16_t(u'0' + i / 1000 % 10), char16_t(u'0' + i / 100 % 10), char16_t(u'0' + i / 10 % 10),
                         char16_t(u'0' + i % 10), 0 };
    const auto value = m.machine.Registry().GetValue(atest::KeyPath(u"GlobalSettings\\" + std::u16string(list)), name);
    if (!value || value->data.size() != 4) {
        return std::nullopt;
    }
    const auto& d = value->data;
    return ULONG(d[0]) | ULONG(d[1]) << 8 | ULONG(d[2]) << 16 | ULONG(d[3]) << 24;
}

}  // namespace k45test
