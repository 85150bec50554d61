// The brand mark (gradient rounded square with a rising white zig-zag), drawn with cairo so the
// window icon and the installed raster icons come from one drawing.
#pragma once

#include <cairo.h>

namespace zarn {

void drawBrandMark(cairo_t* cr, int size);

}  // namespace zarn
