#!/bin/sh
# install_test.sh CMAKE BUILD_DIR MLT_DATA_DIR WORK_DIR
# Installs the build as `sudo cmake --install build` would (prefix /usr/local, here under
# DESTDIR) and checks that every file lies where its host looks, and that melt names our
# parameters from the metadata installed there. Exit status 77: melt is missing.
# $VELLICOR_HOST_PRELOAD: the sanitizer runtimes, for an instrumented module in melt.
set -eu
cmake=$1 build=$2 mlt_data=$3 work=$4
root=$work/root
rm -rf "$work"
mkdir -p "$work"

fail() { echo "install_test: $*" >&2; exit 1; }

DESTDIR=$root "$cmake" --install "$build" --prefix /usr/local >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "cmake --install failed"; }

for file in bin/vellicor lib/vellicor/vellicor_effect.so lib/frei0r-1/vellicor.so \
            share/kdenlive/effects/frei0r_vellicor.xml; do
  [ -f "$root/usr/local/$file" ] || fail "/usr/local/$file was not installed"
done
metadata=$mlt_data/frei0r/filter_frei0r.vellicor.yml
[ -f "$root$metadata" ] || fail "$metadata was not installed"

command -v melt >/dev/null || { echo "melt is not installed: its part is skipped"; exit 77; }
# The folder is the installed MLT's own: its frei0r module keeps its lists there.
[ -f "$mlt_data/frei0r/not_thread_safe.txt" ] || [ -f "$mlt_data/frei0r/blacklist.txt" ] ||
  fail "$mlt_data is not the data folder of the installed MLT"

# MLT_DATA stands in for MLT's data folder, holding only what the install put there.
query=$work/query.txt
env ${VELLICOR_HOST_PRELOAD:+LD_PRELOAD=$VELLICOR_HOST_PRELOAD} \
    ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 \
    FREI0R_PATH="$root/usr/local/lib/frei0r-1" MLT_DATA="$root$mlt_data" \
    timeout 300 melt -query filter=frei0r.vellicor >"$query" 2>&1 || { cat "$query" >&2; fail "melt -query failed"; }
for name in style brush_size opacity spacing rate over_last force_rerender high_quality; do
  grep -q "identifier: $name\$" "$query" || { cat "$query" >&2; fail "melt does not name $name"; }
done
rm -rf "$work"
