"""How much of the machine the checker takes: its default --jobs from the
affinity and the cgroups' CPU quotas, read from small fake cgroup trees, and
the turns that let a starved driver run go alone, and the runs side by side
that take them."""

import concurrent.futures
import tempfile
import threading
import time
import unittest
from pathlib import Path

from teach import cpu, schedule


def cores_with(cgroup_list, files, affinity=8):
    """usable_cores over a fake /proc/self/cgroup and a fake /sys/fs/cgroup
    holding `files` (path -> text)."""
    with tempfile.TemporaryDirectory() as top:
        mounted = Path(top) / "cgroup"
        for name, text in files.items():
            (mounted / name).parent.mkdir(parents=True, exist_ok=True)
            (mounted / name).write_text(text)
        listed = Path(top) / "self-cgroup"
        if cgroup_list is not None:
            listed.write_text(cgroup_list)
        return cpu.usable_cores(affinity, listed, mounted)


class UsableCores(unittest.TestCase):
    def test_quotas(self):
        cases = [
            # v2: the own cgroup's cpu.max, rounded up; "max" is no quota.
            ("half a CPU", "0::/box\n", {"box/cpu.max": "50000 100000\n"}, 1),
            ("two and a half", "0::/box\n", {"box/cpu.max": "250000 100000\n"}, 3),
            ("no quota", "0::/box\n", {"box/cpu.max": "max 100000\n"}, 8),
            ("a parent's quota", "0::/a/b\n",
             {"a/cpu.max": "200000 100000\n", "a/b/cpu.max": "max 100000\n"}, 2),
            ("the smaller of two", "0::/a/b\n",
             {"a/cpu.max": "300000 100000\n", "a/b/cpu.max": "100000 100000\n"}, 1),
            ("more than the affinity", "0::/\n", {"cpu.max": "1600000 100000\n"}, 8),
            ("beside v1", "1:cpu:/\n0::/box\n", {"unified/box/cpu.max": "50000 100000\n"}, 1),
            # v1: cpu.cfs_quota_us over cpu.cfs_period_us; -1 is no quota.
            ("v1", "4:cpu,cpuacct:/box\n", {"cpu,cpuacct/box/cpu.cfs_quota_us": "150000\n",
                                            "cpu,cpuacct/box/cpu.cfs_period_us": "100000\n"}, 2),
            ("v1 mounted alone", "2:cpuacct:/\n1:cpu:/box\n",
             {"cpu/box/cpu.cfs_quota_us": "50000\n", "cpu/box/cpu.cfs_period_us": "100000\n"}, 1),
            ("v1 without quota", "1:cpu:/box\n", {"cpu/box/cpu.cfs_quota_us": "-1\n",
                                                  "cpu/box/cpu.cfs_period_us": "100000\n"}, 8),
            ("v1, another controller", "1:memory:/box\n",
             {"memory/box/cpu.cfs_quota_us": "50000\n",
              "memory/box/cpu.cfs_period_us": "100000\n"}, 8),
            ("unreadable quota", "0::/box\n", {"box/cpu.max": "half\n"}, 8),
            ("no cgroup file", None, {}, 8),
        ]
        for name, listed, files, cores in cases:
            with self.subTest(name):
                self.assertEqual(cores_with(listed, files), cores)

    def test_at_least_one(self):
        self.assertEqual(cores_with("0::/\n", {"cpu.max": "1000 100000\n"}, affinity=1), 1)


class TurnsTogetherAndAlone(unittest.TestCase):
    def test_a_run_alone_waits_for_the_shared_ones_and_holds_back_new_ones(self):
        turns = schedule.Turns()
        seen = []
        shared_started = threading.Event()
        let_shared_end = threading.Event()

        def sharing():
            with turns.shared():
                shared_started.set()
                let_shared_end.wait(5)
                seen.append("shared ended")

        def alone():
            with turns.by_itself():
                seen.append("alone")

        def later():
            with turns.shared():
                seen.append("later shared")

        first = threading.Thread(target=sharing)
        first.start()
        shared_started.wait(5)
        lone = threading.Thread(target=alone)
        lone.start()
        time.sleep(0.1)  # the run alone is waiting now
        next_one = threading.Thread(target=later)
        next_one.start()
        time.sleep(0.1)
        self.assertEqual(seen, [])
        let_shared_end.set()
        for thread in (first, lone, next_one):
            thread.join(5)
        self.assertEqual(seen, ["shared ended", "alone", "later shared"])


class SideBySide(unittest.TestCase):
    def test_a_starved_part_runs_again_alone_and_a_failing_one_stops_no_other(self):
        calls = []

        def work(part, deadline):
            alone = schedule.TURNS.alone
            calls.append((part, alone))
            if part == "broken":
                raise OSError("no such driver")
            return f"{part} {'alone' if alone else 'shared'}", part == "starved" and not alone

        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            done = list(schedule.side_by_side(pool, work, ["fine", "starved", "broken"], 60, 60))
        self.assertEqual([(part, result) for part, result, _, _ in done],
                         [("fine", ("fine shared", False)), ("starved", ("starved alone", False)),
                          ("broken", None)])
        self.assertEqual(sorted(calls), [("broken", False), ("fine", False),
                                         ("starved", False), ("starved", True)])
        self.assertIsInstance(done[2][3], OSError)

    def test_the_longest_start_first_and_every_result_comes_in_the_order_given(self):
        started = []

        def work(part, deadline):
            started.append(part)
            return part, False

        length = {"short": 1, "long": 3, "middle": 2}
        with concurrent.futures.ThreadPoolExecutor(1) as pool:
            done = list(schedule.side_by_side(pool, work, list(length), 60, 60,
                                              first=lambda part: -length[part]))
        self.assertEqual(started, ["long", "middle", "short"])
        self.assertEqual([part for part, _, _, _ in done], ["short", "long", "middle"])


if __name__ == "__main__":
    unittest.main()
