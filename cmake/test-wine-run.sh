#!/usr/bin/env bash
# How wine-run (cmake/wine-run.in) judges a Windows program's end, with a stand-in for
# Wine that prints what it is told and ends with the status it is told: where qemu took
# the status ("uncaught target signal"), only a complete, passing output may pass.
set -euo pipefail
template=$(cd "$(dirname "$0")" && pwd)/wine-run.in
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

cat >"$dir/wine" <<'FAKE'
#!/usr/bin/env bash
# FAKE_OUT to stdout, FAKE_ERR to stderr, FAKE_JSON to gtest's --gtest_output file.
for arg in "$@"; do
  case "$arg" in --gtest_output=json:Z:*) [ -n "${FAKE_JSON:-}" ] && printf '%s' "$FAKE_JSON" >"${arg#--gtest_output=json:Z:}" ;; esac
done
printf '%s' "${FAKE_OUT:-}"
printf '%s' "${FAKE_ERR:-}" >&2
exit "${FAKE_STATUS:-0}"
FAKE
chmod +x "$dir/wine"
for route in native emulated; do
  sed -e "s|@VELLICOR_WINE_ROUTE@|$route|" -e "s|@VELLICOR_WINE@|$dir/wine|" \
    -e "s|@VELLICOR_QEMU_I386@||" -e "s|@VELLICOR_WINE_RUN_DIR@|$dir|" "$template" >"$dir/run-$route"
  chmod +x "$dir/run-$route"
  ! grep -n '@[A-Z_]*@' "$dir/run-$route" || { echo "unsubstituted names in wine-run.in"; exit 1; }
done

crash=$'qemu: uncaught target signal 11 (Segmentation fault) - core dumped\n'
passed=$'[==========] 1 test from 1 test suite ran. (5 ms total)\r\n[  PASSED  ] 1 test.\r\n'
failed=$'[==========] 2 tests from 1 test suite ran. (5 ms total)\r\n[  PASSED  ] 1 test.\r\n[  FAILED  ] 1 test, listed below:\r\n[  FAILED  ] A.B\r\n'
listing=$'A.\r\n  B\r\n  C\r\n'
json_of() { printf '{\n  "tests": %s,\n  "name": "AllTests"\n}\n' "$1"; }

failures=0 passes=0
check() {  # check NAME EXPECTED_STATUS ROUTE ARGS... (FAKE_* from the environment)
  local name=$1 expected=$2 route=$3; shift 3
  local out status=0
  out=$("$dir/run-$route" prog.exe "$@" 2>"$dir/stderr") || status=$?
  if [ "$status" -ne "$expected" ]; then
    echo "FAILED: $name: status $status, expected $expected"; sed 's/^/  /' "$dir/stderr"
    failures=$((failures + 1))
  elif [[ $out == *$'\r'* ]]; then
    echo "FAILED: $name: CR left in the output"; failures=$((failures + 1))
  else
    echo "ok: $name"; passes=$((passes + 1))
  fi
}

FAKE_OUT=$passed FAKE_STATUS=3 check "native: the status as it is" 3 native --gtest_filter=A.B
FAKE_OUT=$passed FAKE_ERR=$crash FAKE_STATUS=139 \
  check "native: a signal is a failure" 139 native --gtest_filter=A.B
FAKE_OUT=$passed check "emulated: a clean end" 0 emulated --gtest_filter=A.B
FAKE_OUT=$failed FAKE_STATUS=1 check "emulated: a failed case" 1 emulated --gtest_filter=A.B
FAKE_OUT=$passed FAKE_ERR=$crash FAKE_STATUS=139 \
  check "emulated: passed, then qemu's signal" 0 emulated --gtest_filter=A.B
FAKE_OUT=$failed FAKE_ERR=$crash FAKE_STATUS=139 \
  check "emulated: failed, then qemu's signal" 139 emulated --gtest_filter=A.B
FAKE_OUT=$'[ RUN      ] A.B\r\n' FAKE_ERR=$crash FAKE_STATUS=139 \
  check "emulated: cut short by qemu's signal" 139 emulated --gtest_filter=A.B
FAKE_OUT=$passed FAKE_STATUS=139 check "emulated: a signal that is not qemu's" 139 emulated
FAKE_OUT=$passed FAKE_ERR=$crash FAKE_STATUS=1 \
  check "emulated: the program's own failure beside qemu's message" 1 emulated
FAKE_OUT=$listing FAKE_JSON=$(json_of 2) FAKE_ERR=$crash FAKE_STATUS=139 \
  check "emulated: a whole listing, then qemu's signal" 0 emulated --gtest_list_tests
FAKE_OUT=$listing FAKE_JSON=$(json_of 3) FAKE_ERR=$crash FAKE_STATUS=139 \
  check "emulated: a listing short of gtest's count" 139 emulated --gtest_list_tests
FAKE_OUT=$listing FAKE_ERR=$crash FAKE_STATUS=139 \
  check "emulated: a listing without gtest's count" 139 emulated --gtest_list_tests
FAKE_OUT=$'9bbc9126d0363922 style 1\r\n' FAKE_ERR=$crash FAKE_STATUS=139 \
  check "emulated: another program, qemu's signal" 139 emulated --frames 1
FAKE_OUT=$'9bbc9126d0363922 style 1\r\n' FAKE_ERR=$crash FAKE_STATUS=139 VELLICOR_WINE_JUDGE=output \
  check "emulated: another program whose caller checks the output" 0 emulated --frames 1

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
