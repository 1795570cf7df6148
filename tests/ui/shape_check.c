/* Prints how many rectangles make up a window's bounding shape (1 for an unshaped window).
 * Usage: shape_check <window id> (decimal or 0x hex), with DISPLAY set. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: shape_check <window id>\n");
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "shape_check: cannot open the display\n");
    return 2;
  }
  int event_base = 0, error_base = 0;
  if (!XShapeQueryExtension(display, &event_base, &error_base)) {
    fprintf(stderr, "shape_check: no shape extension\n");
    return 2;
  }
  const Window window = (Window)strtoul(argv[1], NULL, 0);
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(display, window, ShapeBounding, &count, &ordering);
  printf("%d\n", count);
  if (rects) XFree(rects);
  XCloseDisplay(display);
  return 0;
}
