// Clicks the main mouse button at a point of a window, as a user's click
// arrives: through the XTEST extension, which the test display has. The
// page's own events are reached through the debug bridge; this is for
// pages that have no bridge, such as the shell's own.
//   quenfel_click X Y      (a point of the screen, as a screenshot shows it)
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s X Y\n", argv[0]);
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
    XTestFakeMotionEvent(display, -1, atoi(argv[1]), atoi(argv[2]), CurrentTime);
    XSync(display, False);
    XTestFakeButtonEvent(display, 1, True, 50);
    XTestFakeButtonEvent(display, 1, False, 100);
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}
