#!/usr/bin/env bash
# The installed package as an app team meets it: install, move the tree to another prefix, then
# build the C host example against it through find_package(Velk) and through pkg-config, run
# both, and check that each wrote its PNG from the moved tree's content.
#   InstalledPackage.sh BUILD_DIR SOURCE_DIR WORK_DIR C_COMPILER [EXTRA_C_FLAGS]
set -euo pipefail
build=$1 src=$2 work=$3 cc=$4 extra=${5:-}
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/first" > "$work/install.log"
mv "$work/first" "$work/moved"
prefix=$work/moved
check_run() {  # NAME BINARY
  "$2" "$work/data-$1" "$work/$1.png" > "$work/$1.out" 2> "$work/$1.err" || {
    echo "$1: the example failed"; cat "$work/$1.err"; exit 1; }
  grep -q "content from $prefix/" "$work/$1.err" || {
    echo "$1: the content did not come from the moved tree"; grep -i content "$work/$1.err"; exit 1; }
  grep -q '^velk 0\.1\.0 (commit ' "$work/$1.out" || { echo "$1: no version line"; exit 1; }
  [ "$(head -c 8 "$work/$1.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || {
    echo "$1: not a PNG"; exit 1; }
}
# find_package(Velk)
cmake -S "$src/examples/embed" -B "$work/cmake-build" -G Ninja -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="$extra" > "$work/configure.log"
cmake --build "$work/cmake-build" > "$work/build.log"
check_run cmake "$work/cmake-build/velk-embed-example"
# pkg-config
export PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name velk.pc)")
libdir=$(pkg-config --variable=libdir velk)
# shellcheck disable=SC2046,SC2086
"$cc" $extra "$src/examples/embed/main.c" $(pkg-config --cflags --libs velk) -Wl,-rpath,"$libdir" \
  -o "$work/pkg-config-example"
check_run pkg-config "$work/pkg-config-example"
[ "$(wc -l < "$src/examples/embed/main.c")" -lt 150 ] || { echo "the example is 150 lines or more"; exit 1; }
echo "installed package: both builds ran from $prefix"
