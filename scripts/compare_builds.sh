#!/usr/bin/env bash
# Usage: scripts/compare_builds.sh referenceBuildDir otherBuildDir
# The two programs of otherBuildDir (for example a build with -march=x86-64-v3) against those of
# referenceBuildDir, byte for byte: every analyzer format and mode on simulated scenes, then every
# renderer mode on each analyzer output. Both run on the reference build's data files, so that only
# the programs are compared; the data files the two builds generated are compared too. Exits 1
# when anything differs.
set -euo pipefail
reference=$(cd "$1" && pwd)
other=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$reference"/data/*.bin "$work"/
cd "$work"

scene="$reference/velm_scene"
"$scene" -eigen 0.3 eigen.pcm -seed 3 -source 30 10 -20 noise -source -110 -20 -26 noise -diffuse -30
"$scene" -hoa2 0.3 hoa2.pcm -seed 4 -source 60 0 -20 noise -source -120 30 -24 sine:1000 -diffuse -28
"$scene" -foa 0.3 foaext.pcm -seed 5 -source -45 20 -18 noise -diffuse -26 -ext 2

differences=0
same() {
  if ! cmp -s "$1" "$2"; then
    echo "differs: $3"
    differences=$((differences + 1))
  fi
}

# The data files each build designed: the same whatever the target flags.
for file in "$reference"/data/*.bin; do
  same "$file" "$other/data/$(basename "$file")" "data file $(basename "$file")"
done

runs=0
for analysis in "-stereo -2dir -eigen eigen.pcm" "-mono -1dir -eigen eigen.pcm" \
                "-stereo -2dir -hoa2 hoa2.pcm" "-mono -2dir -hoa2 hoa2.pcm" \
                "-stereo -1dir -foaext foaext.pcm"; do
  for build in reference other; do
    dir=${!build}
    "$dir/velmAnalyzer" $analysis "t_$build.pcm" "t_$build.meta" > /dev/null
  done
  same t_reference.pcm t_other.pcm "velmAnalyzer $analysis (transport)"
  same t_reference.meta t_other.meta "velmAnalyzer $analysis (metadata)"
  for mode in -LS51 -LS714 -BINAURAL; do
    for build in reference other; do
      dir=${!build}
      "$dir/velmRenderer" $mode t_reference.pcm t_reference.meta "r_$build.pcm" > /dev/null
    done
    same r_reference.pcm r_other.pcm "velmRenderer $mode on velmAnalyzer $analysis"
    runs=$((runs + 1))
  done
done
if [ "$differences" -ne 0 ]; then
  echo "$differences outputs differ between $reference and $other"
  exit 1
fi
echo "all data files, 10 analyzer and $runs renderer outputs identical"
