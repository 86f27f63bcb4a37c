#!/bin/sh
# Runs Qt 5's QML test runner (or, with --lint, qmllint) headless: the offscreen
# platform with Qt Quick's software renderer. Exits 77 (skipped) when the Qt tool is
# missing (Debian: qml-module-qttest, qtdeclarative5-dev-tools).
#   run_qml_tests.sh TEST.qml IMPORT_DIR
#   run_qml_tests.sh --lint FILE.qml...
qt=/usr/lib/qt5/bin
if [ "$1" = --lint ]; then
  shift
  [ -x "$qt/qmllint" ] || { echo "qmllint is not installed: skipped"; exit 77; }
  exec "$qt/qmllint" "$@"
fi
[ -x "$qt/qmltestrunner" ] || { echo "qmltestrunner is not installed: skipped"; exit 77; }
runtime=$(mktemp -d) || exit 1
trap 'rm -rf "$runtime"' EXIT
XDG_RUNTIME_DIR=$runtime QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software \
  QT_FATAL_WARNINGS=1 "$qt/qmltestrunner" -import "$2" -input "$1"
