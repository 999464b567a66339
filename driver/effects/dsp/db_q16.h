#pragma once
// Gains of every effect interface: signed decibels with 16 fractional bits (65536 = +1 dB).
#include <compare>

#include "base/types.h"

struct DbQ16 {
    LONG value;
    friend constexpr bool operator==(DbQ16, DbQ16) = default;
    friend constexpr auto operator<=>(DbQ16, DbQ16) = default;
};

constexpr LONG kDbQ16One = 65536;
constexpr DbQ16 kDbQ16Unity { 0 };
constexpr DbQ16 kDbQ16Mute { LONG(0xFF000000u) };           // -256 dB: a muted channel
constexpr DbQ16 kDbQ16MinusInfinity { LONG(0x80000000u) };  // no gain at all (the log of 0 or less)

constexpr DbQ16 Decibels(LONG db) { return { LONG(ULONG(db) * ULONG(kDbQ16One)) }; }
constexpr DbQ16 operator+(DbQ16 a, DbQ16 b) { return { LONG(ULONG(a.value) + ULONG(b.value)) }; }
constexpr DbQ16 operator-(DbQ16 a, DbQ16 b) { return { LONG(ULONG(a.value) - ULONG(b.value)) }; }

static_assert(Decibels(-6).value == -0x60000);
static_assert(Decibels(-256) == kDbQ16Mute);
