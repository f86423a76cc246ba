#!/usr/bin/env python3
"""Peak resident memory of tqhost against audio length, for a render and for a patch.

Usage: stream_memory.py <tqhost> <results.json> [<seconds> ...]   (default lengths: 60 600 3600)
Each length gets a 96 kHz stereo 16-bit input file; tqhost then renders it
through one module, renders both its channels converted to 44.1 kHz (two
instances, one resampler), and runs it through a three-module patch, writing
float WAV. Memory must stay flat however long the audio is: the figure to read is
the peak for the longest length (the target is under 50 MB).
"""
import json
import os
import subprocess
import sys
import tempfile

RATE = 96000


def peak_mb(command, cwd):
    """Runs `command` and answers its own peak resident memory in MB."""
    child = subprocess.Popen(command, cwd=cwd, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        raise SystemExit(f"{' '.join(command)} failed with status {child.returncode}")
    return usage.ru_maxrss / 1024.0


def make_input(tqhost, folder, seconds):
    patch = {
        "rate": RATE, "duration": f"{seconds}s",
        "sources": {"left": "sine:220:0.5", "right": "saw:110:0.4"},
        "instances": {"pass": "quicksum"},
        "connections": [["left", "pass.Input"]],
        "outputs": [{"file": "in.wav", "channels": ["left", "right"], "format": "16"}],
    }
    with open(os.path.join(folder, "make.json"), "w") as f:
        json.dump(patch, f)
    subprocess.run([tqhost, "run", "make.json"], cwd=folder, check=True, stdout=subprocess.DEVNULL)


def chain_patch(folder):
    patch = {
        "sources": {"in": "in.wav:2"},
        "instances": {"filter": "tonebiquad", "drive": "velvetdrive", "echo": "stillecho"},
        "connections": [["in", "filter.Signal"], ["filter.Output", "drive.Signal In"],
                        ["drive.Signal Out", "echo.Audio_In"]],
        "outputs": [{"file": "out.wav", "channels": ["echo.Dly_Out"]}],
    }
    with open(os.path.join(folder, "chain.json"), "w") as f:
        json.dump(patch, f)


def main():
    tqhost = os.path.abspath(sys.argv[1])
    results = sys.argv[2]
    lengths = [int(s) for s in sys.argv[3:]] or [60, 600, 3600]
    rows = []
    with tempfile.TemporaryDirectory(prefix="tq-stream-memory-") as folder:
        chain_patch(folder)
        for seconds in lengths:
            make_input(tqhost, folder, seconds)
            render = peak_mb([tqhost, "render", "velvetdrive", "--in", "Signal In=in.wav:1",
                              "--out", "Signal Out=out.wav"], folder)
            resampled = peak_mb([tqhost, "render", "velvetdrive", "--in", "Signal In=in.wav", "--rate", "44100",
                                 "--quiet", "--out", "Signal Out=out.wav"], folder)
            patch = peak_mb([tqhost, "run", "chain.json"], folder)
            rows.append({"seconds": seconds, "render_peak_mb": round(render, 1),
                         "resampled_stereo_peak_mb": round(resampled, 1), "patch_peak_mb": round(patch, 1)})
            os.remove(os.path.join(folder, "in.wav"))
            os.remove(os.path.join(folder, "out.wav"))
    print(f"{'audio (96 kHz stereo)':>22}  {'render MB':>10}  {'resampled MB':>12}  {'patch MB':>10}")
    for r in rows:
        print(f"{r['seconds']:>20} s  {r['render_peak_mb']:>10.1f}  {r['resampled_stereo_peak_mb']:>12.1f}"
              f"  {r['patch_peak_mb']:>10.1f}")
    with open(results, "w") as f:
        json.dump({"stream_memory": rows}, f, indent=2)
        f.write("\n")


if __name__ == "__main__":
    main()
