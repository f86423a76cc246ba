#!/usr/bin/env bash
# Runs a Windows program under wine, without prompts, in its own prefix: wine-run.sh PREFIX PROGRAM ARGS...
set -euo pipefail
prefix=$1
shift
export WINEPREFIX=$prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$(dirname "$prefix")"
if [[ ! -f "$prefix/system.reg" ]]; then
  echo "creating the wine prefix $prefix (once; slow under emulation)"
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w || true
fi
exec wine "$@"
