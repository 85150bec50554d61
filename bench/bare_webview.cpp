// The floor for start-up figures: the least a WebKitGTK program does to show a page the way the
// host does (one window, one web view, an inline one-line page whose script calls back into
// the program). It opens the file named on the command line when the page's script has run,
// which is the moment the benchmark watches for.
//   bare-webview <marker-file>
#include <fcntl.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char* gMarker = nullptr;

static void onMessage(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
    int fd = open(gMarker, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) close(fd);
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    gMarker = argv[1];
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 420, 820);
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(manager, "ready");
    g_signal_connect(manager, "script-message-received::ready", G_CALLBACK(onMessage), nullptr);
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(manager);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                              "<p>bare</p><script>webkit.messageHandlers.ready.postMessage(1)</script>", nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
