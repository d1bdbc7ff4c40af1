"""What the tests' private database servers have in common: a directory of their own under
/tmp, an unprivileged account to run them as when the tests run as root (no database server
runs as root), and a stop that finds the server by the directory it works in, a server of a
run that was killed included."""

import os
import pwd
import shutil
import signal
import stat
import subprocess
import sys
import time


class Owner:
    """Who runs a server: ourselves, or the unprivileged account under root."""

    def __init__(self, account):
        if os.geteuid() == 0:
            try:
                entry = pwd.getpwnam(account)
            except KeyError:
                raise RuntimeError(f"running as root, and there is no account {account} to run the server")
            self.uid, self.gid = entry.pw_uid, entry.pw_gid
            # setpriv changes the user without a PAM session, which would log to the system log.
            self.prefix = ["setpriv", f"--reuid={self.uid}", f"--regid={self.gid}", "--clear-groups", "--"]
        else:
            self.uid, self.gid = os.geteuid(), os.getegid()
            self.prefix = []

    def environment(self, env, cwd):
        """The environment of a program run as the owner, whose home is the working directory."""
        env = dict(env)
        if self.prefix:
            env["HOME"] = cwd
        return env

    def run(self, args, log, cwd, env, prefixed=True):
        with open(log, "ab") as out:
            return subprocess.run((self.prefix if prefixed else []) + args, stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=out, cwd=cwd, env=self.environment(env, cwd), timeout=120).returncode

    def detach(self, args, log, cwd, env):
        """Starts a program that goes on after this one: setsid --fork leaves it to the
        system in a session of its own, with nothing of ours open, since a test runner waits
        for the output of what it started. The status of the start alone."""
        return self.run(["setsid", "--fork", *self.prefix, *args], log, cwd, env, prefixed=False)


def clean_environment(prefixes):
    """The caller's environment without the variables that steer a database's programs
    elsewhere (those that begin with one of the prefixes), in the C locale."""
    env = {name: value for name, value in os.environ.items() if not name.startswith(tuple(prefixes))}
    env.update({"LANG": "C", "LC_ALL": "C"})
    # The sanitizer runtime must not follow the programs of the server.
    env.pop("LD_PRELOAD", None)
    return env


def make_directory(directory, owner):
    """A new directory that only the owner (and root) may enter."""
    # mkdir fails rather than follow anything that took the name in the meantime.
    os.mkdir(directory, 0o700)
    os.chmod(directory, 0o700)
    os.chown(directory, owner.uid, owner.gid)


def process_cwd(pid):
    try:
        return os.readlink(f"/proc/{pid}/cwd")
    except OSError:
        return None


def processes_in(data):
    """The server's processes: each of them works in the data directory."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit() and process_cwd(entry) == data:
            found.append(int(entry))
    return found


def processes_under(directory):
    """Every process that works in the directory or below it."""
    found = []
    for entry in os.listdir("/proc"):
        cwd = process_cwd(entry) if entry.isdigit() else None
        if cwd is not None and (cwd == directory or cwd.startswith(directory + "/")):
            found.append(int(entry))
    return found


def wait_gone(pid, data, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        # A zombie, or a new process that got the number, no longer works in the directory.
        if process_cwd(pid) != data:
            return True
        time.sleep(0.1)
    return False


def signal_quietly(pid, number):
    try:
        os.kill(pid, number)
    except ProcessLookupError:
        pass


def running(pid):
    """Alive and not a zombie, wherever it works (its directory may be gone)."""
    try:
        with open(f"/proc/{pid}/stat") as source:
            return source.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def read_pid(path):
    try:
        with open(path) as source:
            return int(source.readline())
    except (OSError, ValueError):
        return None


def stop_server(pid_file, data, signals):
    """Stops the server whose data directory this is: each (signal, seconds) in turn until it
    is gone. The number in the pid file is trusted only while that process still works in
    the directory; whatever else still works there is killed."""
    data = os.path.realpath(data)
    pid = read_pid(pid_file)
    if pid is not None and process_cwd(pid) == data:
        for number, seconds in signals:
            signal_quietly(pid, number)
            if wait_gone(pid, data, seconds):
                break
    for child in processes_in(data):
        signal_quietly(child, signal.SIGKILL)
        wait_gone(child, data, 10)


def stop_processes_under(directory):
    """Ends what the tests started in the directory besides a server (a pooler), politely
    first."""
    directory = os.path.realpath(directory)
    for number in (signal.SIGTERM, signal.SIGKILL):
        working = {pid: process_cwd(pid) for pid in processes_under(directory)}
        for pid in working:
            signal_quietly(pid, number)
        if all([wait_gone(pid, cwd, 10) for pid, cwd in working.items()]):
            return


def remove(directory, account, stop):
    """Stops whatever runs in the directory (the server with stop(directory), then anything
    else still working there) and removes it; a symbolic link is only unlinked, and a
    directory of anybody else than the tests is left alone."""
    try:
        info = os.lstat(directory)
    except FileNotFoundError:
        return
    if stat.S_ISLNK(info.st_mode) or not stat.S_ISDIR(info.st_mode):
        os.unlink(directory)
        return
    owners = {os.geteuid()}
    if os.geteuid() == 0:
        owners.add(Owner(account).uid)
    if info.st_uid not in owners:
        raise RuntimeError(f"{directory} belongs to uid {info.st_uid}, not to the tests: left alone")
    stop(directory)
    stop_processes_under(directory)
    shutil.rmtree(directory)


def print_file(path):
    try:
        with open(path, errors="replace") as source:
            text = source.read()
    except OSError:
        return
    print(f"----- {path}\n{text}----- end of {path}", file=sys.stderr)


def failed_start(name, failure, directory, logs, remove):
    """What a start that failed says on standard error, with the logs of the server's
    programs, before it removes what it made. The status of the start: 1."""
    print(f"{name}: {failure}", file=sys.stderr)
    if isinstance(failure, subprocess.CalledProcessError):
        print(failure.stderr, file=sys.stderr)
    for log in logs:
        print_file(log)
    remove(directory)
    return 1


def main(argv, name, start, remove):
    """The command line of a server's helper: "start DIR SCHEMA" or "stop DIR"."""
    try:
        if len(argv) == 4 and argv[1] == "start":
            return start(argv[2], argv[3])
        if len(argv) == 3 and argv[1] == "stop":
            remove(os.path.abspath(argv[2]))
            return 0
    except (RuntimeError, OSError, subprocess.SubprocessError) as failure:
        print(f"{name}: {failure}", file=sys.stderr)
        return 1
    print(f"usage: {name}.py start DIR SCHEMA | stop DIR", file=sys.stderr)
    return 2
