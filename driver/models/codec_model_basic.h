#pragma once
// What the basic codec kinds (0 and 1) share: one analogue render endpoint and one capture endpoint built
// from rows, amplifier writes through the adapter, raw verbs to a vendor node whose register bits are the
// processing options, the spin-locked capture input source, the pending-bit rules of the mixer playback
// inputs and the plain settings ranges.
//
// IRQL: FollowMixerMute and the routing lock may be used up to DISPATCH_LEVEL (the debounce DPC); the rest
// runs at PASSIVE_LEVEL.
#include <span>

#include "models/basic_model_rows.h"
#include "models/codec_model.h"

namespace qhda {

class CodecWidget;
struct SettingsSnapshot;

class CodecModelBasic : public CodecModel {
public:
    // Slots 27 and 28: the CD and wave ranges are plain settings pairs.
    NTSTATUS GetCdInputRange(KSPROPERTY_STEPPING_LONG* range) override;
    NTSTATUS GetWaveInputRange(KSPROPERTY_STEPPING_LONG* range) override;

    // The capture mux input last stored by MapInputSource with remember set; read under its lock.
    ULONG CurrentInputSource();

protected:
    // Binds the tables and resets the input source.
    void InitBasic(AudioAdapter* adapter, CodecFunctionGroup* group, std::span<const JackPortEntry> jackPorts);
    void StoreInputSource(ULONG input);
    // SelectOutput of a capture mux with inputs 1 to inputCount, of which micInput is the microphone: a
    // new selection is recorded and tells the engine only when it starts or stops being the microphone
    // (an input outside the mux changes nothing); a restore, or a call before the first selection, tells
    // the engine what the recorded one is.
    void SelectMuxOutput(ULONG input, ULONG restore, ULONG inputCount, ULONG micInput);

    NTSTATUS Settings(SettingsSnapshot* settings) const;
    // STATUS_UNSUCCESSFUL (and null) when the node has no widget.
    NTSTATUS Widget(ULONG node, CodecWidget** widget) const;
    // One synchronous verb; a read answered without the valid bit fails (there is no value to change).
    NTSTATUS SendVerb(ULONG verbAndPayload, ULONG node, PULONG response);
    // An amplifier write through the adapter (sent or queued, never waited for).
    NTSTATUS WriteAmp(ULONG node, ULONG direction, ULONG sides, ULONG index, ULONG gain, ULONG mute);
    static NTSTATUS CacheAndWriteAmp(CodecWidget* widget, ULONG direction, ULONG sides, ULONG index, ULONG gain,
                                     ULONG mute);
    // Read, set or clear the option's bit, write back; options outside the table succeed with nothing sent.
    NTSTATUS SetRegisterOption(std::span<const basic::ProcessingOption> options, ULONG vendorNode, ULONG option,
                               ULONG on);

    // RoutingLock for the span of a scope; above DISPATCH_LEVEL it cannot be taken and is not.
    class RoutingGuard {
    public:
        explicit RoutingGuard(CodecModelBasic& model);
        ~RoutingGuard();
        RoutingGuard(const RoutingGuard&) = delete;
        RoutingGuard& operator=(const RoutingGuard&) = delete;

    private:
        CodecModelBasic& m_model;
        bool m_locked;
        KIRQL m_irql = PASSIVE_LEVEL;
    };
    // The role-3/5 pending-bit rule, under RoutingLock: a mute sets the side's bit and goes on when it was
    // clear; an unmute clears it and goes on when it was set and no jack change holds the inputs.
    bool TakePendingChange(ULONG role, ULONG side, ULONG mute);
    // Writes one side of a mixer input with `mute` when its requested mute differs, keeping the gain.
    void FollowMixerMute(ULONG mixer, ULONG side, ULONG input, ULONG mute);

    // The speaker mute of the basic kinds: `follower`'s output amplifiers take the level stored for
    // `source`, channel by channel, on each of source's connection indexes, with `mute` as given or, with
    // withStoredMute, muted by either it or the stored mute. A channel without a stored level is left alone.
    // PASSIVE_LEVEL.
    void FollowStoredLevel(ULONG source, ULONG follower, ULONG mute, bool withStoredMute);

    static void ResetRange(KSPROPERTY_STEPPING_LONG* range);
    static NTSTATUS RangeResult(const KSPROPERTY_STEPPING_LONG& range, NTSTATUS status);
    // A playback range from its pair: unset takes the hardware range with STATUS_UNSUCCESSFUL; the result
    // is clamped into the hardware range.
    static NTSTATUS ClampPlaybackRange(LONG minimum, LONG maximum, const KSPROPERTY_STEPPING_LONG& hardware,
                                       KSPROPERTY_STEPPING_LONG* range);

private:
    NTSTATUS DedicatedRange(ULONG first, KSPROPERTY_STEPPING_LONG* range) const;

    ULONG m_currentInputSource = 0;
    KSPIN_LOCK m_inputSourceLock = 0;       // guards m_currentInputSource only
};

}  // namespace qhda
