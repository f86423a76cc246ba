#!/usr/bin/python3
"""Fills the generated parts of docs/modules/<name>.md: the pin table (from tqhost info --json) and the plots (tqhost plot).

usage: make-docs.py TQHOST [--check]
Each page holds its hand-written prose and two kinds of marked blocks, which this script rewrites:
  <!-- pins -->...<!-- end pins -->           the pin table, in volts
  <!-- plot ARGS -->...<!-- end plot -->      tqhost plot MODULE ARGS into img/MODULE-N.png, and its image link
With --check nothing is written or plotted: the script fails if a table differs from the module's own
description, an image is missing, a module has no page, or README.md does not link a page.
"""
import json
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PAGES = os.path.join(ROOT, "docs", "modules")
PINS = re.compile(r"(<!-- pins -->\n).*?(<!-- end pins -->)", re.S)
PLOT = re.compile(r"(<!-- plot (.*?) -->\n).*?(<!-- end plot -->)", re.S)


def number(v):
    return f"{v:.6g}"


def pin_table(info):
    rows = ["| # | pin | direction | type | default | range or list entries |",
            "|---|---|---|---|---|---|"]
    for p in info["pins"]:
        default = p["default"]
        if p["type"] == "list":
            entries = p.get("entries", [])
            chosen = [e for e in entries if default != "" and float(default) == e["value"]]
            if chosen:
                default = f'{chosen[0]["label"]} ({number(chosen[0]["value"])})'
            span = ", ".join(f'{e["label"]} = {number(e["value"])}' for e in entries)
        else:
            if default != "" and p["type"] == "audio":
                default = f"{number(float(default))} V"
            r = p.get("range_volts")
            span = f"{number(r[0])} V to {number(r[1])} V" if r else "no range given"
        if p["direction"] == "out":
            default, span = "", ""
        flags = f' ({p["flag_names"]})' if p["flag_names"] else ""
        rows.append(f'| {p["index"]} | {p["label"]}{flags} | {p["direction"]} | {p["type"]} | {default} | {span} |')
    return "\n".join(rows) + "\n"


def describe(tqhost, module):
    out = subprocess.run([tqhost, "info", "--json", module], check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def plots(tqhost, module, text, check, problems):
    count = 0

    def fill(m):
        nonlocal count
        count += 1
        args = m.group(2)
        image = f"img/{module}-{count}.png"
        if check:
            if not os.path.exists(os.path.join(PAGES, image)):
                problems.append(f"{module}.md: {image} is missing (make docs)")
        else:
            os.makedirs(os.path.join(PAGES, "img"), exist_ok=True)
            command = f"{tqhost} plot {module} {args} -o {os.path.join(PAGES, image)}"
            subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL)
        return f"{m.group(1)}![{module}: tqhost plot {module} {args}]({image})\n{m.group(3)}"

    return PLOT.sub(fill, text)


def main():
    tqhost = sys.argv[1]
    check = "--check" in sys.argv[2:]
    problems = []
    names = sorted(d for d in os.listdir(os.path.join(ROOT, "modules"))
                   if os.path.exists(os.path.join(ROOT, "modules", d, "CMakeLists.txt")))
    with open(os.path.join(ROOT, "README.md")) as f:
        readme = f.read()
    for module in names:
        page = os.path.join(PAGES, module + ".md")
        if not os.path.exists(page):
            problems.append(f"no page docs/modules/{module}.md")
            continue
        if f"(docs/modules/{module}.md)" not in readme:
            problems.append(f"README.md does not link docs/modules/{module}.md")
        with open(page) as f:
            text = f.read()
        if not PINS.search(text):
            problems.append(f"{module}.md has no <!-- pins --> block")
        table = pin_table(describe(tqhost, module))
        new = PINS.sub(lambda m: m.group(1) + table + m.group(2), text)
        new = plots(tqhost, module, new, check, problems)
        if check:
            if new != text:
                problems.append(f"{module}.md: the pin table differs from the module's description (make docs)")
        elif new != text:
            with open(page, "w") as f:
                f.write(new)
    for p in problems:
        print(p, file=sys.stderr)
    if check and not problems:
        print(f"docs: {len(names)} module pages match their modules")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
