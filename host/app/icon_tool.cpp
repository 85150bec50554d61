// Build-time tool: writes the brand mark as a PNG of the given size for the icon theme.
//   zarn-icon <size> <output.png>
#include <cairo.h>

#include <cstdio>
#include <cstdlib>

#include "host/app/brand_icon.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: zarn-icon <size> <output.png>\n");
        return 2;
    }
    const int size = std::atoi(argv[1]);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    zarn::drawBrandMark(cr, size);
    cairo_destroy(cr);
    const bool ok = cairo_surface_write_to_png(surface, argv[2]) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok ? 0 : 1;
}
