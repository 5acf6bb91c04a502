#include "desktop_color_scheme.h"

#include <gtk/gtk.h>

#include <cstring>

namespace shell {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";
constexpr int kReadTimeoutMs = 10000;

// color-scheme: 1 prefers dark, 2 prefers light, 0 (or anything else) states
// no preference.
std::optional<bool> dark_from_color_scheme(guint32 value) {
    if (value == 1) return true;
    if (value == 2) return false;
    return std::nullopt;
}

// The first portals answered Read with the value wrapped in one more variant.
// Takes the value (a reference the caller owned) and answers the innermost.
GVariant* unwrap(GVariant* value) {
    while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
        g_autoptr(GVariant) outer = value;
        value = g_variant_get_variant(outer);
    }
    return value;
}

}  // namespace

DesktopColorScheme::DesktopColorScheme(GDBusConnection* bus) {
    if (!bus) return;
    bus_ = GObjectPtr<GDBusConnection>::retain(bus);
    cancellable_ = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    gboolean prefers_dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefers_dark, nullptr);
    gtk_prefers_dark_ = prefers_dark;

    // Subscribed before the first read, so a change in between is not lost.
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_.get(), kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, kAppearance,
        G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, this, nullptr);
    read("ReadOne");
}

DesktopColorScheme::~DesktopColorScheme() {
    if (!bus_) return;
    g_cancellable_cancel(cancellable_.get());
    g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
}

void DesktopColorScheme::read(const char* method) {
    // Asynchronous: the window does not wait while the bus starts a portal.
    g_dbus_connection_call(bus_.get(), kPortalName, kPortalPath, kSettingsInterface, method,
                           g_variant_new("(ss)", kAppearance, kColorScheme), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, kReadTimeoutMs, cancellable_.get(), on_read, this);
}

void DesktopColorScheme::on_read(GObject* bus, GAsyncResult* result, gpointer data) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (!reply) {
        // ReadOne came with version 2 of the interface; older portals have
        // only Read. (A cancelled read means the object is gone: hands off.)
        const bool older_portal = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
        auto* self = older_portal ? static_cast<DesktopColorScheme*>(data) : nullptr;
        if (self && !self->asked_older_portal_) {
            self->asked_older_portal_ = true;
            self->read("Read");
        }
        return;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    static_cast<DesktopColorScheme*>(data)->apply(value);
}

void DesktopColorScheme::on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                            const gchar*, GVariant* parameters, gpointer data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* space = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
    g_autoptr(GVariant) owned = value;
    if (std::strcmp(space, kAppearance) == 0 && std::strcmp(key, kColorScheme) == 0) {
        static_cast<DesktopColorScheme*>(data)->apply(g_steal_pointer(&owned));
    }
}

// Takes the value (a reference the caller owned).
void DesktopColorScheme::apply(GVariant* taken) {
    g_autoptr(GVariant) value = unwrap(taken);
    if (!value) return;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
        const bool dark = dark_from_color_scheme(g_variant_get_uint32(value)).value_or(gtk_prefers_dark_);
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE,
                     nullptr);
    }
}

}  // namespace shell
