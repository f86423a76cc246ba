#!/usr/bin/env bash
# Installs the Debian packages a profile needs, and nothing when all are present.
# usage: install-deps.sh [full|demo]
#   demo  the linux-x64 build of the modules and tqhost, enough for make demo and make install
#   full  every target and every test: the 32-bit trees, wine, benchmarks, sanitizers, fuzzing, packages (default)
set -euo pipefail

profile=${1:-full}
# The linux-x64 tree: compiler, build tools, the test framework the tree configures, tqhost's libraries and font,
# and help2man for its man page.
demo_packages=(cmake ninja-build g++ googletest libsndfile1-dev libsoxr-dev libcli11-dev nlohmann-json3-dev libcairo2-dev libfftw3-dev
               libtbb-dev pkg-config fonts-dejavu-core help2man)
case "$profile" in
  demo) packages=("${demo_packages[@]}") ;;
  full) packages=("${demo_packages[@]}" g++-multilib mingw-w64 wine wine32 wine64 libgtest-dev
                  libbenchmark-dev qemu-user-static faust clang libclang-rt-14-dev valgrind sox lv2-dev
                  lilv-utils sordi jalv jackd2 python3-dev python3-numpy python3-scipy python3-pytest
                  pybind11-dev dpkg-dev unzip file groff-base man-db) ;;
  *) echo "install-deps.sh: unknown profile \"$profile\" (full or demo)" >&2; exit 2 ;;
esac
if [[ -n "${EXTRA_PACKAGES:-}" ]]; then
  read -r -a extra <<< "$EXTRA_PACKAGES"
  packages+=("${extra[@]}")
fi

need_i386=0
for p in "${packages[@]}"; do
  [[ "$p" == *:i386 || "$p" == wine32 ]] && need_i386=1
done

missing=()
for p in "${packages[@]}"; do
  name="$p"
  [[ "$p" == wine32 ]] && name="wine32:i386"
  if ! dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

echo "installing: ${missing[*]}"
SUDO=""
[[ $(id -u) -ne 0 ]] && SUDO="sudo"
if [[ $need_i386 -eq 1 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# wine32 is an i386 package
to_install=()
for p in "${missing[@]}"; do
  [[ "$p" == wine32 ]] && p="wine32:i386"
  to_install+=("$p")
done
$SUDO apt-get install -y -q --no-install-recommends "${to_install[@]}"
