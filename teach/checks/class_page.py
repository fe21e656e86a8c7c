"""Checks the class page (teach/class_page.py) on a class, from one run of
the checker that writes its --json, its step pages (--pages) and the class
page at once.

The class: main.cpp, the checker's versions of teach/checks/versions/ (the
.toml ones planted as teach/checks/checker.py plants them), the second
class of teach/checks/class2/ when it is there (or the classes named by
--class DIR, planted as the checker's are), any VERSION.cpp named, and
three near-copies of teach/checks/versions/careful.cpp planted in
teach/checks/class_page/: one with its names changed, one with its
comments and layout redone too, and one with its names changed, its for
loops made while loops and a dead statement between every two of its
statements. Every other pair is an honest one, but for two versions of
one program (a .toml version and its base, or two of one base), which are
near-identical by construction.

It holds the page to this: each version's verdicts and each check's counts
are those of the --json; each failing cell whose run can be stepped links
a step page that exists and shows that very run; the pairs among careful.cpp
and its three copies are the most alike pairs and are flagged, and no other
pair is; a copy of the tree made under a directory of mode 0700, where
the sandbox's user cannot enter, measures the same pairs; and, in
headless Chromium at 800, 1280 and 1920 px wide, nothing
runs past the window, every heading, table and chart is as a screen reader
needs it, and the verdicts sort and open from the keyboard.

    python3 -m teach.checks.class_page [--jobs N] [--class DIR]... [VERSION.cpp...]
    python3 -m teach.checks.class_page --keep DIR    # the run kept in DIR, to look at
    python3 -m teach.checks.class_page --given DIR   # a run kept before
    python3 -m teach.checks.class_page --few         # a class of a dozen, as CI runs it

--few makes the class main.cpp, the whole programs of teach/checks/versions/
(but three in careful.cpp's style: FEW_LEAVES_OUT), a few of its planted mistakes and the three near-copies, without the second
class: every step page costs a traced run, and a class of sixty takes a
quarter of an hour on many cores.

Needs ./setup.sh class.
"""

import argparse
import errno
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import tomllib
from pathlib import Path

from teach import formats
from teach.checks import checker
from teach.checks.tally import concluded
from teach.checks.step_page import Browser
from teach.version import ROOT, VersionError, planted_file

PLANTED = ROOT / "teach" / "checks" / "class_page"
COPIED = ROOT / "teach" / "checks" / "versions" / "careful.cpp"
SECOND_CLASS = ROOT / "teach" / "checks" / "class2"
WIDTHS = (800, 1280, 1920)
OPENED_WIDTH = 240  # an opened cell's words, in px, at least: some 30 characters a line
VERDICT = {True: "pass", False: "FAIL", None: "not run"}  # the console's words


def verdict(name, check):
    """A check's verdict as the page and the CSV say it: an advisory
    check's failure is advice."""
    return "advice" if check["pass"] is False and formats.advisory(name) else \
        VERDICT[check["pass"]]


def page_data(page):
    """The data the class page holds, from its JSON element."""
    found = re.search(r'<script type="application/json" id="class-data">(.*?)</script>',
                      page.read_text(), re.S)
    return json.loads(found[1])


def verdict_faults(data, results):
    """The page's verdicts and counts against the --json's."""
    faults = []
    versions = results["versions"]
    if [version["file"] for version in data["versions"]] != \
            [version["file"] for version in versions]:
        return ["the page's versions are not the --json's, in its order"]
    for shown, version in zip(data["versions"], versions):
        for name, check in version["checks"].items():
            if shown["checks"][name]["verdict"] != verdict(name, check):
                faults.append(f"{version['file']}: {name} is {shown['checks'][name]['verdict']} "
                              f"on the page, {verdict(name, check)} in the --json")
        score = sum(1 for name, check in version["checks"].items()
                    if check["pass"] is True and not formats.advisory(name))
        if shown["score"] != score:
            faults.append(f"{version['file']}: the page scores {shown['score']}, the --json "
                          f"{score}")
    for name in data["checks"]:
        wanted = dict.fromkeys(("pass", "advice" if formats.advisory(name) else "fail",
                                "not run"), 0)
        for version in versions:
            wanted[verdict(name, version["checks"][name]).lower()] += 1
        if data["counts"][name] != wanted:
            faults.append(f"{name}: the page counts {data['counts'][name]}, the --json {wanted}")
    for mistake in data["mistakes"]:
        making = [number for number, version in enumerate(versions)
                  if any(check["pass"] is False and
                         any(told["mistake"] == mistake["number"] for told in check["told"])
                         for check in version["checks"].values())]
        if mistake["versions"] != making:
            faults.append(f"mistake {mistake['number']}: the page names versions "
                          f"{mistake['versions']}, the --json {making}")
    return faults


def group_faults(data, results):
    """Every failure of a marked check is in a group with words, the
    groups ranked by how many versions they touch, and the lesson takes
    the three largest."""
    faults = []
    groups = data["groups"]
    for group in groups:
        if not group["title"].strip() or group["title"].strip() in ("-", "-."):
            faults.append(f"a group of {group['checks']} has no words")
    grouped = {(number, name) for group in groups for number in group["versions"]
               for name in group["checks"]}
    for number, version in enumerate(results["versions"]):
        for name, check in version["checks"].items():
            if check["pass"] is False and (number, name) not in grouped:
                faults.append(f"{version['file']}: its failing {name} is in no group")
    failing = [group for group in groups if not group["advice"]]
    counts = [len(group["versions"]) for group in failing]
    if counts != sorted(counts, reverse=True):
        faults.append(f"the groups are not ranked by how many versions they touch: {counts}")
    page = [item["id"] for item in data["lesson"]]
    wanted = [group["id"] for group in failing[:3]]
    if page != wanted:
        faults.append(f"the lesson takes {page}, not the three largest groups {wanted}")
    return faults


def marks_faults(out):
    """The page's CSV is the one --format csv wrote."""
    page = page_data(out / "class.html")
    marks = out / page["marks"]
    if not marks.is_file() or marks.read_bytes() != (out / "marks.csv").read_bytes():
        return [f"the page's CSV {page['marks']} is not the one --format csv wrote"]
    return []


def link_faults(data, results, page):
    """Each failing cell whose run can be stepped links its step page, which
    exists and shows the run of the input its words name, or tells what the
    step tool said when it could not draw that run (too many blocks, say)."""
    faults = []
    for shown, version in zip(data["versions"], results["versions"]):
        for name, check in version["checks"].items():
            inputs = [told["input"] for told in check["told"] if told["input"] is not None]
            link = shown["checks"][name]["page"]
            if check["pass"] is not False or not inputs:
                if link:
                    faults.append(f"{version['file']}: {name} links {link} but has no failing run")
                continue
            refused = shown["checks"][name]["no_page"] or ""
            if not link and refused.startswith("step.py: "):
                # The step tool's own words on a run it cannot draw, told in
                # the cell: the step page's checks are its own.
                print(f"note: {version['file']}: {name}: no step page: {refused}")
                continue
            if not link:
                faults.append(f"{version['file']}: {name} fails and links no step page "
                              f"({refused or 'none was written'})")
                continue
            target = page.parent / link
            try:
                steps = re.search(r'<script type="application/json" id="steps">(.*?)</script>',
                                  target.read_text(), re.S)
                ran = json.loads(steps[1])["input"]
            except (OSError, TypeError, ValueError, KeyError) as error:
                faults.append(f"{version['file']}: {name} links {link}, not a step page ({error})")
                continue
            if ran != inputs[0]:
                faults.append(f"{version['file']}: {name} links the run of {ran!r}, "
                              f"not of {inputs[0]!r}")
    return faults


def pair_faults(data, programs, files):
    """The planted pairs are flagged and more alike than any honest pair,
    and no honest pair is flagged. A pair of two versions of one program
    (a .toml version and its base, or two of one base) is neither: it is
    near-identical by construction, and may be flagged."""
    similarity = data["similarity"]
    if not similarity["measured"]:
        return [f"similarity was not measured: {similarity['why']}"]
    family = {number for number, name in enumerate(files)
              if Path(name).resolve() == COPIED or Path(name).resolve().parent == PLANTED}
    planted = {frozenset((a, b)) for a in family for b in family if a < b}

    def honest(pair):
        return programs[pair["left"]] != programs[pair["right"]] and \
            frozenset((pair["left"], pair["right"])) not in planted

    def named(pair):
        return f"{files[pair['left']]} and {files[pair['right']]} ({pair['similarity']})"

    faults = []
    flagged = {frozenset((pair["left"], pair["right"])) for pair in similarity["flagged"]}
    faults += [f"a planted pair is not flagged: {' and '.join(files[n] for n in sorted(pair))}"
               for pair in planted - flagged]
    faults += [f"an honest pair is flagged: {named(pair)}"
               for pair in similarity["flagged"] if honest(pair)]
    # The order of every pair: none honest before the last planted one.
    ranked = [pair for pair in similarity["pairs"] if honest(pair) or
              frozenset((pair["left"], pair["right"])) in planted]
    top = ranked[:len(planted)]
    if {frozenset((pair["left"], pair["right"])) for pair in top} != planted:
        faults.append("the planted pairs are not the most alike: the top pairs are " +
                      ", ".join(map(named, top)))
    return faults


def closed_checkout_faults(data, files):
    """The measure made again from a checkout that lies under a directory
    others cannot enter (mode 0700, as `mktemp -d` makes one, and as a home
    may be), where the sandbox's user cannot reach the tree's own Dolos: a
    copy of teach/ and main.cpp made there (Dolos's library linked in, or
    copied where links cannot be made), whose teach.class_page measures the
    same class. It must measure, and find the pairs the page shows."""
    with tempfile.TemporaryDirectory(prefix="class-page-closed-") as closed:
        tree = Path(closed) / "tree"
        shutil.copytree(ROOT / "teach", tree / "teach", symlinks=True, copy_function=linked,
                        ignore=shutil.ignore_patterns("__pycache__"))
        shutil.copyfile(ROOT / "main.cpp", tree / "main.cpp")
        done = subprocess.run(
            [sys.executable, "-c", "import json, sys\nfrom teach import class_page\n"
             "print(json.dumps(class_page.similarity(sys.argv[1:])))",
             *(str(Path(ROOT, name).resolve()) for name in files)],
            cwd=tree, capture_output=True, text=True)
    try:
        found = json.loads(done.stdout)
    except ValueError:
        return [f"from a checkout under a 0700 directory, the measure ended with status "
                f"{done.returncode}: {done.stderr[-2000:]}"]
    if not found["measured"]:
        return [f"from a checkout under a 0700 directory, similarity was not measured: "
                f"{found['why']}"]
    if found["pairs"] != data["similarity"]["pairs"]:
        return ["from a checkout under a 0700 directory, the pairs are not the page's"]
    return []


def linked(source, target):
    """A file of the copied tree: a hard link to the tree's own (Dolos's
    library is hundreds of MiB), or a copy across file systems."""
    try:
        os.link(source, target)
    except OSError as error:
        if error.errno not in (errno.EXDEV, errno.EPERM):
            raise
        shutil.copy2(source, target)


# The page as a screen reader and the keyboard meet it, and what would run
# past the window.
LOOK = """(() => {
  const problems = [];
  const headings = [...document.querySelectorAll("h1, h2, h3, h4")];
  if (document.querySelectorAll("h1").length !== 1) problems.push("the page has no single h1");
  headings.reduce((before, h) => {
    const level = Number(h.tagName[1]);
    if (level > before + 1) problems.push("the heading " + JSON.stringify(h.textContent) + " skips a level");
    return level;
  }, 0);
  for (const table of document.querySelectorAll("table")) {
    if (!table.caption || !table.caption.textContent.trim()) problems.push("a table has no caption");
    for (const th of table.querySelectorAll("th"))
      if (!["col", "row"].includes(th.getAttribute("scope"))) problems.push("a heading cell has no scope: " + th.textContent);
  }
  for (const chart of document.querySelectorAll("[role=img], img, svg"))
    if (!(chart.getAttribute("aria-label") || chart.getAttribute("alt") || "").trim())
      problems.push("a chart has no text alternative");
  for (const region of document.querySelectorAll(".scroll, ol.source"))
    if (region.tabIndex !== 0 || !(region.getAttribute("aria-label") || region.getAttribute("aria-labelledby")))
      problems.push("a scrolling region is not reachable or not named");
  for (const control of document.querySelectorAll("button, a, select"))
    if (!control.textContent.trim() && !control.getAttribute("aria-label")) problems.push("a control has no name");
  for (const th of document.querySelectorAll("thead th"))
    if (th.scrollWidth > th.clientWidth + 1) problems.push("the heading " + JSON.stringify(th.textContent) + " is cut");
  if (document.documentElement.scrollWidth > window.innerWidth + 1)
    problems.push("the page is " + (document.documentElement.scrollWidth - window.innerWidth) + " px wider than the window");
  if (!/hint to look, never a verdict/.test(document.body.textContent))
    problems.push("the page does not say that similarity is a hint to look, never a verdict");
  return JSON.stringify(problems);
})()"""

FOCUSED = """(() => { const e = document.activeElement;
  return JSON.stringify([e.tagName, e.dataset.column || "", e.textContent.slice(0, 40)]); })()"""

SORTED = """(() => { const th = document.querySelector('button.sort[data-column="COLUMN"]').parentElement;
  const first = document.querySelector("#verdicts tbody tr:not([hidden])").cells[COLUMN];
  return JSON.stringify([th.getAttribute("aria-sort"), first.dataset.verdict]); })()"""

OPENED = """(() => { const summary = document.querySelector("#verdicts td.FAIL summary");
  summary.focus(); return summary.textContent; })()"""


def evaluate(browser, session, expression):
    result = browser.send("Runtime.evaluate", session, expression=expression, returnByValue=True)
    return json.loads(result["result"]["value"]) if result["result"]["type"] == "string" \
        and result["result"]["value"][:1] in "[{" else result["result"].get("value")


def key(browser, session, name, code, text=""):
    for kind in ("keyDown", "keyUp"):
        browser.send("Input.dispatchKeyEvent", session, type=kind, key=name, code=name,
                     windowsVirtualKeyCode=code, **({"text": text} if kind == "keyDown" and text
                                                    else {}))


def browser_faults(page, data):
    """The page at each width: LOOK's problems, the page's errors; then,
    from the keyboard, Tab reaches a column's sort button, Enter sorts by it
    (failures first), and Enter opens a failing cell's words."""
    faults = []
    column = 2 + data["checks"].index("dialogue")  # after the student and the score
    with tempfile.TemporaryDirectory(prefix="class-page-browser-",
                                     ignore_cleanup_errors=True) as profile:
        browser = Browser(profile)
        try:
            for width in WIDTHS:
                target, session = browser.open(page.resolve().as_uri())
                browser.send("Emulation.setDeviceMetricsOverride", session, width=width,
                             height=800, deviceScaleFactor=1, mobile=False)
                said = f"at {width} px: "
                faults += [said + problem for problem in evaluate(browser, session, LOOK)]
                for _ in range(60):  # Tab to the column's sort button
                    key(browser, session, "Tab", 9)
                    focused = evaluate(browser, session, FOCUSED)
                    if focused[0] == "BUTTON" and focused[1] == str(column):
                        break
                else:
                    faults.append(said + "Tab never reaches the dialogue column's sort button")
                    continue
                key(browser, session, "Enter", 13, "\r")
                sort, first = evaluate(browser, session, SORTED.replace("COLUMN", str(column)))
                if sort != "ascending" or first != "FAIL":
                    faults.append(said + f"Enter on the sort button gave aria-sort {sort} and "
                                         f"{first} first, not ascending with FAIL first")
                evaluate(browser, session, OPENED)
                key(browser, session, "Enter", 13, "\r")
                if not evaluate(browser, session,
                                'document.querySelector("#verdicts td.FAIL details").open'):
                    faults.append(said + "Enter on a failing cell does not open its words")
                wide = evaluate(browser, session, 'document.querySelector("#verdicts td.FAIL '
                                                  'details").getBoundingClientRect().width')
                if wide < OPENED_WIDTH:
                    faults.append(said + f"an opened cell is {wide:.0f} px wide, too narrow "
                                         f"to read (at least {OPENED_WIDTH} px)")
                browser.send("Target.closeTarget", targetId=target)
            faults += [f"the page: {error}" for error in browser.errors()]
        finally:
            browser.close()
    return faults


# The planted versions of --few's class, each main.cpp with one fault: the
# planted versions of the other whole programs are near-copies of them by
# construction, too many for a class of a dozen to measure against.
FEW = ("typo", "leaks", "system_pause", "escapes")
# The whole programs --few's class leaves out: written in one student's
# style with careful.cpp's handling of the input, they hold passages of
# careful.cpp's near-copies too, and in a class of a dozen that many
# holders make those passages the class's own, so no copy would stand out.
FEW_LEAVES_OUT = ("plus_one_notice", "reprompts", "vla_count")


def class_files(scratch, classes, extra, few=False):
    """The class, as check.py is given it: the checker's versions, each
    other class's (its .cpp files as they are, its .toml ones planted in
    scratch), the files named, and the planted near-copies; and each file's
    program: a .toml version is its base's program in another version (or
    main.cpp's), every other file a program of its own."""
    wanted, _ = checker.versions(scratch)
    if few:
        wanted = {name: verdicts for name, verdicts in wanted.items()
                  if Path(name).stem in FEW or not (Path(name).is_relative_to(scratch) or
                                                    Path(name).stem in FEW_LEAVES_OUT)}
    files = ["main.cpp", *wanted]
    programs = {name: name for name in files}
    planted = Path(scratch) / checker.VERSIONS.name
    for stem in (Path(name).stem for name in wanted if Path(name).parent == planted):
        base = tomllib.loads((checker.VERSIONS / f"{stem}.toml").read_text()).get("base")
        programs[str(planted / f"{stem}.cpp")] = \
            str((checker.VERSIONS / base).relative_to(ROOT)) if base else "main.cpp"
    for number, directory in enumerate(classes):
        directory = Path(directory)
        files += sorted(str(path) for path in directory.glob("*.cpp"))
        written = Path(scratch) / f"class-{number}"
        written.mkdir()
        for path in sorted(directory.glob("*.toml")):
            try:
                data, source = planted_file(path, kind="version", keys=("about", "expect"))
            except VersionError as error:
                sys.exit(f"FAIL: {error}")
            (written / f"{path.stem}.cpp").write_text(source)
            files.append(str(written / f"{path.stem}.cpp"))
            programs[files[-1]] = str(directory / data["base"]) if "base" in data else "main.cpp"
    files += [*extra, *sorted(str(path.relative_to(ROOT)) for path in PLANTED.glob("*.cpp"))]
    return files, {name: programs.get(name, name) for name in files}


def checked(out, files, jobs):
    """One run of the checker on the class, writing everything into out."""
    (out / "pages").mkdir()
    done = subprocess.run([sys.executable, "-m", "teach.check", "--jobs", str(jobs),
                           "--json", str(out / "results.json"), "--pages", str(out / "pages"),
                           "--class-page", str(out / "class.html"),
                           "--format", f"csv={out / 'marks.csv'}", *files],
                          cwd=ROOT, capture_output=True, text=True, errors="replace")
    if done.returncode not in (0, 1) or not (out / "class.html").is_file():
        sys.exit(f"FAIL: check.py ended with status {done.returncode}: {done.stderr[-2000:]}")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("versions", nargs="*", metavar="VERSION.cpp")
    parser.add_argument("--jobs", type=int, default=checker.JOBS)
    parser.add_argument("--given", metavar="DIR", help="a run already made, into DIR")
    parser.add_argument("--keep", metavar="DIR",
                        help="make the run into DIR, an empty directory, and keep it there")
    parser.add_argument("--class", dest="classes", action="append", metavar="DIR",
                        help="a class of versions of its own to add (default: teach/checks/class2 "
                             "when it is there)")
    parser.add_argument("--few", action="store_true",
                        help="a class of a dozen versions, without the second class")
    args = parser.parse_args(argv)
    with tempfile.TemporaryDirectory(prefix="class-page-") as scratch:
        out = Path(args.given or args.keep or scratch)
        if not args.given:
            classes = args.classes or ([SECOND_CLASS] if SECOND_CLASS.is_dir() and
                                       not args.few else [])
            files, programs = class_files(scratch, classes, args.versions, args.few)
            (out / "programs.json").write_text(json.dumps(programs))
            checked(out, files, args.jobs)
        results = json.loads((out / "results.json").read_text())
        page = out / "class.html"
        data = page_data(page)
        files = [version["file"] for version in results["versions"]]
        faults = verdict_faults(data, results)
        faults += group_faults(data, results)
        faults += marks_faults(out)
        faults += link_faults(data, results, page)
        programs = json.loads((out / "programs.json").read_text()) \
            if (out / "programs.json").is_file() else {}
        faults += pair_faults(data, [programs.get(name, name) for name in files], files)
        if not args.given:  # a kept run's planted versions are gone
            faults += closed_checkout_faults(data, files)
        faults += browser_faults(page, data)
    return concluded(faults, f"class page: {len(files)} versions, counts, scores and verdicts "
                             f"as the --json's, every failure in a group with words, the "
                             f"largest first and in the lesson, the CSV --format csv's, every "
                             f"failing run linked, the planted pairs flagged "
                             f"and above every honest pair, no honest pair flagged, the same "
                             f"pairs measured from a checkout under a 0700 directory, at "
                             f"{', '.join(map(str, WIDTHS))} px")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
