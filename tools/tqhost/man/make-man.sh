#!/usr/bin/env bash
# Builds the tqhost man page from the program's own help: help2man on tqhost --help, one section per command.
# usage: make-man.sh TQHOST OUTPUT.1
set -euo pipefail

tqhost=$1
output=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
include=$(mktemp)
trap 'rm -f "$include" "$output.tmp"' EXIT

# The commands as the main help lists them, so that a new one needs no change here.
commands=$("$tqhost" --help | awk '/^Subcommands:$/ { on = 1; next } on && /^$/ { exit } on { print $1 }')
[[ -n "$commands" ]] || { echo "make-man.sh: $tqhost --help lists no commands" >&2; exit 1; }

{
  cat "$here/tqhost.h2m"
  echo "[COMMANDS]"
  echo "Each command prints this text with \\fBtqhost\\fR \\fICOMMAND\\fR \\fB\\-\\-help\\fR."
  for command in $commands; do
    "$tqhost" "$command" --help | awk -v command="$command" -f "$here/help-to-roff.awk"
  done
  # The main help's examples and notes, laid out as printed.
  echo "[=EXAMPLES]"
  "$tqhost" --help | awk '/^Examples:$/ { on = 1; next } on' | awk -v part=notes -f "$here/help-to-roff.awk"
} > "$include"

mkdir -p "$(dirname "$output")"
help2man --no-info --section 1 --include "$include" --output "$output.tmp" "$tqhost"
mv "$output.tmp" "$output"
