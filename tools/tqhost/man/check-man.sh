#!/usr/bin/env bash
# The built man page read by man and groff: it renders without warnings, has the whatis line, a section for every
# command that tqhost lists, each command's options and every example line of the help, as typed (plain ASCII hyphens).
# usage: check-man.sh TQHOST MAN_PAGE
set -euo pipefail

tqhost=$1
page=$2
fail() { echo "check-man.sh: $*" >&2; exit 1; }

[[ -s $page ]] || fail "no man page at $page"
warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1) || fail "groff failed: $warnings"
[[ -z $warnings ]] || fail "groff warns:"$'\n'"$warnings"
whatis=$(lexgrog "$page") || fail "lexgrog finds no whatis line"
[[ $whatis == *"tqhost - render sound"* ]] || fail "whatis line: $whatis"

# Wide enough that no help line is broken; the options and examples are compared as printed.
text=$(MANWIDTH=250 MAN_KEEP_FORMATTING= man --no-hyphenation --no-justification -l -P cat "$page" 2>/dev/null | col -b)
has() { grep -qF -- "$1" <<< "$text"; }

commands=$("$tqhost" --help | awk '/^Subcommands:$/ { on = 1; next } on && /^$/ { exit } on { print $1 }')
[[ $(wc -w <<< "$commands") -ge 7 ]] || fail "tqhost --help lists only: $commands"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS COMMANDS ENVIRONMENT EXAMPLES; do
  grep -q "^$section" <<< "$text" || fail "no $section section"
done

checked=0
for command in $commands; do
  help=$("$tqhost" "$command" --help)
  grep -q "^   tqhost $command\$" <<< "$text" || fail "no section for the command $command"
  has "Usage: tqhost $command " || fail "$command: no usage line"
  # Every option the command's help lists.
  while read -r option; do
    has "$option" || fail "$command: option $option missing"
  done < <(awk '/^Options:$/ { on = 1; next } /^$/ { on = 0 } on && /^  -/ { sub(/^  /, ""); sub(/ .*/, ""); print }' <<< "$help")
  # Every example line, as it is typed.
  examples=$(awk '/^Examples:$/ { on = 1; next } on && /^  tqhost / { sub(/^ +/, ""); print } on && /^$/ { exit }' <<< "$help")
  [[ -n $examples ]] || fail "$command --help has no example"
  while IFS= read -r example; do
    has "$example" || fail "$command: example missing or altered: $example"
    checked=$((checked + 1))
  done <<< "$examples"
done
# The main help's examples, in the EXAMPLES section.
while IFS= read -r example; do
  has "$example" || fail "main example missing or altered: $example"
  checked=$((checked + 1))
done < <("$tqhost" --help | awk '/^Examples:$/ { on = 1; next } on && /^  tqhost / { sub(/^ +/, ""); print }')
echo "man page: $(wc -w <<< "$commands") commands, $checked example lines as typed"
