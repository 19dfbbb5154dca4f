#!/usr/bin/env bash
# scripts/test-cpu on a tree of three entries: the CPU of a process an
# entry leaves behind is counted once it ends, an entry's failure is
# reported with its exit, and an idle entry costs next to nothing.
#   tests/scripts/test_cpu_test.sh SOURCE_DIR PYTHON
set -euo pipefail
src=$1
python=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# burn SECONDS [EXIT]: a process of its own burns the CPU after this one
# has ended (nobody waits for it but the reaper).
cat >"$dir/burn" <<'EOF'
#!/usr/bin/env bash
"$PYTHON" -c '
import sys, time
end = time.process_time() + float(sys.argv[1])
while time.process_time() < end:
    pass' "$1" &
exit "${2:-0}"
EOF
chmod +x "$dir/burn"
cat >"$dir/CTestTestfile.cmake" <<EOF
add_test(orphan_burns "$dir/burn" "1.5")
set_tests_properties(orphan_burns PROPERTIES ENVIRONMENT "PYTHON=$python")
add_test(fails "$dir/burn" "0" "3")
set_tests_properties(fails PROPERTIES ENVIRONMENT "PYTHON=$python")
add_test(idle "/bin/sleep" "0.2")
EOF

status=0
"$python" "$src/scripts/test-cpu" "$dir" -j3 --out "$dir/table.tsv" >"$dir/report" 2>&1 || status=$?
fail() {
  echo "$1"
  cat "$dir/report" "$dir/table.tsv"
  exit 1
}
[[ $status -ne 0 ]] || fail "a failing entry did not fail the run"
grep -q "^failed: fails$" "$dir/report" || fail "the failing entry is not named"
# name, cpu s, wall s, exit
row() { awk -F'\t' -v n="$1" '$1 == n' "$dir/table.tsv"; }
[[ $(row fails | cut -f4) == 3 ]] || fail "the failing entry's exit is not 3"
awk -v c="$(row orphan_burns | cut -f2)" 'BEGIN { exit !(c >= 1.4 && c < 10) }' ||
  fail "the orphan's 1.5 s of CPU were not counted"
awk -v c="$(row idle | cut -f2)" 'BEGIN { exit !(c < 0.5) }' || fail "an idle entry was charged CPU"
echo "ok"
