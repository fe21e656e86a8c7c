"""Becomes a container's root, as Docker makes one by default, and runs a
command in a root directory: for teach/checks/container.py, which tries the
Gradescope bundle where it would otherwise keep every capability of the
caller's root and so pass where the platform's container fails.

What it imitates: a user namespace with every uid mapped (the caller maps
them, told through two pipes), its own mount, process, IPC and UTS
namespaces (and network, with the loopback up, when asked), nested user
namespaces refused, /sys read-only, and, unless every capability is asked
for, Docker's default capabilities as the only ones there are (the bounding
set too, so that no exec gets another) and a seccomp filter of the kind of
Docker's default profile: the calls it refuses a container without
CAP_SYS_ADMIN, CAP_SYS_PTRACE and the rest fail with EPERM, clone3 with
ENOSYS (so that the C library falls back to clone, whose flags the filter
can read). As Docker's profile on kernels from 4.8 on, ptrace is allowed
(strace works in a default container) unless --no-ptrace refuses it too.
The filter is stricter than Docker's in one way: it refuses every call of
another architecture (i386, x32), which Docker lets through with the same
list; nothing the checker runs makes one.

    python3 -m teach.checks.docker_root READY MAPPED ROOT [--net] [--privileged]
                                        [--no-ptrace] -- COMMAND...

READY is the pipe on which it says its user namespace is made, MAPPED the
one on which it waits for the caller to have written its uid and gid maps.
Its exit status is the command's (128 + N for a command that signal N
ended). Linux on x86-64 only.
"""

import argparse
import ctypes
import os
import platform
import struct
import subprocess
import sys

LIBC = ctypes.CDLL(None, use_errno=True)
CLONE_NEWNS, CLONE_NEWCGROUP, CLONE_NEWUTS = 0x20000, 0x02000000, 0x04000000
CLONE_NEWIPC, CLONE_NEWUSER, CLONE_NEWPID, CLONE_NEWNET = (0x08000000, 0x10000000,
                                                          0x20000000, 0x40000000)
CLONE_NAMESPACES = (CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC |
                    CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET)
MS_REC, MS_PRIVATE = 0x4000, 0x40000
AT_RECURSIVE, MOUNT_ATTR_RDONLY = 0x8000, 1
SYS_MOUNT_SETATTR = 442

# Docker's default capabilities, by number (linux/capability.h).
DOCKER_CAPABILITIES = {
    "CHOWN": 0, "DAC_OVERRIDE": 1, "FOWNER": 3, "FSETID": 4, "KILL": 5, "SETGID": 6,
    "SETUID": 7, "SETPCAP": 8, "NET_BIND_SERVICE": 10, "NET_RAW": 13, "SYS_CHROOT": 18,
    "MKNOD": 27, "AUDIT_WRITE": 29, "SETFCAP": 31,
}
PR_CAPBSET_DROP, PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL = 24, 47, 4
PR_SET_SECCOMP, SECCOMP_MODE_FILTER = 22, 2
CAPABILITY_VERSION_3 = 0x20080522

# The calls Docker's default profile refuses a container with its default
# capabilities, by x86-64 number: those it grants only with a capability
# the container lacks (SYS_ADMIN, SYS_PTRACE, SYS_MODULE, SYS_BOOT,
# SYS_TIME, SYS_NICE, SYS_RAWIO, SYS_PACCT, SYSLOG, SYS_TTY_CONFIG,
# DAC_READ_SEARCH, BPF, PERFMON) and those it never grants.
REFUSED = {
    # namespaces and mounts
    "unshare": 272, "setns": 308, "mount": 165, "umount2": 166, "pivot_root": 155,
    "open_tree": 428, "move_mount": 429, "fsopen": 430, "fsconfig": 431, "fsmount": 432,
    "fspick": 433, "mount_setattr": 442, "sethostname": 170, "setdomainname": 171,
    # another process's memory (CAP_SYS_PTRACE's, beside ptrace itself)
    "process_vm_readv": 310, "process_vm_writev": 311, "process_madvise": 440, "kcmp": 312,
    "pidfd_getfd": 438,
    # the kernel's keys, programs, counters and modules
    "add_key": 248, "request_key": 249, "keyctl": 250, "bpf": 321, "perf_event_open": 298,
    "userfaultfd": 323, "init_module": 175, "finit_module": 313, "delete_module": 176,
    "create_module": 174, "get_kernel_syms": 177, "query_module": 178,
    "kexec_load": 246, "kexec_file_load": 320, "io_uring_setup": 425, "io_uring_enter": 426,
    "io_uring_register": 427,
    # the machine's own state
    "reboot": 169, "swapon": 167, "swapoff": 168, "acct": 163, "settimeofday": 164,
    "clock_settime": 227, "syslog": 103, "iopl": 172, "ioperm": 173, "vhangup": 153,
    "quotactl": 179, "quotactl_fd": 443, "nfsservctl": 180, "lookup_dcookie": 212,
    "fanotify_init": 300, "mbind": 237, "set_mempolicy": 238, "get_mempolicy": 239,
    "set_mempolicy_home_node": 450,
    # files by handle, and old calls
    "name_to_handle_at": 303, "open_by_handle_at": 304, "uselib": 134, "ustat": 136,
    "sysfs": 139, "_sysctl": 156,
}
PTRACE, PERSONALITY, CLONE, CLONE3 = 101, 135, 56, 435
# personality(2)'s values Docker's profile allows: PER_LINUX, PER_LINUX32,
# UNAME26 with either, and the query. ADDR_NO_RANDOMIZE is among those refused.
PERSONALITIES = (0, 0x8, 0x20000, 0x20008, 0xFFFFFFFF)

AUDIT_ARCH_X86_64 = 0xC000003E
X32_BIT = 0x40000000
EPERM, ENOSYS = 1, 38
SECCOMP_RET_ALLOW, SECCOMP_RET_ERRNO = 0x7FFF0000, 0x00050000
# Classic BPF's instructions used here: load a word, jump if equal, jump if
# greater or equal, jump if any bit set, return.
LOAD, JEQ, JGE, JSET, RET = 0x20, 0x15, 0x35, 0x45, 0x06
NR, ARCH, ARG0 = 0, 4, 16  # offsets in struct seccomp_data (ARG0: its low half)


def seccomp_program(ptrace=True):
    """The filter, as classic BPF instructions (code, jt, jf, k): the
    architecture first, then the call's number; clone by its flags,
    personality by its value. Jumps name a label ("refuse", "allow",
    "nosys") and are resolved to offsets at the end."""
    refused = sorted(REFUSED.values()) + ([] if ptrace else [PTRACE])
    code = [(LOAD, 0, 0, ARCH), (JEQ, 0, "refuse", AUDIT_ARCH_X86_64),
            (LOAD, 0, 0, NR), (JGE, "refuse", 0, X32_BIT)]
    code += [(JEQ, "refuse", 0, number) for number in refused]
    code += [(JEQ, "nosys", 0, CLONE3), (JEQ, 0, "personality", CLONE),
             (LOAD, 0, 0, ARG0), (JSET, "refuse", "allow", CLONE_NAMESPACES),
             "personality", (JEQ, 0, "allow", PERSONALITY), (LOAD, 0, 0, ARG0)]
    code += [(JEQ, "allow", 0, value) for value in PERSONALITIES]
    code += ["refuse", (RET, 0, 0, SECCOMP_RET_ERRNO | EPERM),
             "nosys", (RET, 0, 0, SECCOMP_RET_ERRNO | ENOSYS),
             "allow", (RET, 0, 0, SECCOMP_RET_ALLOW)]
    labels, program = {}, []
    for entry in code:
        if isinstance(entry, str):
            labels[entry] = len(program)
        else:
            program.append(entry)
    def offset(jump, index):
        return labels[jump] - index - 1 if isinstance(jump, str) else jump

    resolved = [(op, offset(jt, index), offset(jf, index), k)
                for index, (op, jt, jf, k) in enumerate(program)]
    assert all(0 <= jt < 256 and 0 <= jf < 256 for _, jt, jf, _ in resolved)
    return resolved


def install_filter(program):
    """Loads the filter into this process (and all it will run)."""
    raw = b"".join(struct.pack("=HBBI", *instruction) for instruction in program)
    buffer = ctypes.create_string_buffer(raw)
    fprog = struct.pack("=HxxxxxxQ", len(program), ctypes.addressof(buffer))
    fprog_buffer = ctypes.create_string_buffer(fprog)
    checked(LIBC.prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, fprog_buffer, 0, 0), "the filter")


def keep_only(capabilities):
    """Drops every capability but `capabilities` (numbers) from the
    bounding, ambient, effective, permitted and inheritable sets: what a
    container's root has, and all an exec can give it."""
    last = int(open("/proc/sys/kernel/cap_last_cap").read())
    for number in range(last + 1):
        if number not in capabilities:
            checked(LIBC.prctl(PR_CAPBSET_DROP, number, 0, 0, 0), f"capability {number}")
    checked(LIBC.prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0), "ambient")
    mask = sum(1 << number for number in capabilities)
    header = struct.pack("=Ii", CAPABILITY_VERSION_3, 0)
    data = struct.pack("=6I", mask & 0xFFFFFFFF, mask & 0xFFFFFFFF, 0, mask >> 32, mask >> 32, 0)
    checked(LIBC.capset(header, data), "capset")


def checked(result, what):
    if result != 0:
        error = ctypes.get_errno()
        sys.exit(f"docker_root: {what}: {os.strerror(error)}")


def enter(root, net):
    """In the new namespaces: the mounts a container shows (the host's /dev,
    its own /proc, /sys read-only), the loopback, nested user namespaces
    refused, and `root` as the root directory."""
    checked(LIBC.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None), "private mounts")
    subprocess.run(["mount", "--rbind", "/dev", f"{root}/dev"], check=True)
    subprocess.run(["mount", "-t", "proc", "proc", f"{root}/proc"], check=True)
    # /sys as Docker mounts it, read-only; the cgroups beneath it show the
    # container's CPU quota, which the checker reads to choose its --jobs.
    subprocess.run(["mount", "--rbind", "/sys", f"{root}/sys"], check=True)
    attributes = struct.pack("=QQQQ", MOUNT_ATTR_RDONLY, 0, 0, 0)
    checked(LIBC.syscall(SYS_MOUNT_SETATTR, -100, f"{root}/sys".encode(), AT_RECURSIVE,
                         attributes, len(attributes)), "/sys read-only")
    if net:
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    with open("/proc/sys/user/max_user_namespaces", "w") as limit:
        limit.write("0")
    os.chroot(root)
    os.chdir("/")


def main(argv):
    parser = argparse.ArgumentParser(prog="python3 -m teach.checks.docker_root")
    parser.add_argument("ready", type=int)
    parser.add_argument("mapped", type=int)
    parser.add_argument("root")
    parser.add_argument("--net", action="store_true")
    parser.add_argument("--privileged", action="store_true",
                        help="keep every capability and no filter")
    parser.add_argument("--no-ptrace", action="store_true", help="refuse ptrace too")
    parser.add_argument("command", nargs="+")
    args = parser.parse_args(argv)
    if platform.machine() != "x86_64":
        sys.exit(f"docker_root: the filter knows x86-64's calls only, not {platform.machine()}'s")
    # The user namespace, mapped by the caller; then the others, and a
    # child that is their process 1.
    checked(LIBC.unshare(CLONE_NEWUSER), "user namespace")
    os.write(args.ready, b"x")
    if os.read(args.mapped, 1) != b"x":
        sys.exit("docker_root: the caller did not map the user namespace")
    checked(LIBC.unshare(CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWIPC | CLONE_NEWUTS |
                         (CLONE_NEWNET if args.net else 0)), "namespaces")
    pid = os.fork()
    if pid:
        _, status = os.waitpid(pid, 0)
        code = os.waitstatus_to_exitcode(status)
        return code if code >= 0 else 128 - code
    enter(args.root, args.net)
    if not args.privileged:
        install_filter(seccomp_program(ptrace=not args.no_ptrace))
        keep_only(set(DOCKER_CAPABILITIES.values()))
    env = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
           "HOME": "/root"}
    os.execvpe(args.command[0], args.command, env)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
