# What the tests of the tree checks share, sourced by each: the check run on
# a tree, and a copy of the clean tree with one line planted in it. The
# sourcing script sets `check` (the script to run), `clean` (the tree that
# passes) and `scratch` (a folder of its own).

# Runs the check on the tree `$1`; its output is in $scratch/out.
run_check() {
  local status=0
  bash "$check" "$1" >"$scratch/out" 2>&1 || status=$?
  return $status
}

# Copies the clean tree and appends `text` to `file` in it (its line is the
# file's last); sets `tree` and `line`.
planted() {
  local file=$1 text=$2
  tree=$scratch/tree
  rm -rf "$tree"
  cp -r "$clean" "$tree"
  printf '%s\n' "$text" >>"$tree/$file"
  line=$(wc -l <"$tree/$file")
}
