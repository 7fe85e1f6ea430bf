#!/usr/bin/env bash
# Checks that every wait for a descriptor is the one wait: no code in src/
# outside the system floor (src/system/, where SignalSafeWait makes the one
# ppoll) calls poll, ppoll, select, pselect or epoll_wait, in any spelling
# of the call ("::poll(", "ppoll (", "std::select("). What a comment or a
# string says is no call; a name that only contains one (key_poll(),
# poll_key()) is none either. Prints each call as FILE:LINE and exits
# non-zero when there is one.
#
#   check-waits.sh [TREE]    the tree to check; this repository by default
set -euo pipefail
cd "${1:-$(dirname "${BASH_SOURCE[0]}")/..}"

call='(^|[^[:alnum:]_])(poll|ppoll|select|pselect|epoll_wait|epoll_pwait|epoll_pwait2)[[:space:]]*\('
status=0
while IFS=: read -r file line text; do
  [[ $file == src/system/* ]] && continue
  # The line without its strings and comments, as far as one line shows them.
  bare=$(sed -E 's/"([^"\\]|\\.)*"/""/g; s#/\*([^*]|\*+[^*/])*\*+/# #g; s#//.*##; s#/\*.*##' <<<"$text")
  [[ $bare =~ $call ]] || continue
  echo "$file:$line: a wait outside the one wait (SignalSafeWait): $text" >&2
  status=1
done < <(grep -rnE --include='*.cpp' --include='*.h' --include='*.c' \
  '(poll|select|epoll_wait|epoll_pwait)[[:space:]]*\(' src || true)

if [[ $status -eq 0 ]]; then echo "waits: no poll, ppoll or select outside src/system/"; fi
exit $status
