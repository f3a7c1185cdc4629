#!/usr/bin/env bash
# Runs a command with a folder that holds a log behind a symbolic link, made on the Unix
# side (wine's CreateSymbolicLinkW makes none), then checks that the link is still a link
# to the same file and that no other file was left:  linked-log.sh COMMAND ARGS...
# The command learns the folder from NELVAR_LINKED_LOG as a wine path (Z: is the root); it
# holds Nelvar.log -> data/real.log, the file reading "old log" and CR LF.
set -uo pipefail
folder=$(mktemp -d "${TMPDIR:-/tmp}/nelvar-linked-log.XXXXXX") || exit 1
trap 'rm -rf "$folder"' EXIT
mkdir "$folder/data" && printf 'old log\r\n' >"$folder/data/real.log" && ln -s data/real.log "$folder/Nelvar.log" ||
  exit 1
export NELVAR_LINKED_LOG="Z:${folder//\//\\}"
"$@"
status=$?
[ "$status" -eq 0 ] || exit "$status"
if [ ! -L "$folder/Nelvar.log" ] || [ "$(readlink "$folder/Nelvar.log")" != data/real.log ]; then
  echo "linked-log.sh: Nelvar.log is no longer the link to data/real.log" >&2
  exit 1
fi
left=$(cd "$folder" && find . -mindepth 1 | sort | tr '\n' ' ')
if [ "$left" != "./Nelvar.log ./data ./data/real.log " ]; then
  echo "linked-log.sh: the folder holds $left" >&2
  exit 1
fi
echo "linked-log.sh: the link stayed a link to its file"
