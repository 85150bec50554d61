/*
 * Draws the brand mark into any cairo context at a given pixel size by scaling a fixed 32-unit
 * design: a gradient-filled rounded square, then a white round-capped polyline stroked over it.
 * The caller's context state is saved and restored around it, so the scale, source and line
 * settings do not leak out.
 */
#include "host/app/brand_icon.h"

#include <cmath>

namespace zarn {

void drawBrandMark(cairo_t* cr, int size) {
    // Every coordinate below is in the 32-unit box; for size 64, s is 2, so the corner radius of 9
    // becomes 18 pixels.
    const double s = size / 32.0;
    cairo_save(cr);
    cairo_scale(cr, s, s);

    // Rounded square, corner radius 9 in the 32-unit box.
    const double r = 9;
    cairo_new_path(cr);
    cairo_arc(cr, 32 - r, r, r, -M_PI / 2, 0);
    cairo_arc(cr, 32 - r, 32 - r, r, 0, M_PI / 2);
    cairo_arc(cr, r, 32 - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, 32, 32);
    cairo_pattern_add_color_stop_rgb(gradient, 0.0, 0x51 / 255.0, 0x5B / 255.0, 0xD4 / 255.0);
    cairo_pattern_add_color_stop_rgb(gradient, 0.5, 0xDD / 255.0, 0x2A / 255.0, 0x7B / 255.0);
    cairo_pattern_add_color_stop_rgb(gradient, 1.0, 0xFE / 255.0, 0xDA / 255.0, 0x77 / 255.0);
    cairo_set_source(cr, gradient);
    cairo_fill(cr);
    cairo_pattern_destroy(gradient);

    // "M7 17.5l4 4 5-7 4 4.5 5-8"
    cairo_move_to(cr, 7, 17.5);
    cairo_rel_line_to(cr, 4, 4);
    cairo_rel_line_to(cr, 5, -7);
    cairo_rel_line_to(cr, 4, 4.5);
    cairo_rel_line_to(cr, 5, -8);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 2.4);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
    cairo_restore(cr);
}

}  // namespace zarn
