#pragma once
// Screenshots: a surface written as an 8-bit RGB or RGBA PNG through libpng, and read back for checks.
#include <string>

#include "user/gdi/surface.h"

namespace sim {

bool WritePng(const Surface& surface, const std::string& path);
// The same with each pixel's alpha byte (Surface::Alpha) as its opacity.
bool WritePngRgba(const Surface& surface, const std::string& path);
// The PNG's pixels as a 32-bit top-down surface, alpha bytes included (255 for an RGB file); false for a file
// that is not an 8-bit RGB or RGBA PNG.
bool ReadPng(const std::string& path, Surface& out);

}  // namespace sim
