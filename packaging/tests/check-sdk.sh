#!/usr/bin/env bash
# The SDK installed into a scratch prefix: the example module builds against it with find_package for linux-x64
# and win32, the installed tqhost validates the Linux library, and the module removes a DC offset.
# usage: check-sdk.sh BUILD_TREE SOURCE_TREE SCRATCH
set -euo pipefail
. "$(dirname "$0")/common.sh"
begin_check "$@"

prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" || { cat "$scratch/install.log"; fail "install failed"; }
[[ -f "$prefix/lib/cmake/TQModuleSDK/TQModuleSDKConfig.cmake" ]] || fail "no CMake package in the install"

# The example as a newcomer gets it: copied out of the installed SDK into a folder of its own.
cp -r "$prefix/share/tq-sdk/examples/dcblock" "$scratch/dcblock"
unset CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER
build_example() {
  local tree=$1
  shift
  cmake -S "$scratch/dcblock" -B "$scratch/$tree" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" "$@" >"$scratch/$tree.log" 2>&1 &&
    cmake --build "$scratch/$tree" >>"$scratch/$tree.log" 2>&1 || { cat "$scratch/$tree.log"; fail "the example does not build ($tree)"; }
}
build_example linux-x64
build_example win32 -DCMAKE_TOOLCHAIN_FILE="$prefix/share/tq-sdk/toolchains/win32.cmake"

so="$scratch/linux-x64/dcblock.so"
dll="$scratch/win32/dcblock.dll"
[[ -f $so && -f $dll ]] || fail "no dcblock.so or dcblock.dll"
file "$dll" | grep -q "PE32 executable (DLL).*Intel 80386" || fail "not a 32-bit Windows DLL: $(file "$dll")"
exports=$(i686-w64-mingw32-objdump -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/^\t\[/ {print $NF}' | sort | tr '\n' ' ')
[[ $exports == "getModuleProperties makeModule " ]] || fail "the DLL exports: $exports"
imports=$(i686-w64-mingw32-objdump -p "$dll" | awk '/DLL Name:/ {print tolower($3)}' | sort -u | tr '\n' ' ')
[[ $imports != *libstdc++* && $imports != *libgcc* && $imports != *libwinpthread* ]] || fail "the DLL needs runtime DLLs: $imports"
linux_exports=$(nm -D --defined-only "$so" | awk '$2 == "T" {print $3}' | sort | tr '\n' ' ')
[[ $linux_exports == "getModuleProperties makeModule " ]] || fail "the Linux library exports: $linux_exports"

tqhost="$prefix/bin/tqhost"
run() { (cd "$scratch" && env -i PATH=/usr/bin:/bin HOME="$scratch" "$tqhost" "$@"); }
run validate "$so" >"$scratch/validate.txt" || { cat "$scratch/validate.txt"; fail "tqhost validate failed"; }
grep -q "validation passed" "$scratch/validate.txt" || fail "no pass in the validation report"

# A 220 Hz sine on a 3 V offset: the offset is gone after the decay, the sine
# (well above the corner) keeps its level. Measured over the last second.
run render "$so" --in Input=sine:220:0.5:0.3 --duration 3 --format 24 --out Output=out.wav >/dev/null
/usr/bin/python3 - "$scratch/out.wav" <<'PY' || fail "the example does not remove the DC offset"
import math, struct, sys, wave
with wave.open(sys.argv[1]) as w:
    rate, frames = w.getframerate(), w.readframes(w.getnframes())
values = [int.from_bytes(frames[i:i + 3], "little", signed=True) / 8388608.0 for i in range(0, len(frames), 3)]
last = values[-rate:]
dc = sum(last) / len(last)
rms = math.sqrt(sum(v * v for v in last) / len(last))
print(f"dcblock: DC {dc:.2e}, sine RMS {rms:.4f} (want < 1e-4 and about {0.5 / math.sqrt(2):.4f})")
sys.exit(0 if abs(dc) < 1e-4 and abs(rms - 0.5 / math.sqrt(2)) < 0.005 else 1)
PY
echo "sdk: dcblock built for linux-x64 and win32 against $prefix, validated"
