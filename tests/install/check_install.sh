#!/usr/bin/env bash
# Installs a build tree into a temporary prefix and uses the install as a user would, from a
# folder holding no data files:
# - the installed programs on short scenes give the build tree's bytes, and again once the prefix
#   has been moved elsewhere; a data file missing from the install gives the build's message;
# - examples/analyze.c and examples/render.c, compiled with `pkg-config --cflags --libs velm`
#   alone (and against the moved prefix with --define-prefix), give the programs' bytes;
# - tests/install/consumer, configured with find_package(velm) against the moved prefix, builds
#   and runs.
#   tests/install/check_install.sh [build tree, default build/release]
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build=$(cd "${1:-build/release}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
empty=$work/empty  # the working directory of every run: never holds a file
mkdir -p "$empty" "$work/ref" "$work/out"

fail() {
    echo "install check: $*" >&2
    exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/velmAnalyzer bin/velmRenderer bin/velm_wav bin/velm_meta bin/velm_hrir \
    bin/velm_scene bin/velm_layout bin/plot_meta.py include/velm/velm.h; do
    [ -f "$prefix/$file" ] || fail "$file not installed"
done
for file in "$build"/data/*.bin; do
    cmp -s "$file" "$prefix/share/velm/$(basename "$file")" ||
        fail "share/velm/$(basename "$file") not installed as built"
done
pc=$(find "$prefix" -name velm.pc)
[ -n "$pc" ] || fail "velm.pc not installed"
libdir=$(dirname "$(dirname "$pc")")
libdir_name=${libdir#"$prefix"/}
version=$("$build/velmAnalyzer" --version | awk '{print $2}')
[ -f "$libdir/libvelm.so.$version" ] || fail "libvelm.so.$version not installed"
soname=$(readelf -d "$libdir/libvelm.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libvelm.so.${version%%.*}" ] || fail "soname $soname, not libvelm.so.${version%%.*}"
[ "$(readlink -f "$libdir/$soname")" = "$libdir/libvelm.so.$version" ] || fail "no $soname link"
[ -f "$libdir/cmake/velm/velmConfig.cmake" ] || fail "velmConfig.cmake not installed"
exported=$(nm -D --defined-only "$libdir/libvelm.so.$version" | awk '$2 == "T" || $2 == "D" ||
    $2 == "B" || $2 == "R" || $2 == "W" || $2 == "V" {print $3}' | grep -v '^velm_' || true)
[ -z "$exported" ] || fail "the library exports more than its interface: $(echo $exported)"
# Only velm.pc may name the prefix: everything else must work from wherever the prefix is moved.
naming=$(grep -rlF "$prefix" "$prefix" | grep -v '/velm\.pc$' || true)
[ -z "$naming" ] || fail "these files name the prefix, which then cannot move: $(echo $naming)"

# Two short scenes: second-order ambisonics with a stereo external transport, and an Eigenmike
# recording; analysed with two directions and a described transport, and with one.
scene="-source 30 10 -24 noise -source -100 -20 -30 noise -diffuse -36"
"$build/velm_scene" -hoa2 0.2 "$work/hoa2ext.pcm" $scene -ext 2 >/dev/null
"$build/velm_scene" -eigen 0.2 "$work/eigen.pcm" $scene >/dev/null
analyses=("s:-stereo -2dir -hoa2ext -descmeta 101 1 11110:hoa2ext" "m:-mono -1dir -eigen:eigen")
renders=("s:-LS714" "s:-BINAURAL" "m:-LS51")
outputs="s.pcm s.meta m.pcm m.meta s-LS714.pcm s-BINAURAL.pcm m-LS51.pcm"

# run <folder> <analyzer> <renderer>: every analysis and rendering, outputs into folder.
run() {
    local dir=$1 analyzer=$2 renderer=$3 item name options
    for item in "${analyses[@]}"; do
        IFS=: read -r name options input <<<"$item"
        $analyzer $options "$work/$input.pcm" "$dir/$name.pcm" "$dir/$name.meta" >/dev/null || return 1
    done
    for item in "${renders[@]}"; do
        IFS=: read -r name options <<<"$item"
        $renderer $options "$dir/$name.pcm" "$dir/$name.meta" "$dir/$name$options.pcm" >/dev/null || return 1
    done
}
same_as_reference() {
    local dir=$1 what=$2 file
    for file in $outputs; do
        cmp -s "$work/ref/$file" "$dir/$file" || fail "$what: $file differs from the build's"
    done
    rm -f "$dir"/*
}

# The reference: the build tree's programs where its data files are.
(cd "$build/data" && run "$work/ref" "$build/velmAnalyzer" "$build/velmRenderer")
for file in $outputs; do
    [ -s "$work/ref/$file" ] || fail "the build's programs wrote no $file"
done
[ "$(find "$empty" -mindepth 1 | wc -l)" -eq 0 ] || fail "a run wrote into the working directory"
(cd "$empty" && run "$work/out" "$prefix/bin/velmAnalyzer" "$prefix/bin/velmRenderer") ||
    fail "the installed programs failed from an empty folder"
same_as_reference "$work/out" "installed programs"

# The examples, built with pkg-config alone.
export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --modversion velm)" = "$version" ] || fail "velm.pc gives another version"
cflags="-std=c99 -O2 -Wall -Wextra -pedantic -Werror"
build_examples() {
    for example in analyze render; do
        cc $cflags "$root/examples/$example.c" -o "$work/$example" $(pkg-config "$@" --cflags \
            --libs velm) || fail "examples/$example.c does not build against the install"
    done
}
build_examples
(cd "$empty" && LD_LIBRARY_PATH=$libdir run "$work/out" "$work/analyze" "$work/render") ||
    fail "the examples failed from an empty folder"
same_as_reference "$work/out" "examples"

# The same install moved elsewhere.
moved=$work/moved
mv "$prefix" "$moved"
libdir=$moved/$libdir_name
(cd "$empty" && run "$work/out" "$moved/bin/velmAnalyzer" "$moved/bin/velmRenderer") ||
    fail "the installed programs failed once the prefix was moved"
same_as_reference "$work/out" "installed programs in a moved prefix"
export PKG_CONFIG_PATH=$libdir/pkgconfig
# pkg-config's --define-prefix takes the prefix two folders above velm.pc, which a multiarch
# libdir (lib/x86_64-linux-gnu) does not have; there the prefix is given by hand.
case $libdir_name in
*/*) build_examples --define-variable=prefix="$moved" ;;
*) build_examples --define-prefix ;;
esac
(cd "$empty" && LD_LIBRARY_PATH=$libdir run "$work/out" "$work/analyze" "$work/render") ||
    fail "the examples failed against the moved prefix"
same_as_reference "$work/out" "examples against the moved prefix"

# A program of someone else's through find_package(velm).
cmake -S "$root/tests/install/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$moved" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null || fail "find_package(velm) failed"
cmake --build "$work/consumer" >/dev/null || fail "the find_package consumer does not build"
said=$(cd "$empty" && "$work/consumer/velm_consumer") || fail "the find_package consumer failed"
[ "$said" = "velm $version" ] || fail "the consumer said '$said', not 'velm $version'"

# A data file missing from the install: the message of the build's programs without it.
rm "$moved/share/velm/deco.bin"
mkdir "$work/partial"
cp "$build"/data/*.bin "$work/partial"
rm "$work/partial/deco.bin"
expected=$(cd "$work/partial" && "$build/velmRenderer" -LS51 "$work/ref/m.pcm" "$work/ref/m.meta" \
    "$work/out/x.pcm" 2>&1 >/dev/null || true)
status=0
got=$(cd "$empty" && "$moved/bin/velmRenderer" -LS51 "$work/ref/m.pcm" "$work/ref/m.meta" \
    "$work/out/x.pcm" 2>&1 >/dev/null) || status=$?
[ "$status" -eq 1 ] && [ -n "$got" ] && [ "$got" = "$expected" ] ||
    fail "without deco.bin: status $status, '$got' (the build's programs: '$expected')"
[ "$(find "$empty" -mindepth 1 | wc -l)" -eq 0 ] || fail "a run wrote into the working directory"
echo "install check: the install, moved or not, gives the build's bytes ($version)"
