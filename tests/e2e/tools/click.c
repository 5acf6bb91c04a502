// Clicks the main mouse button at a point of a window, as a user's click
// arrives: through the XTEST extension, which the test display has. The
// page's own events are reached through the debug bridge; this is for
// pages that have no bridge, such as the shell's own.
//   quenfel_click X Y      (a point of the screen, as a screenshot shows it)
#include <stdio.h>
#include <stdlib.h>

#include "xtest_display.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s X Y\n", argv[0]);
        return 2;
    }
    Display* display = open_xtest_display();
    if (!display) return 1;
    XTestFakeMotionEvent(display, -1, atoi(argv[1]), atoi(argv[2]), CurrentTime);
    XSync(display, False);
    XTestFakeButtonEvent(display, 1, True, 50);
    XTestFakeButtonEvent(display, 1, False, 100);
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}
