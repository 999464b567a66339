#pragma once
// A top-level window as a person would see it on the desktop: its backing store with each pixel's opacity
// in the alpha byte, transparent outside its window region and, for a layered window, at its colour key
// (LWA_COLORKEY) or at its constant alpha (LWA_ALPHA).
#include <string>

#include "user/gdi/surface.h"
#include "user/window/window_manager.h"

namespace sim {

// False for a window that is not a live top-level window with a backing store.
bool SnapshotWindow(WindowManager& wm, HWND hwnd, Surface& out);
// The snapshot written as an RGBA PNG.
bool WriteWindowPng(WindowManager& wm, HWND hwnd, const std::string& path);

}  // namespace sim
