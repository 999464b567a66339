// The fraction table of DbQ16ToGain: T[i] = 10^(i/1280) - 1, i/64 dB above an integer dB value.
#include <cmath>

#include "table_family.h"

void WriteGainTables(std::FILE* out)
{
    std::fprintf(out, "#include \"effects/dsp/gain_conversion.h\"\n\n");
    std::fprintf(out, "const float kDbFractionTable[kDbFractionSteps] = {\n");
    for (int i = 0; i < 64; ++i) {
        std::fprintf(out, "    %.9ef,\n", std::pow(10.0, i / 1280.0) - 1.0);
    }
    std::fprintf(out, "};\n");
}
