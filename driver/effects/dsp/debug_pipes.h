#pragma once
// A module's set of debug pipes: named after the module under its viewer group, handles null while closed.
// The last pipe of a set is its command pipe.
#include <span>

#include "base/types.h"
#include "effects/dsp/debug_pipe_hook.h"

struct DebugPipeSpec {
    const char* name;              // "VolumeAdjust.cmd"
    ULONG bytesPerFactor;          // size = factor x this; 0 for a fixed size
    ULONG fixedBytes;
};

constexpr ULONG kPipeInputTapBytes = 48000 * 4;      // per unit of the size factor
constexpr ULONG kPipeOutputBytes = 48000 * 8;
constexpr ULONG kPipeCommandBytes = 2048;

// A command read from the command pipe once the pipes are open. The hook fills nothing, so id stays 0.
struct PipeCommand {
    ULONG word = 0;
    ULONG id = 0;
    ULONG length = 36;
    BYTE data[36] = {};
};

template <ULONG Count>
struct DebugPipes {
    void* handles[Count];
    ULONG factor;

    // Opens every pipe and reads the pending command. A command longer than its buffer is dropped.
    PipeCommand Open(std::span<const DebugPipeSpec, Count> specs, const char* group, const char* module)
    {
        for (ULONG i = 0; i < Count; ++i) {
            const ULONG bytes = specs[i].bytesPerFactor != 0 ? factor * specs[i].bytesPerFactor : specs[i].fixedBytes;
            DoNothingHook(&handles[i], group, specs[i].name, bytes, module);
        }
        PipeCommand command;
        void* pipe = handles[Count - 1];
        DoNothingHook(pipe, static_cast<void*>(&command.word), ULONG(sizeof(command.word)));
        DoNothingHook(pipe, static_cast<void*>(&command.id), ULONG(sizeof(command.id)));
        DoNothingHook(pipe, static_cast<void*>(&command.length), ULONG(sizeof(command.length)));
        if (command.length > sizeof(command.data)) {
            command.id = 0;
        } else {
            DoNothingHook(pipe, static_cast<void*>(command.data), command.length);
        }
        return command;
    }

    void Close()
    {
        for (void*& handle : handles) {
            if (handle != nullptr) {
                DoNothingHook(handle);
                handle = nullptr;
            }
        }
    }

    // SetParam 1: 0 closes, 1 opens, above 1 sets the size factor and opens. Returns the command read.
    PipeCommand Apply(ULONG value, std::span<const DebugPipeSpec, Count> specs, const char* group, const char* module)
    {
        if (value == 0) {
            Close();
            return {};
        }
        if (value > 1) {
            factor = value;
        }
        return Open(specs, group, module);
    }
};
