#!/usr/bin/env bash
# The bash completion run in this bash against the real tqhost: a table of lines and the replies they must get,
# and replies accepted onto the line, read back by the shell and run.
# usage: check-completion.sh TQHOST COMPLETION_SCRIPT SCRATCH
set -euo pipefail

tqhost=$1
script=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
scratch=$3
fail() { echo "check-completion.sh: $*" >&2; exit 1; }

PATH=$(cd "$(dirname "$tqhost")" && pwd):$PATH
tqhost=$(cd "$(dirname "$tqhost")" && pwd)/$(basename "$tqhost")
# shellcheck source=tqhost.bash
source "$script"
[[ $(complete -p tqhost) == "complete -F _tqhost tqhost" ]] || fail "the script registers: $(complete -p tqhost)"

# Files for the fallback cases, in a folder of their own.
rm -rf "$scratch"
mkdir -p "$scratch/sub"
cd "$scratch"
touch "take one.wav" patch.json old.png
# A module under a name of its own, found only through --modules.
mkdir -p "$scratch/mods"
cp "$("$tqhost" list --json | sed -n 's/^ *"folder": "\(.*\)",$/\1/p' | head -n 1)/quicksum.so" mods/zzcopy.so

# Completes LINE with the cursor at its end, as bash sets up a completion;
# prints the replies sorted (readline shows them so), joined by " | ".
# Interactive shells do not exit on errors, so the completion is run without -e.
complete_line() {
  local -
  set +e
  COMP_LINE=$1
  COMP_POINT=${#1}
  read -r -a COMP_WORDS <<< "$1"
  COMP_CWORD=${#COMP_WORDS[@]}
  [[ $1 == *' ' ]] || COMP_CWORD=$((COMP_CWORD - 1))
  COMPREPLY=()
  _tqhost
  local joined="" reply
  while IFS= read -r reply; do joined+="${joined:+ | }$reply"; done < <(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort)
  printf '%s' "$joined"
}

# line<TAB> => the replies, sorted, joined by " | " (nothing after "=>": no reply)
cases=$(cat <<'TABLE'
tqhost <TAB> => list | info | render | run | diff | plot | validate
tqhost re<TAB> => render
tqhost --mo<TAB> => --modules
tqhost render mirr<TAB> => mirrorclip
tqhost info qu<TAB> => quicksum
tqhost validate quicksum sti<TAB> => stillecho
tqhost render tonebiquad --set Ty<TAB> => Type=
tqhost render tonebiquad --set Type=<TAB> => LowPass | PhatPass | FormPass
tqhost render tonebiquad --set Type=Ph<TAB> => PhatPass
tqhost render tonebiquad --set Type=1<TAB> =>
tqhost render tonebiquad --in Sig<TAB> => Signal=
tqhost render tonebiquad --out O<TAB> => Output=
tqhost render quicksum --in In<TAB> => Input= | Input#1=
tqhost render quicksum --in Input#1=sq<TAB> => square:
tqhost render bendshaper --set Pre<TAB> => Pre_Gain\ \(U=10\)=
tqhost render bendshaper --set "Pre<TAB> => Pre_Gain (U=10)=
tqhost render bendshaper --set 'Pre_Gain (U<TAB> => Pre_Gain (U=10)=
tqhost render bendshaper --set Warp<TAB> => Warp:+/-100= | Warp\ Mode=
tqhost render bendshaper --set Warp:<TAB> => +/-100=
tqhost render bendshaper --set Warp\ Mode=B<TAB> => B | Bypass
tqhost render bendshaper --set "Warp Mode=Q<TAB> => Warp Mode=Q1 | Warp Mode=Q2
tqhost render mirrorclip --at 1.5 Mode=-<TAB> => -6dB
tqhost render mirrorclip --at Mo<TAB> =>
tqhost render mirrorclip --rep<TAB> => --report
tqhost render mirrorclip --report <TAB> => text | json
tqhost render mirrorclip --format <TAB> => float | 16 | 24 | flac
tqhost plot bendshaper --each W<TAB> => Warp:+/-100= | Warp\ Mode
tqhost plot bendshaper --input P<TAB> => Pre_Gain\ \(U=10\)
tqhost plot mirrorclip --output <TAB> => Output
tqhost plot mirrorclip --transfer -o <TAB> => mods/ | old.png | sub/
tqhost plot mirrorclip --da<TAB> => --data
tqhost validate --group o<TAB> => outputs
tqhost --modules mods render zz<TAB> => zzcopy
tqhost --modules=mods info zz<TAB> => zzcopy
tqhost run <TAB> => mods/ | patch.json | sub/
tqhost diff take<TAB> => take\ one.wav
tqhost render quicksum --out Output=ta<TAB> => take\ one.wav
tqhost render quicksum --out "Output=ta<TAB> => Output=take one.wav
tqhost render quicksum --batch In<TAB> => Input= | Input#1=
tqhost render quicksum --batch Input=su<TAB> => sub/
tqhost list s<TAB> => sub/
TABLE
)
count=0
while IFS= read -r row; do
  line=${row%%<TAB>*}
  want=${row#*<TAB> =>}
  want=${want# }
  want=$(sed 's/ | /\n/g' <<< "$want" | LC_ALL=C sort | sed ':a;N;$!ba;s/\n/ | /g')
  got=$(complete_line "$line")
  [[ $got == "$want" ]] || fail "$line"$'\n'"  want: $want"$'\n'"  got:  $got"
  count=$((count + 1))
done <<< "$cases"

# The program named by its path, and a caller that sets only COMP_WORDS and
# COMP_CWORD, as bash splits them at "=".
got=$(complete_line "$tqhost info mir")
[[ $got == mirrorclip ]] || fail "by path: $got"
got=$(set +e; unset COMP_LINE COMP_POINT; COMP_WORDS=(tqhost render tonebiquad --set Type = Ph); COMP_CWORD=6
      COMPREPLY=(); _tqhost; echo "${COMPREPLY[*]}")
[[ $got == PhatPass ]] || fail "COMP_WORDS only: $got"

# line | the part readline replaces | typed after the reply | the word the shell then reads.
# A reply inside an open quote gets its closing quote from readline.
accepted=$(cat <<'TABLE'
tqhost render bendshaper --set Pre | Pre | 20V | Pre_Gain (U=10)=20V
tqhost render bendshaper --set "Pre | Pre | "20V | Pre_Gain (U=10)=20V
tqhost render bendshaper --set Warp: |  | 50V | Warp:+/-100=50V
tqhost render bendshaper --set Warp\ Mode=By | By |  | Warp Mode=Bypass
tqhost render bendshaper --set 'Warp Mode=By | Warp Mode=By | ' | Warp Mode=Bypass
TABLE
)
while IFS= read -r row; do
  IFS='|' read -r line replaced typed word <<< "$row"
  line=${line% } replaced=${replaced# } replaced=${replaced% } typed=${typed# } typed=${typed% } word=${word# }
  reply=$(complete_line "$line")
  [[ $reply != *" | "* ]] || fail "$line: more than one reply: $reply"
  completed="${line%"$replaced"}$reply$typed"
  eval "set -- $completed"
  [[ ${5-} == "$word" ]] || fail "$line: the completed line $completed reads as \"${5-}\", not \"$word\""
  # The line as completed, run.
  eval "$completed --in Signal_In=sine:100 --duration 10ms --quiet --out Out=out.wav" ||
    fail "tqhost refused the completed line: $completed"
  count=$((count + 1))
done <<< "$accepted"

# The same through readline itself: keys typed into an interactive bash on a
# terminal (script gives it one), TAB where a reply is wanted; then the line
# is printed word by word. Readline reads the keys in order, so a reply is in
# place before the keys after it are read.
# keys (\t for TAB) | the fifth word of the line as the shell reads it
typed=$(cat <<'TABLE'
tqhost render bendshaper --set Pre\t20V | Pre_Gain (U=10)=20V
tqhost render bendshaper --set "Pre\t20V | Pre_Gain (U=10)=20V
tqhost render bendshaper --set Warp:\t50V | Warp:+/-100=50V
tqhost render bendshaper --set Warp\\ Mode=By\t | Warp Mode=Bypass
tqhost render tonebiquad --set Ty\tPh\t | Type=PhatPass
tqhost render quicksum --out Output=ta\t | Output=take one.wav
TABLE
)
while IFS= read -r row; do
  keys=${row% | *}
  word=${row##* | }
  printf -v keys '%b' "$keys"
  # Ctrl-A goes to the start of the line, where printf is put before the words.
  lines=$(printf 'source %q\n%s\001printf "<%%s>\\n" \nexit\n' "$script" "$keys" |
          INPUTRC=/dev/null PS1='$ ' script -qfec 'bash --norc --noprofile -i' /dev/null 2>&1 | tr -d '\r')
  grep -qxF "<$word>" <<< "$lines" || fail "typed $row; the shell read:"$'\n'"$(grep '<' <<< "$lines")"
  count=$((count + 1))
done <<< "$typed"
echo "completion: $((count + 2)) cases"
