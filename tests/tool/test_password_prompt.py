"""End-to-end tests of the password prompts on a terminal under signals: the real binary
on a pseudo-terminal, as an administrator at a keyboard would meet them, and as other
processes would signal it."""

import os
import re
import signal
import sys
import termios

from kestrad_e2e import SandboxTest, binary
from kestrad_pty import PtyRun

ALICE = "alice:users:/home/alice:$1$aaaaaaaa$0123456789012345678901\n"
LFLAG = 3
FOREGROUND_JOB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "foreground_job.py")
CONTROL_C = "\x03"
CONTROL_Z = "\x1a"
PROMPTS = ["Enter password: ", "Enter password again: "]
ENDING = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGALRM, signal.SIGPIPE]
STOPPING = [signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU]


class PasswordPromptSignalsTest(SandboxTest):

    def setUp(self):
        super().setUp()
        self.users = self.box.file("users")
        self.config = self.conf(f"VirtualUserAuthConfig {self.users}\n")
        self.box.write("users", ALICE)

    def start(self, *, preexec=None, job_control=False):
        """An add of bob on a terminal, answered up to the first password prompt. The
        modes of the terminal before any prompt of the tool's are kept in self.before."""
        args = [binary(), "-s", self.config, "-a", "bob"]
        run = PtyRun(self.box, program=[sys.executable, FOREGROUND_JOB, *args] if job_control else args,
                     preexec=preexec)
        self.addCleanup(run.kill)
        self.job = run.pid
        if job_control:
            job = re.search(r"\[job (\d+)\]", run.expect("Group name: "))
            self.assertIsNotNone(job, "the job-control stand-in named no job")
            self.job = int(job.group(1))
        self.before = run.modes()
        run.type("staff\n")
        run.expect("Home: ")
        run.type("/home/bob\n")
        return run

    def reach(self, run, prompt):
        """Types the first password when the second prompt is wanted; waits for the prompt
        and checks that echo is off and the keyboard's signals on."""
        run.expect(PROMPTS[0])
        if prompt == PROMPTS[1]:
            self.assert_quiet(run)
            run.type("secret-pw\n")
            run.expect(PROMPTS[1])
        self.assert_quiet(run)

    def assert_quiet(self, run):
        lflag = run.modes()[LFLAG]
        self.assertFalse(lflag & termios.ECHO, "echo is on at a password prompt")
        self.assertTrue(lflag & termios.ISIG, "the keyboard's signals are off at a password prompt")

    def assert_nothing_written(self, result):
        self.assertNotIn("User [bob]", result.stdout)
        self.assertNotIn("secret-pw", result.stdout)
        self.assertEqual(self.box.read("users"), ALICE)
        self.assertEqual(sorted(os.listdir(self.box.path)), ["kestrad.conf", "users"])

    def test_a_signal_that_ends_the_run_leaves_the_terminal_as_it_was(self):
        for number in ENDING:
            for prompt in PROMPTS:
                with self.subTest(signal=number.name, prompt=prompt):
                    run = self.start()
                    self.reach(run, prompt)
                    os.kill(run.pid, number)
                    result = run.finish()
                    self.assertEqual(result.status, -number)
                    self.assertEqual(run.final_modes, self.before)
                    # Nothing after the prompt: no newline, no message.
                    self.assertTrue(result.stdout.endswith(prompt), result.stdout)
                    self.assert_nothing_written(result)

    def test_control_c_typed_at_a_password_prompt_abandons_the_add(self):
        for prompt in PROMPTS:
            for typed in ("", "half-typed"):
                with self.subTest(prompt=prompt, typed=typed):
                    run = self.start()
                    self.reach(run, prompt)
                    run.type(typed + CONTROL_C)
                    result = run.finish()
                    self.assertEqual(result.status, -signal.SIGINT)
                    self.assertEqual(run.final_modes, self.before)
                    self.assertNotIn("half-typed", result.stdout)
                    self.assert_nothing_written(result)

    def test_an_ignored_hang_up_stays_ignored(self):
        # As under nohup: the run goes on and finishes the add.
        run = self.start(preexec=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
        self.reach(run, PROMPTS[0])
        os.kill(run.pid, signal.SIGHUP)
        run.type("pw\n")
        run.expect(PROMPTS[1])
        run.type("pw\n")
        result = run.finish()
        self.assertEqual(result.status, 0)
        self.assertTrue(result.stdout.endswith("User [bob] is add.\n"), result.stdout)

    def stop_and_continue(self, run, prompt, stop):
        """Stops the tool at the prompt, checks the terminal while it is stopped, continues
        it as "fg" would, and checks that the prompt is back with echo off."""
        self.reach(run, prompt)
        stop()
        run.expect("[stopped]\n")
        # Stopped: the shell and the person at the keyboard have the terminal as it was.
        self.assertEqual(run.modes(), self.before)
        run.type("fg\n")
        run.expect("fg\n")
        run.expect(prompt)
        self.assert_quiet(run)

    def test_a_stop_restores_the_terminal_and_the_prompt_comes_back(self):
        cases = [(number.name, lambda number=number: os.kill(self.job, number)) for number in STOPPING]
        cases.append(("Ctrl-Z", None))
        for what, stop in cases:
            for prompt in PROMPTS:
                with self.subTest(stop=what, prompt=prompt):
                    run = self.start(job_control=True)
                    self.stop_and_continue(run, prompt, stop or (lambda run=run: run.type(CONTROL_Z)))
                    if prompt == PROMPTS[0]:
                        run.type("secret-pw\n")
                        run.expect(PROMPTS[1])
                    run.type("secret-pw\n")
                    result = run.finish()
                    self.assertEqual(result.status, 0)
                    self.assertEqual(run.final_modes, self.before)
                    self.assertTrue(result.stdout.endswith("\nUser [bob] is add.\n"), result.stdout)
                    self.assertNotIn("secret-pw", result.stdout)
                    lines = self.box.read("users").splitlines()
                    self.assertEqual(lines[0] + "\n", ALICE)
                    self.assertTrue(lines[1].startswith("bob:staff:/home/bob:$1$"), lines)
                    self.box.write("users", ALICE)
