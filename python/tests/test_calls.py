# State across calls: pieces against a whole signal, reset, and instances on two threads at once.
import sys
import threading
import time

import numpy as np
import pytest

import tqmodules
from conftest import MODULE_NAMES, audio_inputs, audio_outputs, signal

N = 5000


def inputs_for(m, seed, n=N):
    return {p["label"]: signal(seed + i, n) for i, p in enumerate(audio_inputs(m.pins))}


def bits(a):
    return np.asarray(a, dtype=np.float32).view(np.uint32)


# Ten pieces each. Off the block grid a call's end adds a block boundary;
# modules that read a control once per call (at its first sample) hear that,
# as they would from any host, so there the controls are static and only the
# signal path streams.
PIECES = {
    "on the block grid, every input streaming": ([0, 64, 128, 640, 1280, 1344, 2048, 3200, 3264, 4992, N], True),
    "off the grid, one piece empty, the signal streaming": ([0, 1, 64, 700, 701, 1500, 2222, 2222, 3900, 4999, N],
                                                            False),
}


@pytest.mark.parametrize("pieces", PIECES)
@pytest.mark.parametrize("name", MODULE_NAMES)
def test_ten_pieces_give_the_samples_of_one_call(name, pieces):
    cuts, every_input = PIECES[pieces]
    whole = tqmodules.Module(name)
    given = inputs_for(whole, 40)
    if not given:
        pytest.skip(f"{name} has no audio input")
    if not every_input:
        first = next(iter(given))
        given = {k: (v if k == first else np.full(N, 0.3, np.float32)) for k, v in given.items()}
    expected = whole.process(given)
    pieced = tqmodules.Module(name)
    parts = [pieced.process({k: v[a:b] for k, v in given.items()}) for a, b in zip(cuts, cuts[1:])]
    assert len(parts) == 10
    for label in expected:
        joined = np.concatenate([p[label] for p in parts])
        np.testing.assert_array_equal(bits(joined), bits(expected[label]), err_msg=f"{name}.{label}")


@pytest.mark.parametrize("name", MODULE_NAMES)
def test_reset_starts_as_a_new_instance(name):
    used = tqmodules.Module(name)
    used.process(inputs_for(used, 50), samples=N,
                 **{l["label"]: l["entries"][-1][0] for l in used.pins if l["entries"]})
    used.reset()
    assert used.clock == 0
    fresh = tqmodules.Module(name)
    given = inputs_for(fresh, 60)
    a, b = used.process(given, samples=N), fresh.process(given, samples=N)
    for label in b:
        np.testing.assert_array_equal(bits(a[label]), bits(b[label]), err_msg=f"{name}.{label}")


def run_in_blocks(m, given, n, block=4096):
    parts = [m.process({k: v[i:i + block] for k, v in given.items()}, samples=min(block, n - i))
             for i in range(0, n, block)]
    return {label: np.concatenate([p[label] for p in parts]) for label in parts[0]}


@pytest.mark.parametrize("name", MODULE_NAMES)
def test_two_threads_give_the_samples_of_a_sequential_run(name):
    signals = [inputs_for(tqmodules.Module(name), seed, 48000) for seed in (70, 80)]
    sequential = [run_in_blocks(tqmodules.Module(name), s, 48000) for s in signals]
    results = [None, None]
    start = threading.Barrier(2)

    def work(k):
        m = tqmodules.Module(name)
        start.wait()
        results[k] = run_in_blocks(m, signals[k], 48000)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for k in range(2):
        for label, want in sequential[k].items():
            np.testing.assert_array_equal(bits(results[k][label]), bits(want), err_msg=f"{name}.{label} thread {k}")


def test_an_input_left_out_after_an_array_turns_static_at_zero():
    # As a sound file ends: the module is told its input stopped and sees 0.
    a = tqmodules.Module("tonebiquad")
    a.process(Signal=signal(90, 1000))
    left_out = a.process(samples=500)["Output"]
    b = tqmodules.Module("tonebiquad")
    b.process(Signal=signal(90, 1000))
    zeros = b.process(Signal=0.0, samples=500)["Output"]
    np.testing.assert_array_equal(bits(left_out), bits(zeros))
    assert not np.array_equal(left_out, np.zeros(500, np.float32))  # the filter rings out


def test_the_interpreter_lock_is_free_while_samples_are_processed():
    # With forced switches between threads put off, a counting thread runs
    # only when the lock is given up of one's own accord: during the call if
    # the call releases it, never if the call holds it throughout.
    long_input = signal(95, 48000 * 60)
    m = tqmodules.Module("tonebiquad")
    counted = [0]
    stop = threading.Event()

    def count():
        while not stop.is_set():
            counted[0] += 1
            time.sleep(0)  # gives the lock back at once

    old_interval = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    counter = threading.Thread(target=count)
    try:
        counter.start()
        before = counted[0]
        m.process(Signal=long_input)
        during = counted[0] - before
    finally:
        stop.set()
        counter.join()
        sys.setswitchinterval(old_interval)
    assert during > 0
