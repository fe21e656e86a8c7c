"""Checks versions of main.cpp that someone else wrote against the rules of
the exercise, one rule per line, in words a student can act on.

    python3 -m teach.check [--json FILE] [--format gradescope|junit|csv|csv-bom[=FILE]]...
                           [--pages DIR] [--class-page FILE.html [--sheets DIR]
                           [--compare LAST.json]] [--strict] [--jobs N] VERSION.cpp...

Each version is built in a copy of the tree of its own (teach/version.py:
every build and run inside a sandbox), and the project's own test drivers
run against it with --exercise-rules, side by side (teach/registry.py says
which, how, and which check each belongs to; teach/schedule.py when).
Each driver hands over its findings as data, read once by teach/readers/
(each tool's report in them by that tool's reader) into teach/model.py's
records. The runs' records are then judged (teach/judgement.py),
and teach/words/ chooses the words and the one classic mistake each
finding matches. Each check reports every distinct finding once.

With several versions a table closes the report, a row per version. --json
writes the same results for scripts; --format writes them as a course
platform reads them (Gradescope's results.json, JUnit XML, or a CSV row
per version) to FILE, or in place of the report when no FILE is given; it
may be given once for each format.
What a version does where the exercise says nothing (standard output that
cannot be written, standard input that cannot be read) is a note, which
never fails. A failure whose run can be stepped through ends with the
command that opens teach/step.py's page of it; --pages DIR writes that page
for every failing check; --class-page FILE.html writes one page of the
whole class (teach/class_page.py), its marks as CSV beside it, with
--sheets DIR a page per student and with --compare LAST.json the groups of
an earlier run's --json beside this class's. A run the machine starved (stopped by the wall
clock with CPU time to spare) is run again alone; starved again, its check
is not judged. The exit status is 0 when every check of every version
passes, 1 when any fails or is not judged, 2 for a usage error, 3 when the sandbox cannot
start on this machine (then nothing is checked; --no-sandbox runs without
it, where each submission has a container of its own).
"""

import argparse
import concurrent.futures
import dataclasses
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from teach import class_page
from teach import conventions
from teach import formats
from teach import instruments
from teach import registry
from teach import sandbox
from teach import scratch as disk
from teach import judgement
from teach.cpu import usable_cores
from teach.judgement import step_argv
from teach.model import DriverOutcome, VersionRuns
from teach.readers.drivers import findings_file
from teach.readers.gtest import cases_run
# The printing, importable from here too by the tools that print reports.
from teach.report import NO_SANDBOX, report_of, table  # noqa: F401
from teach.schedule import TURNS, side_by_side, timed
from teach.version import (ROOT, Version, VersionError, build_drivers, give_to_sandbox,
                     scratch_directory, source_too_big)

SOURCE_SUFFIXES = (".cpp", ".cc", ".cxx", ".c++", ".C")
# Wall-clock backstops: each run of the program is limited by its CPU time
# (tests/exercise_rules.cpp), and these only stop a driver that the machine
# starves far beyond that. A driver stopped here is run again alone.
DRIVER_SECONDS = 600  # one driver's whole run against one version
VERSION_SECONDS = 900  # every driver run against one version, together
STEP_SECONDS = 600  # one step-through page of --pages: a build, then a run under gdb and memcheck

# The driver runs started first on a version, the longest first, as they
# took on this project's own main.cpp (one memcheck shard is one case);
# those not named here start after them.
LONGEST_FIRST = ("dialogue_sanitized", "allocation_order", "dialogue", "program",
                 "dialogue_valgrind")

SANDBOX_FAILS = 3  # the exit status when the sandbox cannot start


class UsageError(Exception):
    pass


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise UsageError(message)


def read_driver_result(gtest_file, findings_path, done):
    """What one driver run handed over: the cases it ran (name -> Fixed or
    Open) and its findings, or the trouble that kept it from finishing.
    The files are opened as a version might have planted them (no link
    followed, no FIFO waited on, a size cap), and believed only when the
    driver ended by itself with the status they call for: 0 with no failed
    case, 1 with one."""
    tail = (done.err.strip().splitlines() or [""])[-1]
    unfinished = f"the tests could not finish: {done.status}" + (f" ({tail})" if tail else "")
    if done.code not in (0, 1):
        return {}, [], unfinished
    try:
        cases, failures = cases_run(sandbox.read_planted(gtest_file))
        findings = findings_file(sandbox.read_planted(findings_path).decode())
    except (sandbox.Planted, ValueError, KeyError, TypeError):
        return {}, [], unfinished
    if (done.code == 1) != (failures > 0):
        return {}, [], unfinished
    return cases, findings, None


def run_driver(version, drivers, run, shard, deadline):
    """Runs one part of one driver against the version, within what is
    left of the version's time (`deadline`, on time.monotonic()). The driver
    writes its results to a directory of its own, which the program it runs
    never sees. Returns its cases, findings and trouble, and whether the
    machine starved it: a run of the program stopped by the wall clock with
    CPU time to spare (a finding of kind "slow"), or the driver stopped by
    its own backstop."""
    left = deadline - time.monotonic()
    if left <= 0:
        return ({}, [], f"the tests could not finish: the version used up its "
                        f"{VERSION_SECONDS} s"), True
    judge, user, program, runs = judge_directory(version, run)
    gtest_file = judge / "result.json"
    findings_path = judge / "findings.json"
    argv = run.argv(drivers[run.driver], program, shard)
    argv[1:1] = ["--exercise-rules", f"--findings={findings_path}",
                 f"--gtest_output=json:{gtest_file}"]
    env = {"PROGRAM_LAUNCHER": str(judge / "launcher")}
    # Without bubblewrap, the driver's own temporary files (strace's traces
    # of what the runs write) are counted with the runs' files.
    driver_tmp = runs.parent / "tmp"
    if user is not None:
        driver_tmp.mkdir(mode=0o700)
        env["TMPDIR"] = str(driver_tmp)
    # Nothing of the runs outlives the driver, nor what they wrote.
    with disk.WATCH.held(user, disk.RUN_DISK_BYTES, [runs, driver_tmp]) as holder:
        done = version.judge(argv, judge, timeout=min(DRIVER_SECONDS, left), env=env)
    if user is not None:
        disk.remove(str(runs.parent), os.lstat(runs.parent))
    if holder is not None and holder.over:
        return ({}, [], f"the tests could not finish: {disk.filled_words(holder)}"), False
    cases, findings, trouble = read_driver_result(gtest_file, findings_path, done)
    starved = done.timed_out is not None or any(finding.kind == "slow" for finding in findings)
    return (cases, findings, trouble), starved


def judge_directory(version, run):
    """A new directory for one driver run's results, outside the version's
    tree, which only the driver's sandbox sees, with the command that puts
    each run of the program in a sandbox of its own. Without bubblewrap, as
    root, the runs take a private user of their own, and the directory is
    root's alone; that user's runs see, apart from the version's tree
    (which only the version's own user reads), a directory of root's and
    that user's alone, which holds the program they run (its link) and
    their run directory, of that user's alone. Returns the directory, that
    user (None otherwise), the program and the run directory."""
    judges = version.scratch / "judges"
    judges.mkdir(exist_ok=True)
    judge = Path(tempfile.mkdtemp(prefix=f"{version.tree.name}-", dir=judges))
    user = sandbox.private_user(version.bubblewrap)
    program = getattr(version.programs, run.build)
    runs = version.run_directory
    if user is not None:
        program, runs = private_runs(version.scratch / "runs" / judge.name, program, user)
    prefix = sandbox.program_prefix(version.tree, runs, run.build == "sanitized", user,
                                    version.bubblewrap)
    (judge / "launcher").write_bytes(b"".join(word.encode() + b"\0" for word in prefix))
    os.chmod(judge, 0o755 if user is None else 0o700)
    give_to_sandbox(judge, bubblewrap=version.bubblewrap)
    return judge, user, program, runs


def private_runs(place, program, user):
    """Without bubblewrap, as root: `place`, a directory of root's that
    only `user` (a driver's runs) reads besides, with a link to `program`
    (a copy, where the file system takes no link) and the runs' own run
    directory: returns the program there and that directory."""
    place.parent.mkdir(exist_ok=True)
    os.chmod(place.parent, 0o711)
    place.mkdir()
    disk.closed(place, user)
    seen = place / program.name
    try:
        os.link(program, seen)
    except OSError:
        shutil.copy2(program, seen)
    runs = place / "run"
    runs.mkdir(mode=0o700)
    give_to_sandbox(runs, user)
    return seen, runs


def check_version(number, path, scratch, drivers, pool, bubblewrap=True, build_jobs=1):
    """Every check's result on one version (a model.VersionResult): its
    runs, recorded, then judged."""
    return judgement.judged(recorded(number, path, scratch, drivers, pool, bubblewrap,
                                     build_jobs))


def recorded(number, path, scratch, drivers, pool, bubblewrap=True, build_jobs=1):
    """What running one version produced (a model.VersionRuns). The
    checker's own trouble is recorded as such, for the judgement to tell it
    as the checker's and not the version's."""
    try:
        return version_runs(number, path, scratch, drivers, pool, bubblewrap, build_jobs)
    except disk.DiskShort as error:  # the disk was short before the version wrote anything
        return VersionRuns(str(path), "", broken=str(error))
    except Exception as error:  # one version's trouble never stops the others
        return VersionRuns(str(path), "", broken=judgement.error_text(error))


def version_runs(number, path, scratch, drivers, pool, bubblewrap=True, build_jobs=1):
    """The version's build (`build_jobs` compiles at once), each driver run
    against it, what blinds its tools and its conventions' findings, with
    their times. A check's seconds add up its driver runs' own, which go
    side by side, so that together they may pass the whole."""
    started_at = time.monotonic()
    too_big = source_too_big(path)
    if too_big:
        return VersionRuns(str(path), "", refused=too_big)
    # The build, and beside it clang's view of the same text, had once:
    # what blinds the tools from inside is read from it and the objects.
    version = Version.of_file(path, scratch, name=f"{number:03d}-{Path(path).name}",
                              bubblewrap=bubblewrap)
    version.isolated = True
    version.sees = [drivers["dialogue_test"].parent]
    viewing = pool.submit(timed, conventions.clang_view, version.source, bubblewrap)
    with TURNS.shared():
        version.build(jobs=build_jobs)
    runs = VersionRuns(str(path), version.source, built=version.built,
                       build_error=version.error, build_log=version.diagnostics,
                       build_records=version.build_records,
                       build_seconds=time.monotonic() - started_at)
    if not version.built:
        viewing.cancel()
        return runs
    # The drivers, then what clang's view shows.
    runs.drivers = driver_outcomes(version, drivers, pool)
    view, parse_seconds = viewing.result()
    runs.instruments = instruments.findings(version, view)
    runs.syntax = conventions.syntax_facts(view)
    version.end_processes()
    # The conventions, from the same view, when their module is there.
    if "conventions" in registry.NAMES:
        started = time.monotonic()
        try:
            runs.conventions = [dataclasses.asdict(finding)
                                for finding in conventions.judge_view(view)]
        except Exception as error:  # the checker's, not the version's
            runs.conventions_broken = judgement.error_text(error)
        runs.conventions_seconds = parse_seconds + time.monotonic() - started
    runs.seconds = time.monotonic() - started_at
    return runs


def driver_outcomes(version, drivers, pool):
    """Every driver run against a built version, side by side, as each
    ended (model.DriverOutcome), in the registry's order. A run the machine
    starved is judged only by its run alone: starved again, it is recorded
    as starved, and its check is not judged."""
    parts = [(run, shard) for run in registry.DRIVER_RUNS for shard in range(run.shards)]

    def work(part, deadline):
        return run_driver(version, drivers, *part, deadline)

    def first(part):
        run, shard = part
        named = run.name in LONGEST_FIRST
        return (LONGEST_FIRST.index(run.name) if named else len(LONGEST_FIRST), shard)

    outcomes = []
    for (run, shard), result, took, error in side_by_side(pool, work, parts, VERSION_SECONDS,
                                                          DRIVER_SECONDS, first):
        if error is not None:
            outcomes.append(DriverOutcome(run.name, shard, {}, [],
                                          broken=judgement.error_text(error)))
            continue
        (cases, findings, trouble), starved = result
        outcomes.append(DriverOutcome(run.name, shard, cases, findings, trouble or "", starved,
                                      took))
    return outcomes


def write_pages(rows, directory):
    """The step-through page of each failing check's first run that can be
    stepped, into `directory`: the page a student opens from the verdict.
    The directory, and any it lies in, is made when it is not there.
    Returns, by (row number, check), each page written, or why it was not."""
    Path(directory).mkdir(parents=True, exist_ok=True)
    written = {}
    for number, (path, results) in enumerate(rows):
        for name in registry.NAMES:
            steppable = [item for item in results.checks[name].told if item.input is not None]
            if results.checks[name].passed is False and steppable:
                out = Path(directory) / f"{number:03d}-{page_stem(path)}-{name}.html"
                argv = step_argv(path, steppable[0].input, out)
                try:
                    done = subprocess.run([sys.executable, *argv[1:]], cwd=ROOT,
                                          capture_output=True, text=True, errors="replace",
                                          timeout=STEP_SECONDS)
                    last = (done.stderr.strip().splitlines() or [""])[-1]
                    said = f"wrote {out}" if done.returncode == 0 else \
                        f"could not write {out}: {last}"
                    written[number, name] = out if done.returncode == 0 else last
                except subprocess.TimeoutExpired:
                    said = f"could not write {out}: teach.step did not end within {STEP_SECONDS} s"
                    written[number, name] = f"teach.step did not end within {STEP_SECONDS} s"
                print(sandbox.shown(f"{path}: {said}"), flush=True)
    return written


def page_stem(path):
    """A page's name from its version's file name: its letters, digits, dots
    and dashes alone, and not many (the number before it tells pages apart)."""
    return re.sub(r"[^A-Za-z0-9._-]+", "_", Path(path).stem)[:40]


def parse(argv):
    parser = Parser(prog="python3 -m teach.check", add_help=True,
                    description="Check versions of main.cpp against the exercise's rules.")
    parser.add_argument("versions", nargs="*", metavar="VERSION.cpp")
    parser.add_argument("--json", metavar="FILE", help="also write the results as JSON")
    parser.add_argument("--format", action="append", default=[], metavar="FORMAT[=FILE]",
                        help="also write the results as a course platform reads them: "
                             f"{', '.join(formats.WRITERS)}, to FILE or in place of the report")
    parser.add_argument("--pages", metavar="DIR",
                        help="write the step-through page of each failing check's run there")
    parser.add_argument("--class-page", metavar="FILE.html",
                        help="also write the class page: the verdicts, the mistakes the class "
                             "makes and its near-identical versions")
    parser.add_argument("--sheets", metavar="DIR",
                        help="with --class-page, also write one printable page per student there")
    parser.add_argument("--compare", metavar="LAST.json",
                        help="with --class-page, set this class's groups of failures beside "
                             "those of an earlier run's --json")
    parser.add_argument("--strict", action="store_true",
                        help="checks that only report (conventions) fail the exit status too")
    parser.add_argument("--jobs", type=int, default=usable_cores(),
                        help="programs run at once (default: the cores this process may use, "
                             "by its affinity and its cgroup's CPU quota)")
    parser.add_argument("--no-sandbox", action="store_true",
                        help="run without bubblewrap, where each submission already runs in a "
                             "container of its own; every report says so")
    args = parser.parse_args(argv)
    if not args.versions:
        raise UsageError("name at least one VERSION.cpp to check")
    if args.jobs < 1:
        raise UsageError("--jobs must be at least 1")
    args.format = [formats_wanted(text) for text in args.format]
    if sum(1 for _, where in args.format if not where) > 1:
        raise UsageError("only one --format can take the report's place; give the others =FILE")
    for name in args.versions:
        path = Path(name)
        if not path.is_file():
            raise UsageError(f"{name}: no such file")
        if path.suffix not in SOURCE_SUFFIXES:
            raise UsageError(f"{name}: not a C++ source (it should end in .cpp)")
    if (args.sheets or args.compare) and not args.class_page:
        raise UsageError("--sheets and --compare go with --class-page")
    if args.compare:
        try:
            args.compare = json.loads(Path(args.compare).read_text())
        except (OSError, ValueError) as error:
            raise UsageError(f"--compare {args.compare}: not an earlier run's --json ({error})")
    if args.pages and Path(args.pages).exists() and not Path(args.pages).is_dir():
        raise UsageError(f"--pages {args.pages}: not a directory")
    for option, where in [("json", args.json), ("class-page", args.class_page),
                          *(("format", where) for _, where in args.format)]:
        if where and not Path(where).resolve().parent.is_dir():
            raise UsageError(f"--{option} {where}: its directory does not exist")
    return args


def formats_wanted(text):
    """--format's value, "junit=results.xml", as (format, file or None)."""
    name, _, where = text.partition("=")
    if name not in formats.WRITERS:
        raise UsageError(f"--format {text}: the formats are {', '.join(formats.WRITERS)}")
    if _ and not where:
        raise UsageError(f"--format {text}: name the file after the =")
    return name, where or None


def failed(rows, strict):
    counting = [check.name for check in registry.CHECKS if check.counts or strict]
    return any(results.checks[name].passed is not True for _, results in rows
               for name in counting)


def main(argv):
    try:
        args = parse(argv)
    except UsageError as error:
        print(sandbox.shown(f"teach.check: {error}"), file=sys.stderr)
        return 2
    started = time.monotonic()
    bubblewrap = not args.no_sandbox
    cause = sandbox.problem(bubblewrap)
    if cause:
        print(f"teach.check: the sandbox cannot start here ({cause}); nothing was checked. "
              f"Where nested user namespaces are refused (a container), run on a machine that "
              f"allows them, or, if each submission already runs in a container of its own, "
              f"with --no-sandbox", file=sys.stderr)
        return SANDBOX_FAILS
    quiet = any(not where for _, where in args.format)  # a format takes the report's place
    with scratch_directory("check-") as scratch:
        scratch = Path(scratch)
        try:
            drivers = build_drivers(scratch)
        except VersionError as error:
            print(f"teach.check: the project's tests do not build: {error}", file=sys.stderr)
            return 1
        if sandbox.private_users_wanted(bubblewrap):
            # The versions' users read none of the checker's own: the drivers
            # are root's alone, and each tree its version's user's (Version).
            os.chmod(scratch, 0o711)
            os.chmod(drivers["dialogue_test"].parent, 0o700)
            (scratch / "judges").mkdir(mode=0o700)
        rows = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as runs, \
                concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as versions:
            # Each version's build takes its share of the cores.
            build_jobs = max(1, args.jobs // len(args.versions))
            futures = [versions.submit(check_version, number, name, scratch, drivers, runs,
                                       bubblewrap, build_jobs)
                       for number, name in enumerate(args.versions)]
            for name, future in zip(args.versions, futures):
                results = future.result()
                rows.append((name, results))
                if not quiet:
                    print(report_of(name, results, bubblewrap), flush=True)
                    print(flush=True)
        # Nothing a version started is left running when its results are
        # written, nor writing into its tree while the tree is removed.
        sandbox.end_private_users()
    if len(rows) > 1 and not quiet:
        print(table(rows, bubblewrap))
    if args.json:
        data = {"sandbox": bubblewrap,
                "versions": [results.entry(name) for name, results in rows]}
        Path(args.json).write_text(json.dumps(data, indent=2) + "\n")
    for name, where in args.format:
        text = formats.WRITERS[name](rows, bubblewrap)
        if where:
            Path(where).write_text(text)
        else:
            sys.stdout.write(text)
    pages = write_pages(rows, args.pages) if args.pages else {}
    if args.class_page:
        class_page.write(args.class_page, rows, pages, bubblewrap=bubblewrap,
                         seconds=round(time.monotonic() - started, 1), compare=args.compare,
                         sheets=args.sheets)
    return 1 if failed(rows, args.strict) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
