# Sourced by bench/compare.sh: whether the figures of the rows meet their
# targets, and the closing line that counts them.

# Status 0 when VALUE meets TARGET, written as ">= 2.5x" (at least) or
# "<= 100" (at most). A value or a target that does not read as a number is
# not met, so a broken row cannot pass.
target_met() {
  awk -v value="$1" -v target="$2" 'BEGIN {
    number = "^-?[0-9]+([.][0-9]+)?$"
    op = substr(target, 1, 2); bound = substr(target, 3)
    sub(/^ +/, "", bound); sub(/x$/, "", bound)
    if (value !~ number || bound !~ number) exit 1
    if (op == ">=") exit !(value + 0 >= bound + 0)
    if (op == "<=") exit !(value + 0 <= bound + 0)
    exit 1 }'
}

targets_met=0
targets_missed=0
target_mark=

# Counts one row against its target; target_mark is what the row shows.
judge_target() {
  if target_met "$1" "$2"; then
    targets_met=$((targets_met + 1))
    target_mark=met
  else
    targets_missed=$((targets_missed + 1))
    target_mark=MISSED
  fi
}

# The closing line; status 1 when any row missed its target (or none was
# measured), so that a run cannot be read as a pass.
targets_summary() {
  local rows=$((targets_met + targets_missed))
  echo "$targets_met of $rows rows meet their targets, $targets_missed miss"
  [ "$targets_missed" -eq 0 ] && [ "$rows" -gt 0 ]
}
