"""A run of -a or -e keeps its memory to itself from the start: a crash at a password
prompt leaves no core file, and other processes of the same user cannot read or trace
it. Run on a pseudo-terminal, killed with SIGABRT at the second password prompt."""

import os
import resource
import signal
import subprocess

from kestrad_e2e import SandboxTest, binary
from kestrad_pty import PtyRun

ALICE = "alice:users:/home/alice:$1$aaaaaaaa$0123456789012345678901\n"
# Who runs the tool when the test runs as root: the checks need a user other than root.
UNPRIVILEGED = 65534


def core_pattern():
    with open("/proc/sys/kernel/core_pattern") as source:
        return source.read().strip()


class CoreDumpTest(SandboxTest):

    def setUp(self):
        super().setUp()
        pattern = core_pattern()
        if pattern.startswith("|"):
            self.skipTest(f"core files go to the helper {pattern.split()[0][1:]} here, not to a file")
        self.user = UNPRIVILEGED if os.geteuid() == 0 else os.geteuid()
        if os.geteuid() == 0:
            os.chown(self.box.path, self.user, self.user)
        # Where the kernel writes a core file, and how its name begins.
        self.core_dir = os.path.dirname(pattern) if "/" in pattern else self.box.path
        self.core_prefix = os.path.basename(pattern).split("%")[0]
        self.known = set(os.listdir(self.core_dir))
        reachable = subprocess.run(["/bin/sh", "-c", 'test -x "$0"', binary()], preexec_fn=self.as_tool_user,
                                   timeout=60)
        if reachable.returncode != 0:
            self.skipTest(f"user {self.user} cannot run {binary()}: the build lies in a directory closed to it")
        # A plain program of the same user with the same limits, killed the same way, must
        # leave a core file; where it leaves none, this machine makes none for the test.
        control = subprocess.run(["/bin/sh", "-c", "kill -ABRT $$"], cwd=self.box.path,
                                 env=self.box.environment(), preexec_fn=self.as_tool_user,
                                 capture_output=True, timeout=60)
        if control.returncode != -signal.SIGABRT:
            self.fail(f"the control program ended with {control.returncode}: {control.stderr!r}")
        cores = self.new_cores()
        if not cores:
            self.skipTest(f"no core file appeared in {self.core_dir} for a plain program "
                          f"(core_pattern {pattern!r}, or no writable directory, or a zero limit)")
        for core in cores:
            os.unlink(os.path.join(self.core_dir, core))
        self.conf(f"VirtualUserAuthConfig {self.box.file('users')}\n")
        self.box.write("users", ALICE)
        if os.geteuid() == 0:
            for name in os.listdir(self.box.path):
                os.chown(os.path.join(self.box.path, name), self.user, self.user)

    def as_tool_user(self):
        """In the child: core files as large as they come, and the unprivileged user."""
        _, hard = resource.getrlimit(resource.RLIMIT_CORE)
        try:
            resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        except (ValueError, OSError):
            resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))
        if os.geteuid() == 0:
            os.setgroups([])
            os.setgid(self.user)
            os.setuid(self.user)

    def new_cores(self):
        return sorted(name for name in set(os.listdir(self.core_dir)) - self.known
                      if name.startswith(self.core_prefix) and name not in ("kestrad.conf", "users", "syslog.txt"))

    def assert_memory_private(self, pid):
        with open(f"/proc/{pid}/status") as status:
            uid = next(line for line in status if line.startswith("Uid:")).split()[1]
        self.assertEqual(int(uid), self.user)
        with open(f"/proc/{pid}/limits") as limits:
            core = next(line for line in limits if line.startswith("Max core file size")).split()[4:6]
        self.assertEqual(core, ["0", "0"])
        # The kernel gives the files of a process that may not be dumped to root: no other
        # process of its user can read its memory, nor trace it.
        self.assertNotEqual(os.stat(f"/proc/{pid}/mem").st_uid, self.user)

    def test_a_crash_at_the_second_password_prompt_leaves_no_core_file(self):
        for args in (["-a", "bob"], ["-e", "alice"]):
            with self.subTest(args=args):
                run = PtyRun(self.box, "-s", self.box.file("kestrad.conf"), *args, preexec=self.as_tool_user)
                self.addCleanup(run.kill)
                run.expect("Group name: ")
                # From the start, before anything is typed.
                self.assert_memory_private(run.pid)
                run.type("staff\n")
                run.expect("Home: ")
                run.type("/home/bob\n")
                run.expect("Enter password: ")
                run.type("core-secret-pw\n")
                run.expect("Enter password again: ")
                os.kill(run.pid, signal.SIGABRT)
                result = run.finish()
                self.assertEqual(result.status, -signal.SIGABRT)
                self.assertEqual(self.new_cores(), [])
                self.assertEqual(self.box.read("users"), ALICE)
