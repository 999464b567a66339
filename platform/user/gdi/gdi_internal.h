#pragma once
// Shared helpers of the Win32 shims; not for callers outside the library.
#include <string>

#include "user/gdi/device_context.h"
#include "user/gdi/gdi_binding.h"

namespace sim::detail {

inline HGDIOBJ AsObj(const void* handle) { return reinterpret_cast<HGDIOBJ>(const_cast<void*>(handle)); }

inline DeviceContext* DcOf(GdiCall& gdi, HDC hdc) { return gdi ? gdi->Dc(hdc) : nullptr; }

template <class T>
std::shared_ptr<T> ObjOf(GdiCall& gdi, const void* handle)
{
    return gdi ? gdi->Get<T>(AsObj(handle)) : nullptr;
}

inline RECT MakeRect(LONG x, LONG y, LONG cx, LONG cy) { return { x, y, x + cx, y + cy }; }

inline void Record(DeviceContext& dc, const char* call, RECT dst, RECT src = {}, DWORD rop = 0, COLORREF color = 0,
                   std::u16string text = {})
{
    dc.Record({ .call = call, .dst = dst, .src = src, .rop = rop, .clip = dc.ClipBoxSurface(), .text = std::move(text),
                .color = color });
}

inline std::u16string Widen(LPCSTR text, int count)
{
    std::u16string out;
    if (text == nullptr) {
        return out;
    }
    const size_t n = count < 0 ? std::char_traits<char>::length(text) : size_t(count);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(WCHAR(BYTE(text[i])));   // bytes as Latin-1; code page 1252 differs only in 0x80-0x9F
    }
    return out;
}

inline std::u16string_view TextOf(LPCWSTR text, int count)
{
    if (text == nullptr) {
        return {};
    }
    return count < 0 ? std::u16string_view(text) : std::u16string_view(text, size_t(count));
}

}  // namespace sim::detail
