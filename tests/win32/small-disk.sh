#!/usr/bin/env bash
# Runs a command with a 64 KiB file system of its own (a tmpfs, made for this run and
# removed after it), whose folder the command learns from NELVAR_SMALL_DISK as a wine
# path (Z: is the root):  small-disk.sh COMMAND ARGS...
set -uo pipefail
[ "$(id -u)" -eq 0 ] || { echo "small-disk.sh: needs root to mount" >&2; exit 77; }
disk=$(mktemp -d "${TMPDIR:-/tmp}/nelvar-small-disk.XXXXXX")
cleanup() { umount "$disk" 2>/dev/null; rmdir "$disk"; }
trap cleanup EXIT
mount -t tmpfs -o size=64k,mode=0777 nelvar-small-disk "$disk" || exit 1
export NELVAR_SMALL_DISK="Z:${disk//\//\\}"
"$@"
