#!/usr/bin/python3
# Python package figures: two instances on two threads against one after the other, and a call's cost per block.
import argparse
import json
import os
import subprocess
import tempfile
import threading
import time

import numpy as np
import scipy.io.wavfile

import tqmodules

RATE = 48000
BLOCK = 64


def inputs(seconds, seed):
    rng = np.random.default_rng(seed)
    n = int(seconds * RATE)
    # An audio-rate cutoff: the filter recomputes its coefficients every sample.
    return {"Signal": (rng.standard_normal(n) * 0.3).astype(np.float32),
            "Pitch": (0.5 + 0.4 * np.sin(np.arange(n) * 2e-4)).astype(np.float32)}


def process_whole(given):
    tqmodules.Module("tonebiquad", RATE, BLOCK).process(given)


def best_of(repeats, fn):
    """The shortest wall time of `repeats` runs, and the processor time of that run."""
    runs = []
    for _ in range(repeats):
        t0, c0 = time.perf_counter(), time.process_time()
        fn()
        runs.append((time.perf_counter() - t0, time.process_time() - c0))
    return min(runs)


def threads_against_sequential(seconds, repeats):
    a, b = inputs(seconds, 1), inputs(seconds, 2)

    def sequential():
        process_whole(a)
        process_whole(b)

    def parallel():
        workers = [threading.Thread(target=process_whole, args=(g,)) for g in (a, b)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()

    seq, _ = best_of(repeats, sequential)
    par, par_cpu = best_of(repeats, parallel)
    return seq, par, par_cpu


def per_block_calls(seconds, repeats):
    given = inputs(seconds, 3)
    n = len(given["Signal"])
    blocks = n // BLOCK

    def block_calls():
        m = tqmodules.Module("tonebiquad", RATE, BLOCK)
        for i in range(0, blocks * BLOCK, BLOCK):
            m.process({"Signal": given["Signal"][i:i + BLOCK], "Pitch": given["Pitch"][i:i + BLOCK]})

    per_block = best_of(repeats, block_calls)[0] / blocks
    whole = best_of(repeats, lambda: process_whole({k: v[:blocks * BLOCK] for k, v in given.items()}))[0] / blocks
    with tempfile.TemporaryDirectory() as tmp:
        files = []
        for k, v in given.items():
            files.append(f"{k}={os.path.join(tmp, k + '.wav')}")
            scipy.io.wavfile.write(os.path.join(tmp, k + ".wav"), RATE, v[:blocks * BLOCK])
        walls = []
        for _ in range(repeats):
            args = [os.environ.get("TQHOST_BINARY", "build/linux-x64/bin/tqhost"), "render", "tonebiquad",
                    "--rate", str(RATE), "--block", str(BLOCK), "--report", "json",
                    "--out", f"Output={os.path.join(tmp, 'out.wav')}"]
            for f in files:
                args += ["--in", f]
            report = json.loads(subprocess.run(args, check=True, capture_output=True, text=True).stdout)
            walls.append(report["wall_seconds"])
        tqhost_block = min(walls) / blocks
    return per_block, whole, tqhost_block


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--seconds", type=float, default=120.0, help="audio per instance")
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    seq, par, par_cpu = threads_against_sequential(args.seconds, args.repeats)
    # Processor time over wall time of the threaded run: near 2 when both
    # threads ran at once; a busy machine shows in it as well as in the ratio.
    print(f"two instances, {args.seconds:g} s each: sequential {seq * 1e3:.1f} ms, two threads {par * 1e3:.1f} ms,"
          f" ratio {par / seq:.2f}; processor/wall in the threaded run {par_cpu / par:.2f}"
          f" (cores: {os.cpu_count()}, load {os.getloadavg()[0]:.1f})")
    per_block, whole, tqhost_block = per_block_calls(args.seconds / 4, args.repeats)
    print(f"per {BLOCK}-sample block: one process() call per block {per_block * 1e6:.2f} us,"
          f" one call for the whole signal {whole * 1e6:.2f} us, tqhost render {tqhost_block * 1e6:.2f} us;"
          f" the Python call adds {(per_block - whole) * 1e6:.2f} us per call")


if __name__ == "__main__":
    main()
