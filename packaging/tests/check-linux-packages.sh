#!/usr/bin/env bash
# The linux-x64 .deb unpacked with dpkg -x, and the tarball with tar, each run from its scratch root with a clean environment:
# tqhost finds the ten modules there, renders the bits the build tree renders, validates, and uses no path of the build.
# usage: check-linux-packages.sh BUILD_TREE SOURCE_TREE SCRATCH
set -euo pipefail
. "$(dirname "$0")/common.sh"
begin_check "$@"
modules=$(module_names "$source")
make_packages "$build" "$scratch/packages" -G "TGZ;DEB"
deb="$scratch/packages/tq-modules_${version}_amd64.deb"
tgz="$scratch/packages/tq-modules-$version-linux-x64.tar.gz"
[[ -f $deb && -f $tgz ]] || fail "missing packages; made: $(ls "$scratch/packages")"

[[ $(dpkg-deb -f "$deb" Package) == tq-modules ]] || fail "package name $(dpkg-deb -f "$deb" Package)"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "package version $(dpkg-deb -f "$deb" Version), want $version"
[[ $(dpkg-deb -f "$deb" Architecture) == amd64 ]] || fail "architecture $(dpkg-deb -f "$deb" Architecture)"
dpkg-deb -f "$deb" Depends | grep -q libsndfile1 || fail "Depends lacks libsndfile1: $(dpkg-deb -f "$deb" Depends)"

dpkg -x "$deb" "$scratch/deb-root"
mkdir -p "$scratch/tgz-root"
tar -xzf "$tgz" -C "$scratch/tgz-root"

# Runs a program with nothing of the caller's environment, in the scratch folder.
clean_run() { (cd "$scratch" && env -i PATH=/usr/bin:/bin HOME="$scratch" "$@"); }

check_root() {
  local what=$1 prefix=$2
  local tqhost="$prefix/bin/tqhost" module_dir="$prefix/lib/tq-modules"
  local m

  for m in $modules; do
    [[ -f "$module_dir/$m.so" ]] || fail "$what: no $module_dir/$m.so"
  done
  for f in README.md LICENSE CHANGELOG.md; do
    [[ -f "$prefix/share/doc/tq-modules/$f" ]] || fail "$what: no share/doc/tq-modules/$f"
  done
  [[ -x "$prefix/bin/tqvalidate" ]] || fail "$what: no bin/tqvalidate"
  # The man page as man reads it, and the completion as bash loads it by the command's name.
  man -l -P cat "$prefix/share/man/man1/tqhost.1" 2>/dev/null | grep -q "tqhost render" ||
    fail "$what: no readable share/man/man1/tqhost.1"
  [[ $(bash -c 'source "$1" && complete -p tqhost' _ "$prefix/share/bash-completion/completions/tqhost") == \
     "complete -F _tqhost tqhost" ]] || fail "$what: share/bash-completion/completions/tqhost does not complete tqhost"

  # Nothing that ships names the folders it was built in.
  if grep -rlF -e "$build" -e "$source/" "$prefix"; then fail "$what: the files above name the build or source tree"; fi

  [[ $(clean_run "$tqhost" --version) == "tqhost $version" ]] || fail "$what: tqhost --version says $(clean_run "$tqhost" --version)"
  [[ $(clean_run "$prefix/bin/tqvalidate" --version) == "tqvalidate $version" ]] || fail "$what: tqvalidate --version"

  # list: every module, each from the package's own folder.
  local listed folders
  listed=$(clean_run "$tqhost" list | awk 'NR > 1 {print $1}' | sed 's/\.so$//' | LC_ALL=C sort)
  [[ "$listed" == "$modules" ]] || fail "$what: tqhost list found"$'\n'"$listed"$'\n'"expected"$'\n'"$modules"
  folders=$(clean_run "$tqhost" list | awk 'NR > 1 {print $NF}' | sort -u)
  [[ "$folders" == "$(cd "$module_dir" && pwd -P)" ]] || fail "$what: modules loaded from $folders"

  # render: the same bits as the build tree's program and modules.
  # 24-bit PCM: float files carry a PEAK chunk with the time of writing.
  local args=(render mirrorclip --in Input=saw:110:0.8 --set Gain=20V --duration 250ms --format 24)
  clean_run "$tqhost" "${args[@]}" --out "Output=$scratch/$what.wav" >/dev/null
  "$build/bin/tqhost" --modules "$build/modules" "${args[@]}" --out "Output=$scratch/$what-build.wav" >/dev/null
  cmp -s "$scratch/$what.wav" "$scratch/$what-build.wav" || fail "$what: render differs from the build tree's"
  clean_run "$tqhost" validate --quick --group identity swaytap >/dev/null || fail "$what: validate by name failed"
  echo "$what: $(echo "$listed" | wc -l) modules from $folders, render and validate pass"
}

check_root deb "$scratch/deb-root/usr"
check_root tarball "$scratch/tgz-root/tq-modules-$version-linux-x64"

# The two packages hold the same files.
deb_files=$(cd "$scratch/deb-root/usr" && find . -type f | LC_ALL=C sort)
tgz_files=$(cd "$scratch/tgz-root/tq-modules-$version-linux-x64" && find . -type f | LC_ALL=C sort)
[[ "$deb_files" == "$tgz_files" ]] || fail "the .deb and the tarball differ:"$'\n'"$(diff <(echo "$deb_files") <(echo "$tgz_files"))"
echo ".deb: $(stat -c %s "$deb") bytes; tarball: $(stat -c %s "$tgz") bytes"
