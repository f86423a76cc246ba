# Bash completion for tqhost: commands, options, module names, pin names and list entries.
#
# Enable it for this shell with `source tools/tqhost/completion/tqhost.bash`;
# installed as share/bash-completion/completions/tqhost it loads by itself.
#
# Everything is asked of the tqhost being completed (the first word of the
# line, or the one on PATH): its commands and options from its --help, module
# names from `tqhost list --json`, pins and list entries from
# `tqhost info MODULE --json`, so that the completion follows the program.
#
# Pin names may hold spaces, "=", ":" or parentheses ("Pre_Gain (U=10)"). The
# line is therefore read as the shell reads it (quotes and backslashes
# removed), candidates are matched as plain text, and each reply is quoted the
# way the word was begun: inside an open quote as that quote needs, else with
# backslashes. A reply replaces only the part of the word readline completes,
# the text after its last word-break character (":" and "=" among them), so
# that what lands on the line always reads back as the intended word.

# Splits the line up to the cursor into words as the shell would. Sets
# _tqhost_words (the words without their quotes; the last is the one under
# the cursor, maybe empty) and _tqhost_keep (how many of the last word's
# characters lie before the part readline replaces).
_tqhost_split() {
  local line=$1 breaks=${COMP_WORDBREAKS:-$' \t\n"\'@><=;|&(:'}
  local i ch next word="" quote="" started=0 keep=0 quote_keep=0
  _tqhost_words=()
  for ((i = 0; i < ${#line}; i++)); do
    ch=${line:i:1}
    if [[ $quote == "'" ]]; then
      if [[ $ch == "'" ]]; then quote=""; else word+=$ch; fi
    elif [[ $quote == '"' ]]; then
      next=${line:i+1:1}
      if [[ $ch == '"' ]]; then
        quote=""
      elif [[ $ch == '\' && -n $next && $next == [\$\`\"\\] ]]; then
        word+=$next
        ((i++))
      else
        word+=$ch
      fi
    elif [[ $ch == [[:space:]] ]]; then
      ((started)) && _tqhost_words+=("$word")
      word="" started=0 keep=0
    else
      started=1
      if [[ $ch == '\' ]]; then
        word+=${line:i+1:1}
        ((i++))
      elif [[ $ch == [\'\"] ]]; then
        quote=$ch
        quote_keep=${#word}
      else
        word+=$ch
        [[ $breaks == *"$ch"* ]] && keep=${#word}
      fi
    fi
  done
  _tqhost_words+=("$word")
  _tqhost_quote=$quote
  # Inside an open quote readline completes from the quote on.
  [[ -n $quote ]] && keep=$quote_keep
  _tqhost_keep=$keep
}

# Quotes a reply so that it reads back as the given text where it lands.
_tqhost_quoted() {
  local text=$1
  case $_tqhost_quote in
    "'") printf '%s' "${text//\'/\'\\\'\'}" ;;
    '"') text=${text//\\/\\\\}; text=${text//\"/\\\"}; text=${text//\$/\\\$}; printf '%s' "${text//\`/\\\`}" ;;
    *) [[ -n $text ]] && printf '%q' "$text" ;;
  esac
}

# The options of a command (none: the program's own), one per line as
# "NAME VALUES CHOICES": VALUES is how many values follow it (0 for a flag),
# CHOICES the allowed values as its help lists them ({text,json}), comma separated.
_tqhost_options() {
  "$_tqhost_program" ${1:+"$1"} --help 2>/dev/null | awk '
    /^Options:$/ { options = 1; next }
    /^$/ { options = 0 }
    options && /^  -/ {
      # The name column is 28 wide; a longer name has its description on the next line.
      spec = substr($0, 3)
      if (length(spec) > 28 && substr(spec, 28, 1) == " " && substr(spec, 29, 1) != " ") spec = substr(spec, 1, 28)
      sub(/ +$/, "", spec)
      n = split(spec, part, " ")
      values = part[2] ~ /^[A-Z]+([:=]|$)/ ? 1 : 0
      if (n >= 4 && part[3] == "x") values = part[4]
      choices = ""
      if (match(part[2], /\{[^}]*\}/)) choices = substr(part[2], RSTART + 1, RLENGTH - 2)
      count = split(part[1], name, ",")
      for (i = 1; i <= count; i++) print name[i], values, choices
    }'
}

# The commands, as the main help lists them.
_tqhost_commands() {
  "$_tqhost_program" --help 2>/dev/null | awk '/^Subcommands:$/ { on = 1; next } on && /^$/ { exit } on { print $1 }'
}

# Module names: the library file names without their extension.
_tqhost_modules() {
  "$_tqhost_program" "${_tqhost_global[@]}" list --json 2>/dev/null |
    sed -n 's/^ *"file": "\(.*\)\.[A-Za-z]*",\{0,1\}$/\1/p'
}

# The pins of the module on the line, as _tqhost_read_pins gives them; tqhost
# is asked once per completion.
_tqhost_pins() {
  [[ -n $_tqhost_pin_lines ]] || _tqhost_pin_lines=$(_tqhost_read_pins "$_tqhost_module")
  printf '%s\n' "$_tqhost_pin_lines"
}

# A module's pins as "pin<TAB>DIRECTION<TAB>TYPE<TAB>NAME" lines, each list
# pin followed by "entry<TAB>NAME<TAB>LABEL" lines, from `tqhost info MODULE --json`.
_tqhost_read_pins() {
  "$_tqhost_program" "${_tqhost_global[@]}" info "$1" --json 2>/dev/null | awk '
    function text(line) {
      sub(/^[^:]*: "/, "", line)
      sub(/",?$/, "", line)
      gsub(/\\"/, "\"", line)
      gsub(/\\\//, "/", line)
      gsub(/\\\\/, "\\", line)
      return line
    }
    /^      "label": / { label = text($0) }
    /^      "direction": / { direction = text($0) }
    /^      "type": / { print "pin\t" direction "\t" text($0) "\t" label }
    /^          "label": / { print "entry\t" label "\t" text($0) }'
}

# Adds the module's pin names to _tqhost_found. `which`: "in" or "out" for that
# direction, "audio-in"/"audio-out" for audio pins only; `tail`: "=" to ask
# for a value after the name, "list" to leave list pins bare and add "=" to the others.
_tqhost_add_pins() {
  local which=$1 tail=$2 kind direction type name
  while IFS=$'\t' read -r kind direction type name; do
    [[ $kind == pin ]] || continue
    [[ $which == *"$direction" ]] || continue
    [[ $which == audio-* && $type != audio ]] && continue
    if [[ $tail == list ]]; then
      [[ $type == list ]] && _tqhost_found+=("$name") || _tqhost_found+=("$name=")
    else
      _tqhost_found+=("$name$tail")
    fi
  done < <(_tqhost_pins)
}

# Adds the entries of list pin `pin`, each after "PIN=".
_tqhost_add_entries() {
  local pin=$1 kind owner label
  while IFS=$'\t' read -r kind owner label; do
    [[ $kind == entry && $owner == "$pin" ]] && _tqhost_found+=("$pin=$label")
  done < <(_tqhost_pins)
}

# Adds files and folders (with a trailing slash) that start with `prefix`,
# each after `head`; `pattern` (an extended glob, e.g. "*.@(png|svg)", which
# [[ ]] matches whatever the extglob option) keeps only matching files.
_tqhost_add_files() {
  local head=$1 prefix=$2 pattern=${3:-*} path
  while IFS= read -r path; do
    if [[ -d $path ]]; then
      _tqhost_found+=("$head$path/")
    elif [[ $path == $pattern ]]; then
      _tqhost_found+=("$head$path")
    fi
  done < <(compgen -f -- "$prefix")
}

# Adds what may follow "PIN=" for an option whose value is PIN=SOMETHING.
_tqhost_add_assignment() {
  local option=$1 cur=$2 role=in tail="="
  [[ $option == --out ]] && role=out
  if [[ $cur != *=* ]]; then
    _tqhost_add_pins "$role" "$tail"
    return
  fi
  # The pin is the longest name the word begins with ("A=B=1": pin "A=B" if there is one).
  local kind direction type name pin="" value
  while IFS=$'\t' read -r kind direction type name; do
    [[ $kind == pin && $cur == "$name="* && ${#name} -gt ${#pin} ]] && pin=$name
  done < <(_tqhost_pins)
  [[ -n $pin ]] || return
  value=${cur#"$pin="}
  case $option in
    --set | --at) _tqhost_add_entries "$pin" ;;
    --in)
      local source
      for source in sine: saw: square: noise impulse sweep: ramp: -; do _tqhost_found+=("$pin=$source"); done
      _tqhost_add_files "$pin=" "$value" ;;
    --out) _tqhost_found+=("$pin=-"); _tqhost_add_files "$pin=" "$value" ;;
    --batch) _tqhost_add_files "$pin=" "$value" ;;
  esac
}

# Adds the values of option `option` of command `command`, the `index`th (from 1) when it takes several.
_tqhost_add_values() {
  local command=$1 option=$2 index=$3 cur=$4 choices
  case $command:$option in
    *:--modules) _tqhost_add_files "" "$cur" "" ;;
    *:--format) _tqhost_found+=(float 16 24 flac) ;;
    plot:-o | plot:--output-file) _tqhost_add_files "" "$cur" "*.@(png|svg)" ;;
    plot:--data) _tqhost_found+=(-); _tqhost_add_files "" "$cur" "*.csv" ;;
    plot:--each) _tqhost_add_pins in list ;;
    plot:--input) _tqhost_add_pins audio-in "" ;;
    plot:--output) _tqhost_add_pins audio-out "" ;;
    *:--at) ((index == 2)) && _tqhost_add_assignment --at "$cur" ;;
    *:--ramp) [[ $cur == *=* ]] || _tqhost_add_pins in "=" ;;
    *:--set | *:--in | *:--out | *:--batch) _tqhost_add_assignment "$option" "$cur" ;;
    *)
      choices=$(awk -v o="$option" '$1 == o { print $3 }' <<< "$_tqhost_option_lines")
      [[ -n $choices ]] && IFS=, read -r -a _tqhost_found <<< "$choices" ;;
  esac
}

# Adds what the `position`th (from 1) word after the command may be.
_tqhost_add_positional() {
  local command=$1 position=$2 cur=$3
  case $command in
    info | render | plot)
      if ((position == 1)); then
        mapfile -t -O "${#_tqhost_found[@]}" _tqhost_found < <(_tqhost_modules)
        _tqhost_add_files "" "$cur" "*.@(so|dll)"
      fi ;;
    validate)
      mapfile -t -O "${#_tqhost_found[@]}" _tqhost_found < <(_tqhost_modules)
      _tqhost_add_files "" "$cur" "*.@(so|dll)" ;;
    run) ((position == 1)) && _tqhost_add_files "" "$cur" "*.json" ;;
    diff) ((position <= 2)) && _tqhost_add_files "" "$cur" ;;
    list) ((position == 1)) && _tqhost_add_files "" "$cur" "" ;;
  esac
}

# The line as COMP_WORDS holds it, for a caller that sets no COMP_LINE: words
# that bash split at a word-break character are joined back without a space.
_tqhost_line_from_words() {
  local i line="" word breaks=${COMP_WORDBREAKS//[[:space:]]/}
  for ((i = 0; i <= COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if ((i > 0)) && [[ -n $word && -z ${word//[$breaks]/} || -z ${COMP_WORDS[i - 1]//[$breaks]/} ]]; then
      line+=$word
    else
      line+="${line:+ }$word"
    fi
  done
  printf '%s' "$line"
}

_tqhost() {
  local line
  if [[ -n ${COMP_LINE-} ]]; then
    line=${COMP_LINE:0:${COMP_POINT:-${#COMP_LINE}}}
  else
    line=$(_tqhost_line_from_words)
  fi
  # The state the helpers share, local to this completion (bash scopes it to the calls below).
  local _tqhost_words _tqhost_keep _tqhost_quote _tqhost_program _tqhost_module="" _tqhost_pin_lines=""
  local _tqhost_option_lines="" _tqhost_found=() _tqhost_global=()
  _tqhost_split "$line"
  local words=("${_tqhost_words[@]}")
  local cword=$((${#words[@]} - 1))
  local cur=${words[cword]}

  _tqhost_program=${words[0]}
  [[ $_tqhost_program == "~/"* ]] && _tqhost_program=$HOME/${_tqhost_program#"~/"}
  [[ $_tqhost_program == */* ]] || _tqhost_program=$(type -P "$_tqhost_program")
  COMPREPLY=()
  [[ -x $_tqhost_program ]] || return 0

  # The program's own options, then the command.
  local i=1 command=""
  while ((i < cword)); do
    case ${words[i]} in
      --modules) _tqhost_global=(--modules "${words[i + 1]}"); ((i += 2)) ;;
      --modules=*) _tqhost_global=("${words[i]}"); ((i++)) ;;
      -*) ((i++)) ;;
      *) command=${words[i]}; ((i++)); break ;;
    esac
  done

  if [[ -z $command ]]; then
    if [[ ${words[cword - 1]} == --modules ]]; then
      _tqhost_add_files "" "$cur" ""
    elif [[ $cur == -* ]]; then
      mapfile -t _tqhost_found < <(_tqhost_options "" | awk '{ print $1 }')
    else
      mapfile -t _tqhost_found < <(_tqhost_commands)
    fi
  else
    # The words after the command: options with their values, and positionals.
    local option="" pending=0 taken positionals=0 word
    _tqhost_option_lines=$(_tqhost_options "$command")
    for ((; i < cword; i++)); do
      word=${words[i]}
      if ((pending > 0)); then
        ((pending--))
      elif [[ $word == -?* && $word != *=* ]]; then
        option=$word
        pending=$(awk -v o="$word" '$1 == o { print $2 }' <<< "$_tqhost_option_lines")
        pending=${pending:-0}
        taken=$pending
      elif [[ $word != -* || $word == - ]]; then
        ((positionals++))
        ((positionals == 1)) && _tqhost_module=$word
      fi
    done
    if ((pending > 0)); then
      _tqhost_add_values "$command" "$option" $((taken - pending + 1)) "$cur"
    elif [[ $cur == -?* ]]; then
      mapfile -t _tqhost_found < <(awk '{ print $1 }' <<< "$_tqhost_option_lines")
    else
      _tqhost_add_positional "$command" $((positionals + 1)) "$cur"
    fi
  fi

  local candidate reply nospace=0
  for candidate in "${_tqhost_found[@]}"; do
    [[ $candidate == "$cur"* ]] || continue
    reply=$(_tqhost_quoted "${candidate:_tqhost_keep}")
    COMPREPLY+=("$reply")
    [[ $candidate == *[=/:] ]] && nospace=1
  done
  # A pin name wants its value, a folder its file name: no space after them.
  ((nospace)) && compopt -o nospace 2>/dev/null
  return 0
}

complete -F _tqhost tqhost
