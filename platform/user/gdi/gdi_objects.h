#pragma once
// The bodies of GDI objects. Device contexts hold shared references, so an object deleted while selected
// stays usable by that context until it is deselected, as on Windows.
#include <memory>
#include <variant>

#include "user/gdi/gdi_constants.h"
#include "user/gdi/region.h"
#include "user/gdi/surface.h"

namespace sim {

class DeviceContext;

struct BitmapObject {
    std::shared_ptr<Surface> surface;
    bool dibSection = false;
    HDC selectedInto = nullptr;                  // a bitmap is selected into at most one memory DC
};

struct BrushObject {
    UINT style = BS_SOLID;
    COLORREF color = 0;
    int sysColor = -1;                           // system-colour brush: the colour follows the machine's table
    bool dcBrush = false;                        // DC_BRUSH: the colour is the DC's brush colour
    ULONG_PTR hatch = 0;
    std::shared_ptr<const Surface> pattern;      // BS_PATTERN: a copy of the bitmap at creation
};

struct PenObject {
    int style = PS_SOLID;
    LONG width = 1;
    COLORREF color = 0;
    bool dcPen = false;
};

struct FontObject {
    LOGFONTW logFont {};
};

struct RegionObject {
    Region region;
};

// Icons and cursors are user objects on Windows; they share the handle table here so DrawIconEx finds them.
struct IconObject {
    std::shared_ptr<Surface> color;              // 32 bpp image; may be null for a monochrome icon
    std::shared_ptr<Surface> mask;               // 1 bpp AND mask of the image's size
    bool icon = true;
    POINT hotspot {};
};

using GdiBody = std::variant<std::shared_ptr<BitmapObject>, std::shared_ptr<BrushObject>,
                             std::shared_ptr<PenObject>, std::shared_ptr<FontObject>,
                             std::shared_ptr<RegionObject>, std::shared_ptr<IconObject>,
                             std::shared_ptr<DeviceContext>>;

constexpr DWORD kObjIcon = 15;                  // handle-type tag of icons and cursors

}  // namespace sim
