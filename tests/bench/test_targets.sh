#!/usr/bin/env bash
# The verdicts of bench/compare.sh: a figure against its target, and the
# closing line with the script's status when rows meet or miss them.
# Usage: test_targets.sh BENCH_TARGETS_SH
set -uo pipefail
. "$1"

passed=0
failed=0
check() {
  if [ "$2" = "$3" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL $1: got '$2', expected '$3'"
  fi
}

# value | target | verdict
while IFS='|' read -r value target verdict; do
  if target_met "$value" "$target"; then got=met; else got=missed; fi
  check "target_met '$value' '$target'" "$got" "$verdict"
done <<'CASES'
2.60|>= 2.5x|met
2.50|>= 2.5x|met
2.49|>= 2.5x|missed
0.93|>= 4x|missed
12.00|>= 4x|met
80|<= 100|met
100|<= 100|met
-12|<= 100|met
101|<= 100|missed
none|<= 100|missed
|>= 1.5x|missed
inf|>= 1.5x|missed
3.00|about 2x|missed
CASES

# rows (value:target, ...) | closing line | status
while IFS='|' read -r rows line status; do
  out=$(
    targets_met=0 targets_missed=0
    IFS=, read -ra list <<<"$rows"
    for row in "${list[@]}"; do judge_target "${row%%:*}" "${row#*:}"; done
    targets_summary
    echo "status $?")
  check "rows '$rows'" "$out" "$line"$'\n'"status $status"
done <<'CASES'
3.10:>= 2.5x,5.00:>= 4x,40:<= 100|3 of 3 rows meet their targets, 0 miss|0
3.10:>= 2.5x,1.20:>= 1.5x,40:<= 100|2 of 3 rows meet their targets, 1 miss|1
0.90:>= 2.5x,250:<= 100|0 of 2 rows meet their targets, 2 miss|1
|0 of 0 rows meet their targets, 0 miss|1
CASES

# A missed row is marked on its line.
judge_target 1.20 ">= 1.5x"
check "mark of a missed row" "$target_mark" MISSED
judge_target 1.60 ">= 1.5x"
check "mark of a met row" "$target_mark" met

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
