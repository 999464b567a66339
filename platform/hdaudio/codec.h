#pragma once
// A simulated HD Audio codec: a root node, one audio function group and its widgets, answering
// 32-bit codec commands as the HD Audio protocol defines them, with the state every verb controls.
// The controller hands it transfers; tests plug jacks, arm faults and read the verb log.
//
// Thread safety: every public member may be called from any thread. The unsolicited-response sink
// is called without the codec's lock held.
#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hdaudio/codec_description.h"
#include "hdaudio/codec_fault.h"
#include "hdaudio/hdaudio.h"
#include "hdaudio/verb_log.h"

namespace sim {

// Who sent a transfer, for the verb log.
struct TransferOrigin {
    KIRQL irql = 0;
    bool async = false;
    LONGLONG time = 0;    // virtual time, 100-ns units
};

enum class AmpDirection : UCHAR { Input = 0, Output = 1 };
enum class AmpSide : UCHAR { Left = 0, Right = 1 };

// A handler that takes over one verb on one node before the codec's own handling; it answers with a
// response, or with nullopt to let the codec handle the verb itself. It runs under the codec's lock
// and must not call back into the codec.
using VerbHook = std::function<std::optional<ULONG>(UCHAR node, USHORT verb, USHORT payload)>;

// Where unsolicited responses go: the controller queues them and delivers them on a DPC.
using UnsolicitedSink = std::function<void(UCHAR codecAddress, ULONG response)>;

class Codec {
public:
    explicit Codec(CodecDescription description);

    const CodecDescription& Description() const { return m_description; }
    UCHAR Address() const { return m_description.address; }

    // The link. Admit decides whether a transfer goes through (the FailTransfer faults) and numbers
    // it; Execute answers its commands. A synchronous transfer is Admit then Execute at once; an
    // asynchronous one is admitted when it is sent and executed when the controller gets to it.
    // A transfer that is not admitted is logged as failed and must not be executed.
    NTSTATUS Admit(std::span<const HDAUDIO_CODEC_TRANSFER> transfers, const TransferOrigin& origin, ULONG* batch);
    void Execute(std::span<HDAUDIO_CODEC_TRANSFER> transfers, const TransferOrigin& origin, ULONG batch);
    NTSTATUS Transfer(std::span<HDAUDIO_CODEC_TRANSFER> transfers, const TransferOrigin& origin);
    ULONG Send(ULONG command, const TransferOrigin& origin = {});    // one synchronous command; its response

    void SetUnsolicitedSink(UnsolicitedSink sink);
    void SetClock(std::function<LONGLONG()> clock);    // virtual time for unsolicited responses

    // Jacks and GPIO lines. A change of presence on a pin that detects presence, and a change of a
    // GPIO input, raise an unsolicited response (tag << 26 | payload) when the node has them enabled.
    void SetPresence(UCHAR node, bool present, ULONG payload = 0);
    void Plug(UCHAR node) { SetPresence(node, true); }
    void Unplug(UCHAR node) { SetPresence(node, false); }
    void SetImpedance(UCHAR node, ULONG impedance);
    void SetGpioInput(UCHAR index, bool level, ULONG payload = 0);
    void RaiseUnsolicited(UCHAR node, UCHAR tag, ULONG payload);   // any response, as the codec would send it

    // The codec loses its supply (a sleep that cuts the audio power): every node and every register bank,
    // also those a function reset keeps, returns to its power-on state. The configuration defaults, the
    // subsystem id, the GPIO input levels and what is plugged in stay, as a function reset leaves them.
    void PowerLoss();

    // Faults and hooks.
    void AddFault(const CodecFault& fault);
    void ClearFaults();
    void FailNextTransfer(NTSTATUS status = STATUS_UNSUCCESSFUL) { AddFault({ .status = status }); }
    void FailTransferNumber(ULONG n, NTSTATUS status = STATUS_UNSUCCESSFUL)   // n = 1: the next one
    {
        AddFault({ .status = status, .skip = n - 1 });
    }
    void SetVerbHook(UCHAR node, USHORT verb, VerbHook hook);

    // Inspection. Peek answers a command as the codec would, without logging, faults or side effects
    // (a coefficient read does not advance the index).
    ULONG Peek(UCHAR node, USHORT verb, USHORT payload = 0) const;
    UCHAR Amp(UCHAR node, AmpDirection direction, AmpSide side, UCHAR index = 0) const;
    USHORT VendorRegister(UCHAR node, USHORT setVerb, USHORT index = 0) const;
    void SetVendorRegister(UCHAR node, USHORT setVerb, USHORT index, USHORT value);
    bool IsPresent(UCHAR node) const;
    VerbLog& Log() { return m_log; }
    const VerbLog& Log() const { return m_log; }

    // A one-line summary per widget for listings.
    std::vector<std::string> WidgetSummaries() const;

private:
    struct NodeState {
        std::array<UCHAR, 2 * 2 * 16> amps {};    // [direction][side][index]
        UCHAR connectionSelect = 0;
        UCHAR processingState = 0;
        UCHAR sdiSelect = 0;
        UCHAR powerState = 0;                     // PS-Set
        UCHAR streamChannel = 0;
        UCHAR pinControl = 0;
        UCHAR unsolicited = 0;
        UCHAR eapd = 0;
        UCHAR beep = 0;
        UCHAR volumeKnob = 0;
        UCHAR channelCount = 0;
        USHORT converterFormat = 0;
        USHORT coefficientIndex = 0;
        std::map<USHORT, USHORT> coefficients;
        std::array<UCHAR, 4> digital {};
        ULONG configDefault = 0;
        bool present = false;
        ULONG impedance = 0;
        std::vector<std::map<USHORT, USHORT>> registers;   // one map per register bank
        // Function group only.
        ULONG subsystemId = 0;
        UCHAR gpioData = 0, gpioEnable = 0, gpioDirection = 0, gpioWake = 0, gpioUnsolicited = 0, gpioSticky = 0;
        UCHAR gpioInputs = 0;
    };

    struct ArmedFault {
        CodecFault fault;
        ULONG seen = 0;
        ULONG fired = 0;
    };

    struct Answer {
        ULONG response = 0;
        bool handled = false;
        bool exists = false;
    };

    struct Unsolicited {
        UCHAR node;
        ULONG response;
    };

    static constexpr size_t AmpSlot(AmpDirection direction, AmpSide side, UCHAR index)
    {
        return (size_t(direction) * 2 + size_t(side)) * 16 + (index & 0xF);
    }

    // Power-on state of every node; a function reset (powerLoss false) keeps the banks marked keep-on-reset.
    void ResetState(bool powerLoss = false);
    NodeState PowerOnState(const NodeDescription* widget) const;
    NodeState* State(UCHAR node);
    const NodeState* State(UCHAR node) const;
    Answer Execute(ULONG command, bool sideEffects);   // with the lock held
    Answer ExecuteRoot(USHORT verb, USHORT payload) const;
    Answer ExecuteFunctionGroup(USHORT verb, USHORT payload, bool sideEffects);
    Answer ExecuteWidget(const NodeDescription& widget, NodeState& state, USHORT verb, USHORT payload, bool sideEffects);
    std::optional<ULONG> ExecuteRegisters(const std::vector<VendorRegisterBank>& banks, NodeState& state, USHORT verb,
                                          USHORT payload, bool sideEffects);
    ULONG AmpCaps(const NodeDescription& widget, AmpDirection direction) const;
    UCHAR GpioMask() const;
    UCHAR GpioDataRead() const;
    std::optional<Unsolicited> RaiseLocked(UCHAR node, UCHAR unsolicitedByte, ULONG payload);
    void Deliver(const std::optional<Unsolicited>& unsolicited);

    CodecDescription m_description;
    mutable std::mutex m_lock;
    NodeState m_group;
    std::vector<NodeState> m_widgets;                   // indexed by node - first widget node
    std::vector<ArmedFault> m_faults;
    std::map<std::pair<UCHAR, USHORT>, VerbHook> m_hooks;
    ULONG m_nextBatch = 1;
    UnsolicitedSink m_sink;
    std::function<LONGLONG()> m_clock;
    VerbLog m_log;
};

}  // namespace sim
