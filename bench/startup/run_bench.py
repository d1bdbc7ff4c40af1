#!/usr/bin/env python3
"""What a run of the tool costs before it does anything of its own: `kestrad-user -g alice`
on the bundled example (the "text" method), whole process, for this build and for a build
of an older commit side by side, in paired rounds; then the text user file benchmark on the
same binary. The older commit (by default the one before the database method, whose build
linked no database client) is built by this script into a scratch directory."""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench", "support"))
import bench_support  # noqa: E402  (an older commit's sources)
BASELINE = "fbfb762"
GNU_TIME = "/usr/bin/time"
ARGS = ["-s", "examples/kestrad.conf", "-g", "alice"]


def build_commit(commit, scratch):
    """The tool of that commit, built alone with the plain build's settings."""
    source = bench_support.commit_sources(commit, scratch)
    build = os.path.join(scratch, "build")
    quiet = {"stdout": subprocess.DEVNULL}
    subprocess.run(["cmake", "--no-warn-unused-cli", "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                    "-DBUILD_TESTING=OFF"],
                   check=True, **quiet)
    subprocess.run(["cmake", "--build", build, "-j2", "--target", "kestrad-user"], check=True, **quiet)
    return os.path.join(build, "kestrad-user")


def run_once(binary):
    """The wall time of one whole run, in seconds. The report must be the example's."""
    start = time.perf_counter()
    completed = subprocess.run([binary, *ARGS], cwd=ROOT, stdin=subprocess.DEVNULL, capture_output=True)
    elapsed = time.perf_counter() - start
    if completed.returncode != 0 or b"Login              : alice" not in completed.stdout:
        sys.exit(f"{binary}: exit status {completed.returncode}: {completed.stdout!r} {completed.stderr!r}")
    return elapsed


def peak_kib(binary):
    """Peak resident memory as GNU time reports it: a child forked from this interpreter
    would count the interpreter's own pages."""
    completed = subprocess.run([GNU_TIME, "-f", "%M", binary, *ARGS], cwd=ROOT, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)
    return int(completed.stderr.split()[-1])


def libraries(binary):
    """How many shared objects the dynamic loader maps for the run."""
    env = dict(os.environ, LD_DEBUG="files")
    completed = subprocess.run([binary, *ARGS], cwd=ROOT, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True, env=env)
    return len(set(re.findall(r"file=(\S+) \[0\];\s+(?:needed|dynamically loaded)", completed.stderr)))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "kestrad-user"),
                        help="the tool to measure (default: build/kestrad-user)")
    parser.add_argument("--baseline", default=BASELINE, help=f"the older commit to build (default {BASELINE})")
    parser.add_argument("--baseline-binary", help="an older build to use instead of building one")
    parser.add_argument("--rounds", type=int, default=300, help="paired runs (default 300)")
    parser.add_argument("--memory-runs", type=int, default=20, help="runs for the peak memory (default 20)")
    parser.add_argument("--no-textuser", action="store_true", help="leave out the text user file benchmark")
    parser.add_argument("--users", type=int, default=1000000, help="users of the text user file benchmark")
    parser.add_argument("--textuser-runs", type=int, default=5, help="rounds of the text user file benchmark")
    options = parser.parse_args()
    if not os.path.exists(GNU_TIME):
        sys.exit(f"{GNU_TIME} is missing: install the package 'time'")

    scratch = tempfile.mkdtemp(prefix="kestrad-startup-bench-")
    try:
        old = options.baseline_binary or build_commit(options.baseline, scratch)
        new = os.path.abspath(options.binary)
        sides = {"this build": new, f"{options.baseline}": old}
        times = {name: [] for name in sides}
        for name, binary in sides.items():
            for _ in range(10):
                run_once(binary)  # warm the page cache and the loader's
        for index in range(options.rounds):
            # Each round runs both, first one then the other, so that neither always goes first.
            order = list(sides.items()) if index % 2 == 0 else list(reversed(sides.items()))
            for name, binary in order:
                times[name].append(run_once(binary))
        peaks = {name: max(peak_kib(binary) for _ in range(options.memory_runs)) for name, binary in sides.items()}
        loaded = {name: libraries(binary) for name, binary in sides.items()}
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    base = f"{options.baseline}"
    new_time, old_time = statistics.median(times["this build"]), statistics.median(times[base])
    print(f"kestrad-user {' '.join(ARGS)}: median of {options.rounds} paired rounds, whole process")
    print(f"{'build':<12} {'time':>9} {'peak':>9} {'objects':>8}")
    for name in sides:
        print(f"{name:<12} {statistics.median(times[name]) * 1000:>6.2f} ms {peaks[name] / 1024:>5.1f} MiB "
              f"{loaded[name]:>8}")
    print(f"time {new_time / old_time:.2f}x {base} (target <= 1.1x); "
          f"peak {(peaks['this build'] - peaks[base]) / 1024:+.2f} MiB (target within 0.5 MiB)")
    sys.stdout.flush()

    if not options.no_textuser:
        print()
        subprocess.run([sys.executable, os.path.join(ROOT, "bench", "textuser", "run_bench.py"), "--binary", new,
                        "--users", str(options.users), "--runs", str(options.textuser_runs)], check=True)


if __name__ == "__main__":
    main()
