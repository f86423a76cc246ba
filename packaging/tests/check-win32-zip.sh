#!/usr/bin/env bash
# The win32 zip unpacked with unzip: the ten DLLs byte for byte as built and tested, checksums that sha256sum accepts, read-me and licence.
# usage: check-win32-zip.sh BUILD_TREE SOURCE_TREE SCRATCH
set -euo pipefail
. "$(dirname "$0")/common.sh"
begin_check "$@"
make_packages "$build" "$scratch/packages" -G ZIP
zip="$scratch/packages/tq-modules-$version-win32.zip"
[[ -f $zip ]] || fail "no $zip; made: $(ls "$scratch/packages")"
unzip -q "$zip" -d "$scratch/unzipped"
top="$scratch/unzipped/tq-modules-$version-win32"

expected=$( (for m in $(module_names "$source"); do echo "$m.dll"; done; echo LICENSE; echo README.txt; echo SHA256SUMS) | LC_ALL=C sort)
actual=$(cd "$top" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[[ "$expected" == "$actual" ]] || fail "zip holds:"$'\n'"$actual"$'\n'"expected:"$'\n'"$expected"

(cd "$top" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the DLLs"
listed=$(awk '{print $2}' "$top/SHA256SUMS" | LC_ALL=C sort)
dlls=$(cd "$top" && ls ./*.dll | sed 's|^\./||' | LC_ALL=C sort)
[[ "$listed" == "$dlls" ]] || fail "SHA256SUMS lists $listed, the zip holds $dlls"

for m in $(module_names "$source"); do
  cmp -s "$top/$m.dll" "$build/modules/$m.dll" || fail "$m.dll differs from the tested $build/modules/$m.dll"
  grep -q "^  $m.dll " "$top/README.txt" || fail "README.txt does not describe $m.dll"
  file "$top/$m.dll" | grep -q "PE32 executable (DLL).*Intel 80386" || fail "$m.dll is not a 32-bit Windows DLL: $(file "$top/$m.dll")"
done
grep -q "$version" "$top/README.txt" || fail "README.txt does not name version $version"
cmp -s "$top/LICENSE" "$source/LICENSE" || fail "LICENSE differs from the source tree's"
echo "win32 zip: $(stat -c %s "$zip") bytes, $(echo "$dlls" | wc -l) DLLs as tested, checksums verified"
