#!/usr/bin/env bash
# Runs a test program on a private X server (Xvfb) with Qt's X11 platform.
# Exit 77 (skipped) when Xvfb or xclip is missing; under CI that is a failure instead.
set -euo pipefail
for tool in xvfb-run xclip; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed" >&2
    [ "${CI:-}" = "true" ] && exit 1
    exit 77
  fi
done
export QT_QPA_PLATFORM=xcb
exec xvfb-run -a -s "-noreset -screen 0 1024x768x24 -nolisten tcp" "$@"
