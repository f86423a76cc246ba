// The _tqmodules extension: module drivers, pin descriptions and patch runs for the tqmodules package.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "error.h"
#include "engine/patch_engine.h"
#include "modules.h"
#include "module_driver.h"
#include "patch.h"
#include "pins.h"
#include "text_format.h"
#include "tqhost/pin_text.h"
#include "wavio.h"

namespace py = pybind11;

namespace {

using FloatArray = py::array_t<float, py::array::c_style>;

// Gives a pin number on both of its scales, as a dict with the keys sample and volts; DescribePin
// uses it for defaults and range ends.
py::dict NumberDict(const tqhostlib::PinNumber& n) {
  py::dict d;
  d["sample"] = n.sample;
  d["volts"] = n.volts;
  return d;
}

// One pin as describe() shows it: names, direction, type, and its texts read
// on both scales (sample values and volts).
py::dict DescribePin(const tqhostlib::Instance& instance, int32_t i) {
  const tqhostlib::PinInfo& p = instance.pin(i);
  const tqhostlib::PinTexts texts = tqhostlib::ReadPinTexts(p);
  py::dict d;
  d["index"] = i;
  d["name"] = p.name;
  d["label"] = tqhostcli::PinLabel(instance, i);
  d["direction"] = tqhostcli::DirectionName(p.direction);
  d["type"] = tqhostcli::DataTypeName(p.datatype);
  d["streams"] = p.is_audio();
  // A pin without a default text gets None rather than a dict, as range and default_entry do
  // below.
  d["default"] = texts.has_default ? py::object(NumberDict(texts.default_value)) : py::object(py::none());
  if (texts.range.present) {
    py::dict r;
    r["min"] = NumberDict(texts.range.min);
    r["max"] = NumberDict(texts.range.max);
    d["range"] = r;
  } else {
    d["range"] = py::none();
  }
  py::list entries;
  for (const tqhostlib::ListEntry& e : texts.entries) entries.append(py::make_tuple(e.label, e.value));
  d["entries"] = entries;
  // default_entry is an index into texts.entries, negative when no entry is the default; it is
  // shown by that entry's label, so index 2 gives the third entry's label.
  d["default_entry"] = texts.default_entry >= 0
                           ? py::object(py::str(texts.entries[static_cast<size_t>(texts.default_entry)].label))
                           : py::object(py::none());
  d["text_error"] = texts.error;
  return d;
}

// Runs a driver call: arrays are float32, C-ordered, `channels` rows (2-D) or
// one row shared by every channel (1-D), each `samples` long; the Python
// layer has converted and checked them.
py::dict Process(tqpy::ModuleDriver& driver, int64_t samples, int32_t channels,
                 const std::vector<std::pair<int32_t, FloatArray>>& streams,
                 const std::vector<std::pair<int32_t, double>>& values,
                 const std::vector<std::tuple<int64_t, int32_t, double>>& changes, bool two_d) {
  std::vector<tqpy::TimedChange> timed;
  // Changes arrive as (offset, pin, value) tuples and are copied into TimedChange records in the
  // order given; SetChanges sorts them later.
  for (const auto& c : changes) timed.push_back({std::get<0>(c), std::get<1>(c), std::get<2>(c)});
  std::vector<int32_t> streamed;
  for (const auto& s : streams) streamed.push_back(s.first);
  // Refused before anything is set: a refused call changes nothing.
  driver.SetChannels(channels);
  driver.CheckCall(samples, streamed, timed);
  // Values are applied before streams because SetValue on an audio input drops any array feed; the
  // reverse order would discard the arrays given for this call.
  for (const auto& v : values) driver.SetValue(v.first, v.second);
  for (const auto& s : streams) {
    tqpy::InputFeed feed;
    feed.samples = s.second.data();
    // A 2-D array holds one row per channel, so channel c starts c * samples floats in; a 1-D
    // array gets stride 0 and every channel reads the same row. With 2 channels of 100 samples,
    // channel 1 reads from float 100.
    feed.channel_stride = s.second.ndim() == 2 ? samples : 0;
    driver.SetStream(s.first, feed);
  }
  driver.SetChanges(std::move(timed));
  py::dict result;
  std::vector<float*> outputs;
  // One fresh array per audio output pin, in pin order, so outputs[o] lines up with
  // output_pins()[o] inside ProcessBlock; the dict keys are the pins' labels.
  for (int32_t pin : driver.output_pins()) {
    FloatArray a = two_d ? FloatArray({static_cast<py::ssize_t>(channels), static_cast<py::ssize_t>(samples)})
                         : FloatArray(static_cast<py::ssize_t>(samples));
    outputs.push_back(a.mutable_data());
    result[py::str(tqhostcli::PinLabel(driver.pins(), pin))] = a;
  }
  {
    // The interpreter lock is let go while the module runs; only raw pointers are used inside, and
    // the arrays stay referenced by result and streams until the call returns.
    py::gil_scoped_release release;
    driver.Process(samples, outputs);
  }
  return result;
}

// Runs a patch with tqhost's engine, writing no file, and answers the
// captured endpoints' samples.
py::tuple RunPatch(const std::string& text, const std::string& label, const std::string& modules_dir,
                   const std::vector<std::string>& captures) {
  tqhostcli::RunResult result;
  double rate = 0.0;
  {
    // Parsing, building and running the patch touch no Python objects, so all of it runs without
    // the interpreter lock; results become arrays only after the lock is taken back.
    py::gil_scoped_release release;
    const tqhostcli::PatchSpec spec = tqhostcli::ParsePatchText(text, label);
    tqhostcli::PatchEngine graph(spec, modules_dir);
    tqhostcli::RunOptions options;
    options.write_files = false;
    options.captures = captures;
    result = graph.Run(options);
    rate = graph.rate();
  }
  py::list arrays;
  // Each captured endpoint becomes a 1-D float32 array, in the order result.captured gives them.
  for (const std::vector<float>& c : result.captured) {
    FloatArray a(static_cast<py::ssize_t>(c.size()));
    std::copy(c.begin(), c.end(), a.mutable_data());
    arrays.append(a);
  }
  py::list warnings;
  for (const auto& inst : result.instances) {
    // Each instance's violations become one warning each, prefixed with the instance name and a
    // colon.
    for (const std::string& v : inst.violations) warnings.append(inst.name + ": " + v);
  }
  return py::make_tuple(arrays, rate, warnings);
}

// Writes frames × channels float32 samples as a float WAV file.
void WriteWav(const std::string& path, double rate, const FloatArray& frames) {
  // A 1-D array is written as mono; a 2-D array is frames by channels, its second dimension giving
  // the channel count, while shape(0) is the frame count either way.
  const int channels = frames.ndim() == 2 ? static_cast<int>(frames.shape(1)) : 1;
  tqhostcli::AudioWriter writer(path, rate, channels, tqhostcli::SampleFormat::Float);
  writer.Write(frames.data(), frames.shape(0));
  writer.Commit();
}

}  // namespace

PYBIND11_MODULE(_tqmodules, m) {
  m.doc() = "Module libraries driven from arrays; see the tqmodules package.";
  // tqhostcli::Error reaches Python as _tqmodules.Error, a subclass of ValueError, so callers can
  // catch either.
  py::register_exception<tqhostcli::Error>(m, "Error", PyExc_ValueError);

  m.def("default_modules_dir", []() { return tqhostcli::ModulesDir(""); });
  m.def("module_files", &tqhostcli::ModuleFiles, py::arg("folder"));
  m.def("find_module", &tqhostcli::FindModule, py::arg("name"), py::arg("folder"));
  m.def("run_patch", &RunPatch, py::arg("text"), py::arg("label"), py::arg("modules_dir"), py::arg("captures"));
  m.def("write_wav", &WriteWav, py::arg("path"), py::arg("rate"), py::arg("frames"));

  py::class_<tqpy::ModuleDriver>(m, "Driver")
      .def(py::init<const std::string&, double, int32_t>(), py::arg("path"), py::arg("sample_rate"),
           py::arg("block_size"))
      .def_property_readonly("name", &tqpy::ModuleDriver::module_name)
      .def_property_readonly("clock", &tqpy::ModuleDriver::clock)
      .def_property_readonly("channels", &tqpy::ModuleDriver::channels)
      .def("pins",
           [](const tqpy::ModuleDriver& d) {
             py::list pins;
             // Describes every pin of the probe instance, index 0 to pin_count() - 1, so it works
             // before any call has opened channel instances.
             for (int32_t i = 0; i < d.pins().pin_count(); ++i) pins.append(DescribePin(d.pins(), i));
             return pins;
           })
      .def("resolve",
           [](const tqpy::ModuleDriver& d, const std::string& ref) {
             try {
               return d.ResolveInput(ref);
             } catch (const tqhostcli::Error& e) {
               throw py::key_error(e.what());
             }
           })
      .def("parse_value",
           [](const tqpy::ModuleDriver& d, int32_t pin, const std::string& text) {
             // warning starts empty and is set by ParseValue only for a value outside the pin's
             // range; Python gets the pair (value, warning).
             std::string warning;
             const double v = d.ParseValue(pin, text, &warning);
             return py::make_tuple(v, warning);
           })
      .def("process", &Process, py::arg("samples"), py::arg("channels"), py::arg("streams"), py::arg("values"),
           py::arg("changes"), py::arg("two_d"))
      .def("reset", &tqpy::ModuleDriver::Reset);
}
