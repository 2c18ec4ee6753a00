/* Asks a window to close the way a window manager does: a WM_PROTOCOLS
 * client message carrying WM_DELETE_WINDOW. The window is given by its id
 * (decimal or 0x hex) or by its exact caption.
 * Exit status: 0 sent, 1 no such window, 2 usage or no display. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

static int has_caption(Display* dpy, Window w, const char* caption) {
    XTextProperty prop;
    int found = 0;
    if (XGetWMName(dpy, w, &prop) && prop.value != NULL) {
        found = strcmp((const char*)prop.value, caption) == 0;
        XFree(prop.value);
    }
    return found;
}

static Window find_by_caption(Display* dpy, Window root, const char* caption) {
    Window parent;
    Window* children = NULL;
    unsigned int count = 0;
    Window found = 0;
    if (has_caption(dpy, root, caption)) return root;
    if (!XQueryTree(dpy, root, &root, &parent, &children, &count)) return 0;
    for (unsigned int i = 0; i < count && found == 0; ++i)
        found = find_by_caption(dpy, children[i], caption);
    if (children != NULL) XFree(children);
    return found;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <window id | caption>\n", argv[0]);
        return 2;
    }
    Display* dpy = XOpenDisplay(NULL);
    if (dpy == NULL) {
        fprintf(stderr, "cannot open display\n");
        return 2;
    }

    char* end = NULL;
    unsigned long id = strtoul(argv[1], &end, 0);
    Window target = (end != argv[1] && *end == '\0')
                        ? (Window)id
                        : find_by_caption(dpy, DefaultRootWindow(dpy), argv[1]);
    if (target == 0) {
        fprintf(stderr, "no window \"%s\"\n", argv[1]);
        XCloseDisplay(dpy);
        return 1;
    }

    XEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.window = target;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = (long)XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    ev.xclient.data.l[1] = CurrentTime;
    int sent = XSendEvent(dpy, target, False, NoEventMask, &ev);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return sent ? 0 : 1;
}
