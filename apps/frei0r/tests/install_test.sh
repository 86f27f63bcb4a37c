#!/bin/sh
# install_test.sh CMAKE BUILD_DIR MLT_DATA_DIR WORK_DIR
# Installs the build as `sudo cmake --install build` would (prefix /usr/local, here under
# DESTDIR) and checks that every file lies where its host looks, that the editors are
# looked up when installing (a Shotcut that came after the build gets its panel), that
# MLT's list of modules that are not thread safe names ours once, that melt names our
# parameters from the metadata installed there, and that the uninstall target takes
# away what the install wrote, and the line from MLT's list. Exit status 77: melt is missing (the rest
# has run).
# $VELLICOR_HOST_PRELOAD: the sanitizer runtimes, for an instrumented module in melt.
set -eu
cmake=$1 build=$2 mlt_data=$3 work=$4
rm -rf "$work"
mkdir -p "$work"

# The build's manifest and list of entries belong to whoever installed it for real: they
# are put back as they were, whatever happens here.
for f in install_manifest.txt install_entries.txt; do
  [ ! -f "$build/$f" ] || cp "$build/$f" "$work/saved_$f"
done
restore() {
  for f in install_manifest.txt install_entries.txt; do
    if [ -f "$work/saved_$f" ]; then cp "$work/saved_$f" "$build/$f"; else rm -f "$build/$f"; fi
  done
  rm -rf "$work"
}
trap restore EXIT

fail() { echo "install_test: $*" >&2; exit 1; }

install() {  # install ROOT LOG [PATH]
  env PATH="${3:-$PATH}" DESTDIR="$1" "$cmake" --install "$build" --prefix /usr/local >"$2" 2>&1 ||
    { cat "$2" >&2; fail "cmake --install failed"; }
}

# The Shotcut panel: where the install said it found Shotcut, or in the prefix when it
# found none.
panel_dir() {  # panel_dir ROOT LOG
  if grep -q "Shotcut not found" "$2"; then
    echo "$1/usr/local/share/shotcut/qml/filters/vellicor"
  else
    qml=$(sed -n 's/^-- Shotcut found: .* reads its filters from \(.*\)\/filters$/\1/p' "$2")
    [ -n "$qml" ] || { cat "$2" >&2; fail "the install says nothing of Shotcut"; }
    echo "$1$qml/filters/vellicor"
  fi
}

# As the machine is: whatever Shotcut it has, or none.
root=$work/root
install "$root" "$work/install.log"
for file in bin/vellicor lib/vellicor/vellicor_effect.so lib/frei0r-1/vellicor.so \
            share/kdenlive/effects/frei0r_vellicor.xml; do
  [ -f "$root/usr/local/$file" ] || fail "/usr/local/$file was not installed"
done
metadata=$mlt_data/frei0r/filter_frei0r.vellicor.yml
[ -f "$root$metadata" ] || fail "$metadata was not installed"
panel=$(panel_dir "$root" "$work/install.log")
[ -f "$panel/meta.qml" ] && [ -f "$panel/ui.qml" ] || fail "no Shotcut panel in $panel"

# Shotcut installed after the build was configured, first on PATH: the install finds it.
shotcut=$work/shotcut
mkdir -p "$shotcut/bin" "$shotcut/share/shotcut/qml/filters"
printf '#!/bin/sh\n' >"$shotcut/bin/shotcut"
chmod +x "$shotcut/bin/shotcut"
late=$work/late
install "$late" "$work/late.log" "$shotcut/bin:$PATH"
[ "$(panel_dir "$late" "$work/late.log")" = "$late$shotcut/share/shotcut/qml/filters/vellicor" ] ||
  { cat "$work/late.log" >&2; fail "the panel is not beside the Shotcut on PATH"; }
[ -f "$late$shotcut/share/shotcut/qml/filters/vellicor/ui.qml" ] || fail "no ui.qml beside Shotcut"

# MLT's list of frei0r modules that are not thread safe names the module (one instance for
# all the threads of a parallel render), as a copy of this system's list under DESTDIR.
list=$mlt_data/frei0r/not_thread_safe.txt
if [ -f "$list" ]; then
  { cat "$list"; echo vellicor; } | cmp -s - "$late$list" ||
    { diff "$list" "$late$list" >&2; fail "$list does not name vellicor after its own lines"; }
  install "$late" "$work/again.log" "$shotcut/bin:$PATH"
  [ "$(grep -c '^vellicor$' "$late$list")" = 1 ] || fail "installed twice, $list names vellicor twice"
fi

skipped=""
if command -v melt >/dev/null; then
  # The folder is the installed MLT's own: its frei0r module keeps its lists there.
  [ -f "$mlt_data/frei0r/not_thread_safe.txt" ] || [ -f "$mlt_data/frei0r/blacklist.txt" ] ||
    fail "$mlt_data is not the data folder of the installed MLT"
  # MLT_DATA stands in for MLT's data folder, holding only what the install put there.
  query=$work/query.txt
  env ${VELLICOR_HOST_PRELOAD:+LD_PRELOAD=$VELLICOR_HOST_PRELOAD} \
      ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 \
      FREI0R_PATH="$late/usr/local/lib/frei0r-1" MLT_DATA="$late$mlt_data" \
      timeout 300 melt -query filter=frei0r.vellicor >"$query" 2>&1 || { cat "$query" >&2; fail "melt -query failed"; }
  for name in style brush_size opacity spacing rate over_last force_rerender high_quality background; do
    grep -q "identifier: $name\$" "$query" || { cat "$query" >&2; fail "melt does not name $name"; }
  done
else
  echo "melt is not installed: its part is skipped"
  skipped=1
fi

# The uninstall target removes every file the last install wrote, and our own folders.
env DESTDIR="$late" "$cmake" --build "$build" --target uninstall >"$work/uninstall.log" 2>&1 ||
  { cat "$work/uninstall.log" >&2; fail "the uninstall target failed"; }
count=0
while IFS= read -r file || [ -n "$file" ]; do  # no newline after the last
  [ ! -e "$late$file" ] || fail "$file is still there after uninstalling"
  count=$((count + 1))
done <"$build/install_manifest.txt"
[ "$count" -ge 7 ] || fail "the manifest lists only $count files"
[ ! -e "$late$shotcut/share/shotcut/qml/filters/vellicor" ] || fail "the panel's folder is left"
[ -d "$late$shotcut/share/shotcut/qml/filters" ] || fail "Shotcut's filters folder went too"
[ ! -e "$late$mlt_data/frei0r/filter_frei0r.vellicor.yml" ] || fail "the MLT metadata is left"
# MLT's list stays, without the module's line.
if [ -f "$list" ]; then
  cmp -s "$list" "$late$list" || { diff "$list" "$late$list" >&2; fail "$list is not MLT's own again"; }
fi

[ -z "$skipped" ] || exit 77
