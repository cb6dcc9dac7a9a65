#!/bin/sh
# Starts a test program on the X display that ctest allotted to it for the time it runs (the
# "displays" resource of the resource file scripts/test.sh writes: one Xvfb server per parallel job),
# so that tests running side by side never share a screen, focus or pointer. Without an
# allotment (ctest run without that resource file) the program keeps the DISPLAY it was given.
if [ -n "${CTEST_RESOURCE_GROUP_0_DISPLAYS:-}" ]; then
  # "id:x<number>,slots:1"
  display="${CTEST_RESOURCE_GROUP_0_DISPLAYS#id:x}"
  DISPLAY=":${display%%,*}"
  export DISPLAY
fi
exec "$@"
