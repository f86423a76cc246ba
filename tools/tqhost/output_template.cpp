// Output names for a batch: templates such as "out/{name}.wav" filled in for each input file.
#include "output_template.h"

#include <functional>

#include "error.h"
#include "output_target.h"

namespace tqhostcli {

// Each line here matches a name that FieldValue accepts; kKnown below repeats the same names in
// one line for the error about an unknown placeholder.
const char* const kPlaceholderHelp =
    "  {name}    the input file's name without its extension (take1 for in/take1.wav)\n"
    "  {ext}     the input file's extension without the dot (wav)\n"
    "  {dir}     the input file's folder (in; . when it has none)\n"
    "  {index}   the file's place in the batch from 1, zero-padded to the width of the count (01..12)\n"
    "  {module}  the module's name (tonebiquad)\n"
    "  {pin}     the output pin as written in --out (Output)\n"
    "  {{ }}     a literal brace";

namespace {

const char* const kKnown = "{name} {ext} {dir} {index} {module} {pin}";

// Only the last dot splits: "take1.tar.gz" gives "take1.tar". A leading dot counts as part of the
// name, so ".wav" stays ".wav" and never turns into an empty {name}.
std::string Stem(const std::string& path) {
  const std::string base = Basename(path);
  const size_t dot = base.rfind('.');
  return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

// "take1.tar.gz" gives "gz". "take1" and ".hidden" both give "", so {ext} can expand to nothing.
std::string Extension(const std::string& path) {
  const std::string base = Basename(path);
  const size_t dot = base.rfind('.');
  return dot == std::string::npos || dot == 0 ? "" : base.substr(dot + 1);
}

// Pads to the digit count of `count`: index 3 of 12 gives "03", and index 3 of 100 gives "003".
// With count 0, the width is 1, so nothing is padded.
std::string PaddedIndex(int index, int count) {
  std::string digits = std::to_string(index);
  const size_t width = std::to_string(count).size();
  return digits.size() < width ? std::string(width - digits.size(), '0') + digits : digits;
}

// Walks the template, handing literal text and placeholder names to the two callbacks.
void Scan(const std::string& text, const std::string& place, const std::function<void(char)>& literal,
          const std::function<void(const std::string&)>& field) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Doubled braces are tested first, so "{{" is a literal '{' and never opens a placeholder, and
    // "}}" never counts as a lone '}'.
    if ((c == '{' || c == '}') && i + 1 < text.size() && text[i + 1] == c) {
      literal(c);
      ++i;
      continue;
    }
    if (c == '}') throw Error(place + ": a lone } in the file name; write }} for a brace");
    if (c != '{') {
      literal(c);
      continue;
    }
    // Takes the first '}' after the '{', so "{a{b}" hands over the name "a{b". Names are not
    // trimmed, so "{ name }" and "{}" reach FieldValue and are refused as unknown.
    const size_t close = text.find('}', i);
    if (close == std::string::npos) throw Error(place + ": a { without its }; write {{ for a brace");
    field(text.substr(i + 1, close - i - 1));
    i = close;
  }
}

std::string FieldValue(const std::string& name, const TemplateFields& f, const std::string& place) {
  if (name == "name") return Stem(f.input);
  if (name == "ext") return Extension(f.input);
  if (name == "dir") return FolderOf(f.input);
  if (name == "index") return PaddedIndex(f.index, f.count);
  if (name == "module") return f.module;
  if (name == "pin") return f.pin;
  throw Error(place + ": no placeholder {" + name + "}; known: " + kKnown);
}

}  // namespace

// Placeholder values go in unescaped. A {dir} of "in/sub" therefore adds folders to the output
// path.
std::string ExpandTemplate(const std::string& text, const TemplateFields& fields, const std::string& place) {
  std::string out;
  Scan(text, place, [&](char c) { out += c; },
       [&](const std::string& name) { out += FieldValue(name, fields, place); });
  return out;
}

bool VariesPerFile(const std::string& text, const std::string& place) {
  bool varies = false;
  // Empty fields are enough because the expanded values are thrown away. FieldValue is called only
  // so that an unknown name throws just as ExpandTemplate would.
  const TemplateFields check;
  Scan(text, place, [](char) {},
       [&](const std::string& name) {
         FieldValue(name, check, place);
         // {module} and {pin} are the same for every job of a batch, so they do not make the name
         // vary.
         varies = varies || name == "name" || name == "ext" || name == "dir" || name == "index";
       });
  return varies;
}

}  // namespace tqhostcli
