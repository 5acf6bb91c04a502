// Bringing the window forward for a second launch. Focus-stealing prevention
// lets a window through only with proof of the user's request: the
// activation token (Wayland) or start-up id (X11) the launch came with.
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "shell_app.h"

namespace shell {

void ShellApp::present_main_window() {
    if (!window_) return;
    if (!launch_activation_id_.empty()) {
        const char* id = launch_activation_id_.c_str();
#ifdef GDK_WINDOWING_WAYLAND
        // The next focus request of the display presents this token.
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_.get()));
        if (GDK_IS_WAYLAND_DISPLAY(display)) gdk_wayland_display_set_startup_notification_id(display, id);
#endif
        // On X11 the id carries the launch's time, which becomes the
        // window's user time, and ends the launch's start-up notification.
        gtk_window_set_startup_id(window_.get(), id);
        // A token is good for one request.
        launch_activation_id_.clear();
    }
    gtk_window_present(window_.get());
}

}  // namespace shell
