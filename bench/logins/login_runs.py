"""Logins per second through the library, counted by login_bench (this directory) for the
benchmarks that compare stores of virtual users: the program built against this tree or an
older commit's, users that it can log in, and processes of it started together."""

import os
import random
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench", "textuser"))
sys.path.insert(0, os.path.join(ROOT, "bench", "support"))
import bench_support  # noqa: E402  (an older commit's sources)
import run_bench as textuser_bench  # noqa: E402  (the text user file benchmark's user names)

PASSWORD = "pw"
SALT = "abcdefgh"
# The logins cycle through this many users picked at random.
SAMPLE = 10000


def user_name(index):
    return textuser_bench.user_name(index)


def build(source, directory):
    """login_bench against the library of the sources given, with optimisation."""
    quiet = {"stdout": subprocess.DEVNULL}
    subprocess.run(["cmake", "--no-warn-unused-cli", "-S", os.path.join(ROOT, "bench", "logins"), "-B", directory,
                    f"-DKESTRAD_SOURCE={source}"], check=True, **quiet)
    subprocess.run(["cmake", "--build", directory, "-j2", "--target", "login_bench"], check=True, **quiet)
    return os.path.join(directory, "login_bench")


def build_commit(commit, scratch):
    """login_bench against the library of an older commit, whose sources go to SCRATCH."""
    return build(bench_support.commit_sources(commit, scratch), os.path.join(scratch, "build"))


def generate(path, count):
    """The text user file's format with the text user file benchmark's names (about 71 bytes a
    user), every user with the same real MD5-crypt hash of PASSWORD, so that every check runs
    crypt and succeeds."""
    hashed = subprocess.run(["openssl", "passwd", "-1", "-salt", SALT, PASSWORD], capture_output=True, text=True,
                            check=True).stdout.strip()
    with open(path, "w") as out:
        for start in range(0, count, 10000):
            out.write("".join(f"{user_name(index)}:staff:/home/{user_name(index)}:{hashed}\n"
                              for index in range(start, min(start + 10000, count))))


def write_names(path, count):
    """The names that the logins cycle through: SAMPLE of the COUNT users, picked at random,
    or all of them when there are fewer."""
    chosen = random.Random(1).sample(range(count), min(SAMPLE, count))
    with open(path, "w") as out:
        out.writelines(user_name(index) + "\n" for index in chosen)
    return path


def logins_per_second(binary, method, config, names, seconds, processes=1, lookups=False):
    """Starts the processes, lets them go at once, and adds up what each made per second."""
    argv = [binary, method, config, names, PASSWORD, str(seconds)] + (["lookups"] if lookups else [])
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C"}
    running = [subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
               for _ in range(processes)]
    for process in running:
        if process.stdout.readline() != "ready\n":
            sys.exit(f"{method} {config}: the process did not start")
    for process in running:
        process.stdin.write("go\n")
        process.stdin.flush()
    total = 0.0
    for process in running:
        out, _ = process.communicate(timeout=seconds + 120)
        if process.returncode != 0:
            sys.exit(f"{method} {config}: exit status {process.returncode}")
        count, elapsed = out.split()
        total += int(count) / float(elapsed)
    return total
