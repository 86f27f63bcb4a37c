#!/bin/sh
# Runs Qt 5's QML test runner (or, with --lint, qmllint) headless: the offscreen
# platform with Qt Quick's software renderer. A warning from any QML file (a binding or
# handler that throws, a property that does not exist) fails the run. Exits 77
# (skipped) when the Qt tool is missing (Debian: qml-module-qttest,
# qtdeclarative5-dev-tools).
#   run_qml_tests.sh TEST.qml IMPORT_DIR
#   run_qml_tests.sh --lint FILE.qml...
qt=/usr/lib/qt5/bin
if [ "$1" = --lint ]; then
  shift
  [ -x "$qt/qmllint" ] || { echo "qmllint is not installed: skipped"; exit 77; }
  exec "$qt/qmllint" "$@"
fi
[ -x "$qt/qmltestrunner" ] || { echo "qmltestrunner is not installed: skipped"; exit 77; }
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
XDG_RUNTIME_DIR=$work QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software \
  "$qt/qmltestrunner" -import "$2" -input "$1" >"$work/log" 2>&1
status=$?
cat "$work/log"
if grep -E '\.qml:[0-9]+' "$work/log" | grep -v -E '^(PASS|FAIL!|SKIP|XFAIL|XPASS) ' | grep -q -v '^   Loc: '; then
  echo "QML warnings above: failing"
  exit 1
fi
exit $status
