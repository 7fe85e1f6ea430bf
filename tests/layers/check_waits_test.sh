#!/usr/bin/env bash
# The check of the one wait (scripts/check-waits.sh) on a small tree of its
# own: the tree as made passes, its system floor calling ppoll and the rest
# only naming the calls; each call planted below outside the system floor,
# however it is spelled, fails the check with a line naming its file and
# line; each line that only names a call still passes.
#
#   check_waits_test.sh SOURCE_DIR
#
# Exits 0 when every case goes as it should, 1 otherwise.
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[[ $# -eq 1 ]] || fail "usage: $0 SOURCE_DIR"
check=$1/scripts/check-waits.sh

scratch=$(mktemp -d "${TMPDIR:-/tmp}/nublo-waits.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

clean=$scratch/clean
mkdir -p "$clean/src/system" "$clean/src/terminal" "$clean/src/channels"
cat >"$clean/src/system/wait.cpp" <<'EOF'
#include <poll.h>
int wait_once(pollfd* fds) { return ::ppoll(fds, 1, nullptr, nullptr) + poll(fds, 1, 0); }
EOF
cat >"$clean/src/terminal/keys.cpp" <<'EOF'
#include <poll.h>
// The key poll (the one wait) looks: no poll() of its own.
int key_poll(int fd) { return fd + POLLIN; }
EOF
printf 'int x;\n' >"$clean/src/channels/pipe.cpp"
printf 'int main() {}\n' >"$clean/src/main.cpp"

source "$(dirname "${BASH_SOURCE[0]}")/planted_tree.sh"
run_check "$clean" || fail "the clean tree fails: $(cat "$scratch/out")"

# FILE | a call planted in it
refused=(
  'src/terminal/keys.cpp|int look(pollfd* p) { return ::poll(p, 1, 0); }'
  'src/terminal/keys.cpp|  const int r = retry_interrupted([&] { return poll(&p, 1, 0); });'
  'src/channels/pipe.cpp|int w(pollfd* p) { return ppoll (p, 1, nullptr, nullptr); }'
  'src/channels/pipe.cpp|int s(fd_set* r) { return ::select(1, r, nullptr, nullptr, nullptr); }'
  'src/channels/pipe.cpp|int s(fd_set* r) { return pselect(1, r, nullptr, nullptr, nullptr, nullptr); }'
  'src/channels/pipe.cpp|int e(int q, epoll_event* v) { return epoll_wait(q, v, 1, -1); }'
  'src/channels/pipe.cpp|int p(pollfd* f) { return /* now */ poll(f, 1, 0); }'
  'src/main.cpp|int quiet(pollfd* p) { return std::poll(p, 1, 0); } // a comment after'
)
for case in "${refused[@]}"; do
  IFS='|' read -r file text <<<"$case"
  planted "$file" "$text"
  if run_check "$tree"; then fail "passed: $file: $text"; fi
  grep -qF "$file:$line: a wait outside the one wait" "$scratch/out" ||
    fail "$file: $text: expected '$file:$line: a wait outside the one wait', got: $(cat "$scratch/out")"
done

# FILE | a line that names a call and makes none
accepted=(
  'src/terminal/keys.cpp|// poll(2) would block here: the one wait does it'
  'src/terminal/keys.cpp|/* ppoll(fds) */ int y;'
  'src/terminal/keys.cpp|const char* said = "select(2) refused";'
  'src/terminal/keys.cpp|bool poll_key(); bool take_poll(int);'
  'src/terminal/keys.cpp|int z = key_poll(1) + console_select(2);'
  'src/system/wait.cpp|int more(fd_set* r) { return select(1, r, nullptr, nullptr, nullptr); }'
)
for case in "${accepted[@]}"; do
  IFS='|' read -r file text <<<"$case"
  planted "$file" "$text"
  run_check "$tree" || fail "refused: $file: $text: $(cat "$scratch/out")"
done

echo "waits: every planted call refused, every line that only names one passed"
