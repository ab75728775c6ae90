# The shell tests' tally, sourced by each. `check NAME COMMAND...` counts COMMAND's outcome; a
# script that wants more said on a failure defines `on_fail` (called with NAME) before it
# checks. `summary LABEL` prints the tally and succeeds when nothing failed.
# shellcheck shell=bash
passed=0
failed=0

check() { # name, condition...
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    [ -n "${CHECK_VERBOSE:-}" ] && echo "ok: $name"
  else
    failed=$((failed + 1))
    echo "FAIL: $name"
    if declare -F on_fail >/dev/null; then on_fail "$name"; fi
  fi
  return 0
}

summary() { # label
  echo "${1:+$1: }$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
