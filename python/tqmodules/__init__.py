"""Module libraries on numpy arrays: run one module, or a whole patch, from Python.

    import numpy as np, tqmodules
    lp = tqmodules.Module("tonebiquad", sample_rate=48000)
    out = lp.process(Signal=np.random.randn(48000) * 0.3, Pitch="2V", Type="PhatPass")
    out["Output"]            # float32 array, as `tqhost render` would write it

Values follow tqhost's command line:
  * an array feeds a streaming input (float32; float64, integer and boolean
    arrays are converted to float32, non-contiguous and read-only ones are
    copied as needed). A 2-D array (channels x samples) runs one instance per
    channel and gives 2-D outputs;
  * a number is a sample value (1.0 stands for 10 V) and makes a static input;
    a string is read as tqhost reads it: "5V" is volts (0.5), a list pin takes
    an entry's label ("LowPass") or its number, a switch on/off/1/0.

The interpreter lock is released while samples are processed, so instances
on different threads run at the same time.

Modules are looked up in the folder given, else in the folders of the colon
separated TQ_MODULE_PATH, else in the package's own modules/ folder (an
installed package), else in the build tree's modules folder ($TQ_MODULES_DIR
overrides that one).
"""

import json
import math
import numbers
import os
import tempfile
import threading
import warnings

import numpy as np

from . import _tqmodules as _tq

__all__ = ["Error", "Module", "describe", "modules", "run_patch"]

# Raised for bad values, modules, patches and arrays; a ValueError.
Error = _tq.Error


def _folders(folder=None):
    if folder is not None:
        return [os.fspath(folder)]
    listed = [f for f in os.environ.get("TQ_MODULE_PATH", "").split(":") if f]
    if listed:
        return listed
    here = os.path.dirname(os.path.abspath(__file__))
    own = os.path.join(here, "modules")
    if os.path.isdir(own):
        return [own]
    if os.environ.get("TQ_MODULES_DIR"):
        return [os.environ["TQ_MODULES_DIR"]]
    # The build tree's package lies in <tree>/python/tqmodules, beside <tree>/modules.
    tree = os.path.normpath(os.path.join(here, os.pardir, os.pardir, "modules"))
    if os.path.isdir(tree):
        return [tree]
    return [_tq.default_modules_dir()]


def _module_path(name, folder=None):
    first_error = None
    for f in _folders(folder):
        try:
            return _tq.find_module(name, f)
        except Error as e:
            first_error = first_error or e
    raise first_error


def modules(folder=None):
    """Names of the module libraries found (see the package's help for where)."""
    names = set()
    for f in _folders(folder):
        for path in _tq.module_files(f):
            names.add(os.path.basename(path).split(".")[0])
    return sorted(names)


def describe(name, folder=None):
    """A module's name and pins: for each pin its index, name, label, direction,
    type, whether it streams, and its default, range and list entries. Numbers
    are dicts {"sample": ..., "volts": ...}: volts as the pin's texts write them
    for a streaming pin (the module receives a tenth), the pin's own value on
    both scales for other pins. Entries are (label, number) pairs."""
    driver = _tq.Driver(_module_path(name, folder), 48000.0, 64)
    return {"name": driver.name, "pins": driver.pins()}


def _is_array(value):
    return isinstance(value, (np.ndarray, list, tuple)) and np.ndim(value) > 0


def _whole(what, value):
    """`value` as an int, when it is a whole number (an integer, or a real
    number without a fraction); else Error naming `what`."""
    if isinstance(value, numbers.Integral) and not isinstance(value, (bool, np.bool_)):
        return int(value)
    if isinstance(value, numbers.Real) and not isinstance(value, (bool, np.bool_)):
        v = float(value)
        if math.isfinite(v) and v == math.floor(v):
            return int(v)
    raise Error(f"{what}{value!r} is not a whole number; give a count of samples such as 480")


def _as_samples(pin_label, value):
    """float32, C-ordered, 1-D or 2-D samples of an array input."""
    a = np.asarray(value)
    if a.dtype.kind not in "fiub":
        raise Error(f"{pin_label}: an array of {a.dtype} is not samples; give real numbers")
    if a.ndim not in (1, 2):
        raise Error(f"{pin_label}: an array of {a.ndim} dimensions; give samples (1-D) or channels x samples (2-D)")
    if a.ndim == 2 and a.shape[0] == 0:
        raise Error(f"{pin_label}: a 2-D array of no channels; give at least one row of samples")
    return np.ascontiguousarray(a, dtype=np.float32)


class Module:
    """One module library driven as `tqhost render` drives it, call after call.

    State carries over between calls of process(); reset() starts afresh. Use
    one Module per thread; separate Modules process in parallel. The sample
    rate is one tqhost takes (1000 to 768000 Hz), the block size 1 to 8192.
    """

    def __init__(self, name, sample_rate=48000, block_size=64, folder=None):
        self._driver = _tq.Driver(_module_path(name, folder), float(sample_rate), int(block_size))
        self._pins = self._driver.pins()
        self.sample_rate = float(sample_rate)
        self.block_size = int(block_size)
        self._lock = threading.Lock()

    @property
    def name(self):
        return self._driver.name

    @property
    def pins(self):
        return self._pins

    @property
    def clock(self):
        """Samples processed since the instances were opened."""
        return self._driver.clock

    def reset(self):
        """Closes the instances; the next call opens new ones with every input
        at its default (settings of earlier calls are forgotten)."""
        with self._lock:
            self._driver.reset()

    def _pin(self, ref):
        try:
            return self._driver.resolve(str(ref))
        except KeyError:
            # Keyword arguments cannot hold spaces: Velocity_In is "Velocity In".
            if "_" in str(ref):
                try:
                    return self._driver.resolve(str(ref).replace("_", " "))
                except KeyError:
                    pass
            raise

    def _value(self, pin, value):
        if isinstance(value, np.ndarray) and value.ndim == 0:
            value = value.item()
        if isinstance(value, (bool, np.bool_)):
            text = "1" if value else "0"
        elif isinstance(value, (int, float, np.integer, np.floating)):
            text = format(float(value), ".17g")
        elif isinstance(value, str):
            text = value
        else:
            raise Error(f"{self._pins[pin]['label']}: {type(value).__name__} is not a value; "
                        "give a number, a text such as \"5V\" or a list entry, or an array for an audio input")
        number, warning = self._driver.parse_value(pin, text)
        if warning:
            # Reported at the line that called process().
            warnings.warn(warning, stacklevel=3)
        return number

    def process(self, inputs=None, /, *, at=None, samples=None, **pins):
        """Processes the inputs given by pin name (a dict, keywords, or both)
        and answers {output label: float32 array}.

        inputs   {pin: value}: an array streams (float64/integer converted to
                 float32), a number is a sample value, a string is read as by
                 tqhost ("5V", "LowPass"). Inputs not given keep their last
                 value; an input fed by an array in the last call and not now
                 turns static at 0, as a sound file does at its end.
        at       [(sample, pin, value), ...]: changes at samples counted from
                 the start of this call (as tqhost's --at), for static inputs;
                 each sample a whole number.
        samples  the length (a whole number), when no input is an array.
        All arrays must be equally long; 2-D ones (channels x samples) must
        have the same number of channels.

        Calls continue one another: a signal fed in pieces gives the samples
        of one call when every piece but the last is a multiple of the block
        size long. Off that grid the end of a call is also the end of a
        block; that changes nothing while the controls are static, but a
        module that reads a changing control once per block then reads it
        at other samples than in one call.
        """
        given = dict(inputs or {})
        given.update(pins)
        streams, values, lengths, rows = [], [], {}, set()
        seen = {}
        for ref, value in given.items():
            pin = self._pin(ref)
            label = self._pins[pin]["label"]
            if pin in seen:
                raise Error(f"{ref} and {seen[pin]} both name {label}")
            seen[pin] = ref
            if _is_array(value):
                if not self._pins[pin]["streams"]:
                    raise Error(f"{label} is a {self._pins[pin]['type']} pin; it takes one value, not an array")
                a = _as_samples(label, value)
                lengths[label] = a.shape[-1]
                if a.ndim == 2:
                    rows.add(a.shape[0])
                streams.append((pin, a))
            else:
                values.append((pin, self._value(pin, value)))
        if len(set(lengths.values())) > 1:
            named = ", ".join(f"{k} has {v}" for k, v in lengths.items())
            raise Error(f"the arrays differ in length: {named} samples")
        if len(rows) > 1:
            raise Error(f"the 2-D arrays differ in channels: {sorted(rows)}")
        if samples is not None:
            samples = _whole("samples=", samples)
        if lengths:
            n = next(iter(lengths.values()))
            if samples is not None and samples != n:
                raise Error(f"samples={samples} but the arrays hold {n}")
        elif samples is None:
            raise Error("no input is an array; give the length with samples=")
        else:
            n = samples
            if n < 0:
                raise Error(f"samples={samples}: the length cannot be negative")
        two_d = bool(rows)
        channels = rows.pop() if rows else (self._driver.channels if self._driver.clock > 0 else 1)
        changes = []
        for change in at or ():
            try:
                when, ref, value = change
            except (TypeError, ValueError):
                raise Error(f"at: {change!r} is not (sample, pin, value)") from None
            pin = self._pin(ref)
            when = _whole("at: sample ", when)
            if not 0 <= when < n:
                raise Error(f"at: sample {when} is not within this call's 0..{n - 1}")
            changes.append((when, pin, self._value(pin, value)))
        with self._lock:
            return self._driver.process(n, channels, streams, values, changes, two_d or channels > 1)


def run_patch(patch, sources=None, captures=(), folder=None, rate=None):
    """Runs a patch (a dict, or the path of a JSON file, in `tqhost run`'s
    format) with tqhost's engine and answers the samples instead of writing
    files: {output file: float32 array (channels x samples)} for the patch's
    outputs, and {endpoint: 1-D array} for each of `captures` ("fold.Output").

    sources  {name: 1-D array}: sources fed from arrays; each replaces or adds
             the patch's source of that name. They are handed over as float
             WAV files at the patch's rate (`rate`, else the patch's "rate",
             else 44100), so the patch runs exactly as tqhost runs it.
    Raises Error with tqhost's text for a faulty patch, and naming the file
    for one that is not valid JSON.
    """
    if isinstance(patch, (str, os.PathLike)):
        label = os.fspath(patch)
        with open(label, encoding="utf-8") as f:
            try:
                spec = json.load(f)
            except (json.JSONDecodeError, UnicodeDecodeError) as e:
                raise Error(f"{label}: not valid JSON: {e}") from None
    else:
        label = "patch"
        spec = json.loads(json.dumps(patch))
    folder = _folders(folder)[0]
    outputs = spec.get("outputs", [])
    wanted = [ch for o in outputs for ch in o.get("channels", [])] + list(captures)
    with tempfile.TemporaryDirectory(prefix="tqmodules-") as tmp:
        if sources:
            spec["rate"] = rate or spec.get("rate") or 44100
            spec.setdefault("sources", {})
            for name, value in sources.items():
                a = _as_samples(name, value)
                if a.ndim != 1:
                    raise Error(f"source {name}: give one channel (a 1-D array) per source")
                path = os.path.join(tmp, f"source-{len(os.listdir(tmp))}.wav")
                _tq.write_wav(path, float(spec["rate"]), a)
                spec["sources"][name] = path
        elif rate:
            spec["rate"] = rate
        # The outputs' channels are captured instead of written: no file or
        # folder of theirs is needed.
        spec["outputs"] = []
        arrays, _, faults = _tq.run_patch(json.dumps(spec), label, folder, wanted)
    for fault in faults:
        warnings.warn(fault, stacklevel=2)
    result, k = {}, 0
    for o in outputs:
        count = len(o.get("channels", []))
        result[o["file"]] = np.stack(arrays[k:k + count]) if count else np.zeros((0, 0), np.float32)
        k += count
    for c in captures:
        result[c] = arrays[k]
        k += 1
    return result
