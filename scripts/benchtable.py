#!/usr/bin/env python3
"""Runs the benchmarks of the program (those that drive its windows, panels,
documents and start-up) and prints the rows of the README's performance
table: each figure with its baseline and goal, one column per run.

Usage: benchtable.py BENCH_DIR [--runs N] [--cpus LIST] [--only PROGRAM...]

BENCH_DIR is a release build with the benchmarks (build-bench/).  Each run
starts every benchmark program once, pinned to the CPUs given (default 6,7)
with taskset when it is there; the start-up benchmark runs under xvfb-run
when DISPLAY is not set, so that its X11 rows have a server.  A figure that
a run did not give (a benchmark skipped or failed) shows as "-".
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

# One row per figure: (program, benchmark name, counter, what is measured,
# the baseline of the same run, the goal as (operator, value) or None).
ROWS = [
    ("bench_startup", "BM_StartUp/xcb:0/file:0", "ratio",
     "Start-up to the first window (the first-start panel), offscreen",
     "a bare QMainWindow with a menu bar", ("<=", 2.0)),
    ("bench_startup", "BM_StartUp/xcb:0/file:1", "ratio",
     "Start-up to the first window (a 1 MB file's window), offscreen",
     "a bare QMainWindow with a menu bar", ("<=", 2.0)),
    ("bench_startup", "BM_StartUp/xcb:1/file:0", "ratio",
     "Start-up to the first window (the first-start panel), Xvfb",
     "a bare QMainWindow with a menu bar", ("<=", 2.0)),
    ("bench_startup", "BM_StartUp/xcb:1/file:1", "ratio",
     "Start-up to the first window (a 1 MB file's window), Xvfb",
     "a bare QMainWindow with a menu bar", ("<=", 2.0)),
    ("bench_startup", "BM_StartUp/xcb:0/file:0", "grammars_ratio",
     "Start-up with 1,000 installed grammars (first-start panel), offscreen",
     "the same start with none", ("<=", 1.1)),
    ("bench_startup", "BM_StartUp/xcb:0/file:1", "grammars_ratio",
     "Start-up with 1,000 installed grammars (a file's window), offscreen",
     "the same start with none", ("<=", 1.1)),
    ("bench_startup", "BM_StartUp/xcb:1/file:0", "grammars_ratio",
     "Start-up with 1,000 installed grammars (first-start panel), Xvfb",
     "the same start with none", ("<=", 1.1)),
    ("bench_startup", "BM_StartUp/xcb:1/file:1", "grammars_ratio",
     "Start-up with 1,000 installed grammars (a file's window), Xvfb",
     "the same start with none", ("<=", 1.1)),
    ("bench_documentmemory", "BM_DocumentMemory", "ratio",
     "Resident memory, 4 GiB file: three screens shown, mapped",
     "the same with a 1 MB file", ("<=", 1.1)),
    ("bench_documentmemory", "BM_DocumentMemory", "difference_MiB",
     "Resident memory, 4 GiB file less 1 MB file (MiB)", "", None),
    ("bench_hexview", "BM_HexView_RepaintRandom", "ratio",
     "Hex view: repaint of a screen at random places of a 4 GiB file",
     "QPainter drawing the same text from a plain buffer", ("<=", 2.0)),
    ("bench_hexview", "BM_HexView_ScrollPage", "ratio",
     "Hex view: scroll by a page and repaint", "the same drawing baseline", ("<=", 2.0)),
    ("bench_hexview", "BM_HexView_SizeIndependence", "ratio",
     "Hex view: random repaint of a 4 GiB file", "the same for a 1 MB file", ("<=", 1.2)),
    ("bench_hexview", "BM_HexView_RepaintAfterEdits", "ratio",
     "Hex view: random repaint after 100,000 inserts", "the same drawing baseline", None),
    ("bench_hexview", "BM_HexView_RepaintSelections", "ratio",
     "Hex view: repaint with 20 selections", "the same drawing baseline", None),
    ("bench_findpanel", "BM_PanelFindsMarker", "ratio",
     "Find panel: a marker at the end of a 4 GiB file", "one ByteViewFind on the calling thread", ("<=", 1.2)),
    ("bench_findpanel", "BM_PanelFindsMarker", "late_p99_ms",
     "Find panel: 5 ms timer lateness meanwhile, p99 (ms)", "the same timer idle", ("<=", 50.0)),
    ("bench_findpanel", "BM_StopLatency", "stop_p99_ms",
     "Find panel: Stop to the worker's return, p99 (ms)", "16 MiB searched by ByteViewFind", ("<=", 50.0)),
    ("bench_findpanel", "BM_ZerosCapped", "list_MiB",
     "Find panel: memory of 1,000,000 kept hits (MiB)", "", ("<", 32.0)),
    ("bench_histogram", "BM_HistogramFromWindow", "ratio",
     "Histogram of a 1 GiB file from its window", "a pread loop counting the bytes", ("<=", 1.5)),
    ("bench_print", "BM_Print_LastPageOf4GiB", "ratio",
     "Print to PDF: the last page of a 4 GiB file", "the first page", ("<=", 1.2)),
    ("bench_mappingrun", "BM_MappingRunFromWindow/0", "ratio",
     "Mapping run from a window, 1M records (nested)", "the same mapping called directly", ("<=", 1.2)),
    ("bench_mappingrun", "BM_MappingRunFromWindow/0", "late_p99_ms",
     "Mapping run: 5 ms timer lateness meanwhile, p99 (ms)", "the same timer idle", ("<=", 50.0)),
    ("bench_mappingrun", "BM_MappingRunFromWindow/1", "ratio",
     "Mapping run from a window, 1M structure references", "the same mapping called directly", ("<=", 1.2)),
    ("bench_mappingrun", "BM_MappingRunFromWindow/1", "late_p99_ms",
     "Mapping run (references): timer lateness, p99 (ms)", "the same timer idle", ("<=", 50.0)),
    ("bench_mappingmemory", "BM_MappingMemory/0", "ratio",
     "Memory of 1.56M results shown in the window (nested)", "the core's results alone", ("<=", 1.2)),
    ("bench_mappingmemory", "BM_MappingMemory/1", "ratio",
     "Memory of 1.31M results shown in the window (one list)", "the core's results alone", ("<=", 1.2)),
    ("bench_insertelement", "BM_InsertNumberFromHexView", "ratio",
     "Insert a number from the hex view, 1M records mapped again", "the same mapping called directly",
     ("<=", 1.2)),
    ("bench_insertelement", "BM_InsertNumberFromHexView", "late_p99_ms",
     "Insert element: timer lateness meanwhile, p99 (ms)", "the same timer idle", ("<=", 50.0)),
    ("bench_grammardocument", "BM_GrammarDocumentOpenAndSave", "open_x_vs_read",
     "Open a grammar of 50,000 elements as a document", "the core's read of the file", ("<=", 1.5)),
    ("bench_grammardocument", "BM_GrammarDocumentOpenAndSave", "save_x_vs_write",
     "Save that grammar document", "the core's write of the grammar", ("<=", 1.2)),
    ("bench_windowsave", "BM_SaveFromWindow", "ratio",
     "Save a 1 GiB file with four inserts from its window", "the core's atomic save on the calling thread",
     ("<=", 1.1)),
    ("bench_windowsave", "BM_SaveFromWindow", "late_p99_ms",
     "Save: 5 ms timer lateness meanwhile, p99 (ms)", "the same timer idle", ("<=", 50.0)),
    ("bench_windowsave", "BM_RevertFromWindow", "ratio",
     "Revert a 48 MiB file from its window", "the same open on the calling thread", ("<=", 1.2)),
    ("bench_document", "BM_Document_OpenHugeFile", "ratio",
     "Open a 4 GiB file and read its last 16 bytes", "the same for a 100 MB file", ("<=", 1.2)),
    ("bench_document", "BM_Document_SaveAfterScatteredEdits", "ratio",
     "Save a 1 GiB document after 1,000 edits", "read, write and fsync of a copy", ("<=", 1.5)),
    ("bench_messagelog", "BM_MessageLogWorker/1000000", "x_vs_baseline",
     "Message list: 1,000,000 messages logged by a worker", "the same records appended to a vector",
     ("<=", 3.0)),
    ("bench_grammaroutline", "BM_GrammarOutlineFill", "fill_x_vs_standard",
     "Grammar outline: fill and expand 50,000 elements", "a QStandardItemModel in the same view", ("<=", 2.0)),
    ("bench_grammaroutline", "BM_GrammarOutlineFill", "reset_x_vs_fill",
     "Grammar outline: reset with the expansion restored", "the outline's first fill", ("<=", 1.0)),
    ("bench_grammarscan", "BM_InstalledGrammarScan", "scan_x_vs_header_reads",
     "Scan of 1,000 installed grammars", "header-only reads of the same files", ("<=", 1.2)),
]


def run_program(bench_dir, program, cpus):
    """Runs one benchmark program; returns {benchmark name: counters}."""
    path = os.path.join(bench_dir, "bench", program)
    if not os.access(path, os.X_OK):
        print(f"benchtable: {path} is missing", file=sys.stderr)
        return {}
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        command = [path, f"--benchmark_out={out.name}", "--benchmark_out_format=json"]
        if program == "bench_startup" and not os.environ.get("DISPLAY") and shutil.which("xvfb-run"):
            # -noreset: a server that resets when its last client leaves can refuse
            # the next start.
            command = ["xvfb-run", "-a", "-s", "-noreset -screen 0 1280x800x24"] + command
        if cpus and shutil.which("taskset"):
            command = ["taskset", "-c", cpus] + command
        print(f"benchtable: {' '.join(command)}", file=sys.stderr)
        subprocess.run(command, stdout=subprocess.DEVNULL, check=False)
        try:
            with open(out.name, encoding="utf-8") as f:
                data = json.load(f)
        except (OSError, ValueError):
            return {}
    found = {}
    for b in data.get("benchmarks", []):
        if b.get("error_occurred"):
            print(f"benchtable: {b['name']}: {b.get('error_message', 'failed')}", file=sys.stderr)
            continue
        found[short_name(b["name"])] = b
    return found


def short_name(name):
    """The name without the parts the run's settings add (iterations, real time)."""
    return "/".join(part for part in name.split("/")
                    if not part.startswith("iterations:") and part not in ("real_time", "manual_time"))


def figure(value):
    if value is None:
        return "-"
    return f"{value:.3g}" if abs(value) < 1000 else f"{value:.0f}"


def rows(runs):
    """The table's lines for the results of the runs."""
    lines = ["| what | baseline (same run) | goal | " + " | ".join(f"run {i + 1}" for i in range(len(runs))) + " |",
             "|---|---|---|" + "---|" * len(runs)]
    for program, name, counter, what, baseline, goal in ROWS:
        if not any(program in run for run in runs):
            continue
        values = []
        for run in runs:
            b = run.get(program, {}).get(name)
            values.append(b.get(counter) if b is not None else None)
        goal_text = f"{goal[0].replace('<=', '≤')} {goal[1]:g}" if goal else "-"
        lines.append(f"| {what} | {baseline or '-'} | {goal_text} | " +
                     " | ".join(figure(v) for v in values) + " |")
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bench_dir")
    parser.add_argument("--runs", type=int, default=2)
    parser.add_argument("--cpus", default="6,7")
    parser.add_argument("--only", nargs="+", metavar="PROGRAM", help="run these benchmark programs only")
    args = parser.parse_args()
    programs = [p for p in dict.fromkeys(row[0] for row in ROWS) if not args.only or p in args.only]
    runs = []
    for _ in range(args.runs):
        runs.append({p: run_program(args.bench_dir, p, args.cpus) for p in programs})
    print("\n".join(rows(runs)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
