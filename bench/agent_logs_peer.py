#!/usr/bin/env python3
"""Reading the coding agents' logs against another tool that reads them.

For each format: writes a corpus of generated sessions (agent_log_home) in a
home folder of its own, checks that agent_log_sums and the other tool add up
the same totals per day, then times both over the corpus, each pinned to the
same core, in paired runs (the order alternating), and prints the medians
and the median of the pairs' ratios, of wall time and of CPU time (user +
system). Beside them, the
floor for the same bytes: reading them from the page cache, and that plus
simdjson's parse of every line (of every message's JSON for a store).

  bench/agent_logs_peer.py [--build DIR] [--corpus DIR] [--peer PATH]
                           [--runs N] [--core N] [--format ID ...]

The other tool is given by --peer or the environment variable
AGENT_LOGS_PEER (for ccusage, the native binary that npm installs as
@ccusage/ccusage-linux-x64/bin/ccusage); without it only our own figures and
the floors are printed. Corpora are written once under --corpus (default
/tmp/agent-logs-corpus) and reused; the tool is run with HOME there, TZ=UTC
and no network (--offline).
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time
from collections import defaultdict
from pathlib import Path

# One row per format: the corpus (agent_log_home's format, size in MB and
# session count), the other tool's command for the format, and how its
# counts map to ours.
#   input_has_cache_read: its input count includes the cache reads, which
#   ours keeps apart.
FORMATS = [
    dict(id="claude_code", mb=256, files=24, peer="claude"),
    dict(id="codex", mb=256, files=24, peer="codex"),
    dict(id="gemini_cli", mb=256, files=24, peer="gemini"),
    dict(id="qwen_code", mb=256, files=24, peer="qwen", input_has_cache_read=True),
    dict(id="pi", mb=256, files=24, peer="pi"),
    dict(id="kimi_cli", mb=256, files=24, peer="kimi"),
    dict(id="grok_build", mb=256, files=24, peer="grok"),
    dict(id="opencode", mb=64, files=200, peer="opencode"),
    dict(id="kilo_cli", mb=64, files=200, peer="kilo"),
    # Copilot CLI: ours reads every event line (the Parts count each reply's
    # usage and judge the agent from every line); the other tool parses only
    # the "session.shutdown" lines, so the same work is the corpus of
    # sessions holding nothing else.
    dict(id="copilot_cli", mb=256, files=24, peer="copilot",
         note="not the same work: the other tool parses only the shutdown lines"),
    dict(id="copilot_shutdowns", mb=1, files=20000, peer="copilot", note="the same lines: start and shutdown"),
]

DAY_MS = 86_400_000


def day_of(ms):
    return time.strftime("%Y-%m-%d", time.gmtime(ms // 1000))


def ours_totals(build, home):
    env = clean_env(home)
    out = subprocess.run([str(build / "bench/agent_log_sums"), "--home", str(home)], env=env, check=True,
                         capture_output=True, text=True).stdout
    days = defaultdict(lambda: defaultdict(int))
    for line in out.splitlines():
        row = json.loads(line)
        if "bucketMs" not in row:
            continue
        d = days[day_of(row["bucketMs"])]
        d["input"] += row["input"]
        d["output"] += row["output"]
        d["cache_read"] += row["cacheRead"]
        d["cache_write"] += row["cacheWrite"]
    return days


def peer_command(peer, row):
    return [peer, row["peer"], "daily", "--json", "--offline", "--no-cost", "--timezone", "UTC"]


def peer_totals(peer, row, home):
    out = subprocess.run(peer_command(peer, row), env=clean_env(home), check=True, capture_output=True,
                         text=True).stdout
    days = defaultdict(lambda: defaultdict(int))
    for day in json.loads(out).get("daily", []):
        d = days[day["date"]]
        d["input"] += day["inputTokens"]
        d["cache_read"] += day["cacheReadTokens"]
        d["cache_write"] += day["cacheCreationTokens"]
        # What its total holds beyond the four counts is reasoning, which
        # ours counts in the output.
        d["output"] += day["totalTokens"] - day["inputTokens"] - day["cacheReadTokens"] - day["cacheCreationTokens"]
    return days


def same_totals(row, ours, peer):
    """None when equal, else the first difference as text."""
    for day in sorted(set(ours) | set(peer)):
        o, p = dict(ours.get(day, {})), dict(peer.get(day, {}))
        if row.get("input_has_cache_read"):
            o["input"] = o.get("input", 0) + o.get("cache_read", 0)
        for count in ("input", "output", "cache_read", "cache_write"):
            if o.get(count, 0) != p.get(count, 0):
                return f"{day} {count}: ours {o.get(count, 0)}, the other tool's {p.get(count, 0)}"
    return None


def clean_env(home):
    return {"HOME": str(home), "TZ": "UTC", "PATH": "/usr/bin:/bin", "LC_ALL": "C"}


def timed(command, home, core):
    """Wall and CPU seconds of one run pinned to the core."""
    began = time.perf_counter()
    child = subprocess.Popen(command, env=clean_env(home), stdout=subprocess.DEVNULL,
                             preexec_fn=lambda: os.sched_setaffinity(0, {core}))
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - began
    if status != 0:
        raise SystemExit(f"{command[0]} failed ({status})")
    return wall, usage.ru_utime + usage.ru_stime


def paired(commands, home, core, runs):
    """The median wall and CPU seconds of each command over paired runs."""
    for c in commands:  # warm the page cache and the programs
        timed(c, home, core)
    walls = [[] for _ in commands]
    cpus = [[] for _ in commands]
    for run in range(runs):
        order = range(len(commands)) if run % 2 == 0 else reversed(range(len(commands)))
        for i in order:
            wall, cpu = timed(commands[i], home, core)
            walls[i].append(wall)
            cpus[i].append(cpu)
    return walls, cpus


def pair_ratio(ours, other):
    """The median of the runs' ratios: each pair ran back to back, so a
    slow spell of the shared machine weighs on both sides of a ratio."""
    return statistics.median(o / p for o, p in zip(ours, other))


def spread(values):
    """The interquartile range relative to the median."""
    q = statistics.quantiles(values, n=4)
    return (q[2] - q[0]) / statistics.median(values)


def main():
    here = Path(__file__).resolve().parent
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(here.parent / "build"))
    parser.add_argument("--corpus", default="/tmp/agent-logs-corpus")
    parser.add_argument("--peer", default=os.environ.get("AGENT_LOGS_PEER"))
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--core", type=int, default=max(os.sched_getaffinity(0)))
    parser.add_argument("--format", nargs="*")
    args = parser.parse_args()
    build = Path(args.build)
    for tool in ("agent_log_home", "agent_log_sums"):
        if not (build / "bench" / tool).exists():
            sys.exit(f"Build the benchmarks first (-DQUORVANE_BENCH=ON): {build / 'bench' / tool} is missing")

    rows = [r for r in FORMATS if not args.format or r["id"] in args.format]
    print(f"core {args.core}, {args.runs} paired runs; medians; x = median of the pairs' ratios; "
          "spread = interquartile range / median")
    header = f"{'format':<18} {'MB':>6} {'ours s':>7} {'cpu s':>6}"
    if args.peer:
        header += f" {'other s':>7} {'cpu s':>6} {'wall x':>6} {'cpu x':>6}"
    header += f" {'read s':>6} {'parse s':>7} {'x parse':>7}  totals"
    print(header)
    for row in rows:
        home = Path(args.corpus) / row["id"]
        if not home.exists():
            subprocess.run([str(build / "bench/agent_log_home"), "--out", str(home), "--format", row["id"],
                            "--mb", str(row["mb"]), "--files", str(row["files"])], check=True)
        mb = sum(f.stat().st_size for f in home.rglob("*") if f.is_file()) / 1e6
        sums = [str(build / "bench/agent_log_sums"), "--home", str(home)]
        commands = [sums, sums + ["--floor", "read"], sums + ["--floor", "parse"]]
        verdict = ""
        if args.peer:
            if row.get("totals", True):
                diff = same_totals(row, ours_totals(build, home), peer_totals(args.peer, row, home))
                verdict = "equal" if diff is None else "DIFFER " + diff
            else:
                verdict = "not compared (the other tool reads only the shutdown lines)"
            commands.append(peer_command(args.peer, row))
        walls, cpus = paired(commands, home, args.core, args.runs)
        ours_wall, ours_cpu, read_wall, parse_wall = (statistics.median(walls[0]), statistics.median(cpus[0]),
                                                      statistics.median(walls[1]), statistics.median(walls[2]))
        line = f"{row['id']:<18} {mb:6.0f} {ours_wall:7.3f} {ours_cpu:6.3f}"
        if args.peer:
            peer_wall, peer_cpu = statistics.median(walls[3]), statistics.median(cpus[3])
            line += (f" {peer_wall:7.3f} {peer_cpu:6.3f} {pair_ratio(walls[0], walls[3]):6.2f}"
                     f" {pair_ratio(cpus[0], cpus[3]):6.2f}")
            verdict += f"; spread {spread(walls[0]):.0%} / {spread(walls[3]):.0%}"
            if row.get("note"):
                verdict += f"; {row['note']}"
        line += f" {read_wall:6.3f} {parse_wall:7.3f} {ours_wall / parse_wall:7.2f}  {verdict}"
        print(line, flush=True)


if __name__ == "__main__":
    main()
