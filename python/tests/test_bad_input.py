# Inputs Python users get wrong or unusual: conversions, layouts, lengths, non-finite samples, names and values.
import sys

import numpy as np
import pytest

import tqmodules
from conftest import run_tqhost, signal

N = 1000


def bits(a):
    return np.asarray(a, dtype=np.float32).view(np.uint32)


@pytest.fixture
def reference():
    """The float32 input and its output from a fresh Tonebiquad."""
    x = signal(100, N)
    return x, tqmodules.Module("tonebiquad").process(Signal=x)["Output"]


def strided(x):
    holder = np.zeros((len(x), 3), np.float32)
    holder[:, 1] = x
    return holder[:, 1]


def read_only(x):
    y = x.copy()
    y.flags.writeable = False
    return y


# Each form must reach the module as the same float32 samples.
SAME_SAMPLES = {
    "float64": lambda x: x.astype(np.float64),
    "list": lambda x: x.tolist(),
    "non-contiguous": strided,
    "reversed view": lambda x: x[::-1].copy()[::-1],
    "read-only": read_only,
    "fortran 2-D row": lambda x: np.asfortranarray(np.stack([x, x]))[0],
}


@pytest.mark.parametrize("form", SAME_SAMPLES)
def test_arrays_in_other_forms_give_the_float32_result(reference, form):
    x, want = reference
    converted = SAME_SAMPLES[form](x)
    got = tqmodules.Module("tonebiquad").process(Signal=converted)["Output"]
    np.testing.assert_array_equal(bits(got), bits(want))


@pytest.mark.parametrize("dtype", [np.int16, np.int32, np.int64, np.uint8, np.bool_])
def test_integer_arrays_are_converted_to_float32(dtype):
    raw = (np.arange(N) % 3).astype(dtype)
    got = tqmodules.Module("tonebiquad").process(Signal=raw)["Output"]
    want = tqmodules.Module("tonebiquad").process(Signal=raw.astype(np.float32))["Output"]
    np.testing.assert_array_equal(bits(got), bits(want))


def test_arrays_of_different_lengths_are_refused_with_their_lengths():
    m = tqmodules.Module("tonebiquad")
    with pytest.raises(ValueError, match=r"Signal has 100.*Pitch has 90"):
        m.process(Signal=np.zeros(100), Pitch=np.zeros(90))
    assert m.clock == 0


def test_2d_arrays_of_different_channel_counts_are_refused():
    with pytest.raises(ValueError, match=r"channels"):
        tqmodules.Module("tonebiquad").process(Signal=np.zeros((2, 10)), Pitch=np.zeros((3, 10)))


@pytest.mark.parametrize("bad, message", [
    (np.zeros((2, 2, 2)), "3 dimensions"),
    (np.zeros(4, np.complex64), "not samples"),
    (np.array(["a", "b"]), "not samples"),
])
def test_arrays_that_are_not_samples_are_refused(bad, message):
    with pytest.raises(ValueError, match=message):
        tqmodules.Module("tonebiquad").process(Signal=bad)


def test_non_finite_samples_reach_the_module_as_from_tqhost(tmp_path):
    from conftest import read_wav, write_wav
    x = signal(110, N)
    x[[10, 200, 201]] = [np.nan, np.inf, -np.inf]
    got = tqmodules.Module("velvetdrive", sample_rate=48000).process({"Signal In": x})
    files = {label: tmp_path / f"{k}.wav" for k, label in enumerate(got)}
    args = ["render", "velvetdrive", "--rate", 48000, "--in", f"Signal In={write_wav(tmp_path / 'x.wav', x)}"]
    for label, f in files.items():
        args += ["--out", f"{label}={f}"]
    run_tqhost(*args)
    for label, f in files.items():
        np.testing.assert_array_equal(bits(got[label]), bits(read_wav(f)))


def test_a_zero_length_call_gives_zero_length_outputs_and_changes_nothing(reference):
    x, want = reference
    m = tqmodules.Module("tonebiquad")
    empty = m.process(Signal=np.zeros(0, np.float32))
    assert empty["Output"].shape == (0,) and empty["Output"].dtype == np.float32
    assert m.clock == 0
    np.testing.assert_array_equal(bits(m.process(Signal=x)["Output"]), bits(want))


def tqhost_error(*args):
    done = run_tqhost(*args, check=False)
    assert done.returncode != 0
    return done.stderr


def test_an_unknown_pin_is_a_key_error_with_tqhost_text():
    m = tqmodules.Module("tonebiquad")
    with pytest.raises(KeyError) as caught:
        m.process(Signla=np.zeros(10))
    text = caught.value.args[0]
    assert "did you mean Signal?" in text
    assert text in tqhost_error("render", "tonebiquad", "--set", "Signla=0", "--duration", "10smp")


@pytest.mark.parametrize("pin, value", [
    ("Type", "HighPass"),   # no such entry
    ("Pitch", "loud"),      # no number
    ("Pitch", float("nan")),
])
def test_a_bad_value_is_a_value_error_with_tqhost_text(pin, value):
    with pytest.raises(ValueError) as caught:
        tqmodules.Module("tonebiquad").process({pin: value}, samples=10)
    text = str(caught.value)
    cli_value = "nan" if isinstance(value, float) else value
    assert text in tqhost_error("render", "tonebiquad", "--set", f"{pin}={cli_value}", "--duration", "10smp")


def test_a_setting_change_outside_the_call_is_refused():
    with pytest.raises(ValueError, match="not within"):
        tqmodules.Module("tonebiquad").process(Signal=np.zeros(10), at=[(10, "Type", "LowPass")])


def test_a_timed_change_of_a_streaming_input_is_refused():
    with pytest.raises(ValueError, match="fed by an array"):
        tqmodules.Module("tonebiquad").process(Signal=np.zeros(10), at=[(5, "Signal", 0.5)])


# A refused call changes nothing: neither its settings nor its arrays outlive
# it, and the next call runs as if it had never been made. Each case: the
# calls before it, then the refused call (with a setting of its own).
REFUSED = {
    "timed change of an array-fed input": ([], dict(Signal=signal(120, N), Type="FormPass",
                                                    at=[(1, "Signal", 0.5)])),
    "past the sample clock": ([dict(Signal=signal(121, N))], dict(Type="FormPass", samples=2**31)),
    "another number of channels": ([dict(Signal=signal(122, N))],
                                   dict(Signal=np.zeros((3, N), np.float32), Type="FormPass")),
}


@pytest.mark.parametrize("case", REFUSED)
def test_a_refused_call_changes_nothing(case):
    before, refused = REFUSED[case]
    m = tqmodules.Module("tonebiquad")
    untouched = tqmodules.Module("tonebiquad")
    for call in before:
        m.process(**call)
        untouched.process(**call)
    with pytest.raises(ValueError):
        m.process(**refused)
    assert m.clock == untouched.clock
    # Without arrays: an input fed by the refused call's array would read it after it is gone.
    for follow in (dict(samples=20 * N), dict(Signal=signal(123, N))):
        np.testing.assert_array_equal(bits(m.process(**follow)["Output"]),
                                      bits(untouched.process(**follow)["Output"]))


def test_an_array_for_a_list_pin_is_refused():
    with pytest.raises(ValueError, match="takes one value"):
        tqmodules.Module("tonebiquad").process(Signal=np.zeros(10), Type=np.ones(10))


def test_an_unknown_module_names_the_nearest():
    with pytest.raises(ValueError, match="did you mean tonebiquad"):
        tqmodules.Module("tonebiquadd")


def test_a_value_outside_the_range_warns_as_tqhost_does(tmp_path):
    # Mirrorclip's Gain offers 14 V to 38 V.
    with pytest.warns(UserWarning, match="outside its range") as caught:
        tqmodules.Module("mirrorclip").process(Input=np.zeros(10), Gain="50V")
    text = str(caught[0].message)
    done = run_tqhost("render", "mirrorclip", "--set", "Gain=50V", "--duration", "10smp",
                      "--out", f"Output={tmp_path / 'out.wav'}")
    assert text in done.stderr


# tqhost renders at whole rates from 1000 to 768000 Hz (a file's header holds
# a whole number); a rate outside, between whole numbers or NaN is refused as
# tqhost refuses it, before any sample is made.
@pytest.mark.parametrize("rate", [float("inf"), float("nan"), 1e12, 999, 768001, 0, -48000, 44100.5])
def test_a_sample_rate_tqhost_refuses_is_refused(tmp_path, rate):
    with pytest.raises(ValueError, match="a whole number from 1000 to 768000 Hz"):
        tqmodules.Module("tonebiquad", sample_rate=rate)
    done = run_tqhost("render", "tonebiquad", "--rate", rate, "--duration", "10smp",
                      "--out", f"Output={tmp_path / 'out.wav'}", check=False)
    assert done.returncode != 0


@pytest.mark.parametrize("rate", [1000, 768000])
def test_the_ends_of_tqhosts_rates_render_its_bits(tmp_path, rate):
    from conftest import read_wav, write_wav
    x = signal(130, N)
    got = tqmodules.Module("tonebiquad", sample_rate=rate).process(Signal=x, Pitch="3V")["Output"]
    out = tmp_path / "out.wav"
    run_tqhost("render", "tonebiquad", "--rate", rate, "--in", f"Signal={write_wav(tmp_path / 'x.wav', x, rate)}",
               "--set", "Pitch=3V", "--out", f"Output={out}")
    np.testing.assert_array_equal(bits(got), bits(read_wav(out)))


# Sample positions and lengths count samples: a text, NaN or a fraction is
# refused as not a whole number; a float without a fraction is taken.
@pytest.mark.parametrize("call, message", [
    (dict(Signal=np.zeros(100), at=[("10", "Type", "FormPass")]), r"at: sample '10' is not a whole number"),
    (dict(Signal=np.zeros(100), at=[(float("nan"), "Type", "FormPass")]), r"at: sample nan is not a whole number"),
    (dict(Signal=np.zeros(100), at=[(10.5, "Type", "FormPass")]), r"at: sample 10.5 is not a whole number"),
    (dict(samples=10.7), r"samples=10.7 is not a whole number"),
    (dict(samples="10"), r"samples='10' is not a whole number"),
    (dict(samples=float("inf")), r"samples=inf is not a whole number"),
])
def test_a_sample_count_that_is_not_whole_is_refused(call, message):
    m = tqmodules.Module("tonebiquad")
    with pytest.raises(ValueError, match=message):
        m.process(**call)
    assert m.clock == 0


def test_whole_floats_count_as_samples():
    x = signal(131, 100)
    want = tqmodules.Module("tonebiquad").process(Signal=x, at=[(10, "Type", "FormPass")])["Output"]
    got = tqmodules.Module("tonebiquad").process(Signal=x, at=[(np.float64(10.0), "Type", "FormPass")])["Output"]
    np.testing.assert_array_equal(bits(got), bits(want))
    assert tqmodules.Module("tonebiquad").process(samples=np.int64(12))["Output"].shape == (12,)
    assert tqmodules.Module("tonebiquad").process(samples=12.0)["Output"].shape == (12,)


def test_a_2d_array_of_no_channels_is_refused_as_such():
    m = tqmodules.Module("tonebiquad")
    m.process(Signal=signal(132, 10))
    with pytest.raises(ValueError, match="no channels") as caught:
        m.process(Signal=np.zeros((0, 10), np.float32))
    assert "reset()" not in str(caught.value)


def test_a_warning_names_the_line_that_called_process():
    import warnings
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        line = sys._getframe().f_lineno + 1
        tqmodules.Module("mirrorclip").process(Input=np.zeros(10), Gain="50V")
        at_line = sys._getframe().f_lineno + 1
        tqmodules.Module("mirrorclip").process(Input=np.zeros(10), at=[(3, "Gain", "50V")])
    assert [(w.filename, w.lineno) for w in caught] == [(__file__, line), (__file__, at_line)]
