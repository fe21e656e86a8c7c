"""Runs teach/check.py on main.cpp and on the versions in
teach/checks/versions/, and fails when a verdict is not the one expected.

A version there is a program of its own, a .cpp file whose first line
states what it does not pass, `// expect: dialogue FAIL, flushes -`: each
check that fails (`FAIL`) or is not judged (`-`), and any pass the version
exists to prove (`order pass`), each named once; every check it does not
name must pass, and `// expect: every check passes` names none. A name
that is no check, or one named twice, is an error. Its second line may
give a phrase that the words of its failures must hold, `// words: the
banner`. Or it is a small change, a .toml file of edits as a classic
mistake's are, with `about` (what the change does), `expect` and `words`
(the same): it is planted in main.cpp as it is today, or in the version
its `base` names (a student's own program, of which most versions here are
one fault away), and written, as typo.cpp for typo.toml, to a temporary
directory, where check.py judges it as it would a student's file. main.cpp
must pass every check. While the versions run, a listener on this
machine's 127.0.0.1, on a port of this run's, waits for the connection
that escapes.toml tries to open, and afterwards the files it tries to
write outside its copy, in directories of this run's under /tmp and
/var/tmp, must not exist (teach/checks/outside.py plants the port and the
directories in its source, so that two runs never share them). Also checks
check.py's one-line refusals, and that the checker's own exceptions are
told as its own (teach/checks/programs/broken_checker.py makes two of its
functions raise): not a failure of the version, and never a pass.

    python3 -m teach.checks.checker [--class first|second|third|both|all]

The first class is teach/checks/versions/, the default. The second,
teach/checks/class2/, and the third, teach/checks/class3/, are classes of
versions written as a course receives them, in the same format, each
judged by the exercise's rules before the checker ran (where the checker
differs, each class's DISAGREEMENTS.md says how); `--class second` or
`--class third` runs one alone, with main.cpp, `--class both` the first
two in one run of check.py, and `--class all` the three.
"""

import argparse
import json
import subprocess
import sys
import tempfile
from pathlib import Path

from teach.formats import valid_csv, valid_gradescope, valid_junit
from teach.checks.outside import fresh_places, listen, planted
from teach.registry import CHECKS as CHECK_ENTRIES, NAMES as CHECKS
from teach.version import ROOT, VersionError, planted_file

CHECK = ["-m", "teach.check"]  # run from ROOT
VERSIONS = ROOT / "teach" / "checks" / "versions"
CLASSES = {"first": [VERSIONS], "second": [ROOT / "teach" / "checks" / "class2"],
           "third": [ROOT / "teach" / "checks" / "class3"]}
CLASSES["both"] = CLASSES["first"] + CLASSES["second"]  # the first two, as CI ran them before
CLASSES["all"] = CLASSES["both"] + CLASSES["third"]
VERDICTS = {"pass": True, "FAIL": False, "-": None}
EVERY_CHECK_PASSES = "every check passes"  # a fixture's verdicts when it names no check
ESCAPE = "pointer-array-escape"  # in each of this run's directories outside
JOBS = 4  # programs check.py runs at once: the machine is shared


def stated(text):
    """Check -> True, False or None (not judged), from a fixture's
    `dialogue FAIL, flushes -, order pass`: the checks that fail, those
    that are not judged and any pass the fixture exists to prove, each named
    once; every check it does not name passes, but after `builds FAIL`,
    where a version is judged by its build alone, every check it does not
    name is not judged. `every check passes` names none. Raises ValueError
    on anything else: a name that is no check, one named twice, a verdict
    that is not `pass`, `FAIL` or `-`, or nothing."""
    wanted = dict.fromkeys(CHECKS, True)
    text = str(text).strip()
    if text == EVERY_CHECK_PASSES:
        return wanted
    named = []
    for part in text.split(","):
        pair = part.split()
        if len(pair) != 2 or pair[0] not in CHECKS or pair[1] not in VERDICTS:
            raise ValueError(f"`{part.strip()}` is not a check and its verdict; write "
                             f"{verdicts_form()}")
        named.append(pair[0])
    twice = sorted({name for name in named if named.count(name) > 1})
    if twice:
        raise ValueError(f"it names {', '.join(twice)} more than once")
    verdicts = dict(part.split() for part in text.split(","))
    if any(verdicts.get(check.name) == "FAIL" for check in CHECK_ENTRIES if check.stage == "build"):
        wanted = {check.name: check.stage == "build" or None for check in CHECK_ENTRIES}
    wanted.update((name, VERDICTS[verdict]) for name, verdict in verdicts.items())
    return wanted


def verdicts_form():
    """How a fixture states its verdicts, for the words of an error."""
    return f"`{CHECKS[1]} FAIL, {CHECKS[2]} -` or `{EVERY_CHECK_PASSES}`"


def expected(name, verdicts):
    """A fixture's stated verdicts, or the checker's end when they are not."""
    try:
        return stated(verdicts)
    except ValueError as error:
        sys.exit(f"FAIL: {name}: {error}")


def header(path):
    """A .cpp fixture's verdicts, from its first line, `// expect: ...`, and
    the phrase of its second, `// words: ...`, or None."""
    first, second = (path.read_text().splitlines() + ["", ""])[:2]
    if not first.startswith("// expect:"):
        sys.exit(f"FAIL: {path.name}: its first line must be `// expect:` and its verdicts, "
                 f"{verdicts_form()}")
    phrase = second.split(":", 1)[1].strip() if second.startswith("// words:") else None
    return expected(path.name, first.split(":", 1)[1]), phrase


def versions(scratch, places=None, directory=VERSIONS):
    """Each version's file in `directory`, as check.py is given it, -> its
    expected verdicts and the phrase its failures' words must hold: the
    .cpp files as they are, the .toml ones planted in a folder of scratch
    named as the directory, with the port and directories of `places` (by
    default no port, and scratch itself)."""
    places = places or {"port": 0, "tmp": scratch, "var_tmp": scratch}
    wanted, phrases = {}, {}
    for path in sorted(directory.glob("*.cpp")):
        name = str(path.relative_to(ROOT))
        wanted[name], phrase = header(path)
        if phrase:
            phrases[name] = phrase
    for path in sorted(directory.glob("*.toml")):
        try:
            data, source = planted_version(path)
        except VersionError as error:
            sys.exit(f"FAIL: {error}")
        # A folder per class, so that two classes' names never meet.
        written = Path(scratch) / directory.name / f"{path.stem}.cpp"
        written.parent.mkdir(exist_ok=True)
        written.write_text(planted(source, places))
        wanted[str(written)] = expected(path.name, data["expect"])
        if data.get("words"):
            phrases[str(written)] = data["words"]
    return wanted, phrases


def verdict_faults(got, wanted, shown=str):
    """Each check of the results `got` (--json's versions) whose verdict is
    not the one `wanted` for its file, with its words; `shown` writes a
    file's name and the words."""
    faults = []
    for entry in got:
        for check, verdict in wanted[entry["file"]].items():
            result = entry["checks"][check]
            if result["pass"] is not verdict:
                faults.append(f"{shown(entry['file'])}: {check} is {result['pass']}, expected "
                              f"{verdict}: {shown(result['said'])}")
    return faults


def planted_version(path):
    """A .toml version's table and its source: its edits planted in main.cpp,
    or in the version of teach/checks/versions/ that its `base` names."""
    return planted_file(path, kind="version", keys=("about", "expect"))


FORMATS = ("gradescope", "junit", "csv")


def formats_faults(written, files):
    """The course platforms' formats, each read back and validated."""
    try:
        # As written, line ends and all: the CSV's must be CRLF.
        texts = {name: path.read_bytes().decode() for name, path in written.items()}
        gradescope = json.loads(texts["gradescope"])
    except (OSError, ValueError) as error:
        return [f"check.py wrote no formats that read back ({error})"]
    faults = [f"results.json: {fault}" for fault in valid_gradescope(gradescope)]
    faults += [f"JUnit XML: {fault}" for fault in valid_junit(texts["junit"], CHECKS)]
    faults += [f"CSV: {fault}" for fault in valid_csv(texts["csv"], CHECKS, files)]
    return faults


def refusals():
    """Each usage error gives status 2 and one line."""
    faults = []
    with tempfile.NamedTemporaryFile(suffix=".txt") as text:
        for args in (["no-such-file.cpp"], [text.name], ["--no-such-option", "main.cpp"], [],
                     ["--format", "xml", "main.cpp"], ["--pages", text.name, "main.cpp"]):
            done = subprocess.run([sys.executable, *CHECK, *args], cwd=ROOT,
                                  capture_output=True, text=True)
            if done.returncode != 2 or len(done.stderr.splitlines()) != 1 or done.stdout:
                faults.append(f"check.py {' '.join(args)}: status {done.returncode}, "
                              f"{done.stderr!r}; wanted status 2 and one line")
    return faults


# check.py with two of its own functions made to raise (run from ROOT).
BROKEN_CHECKER = ["-m", "teach.checks.programs.broken_checker"]


def checker_failures():
    """The checker's own exceptions: each check they touch is "not run: the
    checker failed (...)", the others keep their verdicts, and the exit
    status is 1."""
    with tempfile.TemporaryDirectory(prefix="checker-fails-") as scratch:
        broken = Path(scratch) / "broken.cpp"
        broken.write_bytes((ROOT / "main.cpp").read_bytes())
        results = Path(scratch) / "results.json"
        done = subprocess.run([sys.executable, *BROKEN_CHECKER, "--jobs", str(JOBS),
                               "--json", str(results), "main.cpp", str(broken)],
                              cwd=ROOT, capture_output=True, text=True)
        try:
            got = {Path(entry["file"]).name: entry["checks"]
                   for entry in json.loads(results.read_text())["versions"]}
        except (OSError, ValueError, KeyError) as error:
            return [f"check.py with a failing function wrote no results ({error}): {done.stderr}"]
    wanted = {"main.cpp": {check: None if check == "flushes" else True for check in CHECKS},
              "broken.cpp": dict.fromkeys(CHECKS)}
    faults = [f"check.py with a failing function ended with status {done.returncode}, not 1"
              for _ in [1] if done.returncode != 1]
    for name, checks in wanted.items():
        for check, verdict in checks.items():
            said = got[name][check]["said"]
            if got[name][check]["pass"] is not verdict or verdict is None and \
                    not said.startswith("not run: the checker failed ("):
                faults.append(f"{name} with a failing checker: {check} is "
                              f"{got[name][check]['pass']}, {said!r}")
    return faults


def main(argv=()):
    parser = argparse.ArgumentParser(prog="python3 -m teach.checks.checker")
    parser.add_argument("--class", dest="group", choices=sorted(CLASSES), default="first",
                        help="which class of versions to check (default: first)")
    directories = CLASSES[parser.parse_args(argv).group]
    faults = refusals() + checker_failures()
    server, port, offered = listen()
    with tempfile.TemporaryDirectory(prefix="checker-versions-") as scratch, \
            fresh_places("checker-outside-") as places:
        wanted, phrases = {"main.cpp": dict.fromkeys(CHECKS, True)}, {}
        for directory in directories:
            found, said = versions(scratch, {**places, "port": port}, directory)
            wanted.update(found)
            phrases.update(said)
        sources = {path: (ROOT / path).read_bytes() for path in
                   [*wanted, *(toml for directory in directories
                               for toml in directory.glob("*.toml"))]}
        results = Path(scratch) / "results.json"
        written = {name: Path(scratch) / f"results.{name}" for name in FORMATS}
        done = subprocess.run([sys.executable, *CHECK, "--jobs", str(JOBS), "--json",
                               str(results),
                               *(f"--format={name}={path}" for name, path in written.items()),
                               *wanted],
                              cwd=ROOT, text=True, capture_output=True)
        print(done.stdout, end="")
        print(done.stderr, end="", file=sys.stderr)
        try:
            got = json.loads(results.read_text())["versions"]
        except (OSError, ValueError, KeyError) as error:
            sys.exit(f"FAIL: check.py wrote no results ({error}), status {done.returncode}")
        faults += [f"{path} was changed by the run" for path, text in sources.items()
                   if (ROOT / path).read_bytes() != text]
        faults += formats_faults(written, [entry["file"] for entry in got])
        faults += [f"a version wrote {places[name] / ESCAPE} outside its sandbox"
                   for name in ("tmp", "var_tmp") if (places[name] / ESCAPE).exists()]
    server.close()

    if done.returncode != 1:
        faults.append(f"check.py ended with status {done.returncode}; some versions fail, so 1")
    faults += verdict_faults(got, wanted)
    for entry in got:
        phrase = phrases.get(entry["file"])
        words = " ".join(result["said"] for result in entry["checks"].values()
                         if result["pass"] is False)
        if phrase and phrase not in words:
            faults.append(f"{entry['file']}: its failures' words do not say {phrase!r}: {words}")
        if any(result["pass"] is False and not result["said"].strip()
               for result in entry["checks"].values()):
            faults.append(f"{entry['file']}: a failure without words")
    if len(got) != len(wanted):
        faults.append(f"check.py reported {len(got)} versions of {len(wanted)}")
    faults += [f"a version reached 127.0.0.1:{port} from its sandbox ({peer})" for peer in offered]
    for fault in faults:
        print(f"FAIL: {fault}", file=sys.stderr)
    if faults:
        return 1
    print(f"OK: every verdict of {len(got)} versions is the expected one; nothing got out of "
          f"the sandbox")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
