#include "panel_skin_table.h"

#include "mfc/afxwin.h"
#include "user/gdi/gdi_api.h"
#include "user/resources/resource_api.h"

namespace {

struct PanelSkinStatics {
    std::unique_ptr<PanelSkinTable> table;
};

constexpr SkinState kSlots[4] = { SkinState::Normal, SkinState::Hover, SkinState::Disabled, SkinState::Down };

}  // namespace

PanelSkinTable::PanelSkinTable()
{
    for (const PanelSkinSpec& spec : kPanelSkinSpecs) {
        BITMAPSKIN& r = m_records[int(spec.id)];
        const bool background = spec.id == PanelSkin::Background;
        r.flags = kFlags;
        r.transparentColor = kSkinNoTransparency;
        r.textColor = 0;
        r.hoverColor = 0xFF;
        r.disabledColor = background ? 0 : 0x808080;
        r.downColor = background ? 0 : 0xFFFFFF;
        r.captionX = 0;
        r.captionY = background ? 5 : 0;
        for (int i = 0; i < 4; ++i) {
            r.FileName(kSlots[i]) = spec.files[i];
        }
    }
}

PanelSkinTable::~PanelSkinTable()
{
    DeleteBitmaps();
}

void PanelSkinTable::DeleteBitmaps()
{
    for (int s = 0; s < kPanelSkins; ++s) {
        for (int i = 0; i < 4; ++i) {
            if (m_loaded[s][i]) {
                DeleteObject(m_loaded[s][i]);
                m_loaded[s][i] = nullptr;
            }
            m_records[s].Bitmap(kSlots[i]) = nullptr;
        }
    }
}

BOOL PanelSkinTable::LoadBitmaps(HINSTANCE instance)
{
    DeleteBitmaps();
    BOOL all = TRUE;
    for (const PanelSkinSpec& spec : kPanelSkinSpecs) {
        for (int i = 0; i < 4; ++i) {
            if (spec.bitmaps[i] == 0) {
                continue;
            }
            HBITMAP bitmap = LoadBitmapW(instance, MAKEINTRESOURCEW(spec.bitmaps[i]));
            m_loaded[int(spec.id)][i] = bitmap;
            m_records[int(spec.id)].Bitmap(kSlots[i]) = bitmap;
            all = all && bitmap != nullptr;
        }
    }
    return all;
}

PanelSkinTable& PanelSkinTable::Start()
{
    auto& statics = AfxStatics<PanelSkinStatics>();
    if (!statics.table) {
        statics.table = std::make_unique<PanelSkinTable>();
    }
    return *statics.table;
}

void PanelSkinTable::Stop()
{
    AfxStatics<PanelSkinStatics>().table.reset();
}

PanelSkinTable* PanelSkinTable::Current()
{
    return AfxStatics<PanelSkinStatics>().table.get();
}
