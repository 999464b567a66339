// Quality of the sample-rate converter beside the resamplers a user would pick instead, every one
// through the same harness: passband ripple, the strongest product inside the passband for tones over
// the whole input band and for tones inside the passband only, the strongest product anywhere up to
// the output Nyquist, and the SNR of a logarithmic sweep against the ideal one.
//
// src_quality [--tones N] [--sweep SECONDS] [--smoke] [--sse]   (--smoke: the first job only, two tones;
// --sse: the converter's SSE kernels only)
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "effects/dsp/cpu_features.h"
#include "resampler_contenders.h"

int main(int argc, char** argv)
{
    int tones = 48;
    double sweepSeconds = 3.0;
    bool smoke = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) {
            smoke = true;                       // one job, every contender, the least measurement
            tones = 2;
            sweepSeconds = 0.25;
        } else if (std::strcmp(argv[i], "--sse") == 0) {
            SetDspVectorSet(DspVectorSet::Sse);
        } else if (std::strcmp(argv[i], "--tones") == 0 && i + 1 < argc) {
            tones = std::max(2, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--sweep") == 0 && i + 1 < argc) {
            sweepSeconds = std::max(0.2, std::atof(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: src_quality [--tones N] [--sweep SECONDS] [--smoke] [--sse]\n");
            return 2;
        }
    }
    std::printf("%d tones per figure, %.1f s sweep; rejections in dB below the input tone, ripple in dB peak-to-peak\n",
                tones, sweepSeconds);
    for (const bench::Job& job : bench::Jobs()) {
        const quality::Job q { .inputRate = job.inputRate, .outputRate = job.outputRate, .passbandHz = job.passbandHz };
        std::printf("\n%s  (passband %.1f kHz)\n", job.name, job.passbandHz / 1000.0);
        std::printf("  %-22s %9s %14s %14s %11s %10s\n", "contender", "ripple", "pass (all in)", "pass (in pass)",
                    "full band", "sweep SNR");
        for (const bench::Contender& c : bench::Contenders()) {
            const quality::Converter convert = bench::MonoConverter(c, job);
            const double ripple = quality::PassbandRippleDb(convert, q, tones);
            const quality::Rejection all = quality::AliasRejection(convert, q, tones);
            const quality::Rejection inPass = quality::AliasRejection(convert, q, tones, job.passbandHz);
            const double snr = quality::SweepSnrDb(convert, q, sweepSeconds);
            std::printf("  %-22s %9.4f %14.1f %14.1f %11.1f %10.1f\n", c.Name().c_str(), ripple, all.passbandDb,
                        inPass.passbandDb, all.fullBandDb, snr);
            std::fflush(stdout);
        }
        if (smoke) {
            break;
        }
    }
    return 0;
}
