#!/usr/bin/env python3
"""Prints the benchmark table from Google Benchmark's JSON and writes the summary file.

Usage: table.py <benchmark.json> <results.json>
Times are CPU time per sample (ns) from the median of the repetitions, or
the single run when there were none. The host path's overhead is also given
per block: (host - direct) ns/sample times the block size, the time the host
library adds to one block of one instance. Under each table, the cases
whose repetitions disagree (the middle half spread by over 10%) are counted.
"""
import json
import sys


def medians(runs):
    """Benchmark name (without aggregate suffix) -> its median run, or its only run."""
    singles, chosen = {}, {}
    for run in runs:
        name = run.get("run_name", run["name"])
        if run.get("run_type") == "aggregate":
            if run.get("aggregate_name") == "median":
                chosen[name] = run
        else:
            singles.setdefault(name, run)
    for name, run in singles.items():
        chosen.setdefault(name, run)
    return chosen


def spreads(runs, field):
    """Benchmark name -> how far its middle half of repetitions spread: (upper - lower quartile) / median,
    in `field`'s time. A busy spell elsewhere on the machine slows a few repetitions; the median
    discards them, but when it took many, the quartiles part."""
    times = {}
    for run in runs:
        if run.get("run_type") == "iteration" and run.get("repetitions", 1) > 1:
            times.setdefault(run.get("run_name", run["name"]), []).append(run[field])
    spread = {}
    for name, values in times.items():
        values.sort()
        spread[name] = (quantile(values, 0.75) - quantile(values, 0.25)) / quantile(values, 0.5)
    return spread


def quantile(ordered, q):
    """The value at fraction `q` of sorted values, nearest rank."""
    return ordered[min(len(ordered) - 1, int(round(q * (len(ordered) - 1))))]


def noisy(spread, names, limit=0.10):
    """(spread, name) of the names among `names` whose repetitions spread by more than `limit`, widest first."""
    return sorted(((spread[n], n) for n in names if spread.get(n, 0.0) > limit), reverse=True)


def nanoseconds(run, field):
    """A run's time in `field` ("cpu_time" or "real_time"), in ns."""
    return run[field] * {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[run.get("time_unit", "ns")]


def ns_per_sample(run):
    return nanoseconds(run, "cpu_time") / run["block"]


def wall_ns_per_sample(run):
    return nanoseconds(run, "real_time") / run["samples"]


def fmt(v, width=8):
    return f"{v:{width}.3f}" if v is not None else " " * (width - 1) + "-"


def report_noise(found, total):
    """Counts the cases whose repetitions disagreed, whose medians are less certain, and names the widest."""
    if found:
        widest = ", ".join(f"{name} {100 * spread:.0f}%" for spread, name in found[:3])
        print(f"({len(found)} of {total} cases whose middle repetitions spread by over 10%, the machine busy "
              f"elsewhere; widest: {widest})")


def main():
    source, target = sys.argv[1], sys.argv[2]
    with open(source) as f:
        data = json.load(f)
    runs = medians(data["benchmarks"])
    cpu_spread = spreads(data["benchmarks"], "cpu_time")
    wall_spread = spreads(data["benchmarks"], "real_time")

    modules = {}  # (module, path, block) -> {way: ns}
    order = []
    patch = {}
    engine = {}  # (patch, block) -> {threads: ns per sample, wall time}
    memory = []
    family = {}  # (module, path, block) -> the lowest family index of its ways
    for name, run in runs.items():
        parts = name.split("/")
        if parts[0] == "Module" and len(parts) == 5:
            key = (parts[1], parts[2], int(parts[4]))
            if key not in modules:
                modules[key] = {}
                order.append(key)
            modules[key][parts[3]] = ns_per_sample(run)
            # Registration order: the repetitions ran in random order.
            family[key] = min(family.get(key, run["family_index"]), run["family_index"])
        elif parts[0] == "Patch" and len(parts) == 3:
            patch[(parts[1], int(parts[2]))] = ns_per_sample(run)
        elif parts[0] == "Engine" and len(parts) == 5:  # Engine/<patch>/<threads>/<block>/real_time
            engine.setdefault((parts[1], int(parts[3])), {})[int(parts[2])] = wall_ns_per_sample(run)
        elif parts[0] == "Memory":
            memory.append({"module": parts[1], "rate": int(run["rate"]),
                           "create_bytes": int(run["create_bytes"]), "open_bytes": int(run["open_bytes"]),
                           "allocations": int(run["allocations"])})

    rows = []
    print(f"{'module':<13} {'path':<20} {'block':>5} {'host':>8} {'ours':>8} {'peer':>8} {'ours/peer':>9} "
          f"{'host/ours':>9} {'host-ours':>9}")
    order.sort(key=lambda k: (family[k], k[2]))
    for key in order:
        ways = modules[key]
        host, ours, peer = ways.get("host"), ways.get("direct"), ways.get("peer")
        ratio = ours / peer if ours is not None and peer else None
        host_ratio = host / ours if host is not None and ours else None
        overhead = (host - ours) * key[2] if host is not None and ours is not None else None
        rows.append({"module": key[0], "path": key[1], "block": key[2], "ns_per_sample_host": host,
                     "ns_per_sample_ours": ours, "ns_per_sample_peer": peer, "ratio_ours_peer": ratio,
                     "ratio_host_ours": host_ratio, "ns_per_block_host_over_ours": overhead})
        print(f"{key[0]:<13} {key[1]:<20} {key[2]:>5} {fmt(host)} {fmt(ours)} {fmt(peer)} "
              f"{fmt(ratio, 9)} {fmt(host_ratio, 9)} {fmt(overhead, 9)}")
    print("(ns/sample, CPU time, medians; host: through the host library; ours: the process function called directly;")
    print(" host/ours: what the host library's path costs over the direct call;")
    print(" host-ours: the same as ns per block of one instance, (host - ours) x block)")
    module_names = [n for n in runs if n.startswith("Module/")]
    report_noise(noisy(cpu_spread, module_names), len(module_names))

    patch_rows = []
    if patch:
        print()
        print(f"{'patch of ten':<13} {'block':>5} {'streaming':>10} {'static':>10} {'static/streaming':>17}")
        for block in sorted({b for _, b in patch}):
            s, q = patch.get(("streaming", block)), patch.get(("static", block))
            share = q / s if s and q is not None else None
            patch_rows.append({"block": block, "ns_per_sample_streaming": s, "ns_per_sample_static": q,
                               "static_share": share})
            print(f"{'':<13} {block:>5} {fmt(s, 10)} {fmt(q, 10)} "
                  f"{(f'{100 * share:16.2f}%') if share is not None else '-':>17}")

    engine_rows = []
    if engine:
        print()
        print(f"{'engine':<13} {'block':>5} {'1 thread':>10} {'2 threads':>10} {'speed-up':>9}")
        for (name, block) in sorted(engine):
            one, two = engine[(name, block)].get(1), engine[(name, block)].get(2)
            speedup = one / two if one and two else None
            engine_rows.append({"patch": name, "block": block, "ns_per_sample_1_thread": one,
                                "ns_per_sample_2_threads": two, "speedup": speedup})
            print(f"{name:<13} {block:>5} {fmt(one, 10)} {fmt(two, 10)} {fmt(speedup, 9)}")
        print("(ns per rendered sample of the whole patch, wall time, medians; voices: 8 chains of 5 modules")
        print(" side by side; chain: 1000 modules in a row, nothing to share out)")
        engine_names = [n for n in runs if n.startswith("Engine/")]
        report_noise(noisy(wall_spread, engine_names), len(engine_names))

    if memory:
        print()
        print(f"{'memory':<13} {'rate':>6} {'object':>8} {'at open':>9} {'allocations':>11}")
        for m in sorted(memory, key=lambda m: (m["module"], m["rate"])):
            print(f"{m['module']:<13} {m['rate']:>6} {m['create_bytes']:>8} {m['open_bytes']:>9} {m['allocations']:>11}")
        print("(bytes the module holds: object and pins after creation; added while it opens and runs its first blocks, lines included)")

    with open(target, "w") as f:
        json.dump({"context": data.get("context", {}), "modules": rows, "patch": patch_rows, "engine": engine_rows,
                   "memory": memory},
                  f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
