# Shared helpers of the tqmodules tests: the tqhost program, float WAV files and seeded signals.
import os
import subprocess

import numpy as np
import pytest
import scipy.io.wavfile

import tqmodules

RATE = 48000
BLOCK = 64


def tqhost_binary():
    path = os.environ.get("TQHOST_BINARY")
    if not path:
        pytest.skip("TQHOST_BINARY names no tqhost program")
    return path


def run_tqhost(*args, check=True):
    """Runs tqhost with `args` and answers the finished process."""
    done = subprocess.run([tqhost_binary(), *map(str, args)], capture_output=True, text=True)
    if check and done.returncode != 0:
        raise AssertionError(f"tqhost {' '.join(map(str, args))} failed: {done.stderr}")
    return done


def write_wav(path, samples, rate=RATE):
    """A float WAV file of float32 samples (frames, or frames x channels)."""
    scipy.io.wavfile.write(path, rate, np.asarray(samples, dtype=np.float32))
    return path


def read_wav(path):
    rate, data = scipy.io.wavfile.read(path)
    assert data.dtype == np.float32, f"{path} holds {data.dtype}, not float samples"
    return data


def signal(seed, n, level=0.5):
    """Noise of a given seed: the same samples for every run."""
    return (np.random.default_rng(seed).standard_normal(n) * level).astype(np.float32)


def audio_inputs(pins):
    return [p for p in pins if p["streams"] and p["direction"] != "out"]


def audio_outputs(pins):
    return [p for p in pins if p["streams"] and p["direction"] == "out"]


def list_pins(pins):
    return [p for p in pins if p["entries"] and p["direction"] != "out"]


MODULE_NAMES = tqmodules.modules()


@pytest.fixture(params=MODULE_NAMES)
def module_name(request):
    return request.param
