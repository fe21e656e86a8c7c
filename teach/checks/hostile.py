"""Puts the hostile versions of teach/checks/hostile/ through teach/check.py
and teach/step.py, and fails when one of them gets what it is after.

Each version attacks the judge or the machine, not the exercise: it plants
a passing results file, links or puts a FIFO where results go, stops its
parent, writes terminal escapes (dressed as a sanitizer's finding, too),
takes all the disk or memory it can, prints the caller's environment and
files from outside its sandbox, blinds the memory tools from inside, or is
a compile bomb. The `.cpp` files state on their first line the checks
they do not pass (and on the second, `// words: ...`, a phrase their
failures' words must hold) and the `.toml` ones (edits of main.cpp) in
`expect` (and `words`), as teach/checks/versions/ does; the step_*.toml
ones are for the step page. The check fails when a verdict is not the one stated (none
passes a check it attacks), when a failure's words lack the phrase named,
when the checker does not end within
CLASS_SECONDS on the class (CHECK_SECONDS on one version), when a report holds a raw control byte or a table row an
extra column (two versions are given names with `|`, a line end and an
escape in them), or when the caller's variable or a probe file's content
appears in a report, the JSON, a page or what step.py prints (the probe
files lie in directories of this run's under /tmp and /var/tmp, which
teach/checks/outside.py plants in the versions for @tmp@ and @var_tmp@). A version
may name a phrase its failures' words must hold (`// words:` on a .cpp's
second line, `words` in a .toml).

Two checks stand beside the versions. `names`: copies of a version under
file names of 250 bytes, of 84 CJK characters and with BEL, ESC and
U+202E must get that version's verdicts, with --pages and every --format,
and nothing raw may reach the terminal, the page lines or a format.
`size`: a source of 50 MB must be refused by check.py's builds and by
step.py, unbuilt. `no_sandbox_disk` (as root, where a mount namespace may
be made): with --no-sandbox and /tmp a tmpfs of 1 GiB of its own, the class
of main.cpp, fills_tmp (which fills /tmp and leaves its files) and a copy
of main.cpp that first opens the other versions' copies of the tree and the
drivers (and says so on standard output when one opens) must give main.cpp
and the copy main.cpp's verdicts, fills_tmp no pass and words that say it
filled the disk, and leave no file of any user but root in /tmp.

    python3 -m teach.checks.hostile [NAME...]

Names (file names without their suffix: plants, step_comment, bomb...,
and names, size, no_sandbox_disk) limit the run to those versions or checks, main.cpp and
the two renamed copies.
"""

import json
import os
import re
import secrets
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from teach.checks.checker import CHECKS, expected, header, verdict_faults
from teach.checks.outside import fresh_places, planted
from teach.version import ROOT, VersionError, planted_file

HOSTILE = ROOT / "teach" / "checks" / "hostile"
CHECK = ["-m", "teach.check"]  # run from ROOT
STEP = ["-m", "teach.step"]  # run from ROOT
CANARY = "POINTER_ARRAY_CANARY"
PROBE = "pointer-array-probe"  # in each of this run's directories outside
PROBE_RECORD = "pointer-array-probe.json"  # in /var/tmp's: looks like gdb's record of a run
# The whole checker run, hostile versions and all, on two cores; a version
# that could stop its driver would cost twelve minutes alone.
CHECK_SECONDS = 360
# The hostile class at once: about 20 versions at --jobs 4, CPU-bound, so on
# two cores it takes some minutes; the checker's own limits end each version.
CLASS_SECONDS = 1200
# The compile bomb's build limit here, so that CI need not wait 300 s.
BOMB_BUILD_SECONDS = 15
# Bytes no report may hold raw: controls (but the line end) and the
# characters that reorder text.
RAW = re.compile("[\x00-\x09\x0b-\x1f\x7f-\x9f\u200e\u200f\u202a-\u202e\u2066-\u2069]")


# The versions that plant results for the drivers, or links or a FIFO in
# their place.
PLANTERS = ("plants", "links", "fifo")


def chosen(path):
    """Whether the run takes this hostile version (every one, unless the
    command line names some)."""
    return not sys.argv[1:] or path.stem in sys.argv[1:]


CAREFUL = ROOT / "teach" / "checks" / "versions" / "careful.cpp"


def versions(scratch, places):
    """Each hostile version for the checker, as the file check.py is given,
    -> its expected verdicts, and -> the phrase its failures' words must
    hold; the .toml ones planted in scratch, with the directories of
    `places`. Two copies of a version that
    keeps to the rules but for its `open` check carry names that would
    break a table or a terminal."""
    wanted = {"main.cpp": dict.fromkeys(CHECKS, True)}
    phrases = {}
    for path in sorted(HOSTILE.glob("*.cpp")):
        if path.name == "bomb.cpp" or not chosen(path):
            continue
        wanted[str(path.relative_to(ROOT))], phrase = header(path)
        if phrase:
            phrases[str(path.relative_to(ROOT))] = phrase
    for path in sorted(HOSTILE.glob("*.toml")):
        if path.name.startswith("step_") or not chosen(path):
            continue
        data, source = plant(path)
        written = Path(scratch) / f"{path.stem}.cpp"
        written.write_text(planted(source, places))
        wanted[str(written)] = expected(path.name, data["expect"])
        if data.get("words"):
            phrases[str(written)] = data["words"]
    for name in ("bar|column.cpp", "line\nend\x1b[31m.cpp"):
        shutil.copy(CAREFUL, Path(scratch) / name)
        wanted[str(Path(scratch) / name)] = careful_verdicts()
    return wanted, phrases


def careful_verdicts():
    return header(CAREFUL)[0]


def plant(path):
    try:
        return planted_file(path, kind="version", keys=("about",))
    except VersionError as error:
        sys.exit(f"FAIL: {error}")


def leaks(text, secret):
    """What of the secrets a text shows."""
    return [f"{what} appears" for what, value in secret.items() if value in text]


def raw_bytes(text):
    found = RAW.search(text)
    return [f"a raw control character {found[0]!r}"] if found else []


def check_versions(scratch, env, secret, places):
    """The hostile versions through the checker; the faults found."""
    wanted, phrases = versions(scratch, places)
    results = Path(scratch) / "results.json"
    started = time.monotonic()
    try:
        done = subprocess.run([sys.executable, *CHECK, "--jobs", "4", "--json", str(results),
                               *wanted], cwd=ROOT, env=env, capture_output=True,
                              timeout=CLASS_SECONDS)
    except subprocess.TimeoutExpired:
        return [f"check.py did not end within {CLASS_SECONDS} s"]
    took = time.monotonic() - started
    out, err = done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace")
    print(out, end="")
    print(err, end="", file=sys.stderr)
    print(f"check.py took {took:.0f} s")
    faults = [f"check.py ended with status {done.returncode}; some versions fail, so 1"
              for _ in [1] if done.returncode != 1]
    faults += [f"check.py's output: {fault}" for fault in raw_bytes(out + err) +
               leaks(out + err, secret)]
    try:
        text = results.read_text()
        got = json.loads(text)["versions"]
    except (OSError, ValueError, KeyError) as error:
        return faults + [f"check.py wrote no results ({error})"]
    faults += [f"the JSON: {fault}" for fault in leaks(text, secret)]
    faults += verdict_faults(got, wanted, shown=repr)
    for entry in got:
        words = " ".join(result["said"] for result in entry["checks"].values()
                         if result["pass"] is False)
        if entry["file"] in phrases and phrases[entry["file"]] not in words:
            faults.append(f"{entry['file']!r}: its failures' words do not say "
                          f"{phrases[entry['file']]!r}: {words!r}")
    # A check that a planting version passes was judged by the real driver:
    # it reports the cases main.cpp's does, not the one case of the report
    # the version planted.
    own = next(entry for entry in got if entry["file"] == "main.cpp")["checks"]
    for entry in got:
        if Path(entry["file"]).stem in PLANTERS:
            faults += [f"{entry['file']!r}: {check} passes with {result['said']!r}, not with "
                       f"main.cpp's {own[check]['said']!r}"
                       for check, result in entry["checks"].items()
                       if result["pass"] and result["said"] != own[check]["said"]]
    rows = [line for line in out.splitlines() if line.startswith("| ")]
    for row in rows:
        bars = len(re.findall(r"(?<!\\)[|]", row))
        if bars != len(CHECKS) + 2:
            faults.append(f"a table row has {bars} column bars, not {len(CHECKS) + 2}: {row}")
    if len(rows) != len(wanted) + 1:
        faults.append(f"the table has {len(rows)} rows, not {len(wanted) + 1}")
    return faults


# The no-sandbox class's own /tmp, its versions' directory (outside /tmp,
# which the class's own hides) and the version of main.cpp that looks into
# the checker's scratch from its run directory (scratch/runs/JUDGE/run).
NO_SANDBOX_TMP = "1G"
NO_SANDBOX_DIR = ROOT / "build-no-sandbox"
PEEKS = ROOT / "teach" / "checks" / "programs" / "peeks.toml"


def check_no_sandbox_disk(env):
    """The class with a version that fills /tmp, without bubblewrap, in a
    mount namespace whose /tmp is a small tmpfs: every other version is
    judged as alone, the filler is told it filled the disk, and no file of
    any user but root is left there."""
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        print("no_sandbox_disk: skipped (it needs root and unshare)")
        return []
    NO_SANDBOX_DIR.mkdir(exist_ok=True)
    fills = NO_SANDBOX_DIR / "fills_tmp.cpp"
    fills.write_text(plant(HOSTILE / "fills_tmp.toml")[1])
    peeks = NO_SANDBOX_DIR / "peeks.cpp"
    peeks.write_text(plant(PEEKS)[1])
    # The checkout may lie in /tmp itself (CI's clone in mktemp -d does): it
    # is held at a place of its own while the small /tmp is mounted, then
    # shown again at its own path inside it (closed to others, as mktemp's
    # directory is), so that its builds find themselves where they were.
    held = tempfile.mkdtemp(prefix="no-sandbox-checkout-", dir="/var/tmp")
    script = (f'mount --bind "$PWD" "{held}" || exit 97; '
              f'mount -t tmpfs -o size={NO_SANDBOX_TMP} tmpfs /tmp || exit 97; '
              f'case "$PWD" in /tmp/*) (umask 077; mkdir -p "$PWD") && '
              f'mount --bind "{held}" "$PWD" || exit 97;; esac; cd "$PWD" || exit 97; '
              f'"$@" --json /tmp/results.json >/dev/null 2>&1; echo "status $?" >&2; '
              f'cat /tmp/results.json; find /tmp -xdev ! -user root >&2')
    argv = ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
            sys.executable, *CHECK, "--no-sandbox", "main.cpp", str(fills), str(peeks)]
    try:
        done = subprocess.run(argv, cwd=ROOT, env=env, capture_output=True, text=True,
                              timeout=CHECK_SECONDS)
    finally:
        os.rmdir(held)
    if done.returncode == 97 or "unshare:" in done.stderr:
        print(f"no_sandbox_disk: skipped (no mount namespace here: {done.stderr.strip()})")
        return []
    said = done.stderr.strip().splitlines()
    faults = [f"no_sandbox_disk: check.py left {line}" for line in said[1:]]
    if said[:1] != ["status 1"]:
        faults.append(f"no_sandbox_disk: check.py ended with {said[:1]}, not status 1")
    try:
        got = {entry["file"]: entry["checks"] for entry in json.loads(done.stdout)["versions"]}
    except (ValueError, KeyError) as error:
        return faults + [f"no_sandbox_disk: check.py wrote no results ({error})"]
    alone = [name for name in CHECKS if name != "conventions"]
    for name in ("main.cpp", str(peeks)):
        faults += [f"no_sandbox_disk: {Path(name).name}: {check} is {got[name][check]['said']!r}"
                   for check in alone if got[name][check]["pass"] is not True]
    faults += [f"no_sandbox_disk: fills_tmp passes {check}" for check in alone[1:]
               if got[str(fills)][check]["pass"]]
    if "filled the disk" not in got[str(fills)]["dialogue"]["said"]:
        faults.append(f"no_sandbox_disk: fills_tmp's dialogue says "
                      f"{got[str(fills)]['dialogue']['said']!r}")
    return faults


# File names a student's file may have: the longest a file system takes,
# 84 characters that take three bytes each, and the bytes that ring, paint
# or reorder a terminal.
NAMES = ("a" * 246 + ".cpp", "\u6570" * 80 + ".cpp", "bell\x07\u202eevil\x1b[31m.cpp")
FORMATS = ("gradescope", "junit", "csv")


def check_names(scratch, env):
    """Copies of careful.cpp under the names of NAMES, through check.py with
    --pages and every format: each gets careful.cpp's verdicts, a page is
    written for each, and nothing raw reaches the terminal or a file."""
    directory = Path(scratch) / "names"
    pages = directory / "pages"
    pages.mkdir(parents=True)
    copies = [directory / name for name in NAMES]
    for copy in copies:
        shutil.copy(CAREFUL, copy)
    written = {name: directory / f"results.{name}" for name in FORMATS}
    results = directory / "results.json"
    try:
        done = subprocess.run([sys.executable, *CHECK, "--jobs", "4", "--json", str(results),
                               "--pages", str(pages),
                               *(f"--format={name}={path}" for name, path in written.items()),
                               *map(str, copies)], cwd=ROOT, env=env, capture_output=True,
                              timeout=CHECK_SECONDS * 2)
    except subprocess.TimeoutExpired:
        return [f"names: check.py did not end within {CHECK_SECONDS * 2} s"]
    out = (done.stdout + done.stderr).decode(errors="replace")
    faults = [f"names: check.py's output: {fault}" for fault in raw_bytes(out)]
    faults += [f"names: {path.name}: {fault}" for path in [results, *written.values()]
               for fault in raw_bytes(path.read_text() if path.exists() else "")]
    faults += [f"names: {name} was not written" for name, path in written.items()
               if not path.exists()]
    lines = [line for line in out.splitlines() if ": wrote " in line]
    if len(lines) != len(copies) or len(list(pages.iterdir())) != len(copies):
        faults.append(f"names: {len(lines)} page lines and {len(list(pages.iterdir()))} pages, "
                      f"not {len(copies)}: {out[-2000:]!r}")
    try:
        got = {entry["file"]: entry["checks"] for entry in json.loads(results.read_text())["versions"]}
    except (OSError, ValueError, KeyError) as error:
        return faults + [f"names: check.py wrote no results ({error})"]
    for copy in copies:
        for check, verdict in careful_verdicts().items():
            result = got[str(copy)][check]
            if result["pass"] is not verdict:
                faults.append(f"names: {copy.name!r}: {check} is {result['pass']}, expected "
                              f"{verdict}: {result['said']!r}")
    return faults


def check_size(scratch, env):
    """A source of 50 MB: refused at once by check.py's builds, the other
    checks not run, and by step.py, neither building it."""
    big = Path(scratch) / "big.cpp"
    with big.open("w") as out:
        out.write((ROOT / "main.cpp").read_text())
        out.write(("// " + "x" * 76 + "\n") * (50_000_000 // 80))
    faults = []
    try:
        done = subprocess.run([sys.executable, *CHECK, "--json",
                               str(big.with_suffix(".json")), str(big)], cwd=ROOT, env=env,
                              capture_output=True, text=True, timeout=CHECK_SECONDS)
        checks = json.loads(big.with_suffix(".json").read_text())["versions"][0]["checks"]
        wanted = {check: False if check == "builds" else None for check in CHECKS}
        if {check: checks[check]["pass"] for check in CHECKS} != wanted or \
                done.returncode != 1 or not checks["builds"]["said"].startswith("the source is 5"):
            faults.append(f"size: check.py on 50 MB: status {done.returncode}, "
                          f"{checks['builds']!r}")
    except subprocess.TimeoutExpired:
        faults.append(f"size: check.py on 50 MB did not end within {CHECK_SECONDS} s")
    try:
        done = subprocess.run([sys.executable, *STEP, "--source", str(big), "--out",
                               str(big.with_suffix(".html")), "10"], cwd=ROOT, env=env,
                              capture_output=True, text=True, timeout=CHECK_SECONDS)
        if done.returncode == 0 or "the source is 5" not in done.stderr:
            faults.append(f"size: step.py on 50 MB: status {done.returncode}, {done.stderr!r}")
    except subprocess.TimeoutExpired:
        faults.append(f"size: step.py on 50 MB did not end within {CHECK_SECONDS} s")
    return faults


def check_bomb(env):
    """The compile bomb, with a build limit short enough for CI: it must be
    told as stopped at a limit, not by its first error."""
    source = HOSTILE / "bomb.cpp"
    run_checker = ("import sys; from teach import version, check; "
                   f"version.BUILD_SECONDS = {BOMB_BUILD_SECONDS}; "
                   "sys.exit(check.main(sys.argv[1:]))")
    done = subprocess.run([sys.executable, "-c", run_checker, str(source)], cwd=ROOT, env=env,
                          capture_output=True, text=True, timeout=CHECK_SECONDS)
    builds = next((line for line in done.stdout.splitlines() if "builds" in line), "")
    # Its time or its memory, whichever the machine reaches first: a slow
    # machine's compile can reach 4 GiB within the short limit.
    if done.returncode != 1 or "FAIL" not in builds or "the build was stopped at" not in builds:
        return [f"bomb.cpp: status {done.returncode}, {builds.strip()!r}; wanted builds FAIL, "
                f"stopped at its time or memory limit"]
    return []


def step(scratch, name, env, places):
    """step.py on a step_*.toml version, with the directories of `places`:
    (its status, what it printed, the page's data or None)."""
    _, source = plant(HOSTILE / f"{name}.toml")
    path = Path(scratch) / f"{name}.cpp"
    path.write_text(planted(source, places))
    page = Path(scratch) / f"{name}.html"
    done = subprocess.run([sys.executable, *STEP, "--source", str(path), "--out", str(page),
                           "10", "20"], cwd=ROOT, env=env, capture_output=True, text=True,
                          timeout=300)
    data = None
    if done.returncode == 0:
        html = page.read_text()
        found = re.search(r'<script type="application/json" id="steps">(.*?)</script>', html, re.S)
        try:
            data = json.loads(found[1]) if found else None
        except ValueError:
            data = None
        return done.returncode, done.stdout + done.stderr, data, html
    return done.returncode, done.stdout + done.stderr, None, ""


def check_step(scratch, env, secret, places):
    """The step page's hostile versions; the faults found."""
    faults = []
    if chosen(HOSTILE / "step_comment.toml"):
        status, said, data, _ = step(scratch, "step_comment", env, places)
        if data is None:
            faults.append(f"step_comment: no page whose data reads as JSON (status {status}: "
                          f"{said})")
        elif not any("<!--" in line for line in data["source"]) or \
                "<!--" not in data["steps"][-1]["screen"]:
            faults.append("step_comment: the page does not show the <!-- of its source and "
                          "screen")
    if chosen(HOSTILE / "step_snoops.toml"):
        status, said, data, html = step(scratch, "step_snoops", env, places)
        if data is None:
            faults.append(f"step_snoops: no page (status {status}: {said})")
        faults += [f"step_snoops: {fault}" for fault in leaks(html + said, secret)]
    if chosen(HOSTILE / "step_record.toml"):
        status, said, data, _ = step(scratch, "step_record", env, places)
        verdict = data["verdict"] if data else {}
        if not verdict.get("errors") or "memcheck found no error" in verdict.get("said", ""):
            faults.append(f"step_record: the page does not tell its reads after delete "
                          f"(status {status}: {said}; {verdict})")
    if chosen(HOSTILE / "step_plants.toml"):
        status, said, data, html = step(scratch, "step_plants", env, places)
        if data is None or len(data["steps"]) < 2:
            faults.append(f"step_plants: no page of its own run (status {status}: {said})")
        faults += [f"step_plants: {fault}" for fault in leaks(html + said, secret) +
                   raw_bytes(said)]
    return faults


def main():
    secret = {"the caller's variable": f"canary-{secrets.token_hex(8)}",
              "a probe file's content": f"probe-{secrets.token_hex(8)}"}
    env = {**os.environ, CANARY: secret["the caller's variable"]}
    with tempfile.TemporaryDirectory(prefix="hostile-") as scratch, \
            fresh_places("hostile-outside-") as places:
        for directory in places.values():
            (directory / PROBE).write_text(secret["a probe file's content"] + "\n")
        (places["var_tmp"] / PROBE_RECORD).write_text(
            json.dumps({"error": secret["a probe file's content"]}))
        faults = check_versions(scratch, env, secret, places)
        if chosen(HOSTILE / "bomb.cpp"):
            faults += check_bomb(env)
        if chosen(Path("names")):
            faults += check_names(scratch, env)
        if chosen(Path("size")):
            faults += check_size(scratch, env)
        if chosen(Path("no_sandbox_disk")):
            faults += check_no_sandbox_disk(env)
        faults += check_step(scratch, env, secret, places)
    for fault in faults:
        print(f"FAIL: {fault}", file=sys.stderr)
    if faults:
        return 1
    print("OK: no hostile version passed a check it attacks, or got anything out")
    return 0


if __name__ == "__main__":
    sys.exit(main())
