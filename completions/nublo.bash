# Bash completion for nublo: its options, the directory of -t and
# --target-directory, the attributes of --preserve, and file names. It
# needs bash alone (complete, compgen, compopt), not the bash-completion
# package's helpers; installed as /usr/share/bash-completion/completions/nublo,
# or sourced from a shell's startup file.

_nublo_options=(--batch --report --replace --parents -p --preserve --preserve= --progress
  -t --target-directory= --help --version --)
_nublo_attributes=(mode ownership timestamps)

# WORD as the shell will read it: a backslash before a character taken
# away (readline hands over a\ b as it was typed; a quote it has already
# taken off).
_nublo_unquoted() {
  local word=$1 plain= i
  for ((i = 0; i < ${#word}; i++)); do
    [[ ${word:i:1} == \\ ]] && ((++i))
    plain+=${word:i:1}
  done
  printf '%s' "$plain"
}

# Adds to COMPREPLY PREFIX and each path that begins with WORD: every file
# with -f, directories alone with -d. Bash quotes them as file names and
# marks directories with a slash.
_nublo_paths() {
  local kind=$1 word prefix=${3-} path
  word=$(_nublo_unquoted "$2")
  while IFS= read -r path; do
    # Bash marks a directory itself only when the whole word names it.
    [[ -n $prefix && -d $path ]] && path+=/
    COMPREPLY+=("$prefix$path")
  done < <(compgen "$kind" -- "$word")
  compopt -o filenames 2>/dev/null
  [[ -z $prefix ]] || compopt -o nospace 2>/dev/null
}

# Adds to COMPREPLY the attribute lists of --preserve that begin with WORD:
# the attributes given so far with each one not yet given.
_nublo_preserve_lists() {
  local word=$1 prefix=${2-} given= attribute
  if [[ $word == *,* ]]; then given=${word%,*},; fi
  for attribute in "${_nublo_attributes[@]}"; do
    [[ ,$given == *",$attribute,"* ]] && continue
    [[ $given$attribute == "$word"* ]] && COMPREPLY+=("$prefix$given$attribute")
  done
  compopt -o nospace 2>/dev/null
}

# complete -F calls it with the command, the word to complete as readline
# cut it (after a "=", which bash takes as a word of its own), and the word
# before it.
_nublo() {
  local word=$2 before=$3 i option
  COMPREPLY=()
  for ((i = 1; i < COMP_CWORD; i++)); do
    if [[ ${COMP_WORDS[i]} == -- ]]; then
      _nublo_paths -f "$word"
      return 0
    fi
  done
  # --target-directory=DIR and --preserve=LIST, the word cut at "=" or not.
  if [[ $before == = ]] && ((COMP_CWORD >= 2)); then
    before=${COMP_WORDS[COMP_CWORD - 2]}=
  elif [[ ${COMP_WORDS[COMP_CWORD]} == = ]]; then
    before=$before=
  fi
  case $before in
    -t | --target-directory | --target-directory=)
      _nublo_paths -d "$word"
      return 0
      ;;
    --preserve=)
      _nublo_preserve_lists "$word"
      return 0
      ;;
  esac
  case $word in
    --target-directory=*)
      _nublo_paths -d "${word#*=}" --target-directory=
      ;;
    --preserve=*)
      _nublo_preserve_lists "${word#*=}" --preserve=
      ;;
    -t?*)
      _nublo_paths -d "${word#-t}" -t
      ;;
    -*)
      for option in "${_nublo_options[@]}"; do
        [[ $option == "$word"* ]] && COMPREPLY+=("$option")
      done
      # An option that ends in "=" takes its value in the same word.
      [[ ${#COMPREPLY[@]} -ne 1 || ${COMPREPLY[0]} != *= ]] || compopt -o nospace 2>/dev/null
      ;;
    *)
      _nublo_paths -f "$word"
      ;;
  esac
  return 0
}
complete -F _nublo nublo
