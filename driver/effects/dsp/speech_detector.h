#pragma once
// Voice activity detector for 64-sample frames of an 8000 Hz signal, in 16/32-bit fixed point.
//
// Per frame: a 240-sample analysis window (the last 176 samples of history, then the 64 new ones) is
// filtered, windowed and analysed into an order-12 autocorrelation, a lag-windowed order-10 predictor
// (Levinson-Durbin), ten line spectral pairs and their frequencies; the detector then compares frame
// energy, low-band energy, spectral distortion and zero-crossing rate with running noise means, takes
// an initial decision and smooths it with the previous two. The analysis and the decision follow the
// G.729 Annex B detector with its tables, except where noted at the code: 64-sample frames, its own
// input filter computed without saturation, a margin of 120 in the noise mean rules, the reset of the
// noise energy to the current segment's minimum, three ranges for the initial noise means, a fixed pair
// set when the root search fails, decision words 256 and 0, an unsaturated zero-crossing product, and
// plain wrap-around arithmetic for the energies and means.
//
// The owner zero-fills the detector once and calls Reset; per frame it writes 64 samples at
// NewSamples(), then InputFilter, Analyse and Advance. Nothing is allocated; no state is shared.
#include "base/types.h"
#include "effects/dsp/basic_operators.h"

constexpr SHORT kSpeechWord = 256;
constexpr SHORT kNoiseWord = 0;

class SpeechDetector {
public:
    static constexpr ULONG kFrame = 64;
    static constexpr ULONG kWindow = 240;
    static constexpr ULONG kHistory = kWindow - kFrame;       // 176
    static constexpr ULONG kOrder = 10;                        // predictor
    static constexpr ULONG kLags = 12;                         // autocorrelation

    // The standard's detector state, in its order.
    struct VadState {
        SHORT meanLsf[kOrder];
        SHORT minBuffer[16];
        SHORT prevMin;
        SHORT nextMin;
        SHORT min;
        SHORT meanE;
        SHORT meanSE;
        SHORT meanSLE;
        SHORT meanSZC;
        SHORT prevEnergy;
        SHORT countSil;
        SHORT countUpdate;
        SHORT countExt;
        SHORT flag;
        SHORT vFlag;
        SHORT lessCount;
    };

    // What the detector compares with its noise means, measured from one frame's analysis.
    struct Frame {
        SHORT energy;              // frame energy, log scale
        SHORT energyLow;           // low-band energy
        SHORT sd;                  // spectral distortion against the mean frequencies
        SHORT zc;                  // zero crossings, 410 each
        SHORT rc1;                 // second reflection coefficient, Q15
        SHORT lsf[kOrder];
    };

    // How the last analysis went, for diagnostics and the tests.
    struct AnalysisNotes {
        LONG r0;                   // r[0] as summed, before normalisation
        SHORT rescales;            // passes that divided the windowed samples by 4
        bool levinsonFallback;     // an unstable predictor: the previous frame's
        bool fixedPairs;           // fewer than ten roots: the fixed pair set
    };

    // Clears the window and the filter, the previous predictor, and the detector state as the standard
    // initialises it; Prev_Min, Next_Min, prev_energy and v_flag keep their values.
    void Reset();
    SHORT* NewSamples() { return m_window + kHistory; }
    SHORT* Window() { return m_window; }
    // Filters the 64 new samples in place.
    void InputFilter();
    // frameCount 1..32767 (then 256 upwards again); returns kSpeechWord or kNoiseWord.
    SHORT Analyse(SHORT frameCount, SHORT previous, SHORT beforePrevious);
    void Advance();

    // The steps of Analyse on their own (tests and diagnostics): the analysis of the current window,
    // the measurement of its frame, and the detector's decision on a frame.
    void Autocorrelation();
    void LagWindow();
    void Levinson();
    bool AzLsp();              // false: fewer than ten roots
    void LspLsf();
    Frame Measure();
    SHORT Decide(SHORT frameCount, SHORT previous, SHORT beforePrevious, const Frame& frame);
    SHORT MakeDecision(SHORT dSLE, SHORT dSE, SHORT sd, SHORT dSZC);

    const VadState& State() const { return m_vad; }
    VadState& MutableState() { return m_vad; }
    const AnalysisNotes& Notes() const { return m_notes; }
    const Frame& LastFrame() const { return m_frame; }
    SHORT ExpR0() const { return m_expR0; }
    BasicOperators& Operators() { return m_ops; }
    SHORT* CorrelationHigh() { return m_rHi; }            // r_h[0..12]
    SHORT* CorrelationLow() { return m_rLo; }
    SHORT* Predictor() { return m_a; }                    // A[0..10], Q12
    const SHORT* Reflection() const { return m_rc; }      // rc[0], rc[1]
    const SHORT* Pairs() const { return m_lsp; }
    const SHORT* Frequencies() const { return m_lsf; }

private:
    SHORT Chebyshev(SHORT x, const SHORT* f, bool q10);
    SHORT ChebyshevSaturating(SHORT x, const SHORT* f, bool q10);
    SHORT LogEnergy(LONG value);
    void TrackMinimum(SHORT frameCount, SHORT energy);
    void UpdateMeans(SHORT stage, const Frame& frame);

    VadState m_vad;
    SHORT m_y2Hi, m_y2Lo, m_y1Hi, m_y1Lo, m_x0, m_x1;          // input filter
    SHORT m_window[kWindow];
    SHORT m_windowed[kWindow];
    SHORT m_aOld[kOrder + 1];
    SHORT m_rcOld[2];
    SHORT m_rHi[kLags + 1];
    SHORT m_rLo[kLags + 1];
    SHORT m_rc[2];
    SHORT m_a[kOrder + 1];
    SHORT m_lsp[kOrder];
    SHORT m_lsf[kOrder];
    SHORT m_f1[6];
    SHORT m_f2[6];
    SHORT m_expR0;
    AnalysisNotes m_notes;
    Frame m_frame;
    BasicOperators m_ops;
};
