// Presses keys as a user's keyboard does: through the XTEST extension, by
// their X key codes (the physical keys), so the display's active layout
// decides what each types. The keys go down in the order given and come up
// in reverse, so "37 25" is Control held while W (on a US keyboard) is hit.
//   quenfel_keys KEYCODE...
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s KEYCODE...\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
        fprintf(stderr, "the display has no XTEST extension\n");
        return 1;
    }
    for (int i = 1; i < argc; i++) {
        int code = atoi(argv[i]);
        if (code < 8 || code > 255) {
            fprintf(stderr, "not an X key code: %s\n", argv[i]);
            return 2;
        }
    }
    for (int i = 1; i < argc; i++) XTestFakeKeyEvent(display, (unsigned)atoi(argv[i]), True, CurrentTime);
    XSync(display, False);
    for (int i = argc - 1; i >= 1; i--) XTestFakeKeyEvent(display, (unsigned)atoi(argv[i]), False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}
