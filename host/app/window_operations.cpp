/*
 * Registers window dragging and maximize toggling. Each handler reads the window through the
 * supplied getter at call time.
 */
#include "host/app/window_operations.h"

namespace zarn {

void registerWindowOperations(Bridge& bridge, std::function<GtkWindow*()> window) {
    // Each step may yield null. The drag starts from the pointer's current screen position with
    // the primary button, and the call fails only when no pointer is found.
    registerOperation(bridge, "window.startDragging", [window](const nlohmann::json&, const CallContext&, Reply reply) {
        GtkWindow* w = window();
        GdkDisplay* display = w ? gtk_widget_get_display(GTK_WIDGET(w)) : nullptr;
        GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return reply(fail("no pointer to drag with"));
        gint x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(w, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
        reply(nlohmann::json());
    });
    registerOperation(bridge, "window.internalToggleMaximize",
                      [window](const nlohmann::json&, const CallContext&, Reply reply) {
        // A null window gets a failure reply instead of any action.
        GtkWindow* w = window();
        if (!w) return reply(fail("no window"));
        if (gtk_window_is_maximized(w))
            gtk_window_unmaximize(w);
        else
            gtk_window_maximize(w);
        reply(nlohmann::json());
    });
}

}  // namespace zarn
