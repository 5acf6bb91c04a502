// How the page's script engine is tuned for a reader that keeps large
// documents open for hours.
#include <glib.h>

#include "shell_app.h"

namespace shell {

// The engine sizes its garbage-collected heaps against the machine's memory:
// on a desktop with many GiB it lets garbage pile up for a long time before a
// collection. Scrolling through a 2,000-page document, PDF.js's worker grew by
// about 0.7 MiB per page drawn, none of it held (ending the worker gave it all
// back, and the same scroll in another engine stays level). Sized as if the
// machine had 1 GiB, the engine collects once the web process holds a few
// hundred MiB. The web process takes the setting from our environment when it
// starts; a value the user set is kept.
void tune_script_engine() {
    g_setenv("JSC_forceRAMSize", "1073741824", FALSE);
}

}  // namespace shell
