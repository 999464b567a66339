#pragma once
// Artwork drawn from a small script of flat shapes, so a program's bitmaps are our own drawings, described
// beside its resource script and written by the build-time generator. A script holds looks:
//
//   look NAME WIDTH HEIGHT BITS        starts a look (BITS 24 or 32)
//   fill RRGGBB                        every pixel
//   rect X Y W H RRGGBB
//   rrect X Y W H RADIUS RRGGBB        rounded rectangle
//   circle CX CY R RRGGBB
//   arc CX CY R THICKNESS FROM TO RRGGBB   a ring from FROM to TO degrees, clockwise from straight up
//   line X1 Y1 X2 Y2 WIDTH RRGGBB      a stroke with round ends
//   tri X1 Y1 X2 Y2 X3 Y3 RRGGBB
//   text X Y SCALE RRGGBB WORDS...     a label in the 5 x 7 glyph font (letters, digits, - . / > +), each
//                                      glyph pixel SCALE pixels square
//   soft | hard                        edges of the shapes that follow: anti-aliased (the default) or cut at
//                                      pixel centres, for outlines that a colour key or region must follow
//   part NAME                          starts a group of lines drawn where a look (or a later part) says
//   use NAME [DX DY]                   draws a part's lines there, moved by DX, DY
//   frame DELAY                        in a look: starts the next picture of an animation, shown DELAY
//                                      hundredths of a second; the lines before the first frame are drawn
//                                      under every frame
//
// Coordinates are pixels from the top-left corner and may be fractional; colours are written red, green,
// blue; '#' starts a comment. A 32-bit look is fully opaque.
#include <string>

#include "asset_writers.h"

namespace sim::assets {

// The BMP file of the look named `look`; false with a message for a script that does not parse or has no
// such look.
bool DrawArt(const std::string& script, const std::string& look, Bytes& bmp, std::string& error);
// The GIF of the look: one picture for each frame (one for a look without frames), looping.
bool DrawArtGif(const std::string& script, const std::string& look, Bytes& gif, std::string& error);

}  // namespace sim::assets
