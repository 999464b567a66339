#pragma once
// The calling contract of the signal-processing modules.
//
// A module is a class whose whole state is one block that its owner allocates (GetStateSize() bytes,
// alignment slack included) and zeroes; the module never allocates. AttachDspState starts the module's
// life in such a block. Then:
//   Init()                         defaults (48000 Hz, 2 channels, unity gains), carves its 16-byte aligned
//                                  sub-areas, then Reset where the module has one;
//   Reset()                        clears histories and smoothing state, keeps parameters;
//   SetParam(id, data, bytes)      applies one parameter, 1 when the id is known, else 0; the length is
//                                  checked before anything is read;
//   GetParam(id, out, bytes, &len) optional read-back;
//   Process(in, out, count, ...)   count interleaved float samples (frames x channels); in == out works in
//                                  place, otherwise in is first copied to out. Runs under FpModeGuard and
//                                  allocates, locks, logs and calls the platform never.
// Modules are not thread-safe: one owner calls them, under its own lock where requests race Process.
#include <concepts>
#include <cstring>
#include <new>
#include <type_traits>

#include "base/types.h"

constexpr ULONG kDspDefaultRate = 48000;
constexpr ULONG kDspDefaultChannels = 2;
constexpr ULONG kDspStateAlign = 16;

// Parameter ids that mean the same in every module that has them.
enum class DspParam : ULONG {
    DebugPipes = 1,      // u32: 0 closes, 1 opens, above 1 sets the pipe size factor and opens
    SampleRate = 2,      // u32 Hz
    ChannelCount = 3,    // u32
};

template <class Module>
concept DspModule = std::is_trivially_default_constructible_v<Module> && std::is_trivially_destructible_v<Module> &&
    requires(Module& module, ULONG id, const void* data, ULONG bytes) {
        { Module::GetStateSize() } -> std::same_as<ULONG>;
        module.Init();
        { module.SetParam(id, data, bytes) } -> std::same_as<int>;
    };

// State size of a module whose block carries its own alignment slack.
template <class Module>
constexpr ULONG DspStateSize()
{
    static_assert(alignof(Module) <= kDspStateAlign);
    return ULONG(sizeof(Module) + kDspStateAlign - 1);
}

// Starts the module's life in a caller's block of GetStateSize() bytes, once, before Init; the fields
// start as zeros. Null when the block is null or too small.
template <DspModule Module>
Module* AttachDspState(void* block, ULONG bytes)
{
    if (block == nullptr || bytes < Module::GetStateSize()) {
        return nullptr;
    }
    const ULONG_PTR address = (ULONG_PTR(block) + kDspStateAlign - 1) & ~ULONG_PTR(kDspStateAlign - 1);
    return new (reinterpret_cast<void*>(address)) Module();
}

// One parameter value of type T from SetParam's data; false (nothing read) when data is null or shorter.
template <class T>
bool ReadParamValue(const void* data, ULONG bytes, T* value)
{
    static_assert(std::is_trivially_copyable_v<T>);
    if (data == nullptr || bytes < sizeof(T)) {
        return false;
    }
    std::memcpy(value, data, sizeof(T));
    return true;
}
