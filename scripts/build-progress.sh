#!/usr/bin/env bash
# Shows ninja's output as a build's progress: its status lines ("[12/289] Building ...") become
# one line that counts up on a terminal, or a line for every tenth of the build elsewhere;
# everything else (warnings, errors, the command that failed) is shown in full.
# usage: ninja ... 2>&1 | build-progress.sh
set -uo pipefail
terminal=0
[ -t 1 ] && terminal=1
shown=-1
open=0
while IFS= read -r line; do
  if [[ $line =~ ^\[([0-9]+)/([0-9]+)\]\  ]]; then
    done_steps=${BASH_REMATCH[1]}
    total=${BASH_REMATCH[2]}
    if [ $terminal -eq 1 ]; then
      printf '\rBuilding: %d of %d steps' "$done_steps" "$total"
      open=1
    else
      tenth=$((done_steps * 10 / total))
      if [ $tenth -ne $shown ]; then
        shown=$tenth
        printf 'Building: %d of %d steps\n' "$done_steps" "$total"
      fi
    fi
  else
    [ $open -eq 1 ] && printf '\n'
    open=0
    printf '%s\n' "$line"
  fi
done
[ $open -eq 1 ] && printf '\n'
exit 0
