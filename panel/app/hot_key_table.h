#pragma once
// The notebook's preset keys: the hot-key id each is registered under, the registry value naming its scan
// code, the equalizer preset it applies and the pop-up picture it shows (a file beside the program, else
// the bitmap resource). The Dolby key applies no preset and shows no pop-up.
#include <array>

#include "base/types.h"
#include "res/panel_resource_ids.h"

namespace orv {

inline constexpr WORD kNoKey = 0xFFFF;

struct HotKeyEntry {
    int id;
    const WCHAR* valueName;
    ULONG preset;
    const WCHAR* pictureFile;
    UINT bitmapId;
};

enum class HotKey : size_t { EqClass, EqDance, EqPop, EqRock, EqNormal, EqDolby, Dolby, Count };
inline constexpr size_t kEqKeyCount = size_t(HotKey::Dolby);

inline constexpr std::array<HotKeyEntry, size_t(HotKey::Count)> kHotKeys = { {
    { .id = 102, .valueName = u"EQClass", .preset = 1, .pictureFile = u"classic.bmp", .bitmapId = IDB_POPUP_CLASSIC },
    { .id = 103, .valueName = u"EQDance", .preset = 2, .pictureFile = u"dance.bmp", .bitmapId = IDB_POPUP_DANCE },
    { .id = 104, .valueName = u"EQPop", .preset = 4, .pictureFile = u"pop.bmp", .bitmapId = IDB_POPUP_POP },
    { .id = 105, .valueName = u"EQRock", .preset = 3, .pictureFile = u"rock.bmp", .bitmapId = IDB_POPUP_ROCK },
    { .id = 106, .valueName = u"EQNormal", .preset = 5, .pictureFile = u"normal.bmp", .bitmapId = IDB_POPUP_NORMAL },
    { .id = 107, .valueName = u"EQDolby", .preset = 0, .pictureFile = u"dolby.bmp", .bitmapId = IDB_POPUP_DOLBY },
    { .id = 108, .valueName = u"Dolby", .preset = 0, .pictureFile = nullptr, .bitmapId = 0 },
} };

constexpr bool IdsFollowEachOther()
{
    for (size_t i = 1; i < kHotKeys.size(); ++i) {
        if (kHotKeys[i].id != kHotKeys[i - 1].id + 1) {
            return false;
        }
    }
    return true;
}
static_assert(IdsFollowEachOther());             // WM_HOTKEY's id indexes the table
inline constexpr int kFirstHotKeyId = kHotKeys.front().id;
inline constexpr int kLastHotKeyId = kHotKeys.back().id;

// The pop-up's settings and their defaults, read beside the scan codes.
inline constexpr WORD kDefaultPopupShowMs = 500;
inline constexpr WORD kDefaultPopupStayMs = 2000;
inline constexpr WORD kDefaultPopupHideMs = 500;
inline constexpr DWORD kDefaultPopupStep = 1;
inline constexpr WORD kDefaultPopupMargin = 50;

}  // namespace orv
