# Every module's outputs from Python against `tqhost render` of the same inputs and settings: the same bits.
import numpy as np
import pytest

import tqmodules
from conftest import (BLOCK, MODULE_NAMES, RATE, audio_inputs, audio_outputs, list_pins, read_wav,
                      run_tqhost, signal, write_wav)

N = 3000  # not a whole number of blocks: the last block is short


def case_streams(pins):
    """Every audio input fed an array."""
    given = {p["label"]: signal(10 + i, N) for i, p in enumerate(audio_inputs(pins))}
    return given, [], None if given else N


def case_settings(pins):
    """The first audio input streams; the others are static, lists at their
    last entry, with changes during the call."""
    ins = audio_inputs(pins)
    given = {ins[0]["label"]: signal(20, N)} if ins else {}
    changes = []
    for i, p in enumerate(ins[1:]):
        given[p["label"]] = f"{3 + i}V"
        changes.append((1000 + 7 * i, p["label"], "7V"))
    for p in list_pins(pins):
        given[p["label"]] = p["entries"][-1][0]
        changes.append((2000, p["label"], p["entries"][0][0]))
    return given, changes, None if ins else N


def case_static(pins):
    """Nothing streams: the modules settle and sleep, their outputs held."""
    given = {p["label"]: "2.5V" for p in audio_inputs(pins)}
    return given, [], N


CASES = {"streams": case_streams, "settings": case_settings, "static": case_static}


def render_with_tqhost(tmp_path, name, given, changes, outs, channel=None):
    """tqhost render's outputs; pins are named by index on its command line,
    since a label may hold the '=' that ends a pin's name there."""
    index = {p["label"]: p["index"] for p in tqmodules.describe(name)["pins"]}
    args = ["render", name, "--rate", RATE, "--block", BLOCK, "--duration", f"{N}smp"]
    for k, (label, value) in enumerate(given.items()):
        if isinstance(value, np.ndarray):
            row = value if value.ndim == 1 else value[channel]
            args += ["--in", f"{index[label]}={write_wav(tmp_path / f'in{k}.wav', row)}"]
        else:
            args += ["--set", f"{index[label]}={value}"]
    for when, label, value in changes:
        args += ["--at", f"{when}smp", f"{index[label]}={value}"]
    files = {}
    for o in outs:
        files[o] = tmp_path / f"out-{len(files)}-{channel}.wav"
        args += ["--out", f"{index[o]}={files[o]}"]
    run_tqhost(*args)
    return {o: read_wav(f) for o, f in files.items()}


@pytest.mark.parametrize("case", CASES)
@pytest.mark.parametrize("name", MODULE_NAMES)
def test_outputs_are_the_bits_tqhost_renders(tmp_path, name, case):
    m = tqmodules.Module(name, sample_rate=RATE, block_size=BLOCK)
    given, changes, samples = CASES[case](m.pins)
    got = m.process(given, at=changes, samples=samples)
    expected = render_with_tqhost(tmp_path, name, given, changes, [p["label"] for p in audio_outputs(m.pins)])
    assert set(got) == set(expected)
    for label, want in expected.items():
        assert got[label].dtype == np.float32
        np.testing.assert_array_equal(got[label].view(np.uint32), want.view(np.uint32), err_msg=f"{name}.{label}")


@pytest.mark.parametrize("name", MODULE_NAMES)
def test_each_channel_of_a_2d_input_is_its_own_render(tmp_path, name):
    m = tqmodules.Module(name, sample_rate=RATE, block_size=BLOCK)
    if not audio_inputs(m.pins):
        pytest.skip(f"{name} has no audio input")
    first = audio_inputs(m.pins)[0]["label"]
    stereo = np.stack([signal(30, N), signal(31, N, level=0.2)])
    got = m.process({first: stereo})
    outs = [p["label"] for p in audio_outputs(m.pins)]
    for channel in range(2):
        expected = render_with_tqhost(tmp_path, name, {first: stereo}, [], outs, channel)
        for label, want in expected.items():
            assert got[label].shape == (2, N)
            np.testing.assert_array_equal(got[label][channel].view(np.uint32), want.view(np.uint32),
                                          err_msg=f"{name}.{label} channel {channel}")
