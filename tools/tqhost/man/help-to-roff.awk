# Turns one command's help text (as `tqhost COMMAND --help` prints it) into a man page subsection.
# Options become tagged paragraphs; the notes and examples after them stay laid out as printed.
# Usage: awk -v command=NAME -f help-to-roff.awk
#        awk -v part=notes -f help-to-roff.awk   (free text only, as the notes after the options)

# Roff reads a backslash as an escape, a leading dot or quote as a request, and
# "-" as a hyphen; every "-" is written as a minus so that options copy as typed.
function roff(text) {
  gsub(/\\/, "\\e", text)
  gsub(/-/, "\\-", text)
  if (text ~ /^[.']/) text = "\\&" text
  return text
}

function bold(text) { return "\\fB" roff(text) "\\fR" }

# Column where CLI11 starts an option's description.
BEGIN {
  kColumn = 31
  if (part == "notes") {
    print ".nf"
  } else {
    part = "head"
    print ".SS \"tqhost " command "\""
  }
}

part == "head" && NR == 1 { print roff($0); next }
part == "head" && /^Usage: / {
  sub(/^Usage: /, "")
  print ".PP"
  print "Usage: " roff($0)
  next
}
part != "notes" && /^(Positionals|Options):$/ { part = "options"; print ".PP"; print bold($0); next }
part == "options" && /^$/ { part = "gap"; next }
part == "options" && /^  [^ ]/ {
  if (length($0) >= kColumn && substr($0, kColumn - 2, 2) == "  " && substr($0, kColumn, 1) != " ") {
    name = substr($0, 3, kColumn - 3)
    sub(/ +$/, "", name)
    print ".TP"
    print bold(name)
    print roff(substr($0, kColumn))
  } else {
    print ".TP"
    print bold(substr($0, 3))
  }
  next
}
part == "options" && /^ +[^ ]/ { sub(/^ +/, ""); print roff($0); next }
part == "gap" && /^$/ { next }
part == "gap" { part = "notes"; print ".PP"; print ".nf" }
part == "notes" && /^[^ ].*:$/ { print bold($0); next }
part == "notes" && /^$/ { print ""; next }
part == "notes" { print roff($0); next }
END { if (part == "notes") print ".fi" }
