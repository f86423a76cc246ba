// tq_lv2_describe: writes a module bundle's manifest.ttl and plug-in description from the module's own pin table.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "lv2_names.h"
#include "port_map.h"
#include "tqhost/instance.h"
#include "tqhost/library.h"
#include "tqhost/module_contract.h"

namespace tqlv2 {

namespace {

// A Turtle string literal.
std::string Quoted(const std::string& text) {
  // Only the double quote and the backslash get a backslash before them, so the text say "hi" is
  // written as "say \"hi\"" between its outer quotes.
  std::string q = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') q.push_back('\\');
    // A raw newline would end a short Turtle string, so it is written as the two characters
    // backslash and n instead.
    if (c == '\n') {
      q += "\\n";
      continue;
    }
    q.push_back(c);
  }
  return q + "\"";
}

// A number as Turtle reads it back exactly (a decimal or double literal).
std::string Number(double v) {
  char buf[40];
  // Nine significant digits are kept, so 0.25 prints as 0.25 and 440 prints as 440.
  std::snprintf(buf, sizeof buf, "%.9g", v);
  std::string s = buf;
  // A text with no point or exponent, such as 440 or -10, would be read back as an integer; the
  // suffix makes it the decimal 440.0, while 1e+06 already carries an exponent and stays a double.
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

// Writes one port as a blank node. The block ends without punctuation because the caller adds the
// comma or the closing period. `index` is the port's position in the list, which is the index the
// bridge connects by.
void WritePort(std::ostream& out, const Port& p, size_t index) {
  out << "    [\n";
  switch (p.kind) {
    case Port::Kind::AudioIn: out << "      a lv2:InputPort, lv2:AudioPort ;\n"; break;
    case Port::Kind::AudioOut: out << "      a lv2:OutputPort, lv2:AudioPort ;\n"; break;
    case Port::Kind::Control: out << "      a lv2:InputPort, lv2:ControlPort ;\n"; break;
  }
  // Each later property starts with " ;" so the last one written needs no trailing separator.
  out << "      lv2:index " << index << " ;\n"
      << "      lv2:symbol " << Quoted(p.symbol) << " ;\n"
      << "      lv2:name " << Quoted(p.name);
  if (p.kind == Port::Kind::Control) {
    // Enum and int pins are integer ports, so their bounds are written as whole numbers to go with
    // the lv2:integer property below.
    if (p.integer) {
      out << " ;\n      lv2:default " << static_cast<long>(p.default_value) << " ;\n      lv2:minimum "
          << static_cast<long>(p.minimum) << " ;\n      lv2:maximum " << static_cast<long>(p.maximum);
    } else {
      out << " ;\n      lv2:default " << Number(p.default_value) << " ;\n      lv2:minimum " << Number(p.minimum)
          << " ;\n      lv2:maximum " << Number(p.maximum);
    }
    if (p.volts) out << " ;\n      units:unit [ a units:Unit ; rdfs:label \"volts\" ; units:symbol \"V\" ]";
    if (p.integer) out << " ;\n      lv2:portProperty lv2:integer";
    if (p.toggled) out << " ;\n      lv2:portProperty lv2:toggled";
    if (!p.entries.empty()) {
      // Each list entry becomes a scale point: the first follows a space, and later ones follow a
      // comma and a new line.
      out << " ;\n      lv2:portProperty lv2:enumeration ;\n      lv2:scalePoint";
      for (size_t e = 0; e < p.entries.size(); ++e) {
        out << (e ? " ,\n        " : " ") << "[ rdfs:label " << Quoted(p.entries[e].label) << " ; rdf:value "
            << p.entries[e].value << " ]";
      }
    }
  }
  out << "\n    ]";
}

// Writes the prefixes, then the project block, then the plug-in block. Its ports come in MapPorts
// order, and the last one closes the statement with a period.
void WriteDescription(std::ostream& out, const std::string& module, const tqhostlib::ModuleInfo& info,
                      const std::vector<Port>& ports, const std::string& lv2_class, bool hard_rt, int minor,
                      int micro) {
  out << "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
         "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
         "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
         "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
         "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
         "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n\n";
  out << "<" << kProjectUri << ">\n"
      << "  a doap:Project ;\n"
      << "  doap:name \"TQ modules\" ;\n"
      << "  doap:maintainer [\n    a foaf:Person ;\n    foaf:name \"the TQ module team\" ;\n"
      << "    foaf:homepage <https://tq-modules.example/>\n  ] .\n\n";
  out << "<" << PluginUri(module) << ">\n"
      << "  a lv2:Plugin, lv2:" << lv2_class << " ;\n"
      << "  lv2:project <" << kProjectUri << "> ;\n"
      << "  doap:name " << Quoted(info.name) << " ;\n"
      << "  doap:license <http://opensource.org/licenses/MIT> ;\n"
      << "  lv2:minorVersion " << minor << " ;\n"
      << "  lv2:microVersion " << micro << " ;\n"
      << "  rdfs:comment " << Quoted(info.about.empty() ? info.name : info.about) << " ;\n"
      << (hard_rt ? "  lv2:optionalFeature lv2:hardRTCapable ;\n" : "")
      << "  lv2:port\n";
  for (size_t i = 0; i < ports.size(); ++i) {
    WritePort(out, ports[i], i);
    out << (i + 1 < ports.size() ? " ,\n" : " .\n");
  }
}

// Ties the plug-in URI to the bridge binary, and to the description file that Describe writes into
// the same folder as <module>.ttl.
void WriteManifest(std::ostream& out, const std::string& module, const std::string& bridge) {
  out << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
         "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n"
      << "<" << PluginUri(module) << ">\n"
      << "  a lv2:Plugin ;\n"
      << "  lv2:binary <" << bridge << "> ;\n"
      << "  rdfs:seeAlso <" << module << ".ttl> .\n";
}

int Describe(int argc, char** argv) {
  // Exit codes: 2 for wrong usage, 1 for a load, pin or write failure, 0 for success.
  if (argc != 6) {
    std::cerr << "usage: tq_lv2_describe MODULE_LIBRARY BUNDLE_FOLDER BRIDGE_FILE MINOR MICRO\n";
    return 2;
  }
  const std::string path = argv[1], bundle = argv[2], bridge = argv[3];
  std::string error;
  std::unique_ptr<tqhostlib::Library> library = tqhostlib::Library::Load(path, &error);
  if (!library) {
    std::cerr << "tq_lv2_describe: cannot load " << path << ": " << error << "\n";
    return 1;
  }
  std::vector<tqhostlib::PinInfo> pins;
  // ReadPins throws when the library makes no valid instance. That case is reported here as exit
  // code 1.
  try {
    pins = ReadPins(*library);
  } catch (const std::exception& e) {
    std::cerr << "tq_lv2_describe: " << e.what() << "\n";
    return 1;
  }
  // A single-entry library names itself through its first instance, made by ReadPins.
  const tqhostlib::ModuleInfo info = library->info();
  // The module name is the file name without its last extension: "lib/tonebiquad.so" gives
  // "tonebiquad". A path with no slash or no dot keeps that part whole.
  std::string module = path.substr(path.rfind('/') + 1);
  module = module.substr(0, module.rfind('.'));
  const Lv2Hints hints = HintsFor(module);
  // Without a module contract, the plug-in is a utility plug-in that claims hard real-time use.
  std::string lv2_class = "UtilityPlugin";
  // run() neither allocates nor blocks, unless the module itself allocates
  // on a pin change (a delay line resized for a new maximum).
  bool hard_rt = true;
  if (const tqhostlib::ModuleContract* c = tqhostlib::FindModuleContract(module)) {
    lv2_class = c->lv2_class;
    hard_rt = c->pin_change_allocations == 0;
  }
  // The bridge maps ports with the same MapPorts call and the same hints, so the indices written
  // here match the ones it connects by.
  const std::vector<Port> ports = MapPorts(pins, hints);
  std::ofstream description(bundle + "/" + module + ".ttl");
  // atoi gives 0 for text that is not a number.
  WriteDescription(description, module, info, ports, lv2_class, hard_rt, std::atoi(argv[4]), std::atoi(argv[5]));
  std::ofstream manifest(bundle + "/manifest.ttl");
  WriteManifest(manifest, module, bridge);
  // Both files are written before either stream is checked; a failure to open or write either one
  // gives exit code 1.
  if (!description || !manifest) {
    std::cerr << "tq_lv2_describe: cannot write into " << bundle << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

}  // namespace tqlv2

int main(int argc, char** argv) { return tqlv2::Describe(argc, argv); }
