#pragma once
// The device kinds a re-taskable jack can be given, and the jack word the driver speaks: byte 1 port A,
// byte 2 port B, byte 3 port C; inside a port's byte bit 0 microphone, 1 headphones, 2 front speakers,
// 3 center, 4 rear, 5 line in, 6 line out. The offered-kinds word, the driver's jack configuration and the
// selection sent to it share this layout; the colour word has the ports' colour codes in the same bytes.
#include <array>
#include <cstddef>
#include <optional>

#include "base/types.h"
#include "res/jack_resource_ids.h"

namespace orv {

enum class Port : size_t { A, B, C, Count };
constexpr size_t kPortCount = size_t(Port::Count);

// The item data of a list entry; 0 is no kind.
enum class JackKind : ULONG { None = 0, Headphones = 1, Microphone, Front, Center, Rear, LineIn, LineOut };

// What the page keeps a claim of, so that two ports do not both take the same kind.
enum class Claim : size_t { Headphones, Microphone, Front, Center, Rear, LineIn, Count, None = Count };

struct JackKindRow {
    JackKind kind;
    UINT text;                  // the entry's string
    BYTE bit;                   // the kind's bit inside a port's byte
    Claim claim;                // the claim that greys the kind in the lists and that a refusal takes back
    bool greyedWhenClaimed;     // the lists grey the entry while the claim is held
    bool portAOnly;             // offered on port A only
};

// In list order; each kind's row is also its place in the lists.
constexpr JackKindRow kJackKinds[] = {
    { .kind = JackKind::Headphones, .text = IDS_JACK_HEADPHONES, .bit = 0x02, .claim = Claim::Headphones,
      .greyedWhenClaimed = true, .portAOnly = false },
    { .kind = JackKind::Microphone, .text = IDS_JACK_MICROPHONE, .bit = 0x01, .claim = Claim::Microphone,
      .greyedWhenClaimed = true, .portAOnly = false },
    { .kind = JackKind::Front, .text = IDS_JACK_FRONT, .bit = 0x04, .claim = Claim::Front,
      .greyedWhenClaimed = false, .portAOnly = false },
    { .kind = JackKind::Center, .text = IDS_JACK_CENTER, .bit = 0x08, .claim = Claim::Center,
      .greyedWhenClaimed = true, .portAOnly = false },
    { .kind = JackKind::Rear, .text = IDS_JACK_REAR, .bit = 0x10, .claim = Claim::Rear,
      .greyedWhenClaimed = true, .portAOnly = false },
    { .kind = JackKind::LineIn, .text = IDS_JACK_LINE_IN, .bit = 0x20, .claim = Claim::LineIn,
      .greyedWhenClaimed = true, .portAOnly = false },
    { .kind = JackKind::LineOut, .text = IDS_JACK_LINE_OUT, .bit = 0x40, .claim = Claim::None,
      .greyedWhenClaimed = false, .portAOnly = true },
};

constexpr const JackKindRow* FindKind(JackKind kind)
{
    for (const JackKindRow& row : kJackKinds) {
        if (row.kind == kind) {
            return &row;
        }
    }
    return nullptr;
}

constexpr ULONG PortShift(Port port) { return 8 * (ULONG(port) + 1); }
constexpr BYTE PortByte(ULONG word, Port port) { return BYTE(word >> PortShift(port)); }

// Whether the kind's entry belongs in the port's list under the offered-kinds word.
constexpr bool Offered(ULONG offered, Port port, const JackKindRow& row)
{
    if (row.portAOnly && port != Port::A) {
        return false;
    }
    return (PortByte(offered, port) & row.bit) != 0;
}

// A port's byte names a kind only with exactly one of the seven kind bits set.
constexpr JackKind KindOfPortByte(BYTE value)
{
    for (const JackKindRow& row : kJackKinds) {
        if (value == row.bit) {
            return row.kind;
        }
    }
    return JackKind::None;
}

// What choosing a kind on a port sends and whether it takes a claim first.
struct JackChoice {
    ULONG word;
    bool claimed;               // refused while the kind's claim is held; takes the claim when sent
    bool throughProgress;       // sent by the progress dialog's worker (port C microphone and line in)
};

constexpr std::optional<JackChoice> ChoiceFor(Port port, JackKind kind)
{
    const JackKindRow* row = FindKind(kind);
    if (row == nullptr || (row->portAOnly && port != Port::A)) {
        return std::nullopt;
    }
    // Front speakers on port A go out as port A's line-out bit.
    const BYTE bit = port == Port::A && kind == JackKind::Front ? FindKind(JackKind::LineOut)->bit : row->bit;
    const bool claimed = kind == JackKind::Front || kind == JackKind::Center || kind == JackKind::Rear ||
                         (kind == JackKind::Headphones && port != Port::A);
    const bool progress = port == Port::C && (kind == JackKind::Microphone || kind == JackKind::LineIn);
    return JackChoice { .word = ULONG(bit) << PortShift(port), .claimed = claimed, .throughProgress = progress };
}

static_assert(ChoiceFor(Port::A, JackKind::Front)->word == 0x4000);
static_assert(ChoiceFor(Port::A, JackKind::Microphone)->word == 0x100);
static_assert(ChoiceFor(Port::B, JackKind::Microphone)->word == 0x10000);
static_assert(ChoiceFor(Port::C, JackKind::LineIn)->word == 0x20000000);
static_assert(!ChoiceFor(Port::B, JackKind::LineOut));

// The jack picture of a High Definition Audio colour code; 0 for a code that keeps the picture.
constexpr UINT PictureOfColour(BYTE colour)
{
    switch (colour) {
    case 3: return IDB_JACK_BLUE;
    case 4: return IDB_JACK_GREEN;
    case 5:
    case 9: return IDB_JACK_PINK;
    default: return 0;
    }
}

// Each port's controls, and the picture it shows until the driver reports its colour.
struct PortRow {
    int label;
    UINT name;
    int picture;
    UINT defaultPicture;
    int list;
    int sent;
    const WCHAR* labelValue;    // HKLM ...\AudioConfig value replacing the name
};

constexpr std::array<PortRow, kPortCount> kPorts = { {
    { .label = IDC_JACK_LABEL_A, .name = IDS_JACK_PORT_A, .picture = IDC_JACK_PICTURE_A, .defaultPicture = IDB_JACK_GREEN,
      .list = IDC_JACK_LIST_A, .sent = IDC_JACK_SENT_A, .labelValue = u"PortALabel" },
    { .label = IDC_JACK_LABEL_B, .name = IDS_JACK_PORT_B, .picture = IDC_JACK_PICTURE_B, .defaultPicture = IDB_JACK_BLUE,
      .list = IDC_JACK_LIST_B, .sent = IDC_JACK_SENT_B, .labelValue = u"PortBLabel" },
    { .label = IDC_JACK_LABEL_C, .name = IDS_JACK_PORT_C, .picture = IDC_JACK_PICTURE_C, .defaultPicture = IDB_JACK_PINK,
      .list = IDC_JACK_LIST_C, .sent = IDC_JACK_SENT_C, .labelValue = u"PortCLabel" },
} };

}  // namespace orv
