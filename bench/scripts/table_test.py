# Tests of the benchmark table: row order, medians and the cases flagged as noisy.
import json
import os
import subprocess
import sys

import pytest

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "table.py")


def repetitions(name, family, block, cpu_times, real_times=None, samples=None):
    """The runs Google Benchmark writes for one case: each repetition, then the median aggregate."""
    real_times = real_times or cpu_times
    extra = {"block": block}
    if samples is not None:
        extra["samples"] = samples
    runs = [dict(name=name, run_name=name, run_type="iteration", family_index=family, repetitions=len(cpu_times),
                 repetition_index=i, cpu_time=c, real_time=r, time_unit="ns", **extra)
            for i, (c, r) in enumerate(zip(cpu_times, real_times))]
    middle = len(cpu_times) // 2
    runs.append(dict(name=name + "_median", run_name=name, run_type="aggregate", aggregate_name="median",
                     family_index=family, repetitions=len(cpu_times), cpu_time=sorted(cpu_times)[middle],
                     real_time=sorted(real_times)[middle], time_unit="ns", **extra))
    return runs


@pytest.fixture
def table(tmp_path):
    """Runs table.py on the given runs; returns what it prints."""
    def run(runs):
        source = tmp_path / "benchmarks.json"
        source.write_text(json.dumps({"context": {}, "benchmarks": runs}))
        done = subprocess.run([sys.executable, TABLE, str(source), str(tmp_path / "results.json")],
                              capture_output=True, text=True, check=True)
        return done.stdout
    return run


QUIET = [640.0] * 9


def test_rows_follow_registration_not_the_random_order_of_the_runs(table):
    # Written in the order the repetitions happened to run: zeta's block 1024 first.
    runs = (repetitions("Module/zeta/a/direct/1024", 1, 1024, [1024.0] * 9)
            + repetitions("Module/alpha/b/direct/64", 2, 64, QUIET)
            + repetitions("Module/zeta/a/direct/64", 1, 64, QUIET))
    lines = [line for line in table(runs).splitlines() if line.startswith(("zeta", "alpha"))]
    assert [line.split()[:3] for line in lines] == [["zeta", "a", "64"], ["zeta", "a", "1024"], ["alpha", "b", "64"]]


def test_the_figure_is_the_median_repetition(table):
    # 9 repetitions of a 64-sample block: the median 640 ns is 10 ns per sample, the slow ones aside.
    runs = repetitions("Module/alpha/b/direct/64", 1, 64, [640.0] * 5 + [6400.0] * 4)
    row = next(line for line in table(runs).splitlines() if line.startswith("alpha"))
    assert row.split()[4] == "10.000"


@pytest.mark.parametrize("cpu_times, flagged", [
    (QUIET, False),
    # One slow repetition in nine: the quartiles (3rd and 7th of nine) stay at 640.
    ([640.0] * 8 + [960.0], False),
    # Three slow in nine: the upper quartile is 800, (800 - 640) / 640 = 25%.
    ([640.0] * 6 + [800.0] * 3, True),
    # Evenly spread by 5% between the quartiles: not flagged.
    ([608.0, 620.0, 630.0, 635.0, 640.0, 645.0, 650.0, 660.0, 672.0], False),
])
def test_cases_whose_middle_repetitions_spread_are_counted(table, cpu_times, flagged):
    runs = (repetitions("Module/alpha/b/direct/64", 1, 64, cpu_times)
            + repetitions("Module/alpha/b/peer/64", 1, 64, QUIET))
    out = table(runs)
    if flagged:
        assert "(1 of 2 cases whose middle repetitions spread by over 10%" in out
        assert "Module/alpha/b/direct/64 25%" in out
    else:
        assert "spread by over" not in out


def test_engine_cases_are_judged_by_wall_time(table):
    # Two threads: CPU time is the caller's alone and steady, the wall time spread.
    wall = [50e6] * 6 + [70e6] * 3
    runs = (repetitions("Engine/voices/1/64/real_time", 1, 64, [100e6] * 9, samples=441000)
            + repetitions("Engine/voices/2/64/real_time", 1, 64, [50e6] * 9, wall, samples=441000))
    out = table(runs)
    assert "(1 of 2 cases whose middle repetitions spread by over 10%" in out
    assert "Engine/voices/2/64/real_time 40%" in out
    # The speed-up of the medians: 100 ms against 50 ms.
    row = next(line for line in out.splitlines() if line.startswith("voices"))
    assert row.split()[-1] == "2.000"
