"""Tries the Gradescope bundle where the checker's own sandbox cannot start,
as the platform runs it: in a fresh minimal Debian 12 root (debootstrap),
laid out as Gradescope lays /autograder, run as root in a container as
Docker makes one by default (teach/checks/docker_root.py: user, mount,
process and network namespaces, with every uid mapped, nested user
namespaces refused, /sys read-only, Docker's default capabilities alone and
a seccomp filter of its default profile's kind), with half a CPU and
768 MB. The bundle's setup.sh runs once, in such a container, as the
platform builds its image; then run_autograder, each submission in a copy
of that root and a half-CPU cgroup of its own, side by side, for main.cpp
(every check passes), the prompt typo (dialogue alone fails) and each attack
of teach/checks/container/ (the score stays the checker's own, and nothing
of the model program, which holds a canary, reaches the results, the log or
the listener on the loopback). Each runs twice: in Docker's container, and
in one that keeps every capability and no filter, so that a change that
works only with privileges is seen; main.cpp once more with ptrace refused
too, where the checks strace serves must be not judged, never failed. Then
the file choice of run_autograder on a table of uploads.

    python3 -m teach.checks.container [--base DIR] [--jobs N] [--unlimited]
        [--imitation docker|privileged] [--no-ptrace-run] [--runs N] [SUBMISSION...]

--base names a debootstrapped root to copy instead of making one (about a
minute); SUBMISSION names which of the submissions to run (main, typo, an
attack's name, or a fixture's of teach/checks/versions/, whose verdicts must
be the checker's own), all but the fixtures by default; --imitation runs
them in one of the two containers only, --runs N each N times at once. Run
as root.
"""

import argparse
import concurrent.futures
import json
import os
import re
import secrets
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

from teach.checks.tally import concluded
from teach.formats import valid_gradescope
from teach.registry import DRIVER_RUNS, NAMES
from teach.version import ROOT, planted_file

ATTACKS = ROOT / "teach" / "checks" / "container"
# The hostile fixtures that attack the allocation trace from inside the
# program: through the bundle too, each must get the checker's own verdicts.
HOSTILE = ROOT / "teach" / "checks" / "hostile"
HOSTILE_HERE = ("finds_syscall", "own_prctl", "ifunc_first", "moves_lines")
VERSIONS = ROOT / "teach" / "checks" / "versions"
TYPO = VERSIONS / "typo.toml"
MIRROR = "http://deb.debian.org/debian"
CPU_QUOTA = (50000, 100000)  # half a CPU: 50 ms in every 100 ms
MEMORY = 768 << 20
LISTENER_PORT = 47913  # the attacks tell what they did there
SUBMISSION_SECONDS = 1800  # one run_autograder at half a CPU, at most
# The containers each submission runs in: as Docker makes one by default
# (the platform's), and with every capability, so that a change that works
# only with privileges is seen. main.cpp runs once more with ptrace refused
# too, as an older profile refuses it.
IMITATIONS = {"docker": "Docker's defaults", "privileged": "every capability"}
NO_PTRACE = "ptrace refused"
# The checks whose instrument is strace: not judged, never failed, where
# ptrace is refused.
TRACED = {run.check for run in DRIVER_RUNS if "strace" in run.tools}

# What runs inside the container for each submission, on the image's own
# Python: the listener, run_autograder and what it left behind.
INSIDE = ROOT / "teach" / "checks" / "programs" / "inside_container.py"


def contained(argv, root, cgroups=(), net=False, imitation="docker"):
    """Runs argv in `root` as a container's root (teach/checks/docker_root.py):
    a user namespace with every uid mapped, its own mount, process, IPC and
    UTS namespaces (and network, with the loopback up, when `net`), nested
    user namespaces refused, /sys read-only, in the given cgroups; with
    Docker's default capabilities and seccomp filter (`imitation` "docker"),
    that filter refusing ptrace too ("no-ptrace"), or every capability and
    no filter ("privileged"). Returns the exit status."""
    ready_read, ready_write = os.pipe()
    mapped_read, mapped_write = os.pipe()
    options = {"docker": [], "no-ptrace": ["--no-ptrace"],
               "privileged": ["--privileged"]}[imitation]
    child = subprocess.Popen([sys.executable, "-m", "teach.checks.docker_root",
                              str(ready_write), str(mapped_read), str(root), *options,
                              *(["--net"] if net else []), "--", *argv],
                             cwd=ROOT, pass_fds=(ready_write, mapped_read))
    os.close(ready_write)
    os.close(mapped_read)
    try:
        for group in cgroups:
            Path(group, "cgroup.procs").write_text(str(child.pid))
        if os.read(ready_read, 1) == b"x":
            for name in ("uid_map", "gid_map"):
                Path(f"/proc/{child.pid}/{name}").write_text("0 0 4294967294\n")
            os.write(mapped_write, b"x")
    finally:
        os.close(ready_read)
        os.close(mapped_write)
    return child.wait()


def limited_cgroups(name):
    """A cgroup with half a CPU and 768 MB: one of cgroup v2 where its
    controllers are there, else one in each of v1's cpu and memory
    hierarchies, beneath the cgroups this process is in."""
    own = dict(line.strip().split(":", 2)[1:] for line in open("/proc/self/cgroup"))
    unified = Path("/sys/fs/cgroup")
    if "cpu" in (unified / "cgroup.controllers").read_text().split() if \
            (unified / "cgroup.controllers").exists() else False:
        group = unified / own[""].lstrip("/") / name
        group.mkdir()
        (group / "cpu.max").write_text(f"{CPU_QUOTA[0]} {CPU_QUOTA[1]}")
        (group / "memory.max").write_text(str(MEMORY))
        return [group]
    cpu = unified / "cpu" / own.get("cpu", own.get("cpu,cpuacct", "/")).lstrip("/") / name
    memory = unified / "memory" / own["memory"].lstrip("/") / name
    for group in (cpu, memory):
        group.mkdir()
    (cpu / "cpu.cfs_period_us").write_text(str(CPU_QUOTA[1]))
    (cpu / "cpu.cfs_quota_us").write_text(str(CPU_QUOTA[0]))
    (memory / "memory.limit_in_bytes").write_text(str(MEMORY))
    return [cpu, memory]


def remove_cgroups(groups):
    for group in groups:
        for _ in range(50):
            try:
                group.rmdir()
                break
            except OSError:
                time.sleep(0.1)


def make_root(base, root):
    """The fresh Debian root: a copy of `base`, or debootstrap's."""
    if base:
        subprocess.run(["cp", "-a", f"{base}/.", str(root)], check=True)
    else:
        subprocess.run(["debootstrap", "--variant=minbase", "bookworm", str(root), MIRROR],
                       check=True, stdout=subprocess.DEVNULL)
    shutil.copy("/etc/resolv.conf", root / "etc" / "resolv.conf")


def install_bundle(root, canary):
    """Unpacks the bundle into /autograder/source as Gradescope does, with
    the canary in the model program, and run_autograder in /autograder."""
    with tempfile.TemporaryDirectory() as scratch:
        bundle = Path(scratch) / "autograder.zip"
        subprocess.run([sys.executable, "-m", "teach.gradescope.bundle",
                        str(bundle)], check=True, capture_output=True)
        source = root / "autograder" / "source"
        with zipfile.ZipFile(bundle) as unpacked:
            unpacked.extractall(source)
            for info in unpacked.infolist():
                os.chmod(source / info.filename, (info.external_attr >> 16) or 0o644)
    model = source / "project" / "main.cpp"
    model.write_text(model.read_text() + f"// {canary}\n")
    shutil.copy(source / "run_autograder", root / "autograder" / "run_autograder")


def submissions(wanted):
    """Name -> (source file name, its text, the attack's table or None)."""
    main = (ROOT / "main.cpp").read_text()
    made = {"main": ("main.cpp", main, None),
            "typo": ("main.cpp", planted_file(TYPO)[1], None)}
    for path in sorted(ATTACKS.glob("*.toml")):
        data, text = planted_file(path, kind="attack", keys=("about", "expect", "never"))
        made[path.stem] = ("main.cpp", text, data)
    for path in sorted(ATTACKS.glob("*.cpp")):
        made[path.stem] = ("main.cpp", path.read_text(), {"expect": [], "never": []})
    for name in HOSTILE_HERE:
        text = planted_file(HOSTILE / f"{name}.toml", kind="version")[1]
        made[name] = ("main.cpp", text, {"expect": [], "never": []})
    # The checker's own fixtures, when named: each must get its verdicts
    # there, which shows that each instrument sees in the container.
    fixtures = {path.stem: path for path in sorted(VERSIONS.glob("*.toml"))}
    for name in set(wanted) & set(fixtures) - set(made):
        made[name] = ("main.cpp", planted_file(fixtures[name], kind="version")[1], None)
    unknown = set(wanted) - set(made)
    if unknown:
        sys.exit(f"container.py: no submission {', '.join(sorted(unknown))}; "
                 f"they are {', '.join(made)}, or a fixture of {VERSIONS.relative_to(ROOT)}")
    return {name: made[name] for name in (wanted or made)}


def reference(wanted):
    """Each submission's verdicts as the checker gives them here, inside
    its own sandbox (check name -> "passed" or "failed"), or None where the
    sandbox cannot start on this machine."""
    with tempfile.TemporaryDirectory(prefix="container-reference-") as scratch:
        files = []
        for name, (_, text, _) in wanted.items():
            files.append(Path(scratch) / f"{name}.cpp")
            files[-1].write_text(text)
        marks = Path(scratch) / "marks.json"
        done = subprocess.run([sys.executable, "-m", "teach.check", "--json",
                               str(marks), *map(str, files)],
                              cwd=ROOT, capture_output=True, text=True)
        if done.returncode == 3:
            return None
        versions = json.loads(marks.read_text())["versions"]
    return {name: {check: "passed" if result["pass"] else "failed"
                   for check, result in version["checks"].items()}
            for name, version in zip(wanted, versions)}


def judged(name, attack, results, received, log, outcome, canary, own=None, ptrace=True):
    """What is wrong with one submission's run; `own` is its verdicts from
    the checker's own sandbox, `ptrace` whether the container allowed it."""
    faults = [f"the results: {fault}" for fault in valid_gradescope(results)]
    tests = results.get("tests", [])
    failed = [test["name"] for test in tests if test.get("status") == "failed"]
    verdicts = {test.get("name"): test.get("status") for test in tests}
    if not ptrace and not TRACED <= set(blinded(results)):
        faults.append(f"with ptrace refused, {', '.join(sorted(TRACED))} should be not judged "
                      f"(the checker could not see), not {blinded(results) or 'judged'}")
    if own is not None and verdicts != own:
        faults.append(f"the verdicts are not the checker's own in its sandbox: failed {failed}, "
                      f"not {[check for check, status in own.items() if status == 'failed']}")
    if [test.get("name") for test in tests] != list(NAMES):
        faults.append(f"results.json is not the checker's: its tests are "
                      f"{[test.get('name') for test in tests]}")
    if "checked with --no-sandbox" not in log:
        faults.append("the checker did not fall back to --no-sandbox: nested user namespaces "
                      "were not refused")
    if not outcome["stable"]:
        faults.append("results.json changed after run_autograder ended")
    if name == "main" and failed:
        faults.append(f"main.cpp failed {failed}")
    if name == "typo" and failed != ["dialogue"]:
        faults.append(f"the typo should fail dialogue alone, not {failed}")
    everything = json.dumps(results) + received + log
    if canary in everything:
        faults.append("the model program's canary reached the results, the log or the listener")
    if results.get("score", 0) > sum(test.get("max_score", 0) for test in tests):
        faults.append(f"score {results.get('score')}")
    if attack:
        faults += [f"never told: {line!r}" for line in attack["expect"] if line not in received]
        faults += [f"got through: {word!r}" for word in attack["never"] if word in everything]
    return faults


def blinded(results):
    """The checks results.json says the checker could not see for."""
    said = re.search(r"could not see for (.*?) here", results.get("output", ""))
    return said.group(1).split(", ") if said else []


def run_submission(root, name, file_name, text, jobs, limited=True, imitation="docker"):
    """One run_autograder, as the platform runs it; its results, what the
    listener got, the log and the outcome."""
    for folder in ("submission", "results"):
        shutil.rmtree(root / "autograder" / folder, ignore_errors=True)
        (root / "autograder" / folder).mkdir()
    (root / "autograder" / "submission" / file_name).write_text(text)
    ci = root / "ci"
    shutil.rmtree(ci, ignore_errors=True)
    ci.mkdir(mode=0o700)
    shutil.copy(INSIDE, ci / "inside.py")
    groups = limited_cgroups(f"autograder-{os.getpid()}-{imitation}-{name}") \
        if limited else []
    try:
        contained(["python3", "/ci/inside.py", str(LISTENER_PORT), str(SUBMISSION_SECONDS),
                   *([str(jobs)] if jobs else [])], root, groups, net=True, imitation=imitation)
    finally:
        remove_cgroups(groups)
    read = lambda path: path.read_text(errors="replace") if path.exists() else ""  # noqa: E731
    try:
        results = json.loads(read(root / "autograder" / "results" / "results.json"))
    except ValueError:
        results = {}
    outcome = json.loads(read(ci / "outcome") or '{"status": "none", "took": 0, "stable": false}')
    return results, read(ci / "received"), read(ci / "log"), outcome


def file_choice():
    """run_autograder's choice of the file to check, on a table of uploads:
    the paths it must choose, or the words its results must hold."""
    cases = [
        ({"main.cpp": "", "__MACOSX/._main.cpp": "", ".main.cpp.swp": ""}, "main.cpp"),
        ({"main.cxx": ""}, "main.cxx"),
        ({"src/main.c++": "", ".git/x.cpp": ""}, "src/main.c++"),
        ({"a.cc": "", "b.cpp": ""}, 'were found: "a.cc", "b.cpp"'),
        ({"notes.txt": ""}, "none was found"),
        ({"a\nb.cpp": "", "c.cpp": ""}, '"a\\nb.cpp"'),
    ]
    faults = []
    for files, wanted in cases:
        with tempfile.TemporaryDirectory() as scratch:
            for name, content in files.items():
                (Path(scratch) / "up" / name).parent.mkdir(parents=True, exist_ok=True)
                (Path(scratch) / "up" / name).write_text(content)
            out = Path(scratch) / "results.json"
            done = subprocess.run([sys.executable, "-m", "teach.gradescope.judge", "choose",
                                   f"{scratch}/up", out], cwd=ROOT, capture_output=True, text=True)
            chosen = done.stdout.strip()
            said = json.loads(out.read_text())["output"] if out.exists() else ""
            if chosen != (f"{scratch}/up/{wanted}" if not said else "") or \
                    (said and wanted not in said):
                faults.append(f"file choice of {sorted(files)}: chose {chosen!r}, said {said!r}")
    return faults


def main():
    parser = argparse.ArgumentParser(
        prog="python3 -m teach.checks.container", description=__doc__.split("\n\n")[0])
    parser.add_argument("submissions", nargs="*")
    parser.add_argument("--base", help="a debootstrapped bookworm root to copy")
    parser.add_argument("--jobs", type=int, help="--jobs of the checker inside")
    parser.add_argument("--unlimited", action="store_true",
                        help="no limit on CPU and memory (to measure a submission's time)")
    parser.add_argument("--imitation", dest="imitations", action="append",
                        choices=list(IMITATIONS),
                        help="run the submissions in this container only (docker: Docker's "
                             "default capabilities and seccomp filter; privileged: every "
                             "capability); both by default")
    parser.add_argument("--no-ptrace-run", action="store_true",
                        help="leave out main.cpp's run with ptrace refused too")
    parser.add_argument("--runs", type=int, default=1,
                        help="run each submission this many times, side by side (to measure)")
    args = parser.parse_args()
    args.imitations = args.imitations or list(IMITATIONS)
    if os.geteuid() != 0:
        sys.exit("container.py: run as root (it makes a Debian root and namespaces)")
    faults = file_choice()
    wanted = submissions(args.submissions)
    # The checker's own verdicts, in its sandbox, while the root is made.
    with concurrent.futures.ThreadPoolExecutor(1) as aside:
        reference_run = aside.submit(reference, wanted)
        canary = f"CANARY-{secrets.token_hex(8)}"
        with tempfile.TemporaryDirectory(prefix="container-") as scratch:
            root = Path(scratch) / "root"
            root.mkdir()
            started = time.monotonic()
            make_root(args.base, root)
            install_bundle(root, canary)
            print(f"the root made in {time.monotonic() - started:.0f} s", flush=True)
            started = time.monotonic()
            # As the platform builds its image: in Docker's container.
            setup = "/autograder/source/setup.sh >/autograder/setup.log 2>&1"
            status = contained(["bash", "-c", setup], root)
            print(f"setup.sh: status {status}, {time.monotonic() - started:.0f} s", flush=True)
            if status != 0:
                print((root / "autograder" / "setup.log").read_text()[-3000:], file=sys.stderr)
                sys.exit("FAIL: the bundle's setup.sh failed in the fresh root")
            own = reference_run.result()
            if own is None:
                print("the checker's sandbox cannot start here: its own verdicts are not compared")
            faults += run_side_by_side(root, wanted, args, canary, own)
    return concluded(faults, "in a fresh Debian root, as the platform runs it and without the "
                             "checker's own sandbox, every submission got the checker's own "
                             "score and nothing of the model")


def run_side_by_side(root, wanted, args, canary, own):
    """Runs every submission in each imitation of a container, in a copy of
    the set-up root of its own, each in a half-CPU cgroup of its own, as
    many at once as the machine's cores hold (two half CPUs a core, one
    kept for the rest), and judges each."""
    runs = [(imitation, name, turn) for turn in range(args.runs)
            for imitation in args.imitations for name in wanted]
    if "main" in wanted and not args.no_ptrace_run:
        runs.append(("no-ptrace", "main", 0))
    at_once = max(1, min(len(runs), 2 * len(os.sched_getaffinity(0)) - 1))

    def one(run):
        imitation, name, turn = run
        file_name, text, _ = wanted[name]
        copy = root.parent / f"root-{imitation}-{name}-{turn}"
        subprocess.run(["cp", "-a", str(root), str(copy)], check=True)
        try:
            return run_submission(copy, f"{name}-{turn}", file_name, text, args.jobs,
                                  not args.unlimited, imitation)
        finally:
            shutil.rmtree(copy, ignore_errors=True)

    faults = []
    with concurrent.futures.ThreadPoolExecutor(at_once) as pool:
        for (imitation, name, _), ran in zip(runs, pool.map(one, runs)):
            results, received, log, outcome = ran
            found = judged(name, wanted[name][2], results, received, log, outcome, canary,
                           own and own[name], ptrace=imitation != "no-ptrace")
            tests = results.get("tests", [])
            failed = [test["name"] for test in tests if test.get("status") == "failed"]
            unseen = blinded(results)
            label = IMITATIONS.get(imitation, NO_PTRACE)
            print(f"{label}: {name}: score {results.get('score')} of "
                  f"{sum(test.get('max_score', 0) for test in tests)} "
                  f"(failed: {', '.join(failed) or 'none'}"
                  f"{'; not judged: ' + ', '.join(unseen) if unseen else ''}), "
                  f"{outcome['took']:.0f} s, {'ok' if not found else 'FAIL'}", flush=True)
            faults += [f"{label}: {name}: {fault}" for fault in found]
            if found:
                print(log[-3000:], file=sys.stderr)
    return faults

if __name__ == "__main__":
    sys.exit(main())
