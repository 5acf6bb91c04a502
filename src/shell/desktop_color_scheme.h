// The desktop's light or dark preference, made the web view's.
//
// WebKitGTK answers the page's "(prefers-color-scheme: dark)" from GTK's
// settings (gtk-application-prefer-dark-theme, a theme named "...-dark"), and
// GTK 3 knows nothing of the freedesktop appearance setting that desktops now
// use. So the shell reads that setting through the settings portal, follows
// its changes, and sets GTK's dark preference from it; the web view, and with
// it the page's "system" theme, follow without a reload.
#pragma once

#include <gio/gio.h>

#include <optional>

#include "gobject_ptr.h"

namespace shell {

class DesktopColorScheme {
public:
    // bus: the session bus, or null when there is none (then nothing changes).
    explicit DesktopColorScheme(GDBusConnection* bus);
    ~DesktopColorScheme();
    DesktopColorScheme(const DesktopColorScheme&) = delete;
    DesktopColorScheme& operator=(const DesktopColorScheme&) = delete;

private:
    static void on_read(GObject* bus, GAsyncResult* result, gpointer self);
    static void on_setting_changed(GDBusConnection*, const gchar* sender, const gchar* path,
                                   const gchar* interface, const gchar* signal, GVariant* parameters,
                                   gpointer self);
    void read(const char* method);
    void apply(GVariant* value);

    GObjectPtr<GDBusConnection> bus_;
    GObjectPtr<GCancellable> cancellable_;
    guint subscription_ = 0;
    bool asked_older_portal_ = false;
    // What GTK's own settings prefer, for a desktop that states no preference.
    bool gtk_prefers_dark_ = false;
};

}  // namespace shell
