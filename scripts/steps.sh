# Sourced by the scripts in this folder: one short line per step on the
# terminal, each step's full output in a log file.
#
#   steps_begin NAME      NAME names the lines and the log (build/logs/NAME.log).
#                         A script started by another one writes to its log.
#   step "what" CMD...    runs CMD with its output in the log and prints one line;
#                         on failure it shows the end of CMD's output and returns
#                         CMD's status.
#   say "text"            prints a line (and writes it to the log).
#   stage NAME CMD...     a step of a run that carries on after a failure; the
#                         names of the failed ones are kept for stages_summary.
#   stage_shown NAME CMD...
#                         the same for a CMD that prints its own short lines
#                         (another of these scripts): its output is not hidden.
#   stages_summary        one line per failed stage, with the failed tests it
#                         named; non-zero when any failed.

steps_begin() {
  STEPS_NAME=$1
  if [ -z "${QUORVELIN_LOG:-}" ]; then
    mkdir -p build/logs
    QUORVELIN_LOG="$PWD/build/logs/$1.log"
    : >"$QUORVELIN_LOG"
    export QUORVELIN_LOG
    echo "$STEPS_NAME: full output of every step goes to $QUORVELIN_LOG"
  fi
  STEPS_FAILED=()
  STEPS_RUN=0
}

say() {
  echo "$STEPS_NAME: $*"
  echo "=== $STEPS_NAME: $*" >>"$QUORVELIN_LOG"
}

# Seconds as "1m05s" or "42s".
steps_duration() {
  if (($1 >= 60)); then printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); else printf '%ds' "$1"; fi
}

# Where a step stands, from its part of the log (from line $1 on): tests
# done of the total and the ones under way (ctest), or the build's percentage.
steps_progress() {
  local part done total running built
  part=$(tail -n +"$1" "$QUORVELIN_LOG")
  done=$(grep -cE '^ *[0-9]+/[0-9]+ Test +#' <<<"$part")
  total=$(grep -oE '^ *[0-9]+/[0-9]+ Test +#' <<<"$part" | tail -n 1 | sed -E 's/^ *[0-9]+\/([0-9]+).*/\1/')
  # Started and not yet reported done.
  running=$(grep -oE '(Start +[0-9]+: |Test +#[0-9]+: )[^ ]+' <<<"$part" |
    sed -E 's/^(Start|Test) +#?[0-9]+: //' | sort | uniq -u | tr '\n' ' ')
  if ((done > 0)) || [ -n "$running" ]; then
    echo "${done}${total:+ of $total} tests done${running:+; running: $running}"
    return
  fi
  built=$(grep -oE '^\[ *[0-9]+%\]' <<<"$part" | tail -n 1)
  echo "${built:-under way}"
}

# Prints where a long step stands once a minute, until killed.
steps_ticker() {
  local from=$1 what=$2 since=0 sleeper
  # Its sleep goes with it, and never holds the terminal's output open.
  trap 'kill "$sleeper" 2>/dev/null; exit 0' TERM
  while :; do
    sleep 60 >/dev/null 2>&1 </dev/null &
    sleeper=$!
    wait "$sleeper"
    since=$((since + 60))
    : >"$QUORVELIN_LOG.ticked"
    printf '\n%s:   %s, %s: %s' "$STEPS_NAME" "$what" "$(steps_duration "$since")" "$(steps_progress "$from")"
  done
}

step() {
  local what=$1 start status=0 from ticker
  shift
  STEP_FAILURES=""
  from=$(($(wc -l <"$QUORVELIN_LOG") + 1))
  printf '%s: %s ... ' "$STEPS_NAME" "$what"
  echo "=== $STEPS_NAME: $what: $*" >>"$QUORVELIN_LOG"
  start=$SECONDS
  rm -f "$QUORVELIN_LOG.ticked"
  steps_ticker $((from + 1)) "$what" &
  ticker=$!
  "$@" >>"$QUORVELIN_LOG" 2>&1 </dev/null || status=$?
  kill "$ticker" 2>/dev/null
  wait "$ticker" 2>/dev/null
  if [ -e "$QUORVELIN_LOG.ticked" ]; then
    rm -f "$QUORVELIN_LOG.ticked"
    printf '\n%s: %s: ' "$STEPS_NAME" "$what"
  fi
  if ((status == 0)); then
    echo "done ($(steps_duration $((SECONDS - start))))"
  else
    echo "FAILED ($(steps_duration $((SECONDS - start))), exit status $status)"
    # The failures the test runners named, which may lie far above the end.
    if tail -n +"$from" "$QUORVELIN_LOG" | grep -qE '^ *not ok |^\[  FAILED  \] '; then
      echo "--- failed tests named in its output ---"
      tail -n +"$from" "$QUORVELIN_LOG" | grep -E -A12 '^ *not ok |^\[  FAILED  \] ' | head -n 60 | sed 's/^/    /'
    fi
    STEP_FAILURES=$(tail -n +"$from" "$QUORVELIN_LOG" | grep -E '^ *not ok |^\[  FAILED  \] ' | sort -u | head -n 10)
    echo "--- last lines of its output (all of it in $QUORVELIN_LOG) ---"
    tail -n +"$from" "$QUORVELIN_LOG" | tail -n 25 | sed 's/^/    /'
    echo "---"
  fi
  return "$status"
}

stage() {
  local name=$1
  shift
  STEPS_RUN=$((STEPS_RUN + 1))
  step "$name" "$@" || STEPS_FAILED+=("$name${STEP_FAILURES:+$'\n'$STEP_FAILURES}")
}

stage_shown() {
  local name=$1 status=0
  shift
  STEPS_RUN=$((STEPS_RUN + 1))
  "$@" || status=$?
  if ((status != 0)); then
    say "$name FAILED (exit status $status)"
    STEPS_FAILED+=("$name")
  fi
}

stages_summary() {
  # The closing line that test runners print, counting stages.
  echo "stages: $((STEPS_RUN - ${#STEPS_FAILED[@]})) passed, ${#STEPS_FAILED[@]} failed"
  if ((${#STEPS_FAILED[@]} == 0)); then
    say "all $STEPS_RUN stages passed"
    return 0
  fi
  say "${#STEPS_FAILED[@]} of $STEPS_RUN stages FAILED (details in $QUORVELIN_LOG):"
  local name
  local line
  for name in "${STEPS_FAILED[@]}"; do
    say "  - ${name%%$'\n'*}"
    # The failed tests it named, one line each.
    [[ $name == *$'\n'* ]] && while IFS= read -r line; do say "      ${line#"${line%%[! ]*}"}"; done <<<"${name#*$'\n'}"
  done
  return 1
}
