// The page knows a shortcut by the character its key types, so that on a
// Latin layout a key that types "é" is never Control+W, and by the key's
// place only where the character is of another script. A layout of another
// script may still put a sign on a letter key (the Hebrew W key types an
// apostrophe), which the page cannot tell from a Latin layout's sign: only
// the window knows the layout in force. So on a layout whose letter keys
// type no Latin letter, a key pressed with Control reaches the page as what
// a US keyboard types on that key, as GTK's own shortcuts do.
#include "latin_shortcuts.h"

#include <glib.h>

#include <array>
#include <cstdint>

namespace shell {
namespace {

// What a US keyboard types on each key of its main block, unshifted and
// shifted, by X key code (the Linux input code + 8, under X and Wayland).
struct UsKey {
    std::uint16_t code;
    guint plain;
    guint shifted;
};
constexpr std::array<UsKey, 47> kUsKeys{{
    {10, GDK_KEY_1, GDK_KEY_exclam}, {11, GDK_KEY_2, GDK_KEY_at}, {12, GDK_KEY_3, GDK_KEY_numbersign},
    {13, GDK_KEY_4, GDK_KEY_dollar}, {14, GDK_KEY_5, GDK_KEY_percent}, {15, GDK_KEY_6, GDK_KEY_asciicircum},
    {16, GDK_KEY_7, GDK_KEY_ampersand}, {17, GDK_KEY_8, GDK_KEY_asterisk}, {18, GDK_KEY_9, GDK_KEY_parenleft},
    {19, GDK_KEY_0, GDK_KEY_parenright}, {20, GDK_KEY_minus, GDK_KEY_underscore}, {21, GDK_KEY_equal, GDK_KEY_plus},
    {24, GDK_KEY_q, GDK_KEY_Q}, {25, GDK_KEY_w, GDK_KEY_W}, {26, GDK_KEY_e, GDK_KEY_E}, {27, GDK_KEY_r, GDK_KEY_R},
    {28, GDK_KEY_t, GDK_KEY_T}, {29, GDK_KEY_y, GDK_KEY_Y}, {30, GDK_KEY_u, GDK_KEY_U}, {31, GDK_KEY_i, GDK_KEY_I},
    {32, GDK_KEY_o, GDK_KEY_O}, {33, GDK_KEY_p, GDK_KEY_P}, {34, GDK_KEY_bracketleft, GDK_KEY_braceleft},
    {35, GDK_KEY_bracketright, GDK_KEY_braceright},
    {38, GDK_KEY_a, GDK_KEY_A}, {39, GDK_KEY_s, GDK_KEY_S}, {40, GDK_KEY_d, GDK_KEY_D}, {41, GDK_KEY_f, GDK_KEY_F},
    {42, GDK_KEY_g, GDK_KEY_G}, {43, GDK_KEY_h, GDK_KEY_H}, {44, GDK_KEY_j, GDK_KEY_J}, {45, GDK_KEY_k, GDK_KEY_K},
    {46, GDK_KEY_l, GDK_KEY_L}, {47, GDK_KEY_semicolon, GDK_KEY_colon}, {48, GDK_KEY_apostrophe, GDK_KEY_quotedbl},
    {49, GDK_KEY_grave, GDK_KEY_asciitilde}, {51, GDK_KEY_backslash, GDK_KEY_bar},
    {52, GDK_KEY_z, GDK_KEY_Z}, {53, GDK_KEY_x, GDK_KEY_X}, {54, GDK_KEY_c, GDK_KEY_C}, {55, GDK_KEY_v, GDK_KEY_V},
    {56, GDK_KEY_b, GDK_KEY_B}, {57, GDK_KEY_n, GDK_KEY_N}, {58, GDK_KEY_m, GDK_KEY_M},
    {59, GDK_KEY_comma, GDK_KEY_less}, {60, GDK_KEY_period, GDK_KEY_greater}, {61, GDK_KEY_slash, GDK_KEY_question},
}};

const UsKey* us_key(std::uint16_t code) {
    for (const auto& key : kUsKeys) {
        if (key.code == code) return &key;
    }
    return nullptr;
}

bool is_latin_letter(guint keyval) {
    const gunichar c = gdk_keyval_to_unicode(keyval);
    return c != 0 && g_unichar_isalpha(c) && g_unichar_get_script(c) == G_UNICODE_SCRIPT_LATIN;
}

// Whether any letter key types a Latin letter in the layout (XKB group).
bool layout_has_latin_letters(GdkKeymap* keymap, guint group) {
    for (const auto& key : kUsKeys) {
        if (!is_latin_letter(key.plain)) continue;
        guint keyval = 0;
        if (gdk_keymap_translate_keyboard_state(keymap, key.code, static_cast<GdkModifierType>(0),
                                                static_cast<gint>(group), &keyval, nullptr, nullptr,
                                                nullptr) &&
            is_latin_letter(keyval)) {
            return true;
        }
    }
    return false;
}

gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) {
    if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
    const UsKey* key = us_key(event->hardware_keycode);
    if (!key) return FALSE;
    GdkKeymap* keymap = gdk_keymap_get_for_display(gtk_widget_get_display(widget));
    if (layout_has_latin_letters(keymap, event->group)) return FALSE;
    const guint keyval = (event->state & GDK_SHIFT_MASK) ? key->shifted : key->plain;
    if (keyval == event->keyval) return FALSE;
    // The widget's own handling, given the key as the US keyboard has it
    // (the event the display sent stays as it was); it stands for the
    // original, which goes no further.
    g_autoptr(GdkEvent) latin = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
    latin->key.keyval = keyval;
    GTK_WIDGET_GET_CLASS(widget)->key_press_event(widget, &latin->key);
    return TRUE;
}

}  // namespace

void use_latin_shortcut_keys(GtkWidget* widget) {
    g_signal_connect(widget, "key-press-event", G_CALLBACK(on_key_press), nullptr);
}

}  // namespace shell
