"""The cores this process may really use, for the checker's default --jobs:
its CPU affinity, fewer where its cgroup, or one above it, has a CPU quota
(a container given 2 CPUs of a 64-core machine runs 2 programs at once,
not 64)."""

import math
import os
from pathlib import Path


def usable_cores(affinity=None, cgroup_list="/proc/self/cgroup", mounted="/sys/fs/cgroup"):
    """The CPUs this process may really use: its affinity's, fewer when its
    cgroup or one above it has a CPU quota (quota / period, rounded up), and
    at least one."""
    cores = len(os.sched_getaffinity(0)) if affinity is None else affinity
    for quota, period in cpu_quotas(cgroup_list, mounted):
        cores = min(cores, math.ceil(quota / period))
    return max(1, cores)


def cpu_quotas(cgroup_list, mounted):
    """Each CPU quota, (quota, period) in microseconds, set on this
    process's cgroup or one above it: cgroup v2's cpu.max ("50000 100000",
    or "max ..." for none) and v1's cpu.cfs_quota_us (-1 for none) with
    cpu.cfs_period_us. `cgroup_list` is the file that lists the process's
    cgroups (/proc/self/cgroup), `mounted` where their hierarchies are."""
    try:
        lines = Path(cgroup_list).read_text().splitlines()
    except OSError:
        return []
    quotas = []
    for line in lines:
        _, controllers, where = (line.split(":", 2) + ["", ""])[:3]
        parts = [part for part in where.split("/") if part not in ("", ".", "..")]
        if not controllers:  # v2: one hierarchy, alone or beside v1's ("unified")
            roots = [Path(mounted), Path(mounted) / "unified"]
        elif "cpu" in controllers.split(","):  # v1: the cpu controller's own
            roots = list(dict.fromkeys([Path(mounted) / controllers, Path(mounted) / "cpu"]))
        else:
            continue
        for root in roots:
            for depth in range(len(parts), -1, -1):
                directory = root.joinpath(*parts[:depth])
                quota = quota_in(directory)
                if quota:
                    quotas.append(quota)
    return quotas


def quota_in(directory):
    """The CPU quota one cgroup directory sets, (quota, period), or None."""
    try:
        if (directory / "cpu.max").exists():
            quota, period = (directory / "cpu.max").read_text().split()[:2]
        else:
            quota = (directory / "cpu.cfs_quota_us").read_text().strip()
            period = (directory / "cpu.cfs_period_us").read_text().strip()
        quota, period = int(quota), int(period)
    except (OSError, ValueError):
        return None  # no such file, or "max": no quota
    return (quota, period) if quota > 0 and period > 0 else None
