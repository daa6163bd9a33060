#!/usr/bin/env bash
# The two set-up commands, run one after the other in a scratch copy of the tree: the test
# command finds and runs the tests whatever the run command left in build/, and fails when a
# phase of it has no test to run. CMake configures for real; building, the settings key, the
# demo and the fuzz runs are left out (stand-ins), and ctest only counts the tests it would run.
# Usage: order.sh SOURCE_DIR
set -euo pipefail
root="$(cd "$1" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
mkdir -p "$tree/scripts" "$tree/fuzz" "$work/bin"
for entry in "$root"/*; do
  case "$(basename "$entry")" in scripts|fuzz|build*) ;; *) ln -s "$entry" "$tree/";; esac
done
cp "$root/scripts/run.sh" "$root/scripts/test.sh" "$tree/scripts/"
for stub in scripts/install-deps.sh scripts/install-settings.sh scripts/start-demo.sh fuzz/run.sh; do
  echo 'exit 0' >"$tree/$stub"
done

real_cmake="$(command -v cmake)"; real_ctest="$(command -v ctest)"
log="$work/ctest.log"
cat >"$work/bin/cmake" <<STUB
#!/usr/bin/env bash
[ "\$1" = --build ] && exit 0
# A configuration that lost its tests, when asked to make one.
extra=(); [ -n "\${DROP_TESTS:-}" ] && extra=(-DNIMBREL_TESTS=OFF)
exec "$real_cmake" "\$@" "\${extra[@]}" >/dev/null
STUB
# Counts the tests a call would run; one that finds none runs for real, to give ctest's own answer.
cat >"$work/bin/ctest" <<STUB
#!/usr/bin/env bash
count=\$("$real_ctest" -N "\$@" | sed -n 's/^Total Tests: //p')
echo "\$(basename "\$PWD") \$count" >>"$log"
[ "\$count" -gt 0 ] && exit 0
exec "$real_ctest" "\$@"
STUB
chmod +x "$work/bin/cmake" "$work/bin/ctest"
export PATH="$work/bin:$PATH"

fail() { echo "$1"; [ -f "$log" ] && cat "$log"; exit 1; }
# The run command first (it builds without the tests), then the test command: both of its
# phases find tests.
bash "$tree/scripts/run.sh" >"$work/run.txt" 2>&1 || { cat "$work/run.txt"; fail "the run command failed"; }
bash "$tree/scripts/test.sh" >"$work/test.txt" 2>&1 || { cat "$work/test.txt"; fail "the test command failed after the run command"; }
[ "$(cut -d' ' -f1 "$log" | tr '\n' ' ')" = "build build-asan " ] || fail "ctest ran in other folders than build and build-asan"
while read -r folder count; do
  [ "$count" -gt 0 ] || fail "the test command found no test in $folder after the run command"
done <"$log"
# Then the run command again, over what the test command left.
bash "$tree/scripts/run.sh" >"$work/run.txt" 2>&1 || { cat "$work/run.txt"; fail "the run command failed after the test command"; }

# A fresh build whose configuration has no tests fails the test command instead of passing on
# nothing.
rm -rf "$log" "$tree/build" "$tree/build-asan"
if DROP_TESTS=1 bash "$tree/scripts/test.sh" >"$work/test.txt" 2>&1; then
  fail "the test command passed with no test to run"
fi
grep -q "No tests were found" "$work/test.txt" || { cat "$work/test.txt"; fail "the test command failed for another reason"; }
echo "set-up commands ok"
