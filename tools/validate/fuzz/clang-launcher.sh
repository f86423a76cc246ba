#!/usr/bin/env bash
# Compiler launcher of the clang fuzz tree: drops the gcc-only tuning flags some modules set, runs the rest.
args=()
for a in "$@"; do
  case "$a" in
    -fvect-cost-model=*) ;;
    *) args+=("$a") ;;
  esac
done
exec "${args[@]}"
