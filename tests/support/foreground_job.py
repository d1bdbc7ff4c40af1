"""Runs a command as the foreground job of this terminal, as a shell with job control
does: in a process group of its own that holds the terminal. When the job stops, this
takes the terminal back, prints "[stopped]" and waits for a line on the terminal (a
person typing "fg"); then it hands the terminal back and continues the job. It prints
"[job PID]" first, and ends as the job ended: with its status, or by its signal.

Usage: foreground_job.py PROGRAM [ARGUMENT...]"""

import os
import signal
import sys

JOB_CONTROL = (signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU)


def start(argv):
    pid = os.fork()
    if pid == 0:
        try:
            os.setpgid(0, 0)
            os.tcsetpgrp(0, os.getpid())
            for number in JOB_CONTROL + (signal.SIGPIPE, signal.SIGXFSZ):
                signal.signal(number, signal.SIG_DFL)
            # Said by the job itself, so that it stands before anything the program shows.
            os.write(1, f"[job {os.getpid()}]\n".encode())
            os.execv(argv[0], argv)
        finally:
            os._exit(127)
    # Both sides set the group, whichever runs first.
    try:
        os.setpgid(pid, pid)
    except OSError:
        pass
    return pid


def main():
    # A shell ignores these, so that it can take the terminal back from a stopped job.
    for number in JOB_CONTROL:
        signal.signal(number, signal.SIG_IGN)
    pid = start(sys.argv[1:])
    os.tcsetpgrp(0, pid)
    while True:
        _, status = os.waitpid(pid, os.WUNTRACED)
        if not os.WIFSTOPPED(status):
            break
        os.tcsetpgrp(0, os.getpgrp())
        os.write(1, b"[stopped]\n")
        os.read(0, 1024)
        os.tcsetpgrp(0, pid)
        os.killpg(pid, signal.SIGCONT)
    if os.WIFSIGNALED(status):
        signal.signal(os.WTERMSIG(status), signal.SIG_DFL)
        os.kill(os.getpid(), os.WTERMSIG(status))
    sys.exit(os.waitstatus_to_exitcode(status))


if __name__ == "__main__":
    main()
