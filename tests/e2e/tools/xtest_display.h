// The test display, opened for input faked through its XTEST extension;
// NULL (with the reason on standard error) when there is none.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>

static inline Display* open_xtest_display(void) {
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "cannot open the display\n");
        return NULL;
    }
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
        fprintf(stderr, "the display has no XTEST extension\n");
        XCloseDisplay(display);
        return NULL;
    }
    return display;
}
