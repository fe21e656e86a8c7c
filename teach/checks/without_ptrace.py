"""Runs a command with ptrace refused, as some containers' seccomp profiles
refuse it, with the filter the container check loads (docker_root.py): for
the suite's test that LeakSanitizer's search, which needs ptrace, is told
as the checker's blindness there, never as the version's fault.

    python3 -m teach.checks.without_ptrace COMMAND...
"""

import ctypes
import os
import sys

from teach.checks import docker_root

PR_SET_NO_NEW_PRIVS = 38


def main(argv):
    # No new privileges first, so that an unprivileged caller may load it.
    ctypes.CDLL(None).prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0)
    docker_root.install_filter(docker_root.seccomp_program(ptrace=False))
    os.execv(argv[0], argv)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: python3 -m teach.checks.without_ptrace COMMAND...")
    main(sys.argv[1:])
