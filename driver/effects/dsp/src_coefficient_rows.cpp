#include "effects/dsp/src_coefficient_rows.h"

#include <array>

namespace {

constexpr size_t TotalRows()
{
    size_t rows = 0;
    for (const SrcFilterDesign& d : kSrcFilterDesigns) {
        rows += d.phases;
    }
    return rows;
}

struct RowTables {
    std::array<const float*, TotalRows()> pointers;
    std::array<size_t, size_t(SrcSet::Count)> first;

    RowTables()
    {
        size_t next = 0;
        for (const SrcFilterDesign& d : kSrcFilterDesigns) {
            first[size_t(d.id)] = next;
            const float* values = kSrcCoefficientData[size_t(d.id)].values;
            for (ULONG r = 0; r < d.phases; ++r) {
                pointers[next++] = values + size_t(r) * d.taps;
            }
        }
    }
};

}  // namespace

const float* const* SrcCoefficientRows(SrcSet set)
{
    // Constant once built; the initialisation of a function-local static runs exactly once, and
    // concurrent callers wait for it.
    static const RowTables tables;
    return tables.pointers.data() + tables.first[size_t(set)];
}
