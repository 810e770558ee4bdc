#!/usr/bin/env bash
# The installed package as an app team meets it: install, move the tree to another prefix, then
# build the C host example against it through find_package(Velk) and through pkg-config, run
# both against the moved tree's velk-devserver in the engine's context and in the app's, and
# check that each picture shows the user's avatar from the moved tree's content, alike in both.
#   InstalledPackage.sh BUILD_DIR SOURCE_DIR WORK_DIR C_COMPILER [EXTRA_C_FLAGS]
set -euo pipefail
build=$1 src=$2 work=$3 cc=$4 extra=${5:-}
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/first" > "$work/install.log"
mv "$work/first" "$work/moved"
prefix=$work/moved
# The local services of the moved tree, and the settings that point the example at them.
"$prefix/bin/velk-devserver" --port 0 --token demo-token-0123456789abcdef --data "$work/devserver" \
  > "$work/devserver.out" 2> "$work/devserver.err" &
devserver=$!
trap 'kill $devserver 2> /dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$work/devserver.out" ] && break; sleep 0.1; done
url=$(head -n 1 "$work/devserver.out")
[ -n "$url" ] || { echo "velk-devserver did not start"; cat "$work/devserver.err"; exit 1; }
printf '{"avatarServiceHost": "%s", "jobServerHost": "%s", "taskBackendBase": "%s"}\n' \
  "$url" "$url" "$url" > "$work/settings.json"
check_run() {  # NAME BINARY [--app-context]
  "$2" ${3:-} --settings "$work/settings.json" "$work/data-$1" "$work/$1.png" > "$work/$1.out" \
    2> "$work/$1.err" || { echo "$1: the example failed"; cat "$work/$1.err"; exit 1; }
  grep -q "content from $prefix/" "$work/$1.err" || {
    echo "$1: the content did not come from the moved tree"; grep -i content "$work/$1.err"; exit 1; }
  grep -q '^velk 0\.1\.0 (commit ' "$work/$1.out" || { echo "$1: no version line"; exit 1; }
  grep -q '"from_unity_load_complete"' "$work/$1.out" || { echo "$1: the view did not load"; exit 1; }
  [ "$(head -c 8 "$work/$1.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || {
    echo "$1: not a PNG"; exit 1; }
}
# find_package(Velk)
cmake -S "$src/examples/embed" -B "$work/cmake-build" -G Ninja -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="$extra" > "$work/configure.log"
cmake --build "$work/cmake-build" > "$work/build.log"
check_run cmake "$work/cmake-build/velk-embed-example"
check_run cmake-app "$work/cmake-build/velk-embed-example" --app-context
# pkg-config
export PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name velk.pc)")
libdir=$(pkg-config --variable=libdir velk)
# shellcheck disable=SC2046,SC2086
"$cc" $extra "$src/examples/embed/main.c" $(pkg-config --cflags --libs velk egl glesv2) \
  -Wl,-rpath,"$libdir" -o "$work/pkg-config-example"
check_run pkg-config "$work/pkg-config-example"
check_run pkg-config-app "$work/pkg-config-example" --app-context
python3 "$(dirname "$0")/avatar_pictures.py" "$work/cmake.png" "$work/cmake-app.png" \
  "$work/pkg-config.png" "$work/pkg-config-app.png"
[ "$(wc -l < "$src/examples/embed/main.c")" -lt 200 ] || { echo "the example is 200 lines or more"; exit 1; }
echo "installed package: both builds ran from $prefix in both contexts"
