#!/usr/bin/env bash
# Builds the win32 modules again from a copy of the sources in another folder, with no compiler cache,
# and checks that every DLL has the same bytes as in the tested tree (and, if given, in the release zip).
# usage: check-reproducible.sh SOURCE_TREE TESTED_MODULES_DIR [ZIP]
set -euo pipefail
source_tree=$(cd "$1" && pwd)
tested=$(cd "$2" && pwd)
zip=${3:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/tq-reproduce.XXXXXX")
[[ -n ${KEEP_REPRODUCE_TREE:-} ]] || trap 'rm -rf "$work"' EXIT
copy="$work/elsewhere/src"
mkdir -p "$copy"
tar -C "$source_tree" --exclude=./build --exclude=./out --exclude=./.git -cf - . | tar -C "$copy" -xf -

echo "building the win32 modules again in $copy"
(
  cd "$copy"
  export CCACHE_DISABLE=1 SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-1}
  unset CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER
  cmake --preset win32 -DTQ_BUILD_TOOLS=OFF >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
  cmake --build --preset win32 --target tq_all_modules >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
)
again="$copy/build/win32/modules"

if [[ -n $zip ]]; then
  unzip -q "$zip" -d "$work/zip"
fi
status=0
count=0
for dll in "$tested"/*.dll; do
  name=$(basename "$dll")
  count=$((count + 1))
  if ! cmp -s "$dll" "$again/$name"; then
    echo "NOT REPRODUCIBLE: $name differs between $tested and a second build ($(cmp "$dll" "$again/$name" | head -1))"
    status=1
  fi
  if [[ -n $zip ]] && ! cmp -s "$dll" "$work"/zip/*/"$name"; then
    echo "the zip's $name is not the tested one"
    status=1
  fi
done
[[ $count -gt 0 ]] || { echo "no DLL in $tested"; exit 1; }
extra=$(cd "$again" && ls ./*.dll | wc -l)
[[ $extra -eq $count ]] || { echo "the second build made $extra DLLs, the tested tree holds $count"; status=1; }
[[ $status -eq 0 ]] && echo "reproducible: $count DLLs byte-identical in two clean builds in different folders"
exit $status
