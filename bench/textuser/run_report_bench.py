#!/usr/bin/env python3
"""Benchmark of the status report of a virtual user on a large text user file: -g of
the file's last user through the "text" method, with share configurations of several
sizes whose every section names a user and two groups, beside a lookup of that user
alone (-e of a user who is not in the file, which reads the whole file). Prints the
median wall times of several rounds and their ratio."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from run_bench import generate, user_name

# Queries of a file changed less than this long before are all read from the file.
SETTLE_SECONDS = 1.5


def share_conf(path, sections, share_dir):
    """Sections each granting one user read-write and two groups: @wheel read-write
    (the last user is not in it) and @staff read-only (the last user is), so that every
    section asks the back-end twice and every section is granted."""
    with open(path, "w") as out:
        for index in range(sections):
            out.write(f"[share{index}]\npath = {share_dir}\nrw = {user_name(index)}, @wheel\nro = @staff\n")


def main_conf(path, users, shares):
    with open(path, "w") as out:
        out.write("VirtualUserMapping nobody\nVirtualUserAuthMethod text\n"
                  f"VirtualUserAuthConfig {users}\nDefaultMode SMB\nShareConfPath {shares}\n")


def run(argv, expect):
    """Wall time of one run, in seconds; the run's standard output."""
    start = time.perf_counter()
    completed = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if completed.returncode != expect:
        sys.exit(f"{' '.join(argv)}: exit status {completed.returncode}, expected {expect}")
    return elapsed, completed.stdout.decode(errors="replace")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--binary", default="build/kestrad-user", help="path of kestrad-user")
    parser.add_argument("--users", type=int, default=1_000_000)
    parser.add_argument("--sections", default="10,100,1000", help="share configuration sizes, comma-separated")
    parser.add_argument("--runs", type=int, default=5, help="rounds (the median is shown)")
    parser.add_argument("--dir", default=None, help="directory for the generated files (default: TMPDIR)")
    args = parser.parse_args()

    binary = os.path.abspath(args.binary)
    if not os.access(binary, os.X_OK):
        sys.exit(f"no kestrad-user at {binary}: build it first or give --binary")
    sizes = [int(size) for size in args.sections.split(",")]

    work = tempfile.mkdtemp(prefix="kestrad-bench-", dir=args.dir)
    try:
        users = os.path.join(work, "users")
        share_dir = os.path.join(work, "share")
        os.mkdir(share_dir)
        generate(users, args.users)
        size = os.path.getsize(users)
        last = user_name(args.users - 1)

        lookup_conf = os.path.join(work, "lookup.conf")
        with open(lookup_conf, "w") as out:
            out.write(f"VirtualUserAuthConfig {users}\n")
        lookup = [binary, "-s", lookup_conf, "-e", "nobody"]
        reports = {}
        for sections in sizes:
            shares = os.path.join(work, f"shares-{sections}.conf")
            conf = os.path.join(work, f"report-{sections}.conf")
            share_conf(shares, sections, share_dir)
            main_conf(conf, users, shares)
            reports[sections] = [binary, "-s", conf, "-g", last]

        # A file that changed within the last second is read again at every query, since
        # a change within the same tick of the file system's clock would not show.
        while time.time() < os.stat(users).st_ctime + SETTLE_SECONDS:
            time.sleep(0.1)

        # The report measured is the one intended: the last user, granted every section.
        for sections, argv in reports.items():
            _, report = run(argv, 0)
            granted = report.count("    [share")
            if granted != sections:
                sys.exit(f"-g {last} with {sections} sections granted {granted} shares")

        # One of each per round, so that a change in the machine's load weighs on all alike.
        lookup_times, report_times = [], {sections: [] for sections in sizes}
        for _ in range(args.runs):
            lookup_times.append(run(lookup, 255)[0])
            for sections, argv in reports.items():
                report_times[sections].append(run(argv, 0)[0])

        alone = statistics.median(lookup_times)
        print(f"{args.users} users, {size / 1e6:.1f} MB, median of {args.runs} rounds")
        print(f"{'sections':>8}  {'-g of the last user':>19}  {'lookup alone (-e)':>17}  {'ratio':>6}  target")
        for sections in sizes:
            report = statistics.median(report_times[sections])
            print(f"{sections:8d}  {report * 1000:16.1f} ms  {alone * 1000:14.1f} ms  {report / alone:5.2f}x  <= 1.5x")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
