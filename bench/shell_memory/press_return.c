// Presses Return in the mapped window of a given process, through the X server's test extension,
// as a keyboard would: the key goes to whatever has the focus inside that window.
//   press_return PID      exit 0 when pressed, 2 when that process shows no window yet
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <stdlib.h>

static long window_pid(Display *dpy, Window w, Atom pid_atom) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char *data = NULL;
  long pid = -1;
  if (XGetWindowProperty(dpy, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      data && count == 1 && format == 32)
    pid = (long)*(unsigned long *)data;
  if (data) XFree(data);
  return pid;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: press_return PID\n");
    return 1;
  }
  const long pid = strtol(argv[1], NULL, 10);
  Display *dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "press_return: no display\n");
    return 1;
  }
  int event, error, major, minor;
  if (!XTestQueryExtension(dpy, &event, &error, &major, &minor)) {
    fprintf(stderr, "press_return: the X server has no XTEST extension\n");
    return 1;
  }
  const Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", True);
  Window root = DefaultRootWindow(dpy), parent, *children = NULL, target = None;
  unsigned int n = 0;
  if (pid_atom != None && XQueryTree(dpy, root, &root, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n && target == None; i++) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable ||
          a.class != InputOutput)
        continue;
      if (window_pid(dpy, children[i], pid_atom) == pid) target = children[i];
    }
  }
  if (children) XFree(children);
  if (target == None) {
    XCloseDisplay(dpy);
    return 2;
  }
  // No window manager runs on the virtual display: give the window the focus ourselves.
  XRaiseWindow(dpy, target);
  XSetInputFocus(dpy, target, RevertToParent, CurrentTime);
  XSync(dpy, False);
  const KeyCode key = XKeysymToKeycode(dpy, XK_Return);
  XTestFakeKeyEvent(dpy, key, True, CurrentTime);
  XTestFakeKeyEvent(dpy, key, False, CurrentTime);
  XSync(dpy, False);
  XCloseDisplay(dpy);
  return 0;
}
