# Helpers shared by the package checks: failure reports and facts read from the source tree.

fail() { echo "FAIL: $*" >&2; exit 1; }

# Takes BUILD_TREE SOURCE_TREE SCRATCH into build, source and scratch, starts
# the scratch folder empty and reads the project's version into version.
begin_check() {
  build=$1 source=$2 scratch=$3
  rm -rf "$scratch"
  mkdir -p "$scratch"
  version=$(project_version "$source")
  [[ -n $version ]] || fail "no version in $source/CMakeLists.txt"
}

# The version as the top-level build file declares it.
project_version() { sed -n 's/^project([^)]*VERSION \([0-9.]*\).*/\1/p' "$1/CMakeLists.txt"; }

# The deliverable modules: the folders under modules/ with a build file, sorted.
module_names() {
  local dir
  for dir in "$1"/modules/*/; do
    [[ -f "$dir/CMakeLists.txt" ]] && basename "$dir"
  done | LC_ALL=C sort
}

# Runs cpack on a build tree's configuration into a fresh folder.
make_packages() {
  local build=$1 out=$2
  shift 2
  rm -rf "$out"
  mkdir -p "$(dirname "$out")"
  cpack --config "$build/CPackConfig.cmake" -B "$out" "$@" >"$out.log" 2>&1 || { cat "$out.log" >&2; fail "cpack failed"; }
}
