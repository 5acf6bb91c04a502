// Control shortcuts on keyboard layouts whose letter keys type no Latin
// letters.
#pragma once

#include <gtk/gtk.h>

namespace shell {

// From now on, a key pressed with Control in the widget, on a layout whose
// letter keys type no Latin letters (Hebrew, Arabic, Russian, Greek, Thai …),
// reaches it as the character a US keyboard types on that key.
void use_latin_shortcut_keys(GtkWidget* widget);

}  // namespace shell
