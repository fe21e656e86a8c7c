"""The seccomp filter with which teach/checks/container.py imitates Docker's
default profile, loaded for real in a child process: each call it must
refuse fails with its errno, the kernel's own answer comes back for the
calls it must let by, and ordinary programs still start under it."""

import json
import subprocess
import sys
import unittest

from teach.checks import docker_root
from teach.version import ROOT

# In the child: the filter (no new privileges first, so that no capability
# is needed to load it), then each call with arguments that make the
# kernel answer at once, without side effects, when the filter lets it by.
CHILD = r"""
import ctypes, json, os, subprocess, sys
from teach.checks import docker_root
libc = docker_root.LIBC
libc.prctl(38, 1, 0, 0, 0)
docker_root.install_filter(docker_root.seccomp_program(ptrace=sys.argv[1] == "ptrace"))
calls = {
    "unshare user": (272, 0x10000000),
    "setns": (308, -1, 0),
    "clone of a new net and user": (56, 0x40000000 | 0x10000000 | 0x200),
    "clone, no namespace": (56, 0x800),
    "clone3": (435, 0, 0),
    "personality query": (135, 0xFFFFFFFF),
    "personality ADDR_NO_RANDOMIZE": (135, 0x0040000),
    "process_vm_readv": (310, os.getpid(), 0, 0, 0, 0, 0),
    "mount": (165, 0, 0, 0, 0, 0),
    "keyctl": (250, 0, 0),
    "bpf": (321, 0xFFFF, 0, 0),
    "perf_event_open": (298, 0, 0, -1, -1, 0),
    "userfaultfd": (323, 0xFFFFFFFF),
    "ptrace": (101, 0xFFFF, 0, 0, 0),
    "x32 getpid": (0x40000000 | 39,),
}
got = {}
for name, (number, *arguments) in calls.items():
    result = libc.syscall(ctypes.c_long(number), *map(ctypes.c_long, arguments))
    got[name] = "ok" if result >= 0 else os.strerror(ctypes.get_errno())
got["a program"] = subprocess.run(["/bin/sh", "-c", "exit 7"]).returncode
print(json.dumps(got))
"""

REFUSED = "Operation not permitted"


def filtered(ptrace):
    done = subprocess.run([sys.executable, "-c", CHILD, "ptrace" if ptrace else "-"],
                          cwd=ROOT, capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError(done.stderr)
    return json.loads(done.stdout)


class DockerFilter(unittest.TestCase):
    def test_calls(self):
        got = filtered(ptrace=True)
        refused = ["unshare user", "setns", "clone of a new net and user",
                   "personality ADDR_NO_RANDOMIZE", "process_vm_readv", "mount", "keyctl",
                   "bpf", "perf_event_open", "userfaultfd", "x32 getpid"]
        for name in refused:
            self.assertEqual(got[name], REFUSED, name)
        # Let by: the kernel's own answers to the arguments it was given.
        self.assertEqual(got["clone, no namespace"], "Invalid argument")
        self.assertEqual(got["personality query"], "ok")
        self.assertEqual(got["ptrace"], "No such process")
        # clone3 is unknown, so that the C library falls back to clone.
        self.assertEqual(got["clone3"], "Function not implemented")
        self.assertEqual(got["a program"], 7)

    def test_ptrace_refused_too(self):
        got = filtered(ptrace=False)
        self.assertEqual(got["ptrace"], REFUSED)
        self.assertEqual(got["a program"], 7)


if __name__ == "__main__":
    unittest.main()
