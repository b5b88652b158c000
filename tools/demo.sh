#!/bin/sh
# Builds the whole project, writes a fresh sample game directory and runs tessarune-pack in a
# fresh copy of it, showing the files before and after the run.
#
#   tools/demo.sh [BUILD_DIR]     (default: build; JOBS=n limits the parallel build)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
case $build in /*) ;; *) build=$(pwd)/$build ;; esac

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc 2>/dev/null || echo 2)}"

sample=$build/sample-game
run=$build/demo-run
rm -rf "$sample" "$run"
echo
echo "== Writing the sample game directory $sample"
"$build/tools/make_sample_data" "$sample"
cp -R "$sample" "$run"

echo
echo "== Files before the run ($run)"
(cd "$run" && ls -l)

echo
echo "== tessarune-pack"
status=0
(cd "$run" && "$build/packer/tessarune-pack" </dev/null) || status=$?

echo
echo "== Files after the run (exit status $status)"
(cd "$run" && ls -l)
exit "$status"
