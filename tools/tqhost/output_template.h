// Output names for a batch: templates such as "out/{name}.wav" filled in for each input file.
#pragma once

#include <string>

namespace tqhostcli {

// What a template's placeholders stand for in one job of a batch.
struct TemplateFields {
  std::string input;   // the input file as given or found ("in/take 1.wav")
  int index = 0;       // position of the file in the batch, from 1
  int count = 0;       // files in the batch: {index} is zero-padded to its width
  std::string module;  // the instance name of the module ("tonebiquad")
  std::string pin;     // the output pin as written in --out, made file-safe
};

// The placeholders, one line each, for help texts and errors.
extern const char* const kPlaceholderHelp;

// Fills in a template: {name} the input's file name without its extension,
// {ext} the extension without the dot, {dir} the input's folder ("." when it
// has none), {index}, {module}, {pin}; "{{" and "}}" stand for braces.
// Throws Error naming `place` for an unknown placeholder or a lone brace.
std::string ExpandTemplate(const std::string& text, const TemplateFields& fields, const std::string& place);

// True when the template holds a placeholder that differs from file to file
// ({name}, {ext}, {dir} or {index}); without one, every job of a batch would
// write the same file. Checks the syntax as ExpandTemplate does.
bool VariesPerFile(const std::string& text, const std::string& place);

}  // namespace tqhostcli
