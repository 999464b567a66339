#pragma once
// Faults a test arms on the codec link: fail a whole transfer, clear the valid bit of a response,
// or answer a command with a value of the test's choosing (a get that disagrees with the last set).
#include "base/ntstatus.h"
#include "base/types.h"
#include "hdaudio/codec_verbs.h"

namespace sim {

// Which commands a fault applies to: (command & mask) == value. The default matches every command.
struct CommandMatch {
    ULONG mask = 0;
    ULONG value = 0;

    bool Matches(ULONG command) const { return (command & mask) == value; }

    static constexpr CommandMatch Any() { return {}; }
    // One verb on one node, any payload.
    static constexpr CommandMatch Verb(UCHAR node, USHORT verb)
    {
        return verb >= 0x100 ? CommandMatch { 0x07FFFF00, (ULONG(node) << 20) | (ULONG(verb) << 8) }
                             : CommandMatch { 0x07FF0000, (ULONG(node) << 20) | (ULONG(verb) << 16) };
    }
    // One verb on any node.
    static constexpr CommandMatch VerbOnAnyNode(USHORT verb)
    {
        return verb >= 0x100 ? CommandMatch { 0x000FFF00, ULONG(verb) << 8 } : CommandMatch { 0x000F0000, ULONG(verb) << 16 };
    }
    // One command exactly, payload included (the codec address is not compared).
    static constexpr CommandMatch Exact(UCHAR node, USHORT verb, USHORT payload)
    {
        return { 0x0FFFFFFF, hda::Command(0, node, verb, payload) };
    }
};

enum class FaultAction : UCHAR {
    FailTransfer,   // the whole transfer fails with `status` before any command reaches the codec
    ClearValid,     // the command is answered but its response comes back without the valid bit
    Answer,         // the command is answered with `response` instead of the codec's own answer
};

constexpr ULONG kFaultForever = 0xFFFFFFFF;

struct CodecFault {
    FaultAction action = FaultAction::FailTransfer;
    CommandMatch match = CommandMatch::Any();
    NTSTATUS status = STATUS_UNSUCCESSFUL;   // FailTransfer
    ULONG response = 0;                      // Answer
    ULONG skip = 0;                          // matches to let pass before the fault fires
    ULONG count = 1;                         // times it fires; kFaultForever never runs out
};

}  // namespace sim
