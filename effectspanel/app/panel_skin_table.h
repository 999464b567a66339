#pragma once
// The effects panel's thirteen skin records: their fixed flags, caption colours and fallback file names, and
// the bitmaps of the panel's resources loaded into their state slots. One table per process, built when the
// program starts and destroyed when it ends (each record's image objects hold their GDI+ start-ups as long).
#include <iterator>
#include <memory>

#include "bitmap_skin.h"
#include "qefx_resource_ids.h"
#include "user/resources/resource_types.h"

enum class PanelSkin : int {
    Background, PowerOff, PowerOn, Close, Minimize, LargePictureOn, LargePictureOff, SmallPictureOff, SmallPictureOn,
    Play, PlayBusy, BypassOn, BypassOff, Count,
};
constexpr int kPanelSkins = int(PanelSkin::Count);

// Bitmap resources (0: none) and fallback files of one record's normal, hover, disabled and down states.
struct PanelSkinSpec {
    PanelSkin id;
    WORD bitmaps[4];
    const WCHAR* files[4];
};

inline constexpr const WCHAR* kGeneralOff = u"GeneralOff.bmp";
inline constexpr const WCHAR* kGeneralOffHover = u"GeneralOffHover.bmp";
inline constexpr const WCHAR* kGeneralOn = u"GeneralOn.bmp";
inline constexpr const WCHAR* kGeneralOnHover = u"GeneralOnHover.bmp";

inline constexpr PanelSkinSpec kPanelSkinSpecs[] = {
    { .id = PanelSkin::Background, .bitmaps = { IDB_BACKGROUND }, .files = { u"background.bmp" } },
    { .id = PanelSkin::PowerOff, .bitmaps = { IDB_POWER_OFF, IDB_POWER_OFF_HOVER, IDB_POWER_ON, IDB_POWER_ON },
      .files = { kGeneralOff, kGeneralOffHover, kGeneralOn, kGeneralOn } },
    { .id = PanelSkin::PowerOn, .bitmaps = { IDB_POWER_ON, IDB_POWER_ON_HOVER, IDB_POWER_OFF, IDB_POWER_OFF },
      .files = { kGeneralOn, kGeneralOnHover, kGeneralOff, kGeneralOff } },
    { .id = PanelSkin::Close, .bitmaps = { IDB_CLOSE, IDB_CLOSE_HOVER, IDB_CLOSE, IDB_CLOSE },
      .files = { kGeneralOn, kGeneralOnHover, kGeneralOff, kGeneralOff } },
    { .id = PanelSkin::Minimize, .bitmaps = { IDB_MINIMIZE, IDB_MINIMIZE_HOVER, IDB_MINIMIZE, IDB_MINIMIZE } },
    { .id = PanelSkin::LargePictureOn, .bitmaps = { IDB_LARGE_ON, IDB_LARGE_ON, IDB_LARGE_ON, IDB_LARGE_ON } },
    { .id = PanelSkin::LargePictureOff, .bitmaps = { IDB_LARGE_OFF, IDB_LARGE_OFF, IDB_LARGE_OFF, IDB_LARGE_OFF } },
    { .id = PanelSkin::SmallPictureOff, .bitmaps = { IDB_SMALL_OFF, IDB_SMALL_OFF, IDB_SMALL_OFF, IDB_SMALL_OFF } },
    { .id = PanelSkin::SmallPictureOn, .bitmaps = { IDB_SMALL_ON, IDB_SMALL_ON, IDB_SMALL_ON, IDB_SMALL_ON } },
    { .id = PanelSkin::Play, .bitmaps = { IDB_PLAY, IDB_PLAY_HOVER, IDB_PLAY, IDB_PLAY } },
    { .id = PanelSkin::PlayBusy, .bitmaps = { IDB_PLAY_BUSY, IDB_PLAY_BUSY, IDB_PLAY_BUSY, IDB_PLAY_BUSY } },
    { .id = PanelSkin::BypassOn, .bitmaps = { IDB_BYPASS_ON, IDB_BYPASS_ON, IDB_BYPASS_ON, IDB_BYPASS_OFF } },
    { .id = PanelSkin::BypassOff, .bitmaps = { IDB_BYPASS_OFF, IDB_BYPASS_OFF, IDB_BYPASS_OFF, IDB_BYPASS_ON } },
};
static_assert(std::size(kPanelSkinSpecs) == size_t(kPanelSkins));
constexpr bool SpecsInIdOrder()
{
    for (int i = 0; i < kPanelSkins; ++i) {
        if (kPanelSkinSpecs[i].id != PanelSkin(i)) {
            return false;
        }
    }
    return true;
}
static_assert(SpecsInIdOrder());                 // a record is found by its index

class PanelSkinTable {
public:
    static constexpr DWORD kFlags = SKINF_REGION | SKINF_CAPTION | SKINF_STRETCH_X | SKINF_STRETCH_Y;
    static_assert(kFlags == 0xA003);

    PanelSkinTable();
    ~PanelSkinTable();
    PanelSkinTable(const PanelSkinTable&) = delete;
    PanelSkinTable& operator=(const PanelSkinTable&) = delete;

    BITMAPSKIN& operator[](PanelSkin skin) { return m_records[int(skin)]; }

    // One LoadBitmapW per state slot that names a bitmap (the thumb stays null); bitmaps of an earlier load
    // are deleted first. FALSE when one of them is missing from the module.
    BOOL LoadBitmaps(HINSTANCE instance);

    // The calling process's table: Start builds it (once), Stop destroys it; Current is null in between.
    static PanelSkinTable& Start();
    static void Stop();
    static PanelSkinTable* Current();

private:
    void DeleteBitmaps();

    BITMAPSKIN m_records[kPanelSkins];
    HBITMAP m_loaded[kPanelSkins][4] {};         // one handle per slot, deleted with the table
};
