#pragma once
// Copies of the owner adapter's settings for the endpoint code; false when there is no adapter or the
// adapter cannot give them, so that each caller applies its own "cannot be read" rule.
#include "adapter/settings_snapshot.h"
#include "private_records.h"

namespace qhda {

class AudioAdapter;

bool ReadEndpointSettings(const AudioAdapter* adapter, SettingsSnapshot* settings);
bool ReadEndpointPrivateSettings(const AudioAdapter* adapter, PrivateSettingsRecord* record);

// Settings bits the endpoint code reads.
constexpr ULONG kFlagsOutputChannelsFromModel = 0x4000;     // Flags bit 14
constexpr ULONG kFlagsEapdFollowsOn = 0x4000000;            // Flags bit 26
constexpr ULONG kFlags2NoEapd = 0x1;                        // Flags2 bit 0
constexpr ULONG kFlags3Fixed48k = 0x10000;                  // Flags3 bit 16

}  // namespace qhda
