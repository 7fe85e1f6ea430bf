#!/usr/bin/env bash
# The bash completion (completions/nublo.bash) sourced alone in a bash
# started with no startup files and an empty environment, as bash calls it
# (complete -F: COMP_WORDS, COMP_CWORD, COMP_LINE, COMP_POINT, and the
# command, the word and the word before as arguments), in a scratch
# directory of files and directories with awkward names: the options, the
# directories of -t, the attributes of --preserve, file names, names alone
# after --; and every long option that `nublo --help` lists is offered.
#
#   completion_test.sh SOURCE_DIR NUBLO_BINARY
#
# Exits 0 when every case goes as it should, 1 otherwise.
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[[ $# -eq 2 ]] || fail "usage: $0 SOURCE_DIR NUBLO_BINARY"
completion=$(cd "$1" && pwd)/completions/nublo.bash
nublo=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
[[ -f $completion ]] || fail "$completion is not there"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/nublo-completion.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/tree/a dir" "$scratch/tree/docs" "$scratch/tree/dull"
touch "$scratch/tree/a b.txt" "$scratch/tree/-lead.txt" "$scratch/tree/notes.txt" \
  "$scratch/tree/docs.txt"

# The replies to completing the last of WORDS (the words as bash splits
# them: "--preserve=mo" is "--preserve" "=" "mo"), one a line, in the
# order given, after `complete -p nublo` has named the function to call.
complete_words() {
  env -i PATH="$PATH" bash --norc --noprofile -c '
    source "$1" || exit 1
    shift
    registered=$(complete -p nublo) || exit 1
    [[ $registered =~ -F\ ([^ ]+)\ nublo$ ]] || { echo "no function in: $registered" >&2; exit 1; }
    COMP_WORDS=(nublo "$@")
    COMP_CWORD=$#
    COMP_LINE="nublo $*"
    COMP_POINT=${#COMP_LINE}
    before=${COMP_WORDS[COMP_CWORD - 1]}
    "${BASH_REMATCH[1]}" nublo "${COMP_WORDS[COMP_CWORD]}" "$before" || exit 1
    printf "%s\n" "${COMPREPLY[@]}"
  ' bash "$completion" "$@"
}

# WORDS (as typed: blanks between words, a last blank for an empty word) |
# the replies, sorted, joined by "|"
cases=(
  '--rep|--replace|--report'
  '--repl|--replace'
  '--pa|--parents'
  '--pro|--progress'
  '--pre|--preserve|--preserve='
  '-p|-p'
  '--ta|--target-directory='
  '--he|--help'
  '-t |a dir|docs|dull'
  '-t d|docs|dull'
  '--target-directory = |a dir|docs|dull'
  '--target-directory = do|docs'
  '--target-directory=do|--target-directory=docs/'
  '-tdo|-tdocs/'
  '--preserve = |mode|ownership|timestamps'
  '--preserve = mode,t|mode,timestamps'
  '--preserve = mode,timestamps,|mode,timestamps,ownership'
  '--preserve=o|--preserve=ownership'
  'no|notes.txt'
  'a\ |a b.txt|a dir'
  'do|docs|docs.txt'
  '--batch -t clean/ do|docs|docs.txt'
  '-- -|-lead.txt'
  '-- --rep|'
  'zz|'
)
cd "$scratch/tree"
for case in "${cases[@]}"; do
  IFS='|' read -r words expected <<<"$case"
  # Words part at blanks, but for a blank quoted by a backslash, kept as
  # typed ('a\ b' is the word a\ b, as readline hands it over).
  spaced=${words//\\ /$'\1'}
  read -r -a argv <<<"$spaced"
  argv=("${argv[@]//$'\1'/\\ }")
  # A word left empty to complete: the words end in a blank.
  [[ $spaced == *' ' ]] && argv+=('')
  replies=$(complete_words "${argv[@]}") || fail "'$words': the completion failed"
  got=$(sort <<<"$replies" | paste -sd '|')
  [[ $got == "$expected" ]] || fail "'$words': expected '$expected', got '$got'"
done

# Every long option of --help, and -t and -p, is offered for "-".
offered=$(complete_words -)
listed=$("$nublo" --help | grep -oE '(^|[ ,])--?[a-z][-a-z]*=?' | sed -E 's/^[ ,]//' | sort -u)
[[ -n $listed ]] || fail "nublo --help lists no option"
while IFS= read -r option; do
  grep -qxF -- "$option" <<<"$offered" || fail "'$option' of nublo --help is not offered for '-'"
done <<<"$listed"

echo "completion: every case completes as it should"
