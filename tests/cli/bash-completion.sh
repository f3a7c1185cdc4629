#!/usr/bin/env bash
# The bash completion of nelvar-cli, loaded into bash-completion as the package installs
# it: it offers exactly the options of the built program's --help, completes their
# values where there is a choice (-M, -I), and offers none after an option that takes a
# number.
# Exit 77 (skipped) without bash-completion; under CI that is a failure.
# usage: bash-completion.sh NELVAR_CLI COMPLETION_FILE
set -uo pipefail
cli=$1 completion=$2
framework=/usr/share/bash-completion/bash_completion
if [ ! -r "$framework" ]; then
  echo "skipped: bash-completion is not installed (scripts/install-deps test)" >&2
  [ "${CI:-}" = "true" ] && exit 1
  exit 77
fi
# shellcheck source=/dev/null
source "$framework"
# shellcheck source=/dev/null
source "$completion"
help=$(mktemp)
trap 'rm -f "$help"' EXIT
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }

# complete WORD...: what the completion offers for the last word, sorted, one a line.
complete_words() {
  COMP_WORDS=(nelvar-cli "$@")
  COMP_CWORD=$#
  COMP_LINE="nelvar-cli $*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _nelvar_cli nelvar-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort
}

# Every option that --help lists, short and long forms.
"$cli" --help | sed -n 's/^ *\(-[^ ]*\( [^ ][^ ]*\)*\)\(  .*\)\{0,1\}$/\1/p' |
  grep -oE -- '(^|[ ,])--?[A-Za-z0-9-]+' | tr -d ' ,' | sort -u >"$help"
[ "$(wc -l <"$help")" -ge 20 ] || fail "too few options read from --help: $(cat "$help")"
diff <(complete_words -) "$help" >/dev/null ||
  fail "'-' offers other options than --help (< completion, > help): $(diff <(complete_words -) "$help")"
[ "$(complete_words --met)" = "--metrics" ] || fail "'--met' offers: $(complete_words --met)"
[ "$(complete_words -c 3 --lo)" = "--loop" ] || fail "'-c 3 --lo' offers: $(complete_words -c 3 --lo)"
[ "$(complete_words -M '')" = $'do\ndont' ] || fail "'-M ' offers: $(complete_words -M '')"
[ "$(complete_words -M d)" = $'do\ndont' ] || fail "'-M d' offers: $(complete_words -M d)"
complete_words -I '' | grep -qx lo || fail "'-I ' does not offer lo: $(complete_words -I '')"
[ -z "$(complete_words --count '')" ] || fail "'--count ' offers: $(complete_words --count '')"
[ -z "$(complete_words --metrics '')" ] || fail "'--metrics ' offers: $(complete_words --metrics '')"

[ "$fails" = 0 ] || exit 1
echo "the completion offers nelvar-cli's options"
