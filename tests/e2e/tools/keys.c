// Presses keys as a user's keyboard does: through the XTEST extension, by
// their X key codes (the physical keys), so the display's active layout
// decides what each types. The keys go down in the order given and come up
// in reverse, so "37 25" is Control held while W (on a US keyboard) is hit.
//   quenfel_keys KEYCODE...
#include <stdio.h>
#include <stdlib.h>

#include "xtest_display.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s KEYCODE...\n", argv[0]);
        return 2;
    }
    Display* display = open_xtest_display();
    if (!display) return 1;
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
