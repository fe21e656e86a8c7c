"""The class page: one self-contained HTML page that tells a teacher which
mistakes a class makes, to plan the next lesson from.

    python3 -m teach.check --class-page class.html [--pages DIR] [--sheets DIR]
                           [--compare LAST.json] VERSION.cpp...

It is made from the checker's own results (teach/model.py's
VersionResult, the records --json is written from) and shows: tomorrow's
lesson, the three groups of failures that touch most versions, each with
its rule, its fix, its gallery section and one student's step page; every
version's verdicts in the console's words and its score (the marked
checks it passes; the advisory one is advice), each cell's words on demand
and, with --pages, a failing cell's link to the step page of its run; how
many versions pass, fail or are not run on each check; every failure in a
group with words, ranked by how many versions it touches: a classic
mistake with the gallery's rule and fix, or, where none matches, the
checker's own words (teach/words/) for the facts that make two findings
one; with --compare, those groups against an earlier run's; and the pairs
of versions that are far more alike than the class's own, side by side.
Beside it are the marks as --format csv writes them, and with --sheets a
printable page per student. Its data is in the page as JSON too, for other
tools.

How alike two versions are is measured by Dolos (teach/similarity/,
installed by `./setup.sh class`), on the code that is each version's own:
the passages of main.cpp and the textbook version, which every version may
share, are left out, and so is the class's common code, whatever more than
a share of the versions hold; and so are the statements that do nothing,
with which a copy may be padded (teach/similarity/pairs.mjs). Dolos runs in
the sandbox from a copy of teach/similarity/ that the sandbox's user can
read wherever the checkout lies.
"""

import html
import json
import math
import os
import re
import shutil
import statistics
from pathlib import Path

from teach import formats
from teach import gallery
from teach import registry
from teach import report
from teach.words import told as worded
from teach.model import CheckResult, Finding, Told, VersionResult
from teach.readers.sanitizers import uncaught_exception
from teach.sandbox import readable_copy, shown
from teach.template import filled
from teach.version import LIMITS, ROOT, run, scratch_directory, source_too_big

SIMILARITY = ROOT / "teach" / "similarity"
BASE_CODE = (ROOT / "main.cpp", ROOT / "teach" / "checks" / "versions" / "textbook.cpp")
COMMON_SHARE = 0.3  # a passage more than this share of the versions hold is the class's own
COMMON_AT_LEAST = 3  # ... and never fewer versions than these
FEWEST_VERSIONS = 3  # with fewer, there is no class to measure against
# A pair is flagged when it stands far above the class (beyond the upper
# fence of every pair's similarity, three interquartile ranges above the
# third quartile), holds at least this much of what each version has of its
# own, and shares at least this many k-grams of it.
FLAG_SIMILARITY = 0.8
FLAG_SHARED = 10
TOP_PAIRS = 10  # the most alike pairs shown, flagged or not
SIMILARITY_SECONDS = 300  # Dolos's wall-clock time, and its CPU time
SIMILARITY_LIMITS = {**LIMITS, "CPU": SIMILARITY_SECONDS}
# What Dolos needs of teach/similarity/ is copied where the sandbox reaches
# it, without the parsers' C sources and the build's objects, which it never
# reads.
SIMILARITY_UNREAD = ("*.c", "*.cc", "*.h", "*.hpp", "*.o", "*.a", "obj.target", ".deps")
DOLOS_LINES = 3  # the last lines of Dolos's standard error told when it fails
DOLOS_CHARACTERS = 600

# A fact that recurs across a class gets a name of its own, by the facts of
# its findings: (check, exception, what the run's condition says).
NAMED = {("open", "std::bad_alloc", "allocation fails"):
         "An uncaught std::bad_alloc when memory runs out"}
SHORT_TITLE = 60  # a check's first words longer than these do not name its group
LESSON_GROUPS = 3  # the groups tomorrow's lesson takes, those touching most versions


def verdict(check, result):
    """A check's verdict in the console's words, an advisory check's
    failure as advice (as the platforms' formats say it)."""
    if result.passed is False and formats.advisory(check):
        return "advice"
    return report.verdict(result)


def marked(name):
    return not formats.advisory(name)


def write(out, rows, pages=None, measured=None, bubblewrap=True, seconds=None, compare=None,
          sheets=None):
    """Writes the class page of `rows` ((file, VersionResult) in the order
    checked) to `out`, and beside it the marks as --format csv writes them
    (out with .csv); `pages` maps (row number, check) to the step page
    written for that failing cell, or to why it could not be (a str);
    `measured` is similarity()'s result when it has been made already;
    `bubblewrap` False measures it without the sandbox (--no-sandbox);
    `seconds` is the run's wall-clock time; `compare` an earlier run's
    --json, whose groups the page sets beside this class's; `sheets` a
    directory to write one page per student into."""
    out = Path(out)
    marks = out.with_suffix(".csv")
    marks.write_text(formats.spreadsheet(rows, bubblewrap), encoding="utf-8", newline="",
                     errors="backslashreplace")
    data = page_data(rows, pages or {}, out.resolve().parent, measured, bubblewrap)
    data["marks"] = marks.name
    data["seconds"] = {"run": seconds, "checks": round(sum(
        result.seconds or 0.0 for _, result in rows), 1)}
    if compare is not None:
        data["compared"] = compared(data["groups"], compare)
    # Every text of the page is escaped already: no encoding error is left
    # to raise.
    out.write_text(page_html(data), encoding="utf-8", errors="backslashreplace")
    if sheets:
        write_sheets(Path(sheets), data, out.resolve().parent)


def page_data(rows, pages, beside, measured=None, bubblewrap=True):
    """Everything the page shows, as the JSON it holds."""
    names = list(registry.NAMES)
    versions = [version_entry(number, path, result, pages, beside)
                for number, (path, result) in enumerate(rows)]
    mistakes = mistakes_made(rows, names, beside)
    unmatched = unmatched_groups(rows, names)
    groups = ranked_groups(mistakes, unmatched)
    return {"checks": names,
            "marked": [name for name in names if marked(name)],
            "versions": versions,
            "counts": check_counts(rows, names),
            "mistakes": mistakes,
            "unmatched": unmatched,
            "groups": groups,
            "lesson": lesson(groups, versions, rows),
            "similarity": measured or similarity([path for path, _ in rows], bubblewrap)}


def version_entry(number, path, result, pages, beside):
    """One version's row: each check's verdict, words, the classic mistakes
    it matched and the step page of its failing run, relative to the page,
    or why there is none; and its score, the marked checks it passes (a
    check the checker could not see for gives its point, as on the
    platforms: the blindness is the checker's, not the version's)."""
    checks = {}
    for name, check in result.checks.items():
        page = pages.get((number, name))
        checks[name] = {"verdict": verdict(name, check), "said": check.said,
                        "student": formats.student_words(check),
                        "mistakes": sorted({told.mistake for told in check.told
                                            if told.mistake is not None}),
                        "page": os.path.relpath(page, beside) if isinstance(page, Path)
                        else None,
                        "no_page": page if isinstance(page, str) else None}
    score = sum(1 for name, check in result.checks.items()
                if marked(name) and (check.passed or (check.passed is None and check.blind)))
    return {"file": str(path), "student": student(path), "checks": checks,
            "score": score, "seconds": result.seconds}


def student(path):
    """The student a version is from: its file's name without .cpp."""
    return Path(str(path)).stem


def check_counts(rows, names):
    """Per check: how many versions pass, fail (or are advised, on the
    advisory check), and are not run."""
    counts = {}
    for name in names:
        counts[name] = dict.fromkeys(("pass", "fail" if marked(name) else "advice", "not run"), 0)
        for _, result in rows:
            said = verdict(name, result.checks[name])
            counts[name][said.lower()] += 1
    return counts


def mistakes_made(rows, names, beside):
    """The classic mistakes the class makes, the most made first: each one's
    words, rule, fix and link from the gallery (relative to the page, in
    `beside`), and which versions make it on which checks."""
    made = {}
    for number, (_, result) in enumerate(rows):
        for name in names:
            check = result.checks[name]
            for told in check.told:
                if check.passed is False and told.mistake is not None:
                    entry = made.setdefault(told.mistake, {"link": told.link, "where": {},
                                                           "inputs": {}})
                    entry["where"].setdefault(number, set()).add(name)
                    entry["inputs"].setdefault(number, told.input)
    known = {mistake.number: mistake for mistake in gallery.read_all().values()}
    listed = []
    for number, entry in made.items():
        mistake = known.get(number)
        listed.append({"number": number,
                       "words": mistake.words if mistake else f"classic mistake {number}",
                       "rule": mistake.rule if mistake else "",
                       "fix": mistake.fix if mistake else "",
                       "link": gallery_link(entry["link"], beside),
                       "gallery": gallery_link(entry["link"], beside, page=GALLERY_PAGE),
                       "versions": sorted(entry["where"]),
                       "inputs": [entry["inputs"][number] for number in sorted(entry["where"])],
                       "checks": sorted({name for checks in entry["where"].values()
                                         for name in checks}, key=names.index)})
    return sorted(listed, key=lambda item: (-len(item["versions"]), item["number"]))


GALLERY_PAGE = "docs/mistakes.html"  # the gallery as a page, its headings' anchors the same


def gallery_link(link, beside, page=None):
    """A mistake's link into docs/mistakes.md (or into `page`, the gallery's
    HTML), which the checker gives from the tree's root, from the page's
    own directory."""
    if not link:
        return None
    where, _, anchor = link.partition("#")
    return os.path.relpath(ROOT / (page or where), beside) + (f"#{anchor}" if anchor else "")


def unmatched_groups(rows, names):
    """The failures that match no classic mistake, each in a group with
    words: a finding's by its check and the facts that make two findings
    one (the words' own key, teach/words/), worded by the words of its
    first version; a check that judges no run's findings (the build, the
    conventions) by its check, worded by the first sentence of its words.
    The largest group first: a mistake new to the gallery shows as a group."""
    groups = {}
    giving = {check.name for check in registry.CHECKS if check.gives_way}
    for number, (path, result) in enumerate(rows):
        source = read_source(path) if Path(path).is_file() else ""
        found = {name: unmatched_told(name, result.checks[name], source) for name in names
                 if result.checks[name].passed is False}
        # A fault the fixed runs show is their check's alone, as the
        # judgement has it, even when an open run meets it again; what
        # blinds the tools is told to each check it blinds.
        fixed = {told.key for name, items in found.items() if name not in giving
                 for _, told in items if told is not None and told.key[:1] != ("instrument",)}
        seen = set()
        for name, items in found.items():
            for key, told in items:
                if key in seen or name in giving and told is not None and told.key in fixed:
                    continue
                seen.add(key)
                group = groups.setdefault(key, {"check": name, "told": told, "example": number,
                                                "versions": [], "said": result.checks[name],
                                                "inputs": []})
                group["versions"].append(number)
                group["inputs"].append(told.input if told else None)
    listed = [group_words(key, group) for key, group in groups.items()]
    return sorted(listed, key=lambda item: (-len(item["versions"]),
                                            names.index(item["check"]), item["title"]))


def unmatched_told(name, check, source):
    """(group key, the words' Told or None) for each thing a failing check
    tells that matches no classic mistake."""
    if not check.findings:
        # A check judged from the runs alone (the build, the conventions),
        # or one whose words are the checker's own trouble.
        if not check.told or any(told.mistake is None for told in check.told):
            return [((name, "said"), None)]
        return []
    lacking = {entry.premise.lacking for entry in registry.CHECKS
               if entry.premise and entry.premise.lacking}
    found = []
    for finding in check.findings:
        if finding.kind in ("slow", "blind", *lacking) or finding.judges == "beyond":
            continue
        for told in worded(name, finding, source):
            if told.mistake:
                continue
            found.append(((name, *told.key, named(name, finding)), told))
    if not found and any(told.mistake is None for told in check.told):
        # Its words are the checker's own trouble, not a finding's.
        return [((name, "said"), None)]
    return found


def named(name, finding):
    """The name of its own a finding's fact has, when it recurs across
    classes (NAMED), or ""."""
    exception = uncaught_exception(finding.report) if finding.kind == "signal" else ""
    return next((said for (check, thrown, condition), said in NAMED.items()
                 if check == name and thrown == exception and condition in finding.condition),
                "")


def group_words(key, group):
    """A group as the page shows it: its title, what is wrong and what to
    change, and the evidence of its first version, all in the checker's
    words (teach/words/)."""
    told = group["told"]
    if told is None:
        # The check's own first sentence is one version's: it is the
        # group's evidence, and the group is named by its check.
        first = formats.reason(group["said"])
        fault, _, rest = first.partition(": ")
        fault = fault if rest and len(fault) <= SHORT_TITLE and not fault.startswith("line") \
            else f"The {group['check']} check fails"
        if not marked(group["check"]):
            fault = f"Advice of the {group['check']} check, never marked"
        fix, evidence = "", first
    else:
        fault, _, fix = told.what.partition("To change:")
        fault = fault.strip().rstrip(".") + "."
        evidence = told.evidence
    title = key[-1] if told is not None and key[-1] else fault
    return {"check": group["check"], "kind": key[1] if told is not None else "said",
            "title": sentence(title), "what": sentence(fault), "fix": sentence(fix.strip()),
            "evidence": sentence(evidence), "example": group["example"],
            "versions": group["versions"], "inputs": group["inputs"]}


def sentence(said):
    """Words as a sentence: capitalized, ending in a full stop."""
    said = said.strip()
    if not said:
        return ""
    said = said[:1].upper() + said[1:]
    return said if said.endswith((".", "?", "!")) else said + "."


def ranked_groups(mistakes, unmatched):
    """Every group of failures, classic mistakes and the others together,
    the one touching most versions first; the advisory check's advice
    after the marked checks' failures."""
    groups = [{"id": f"mistake-{item['number']}", "mistake": item["number"],
               "title": sentence(item["words"]), "rule": item["rule"], "fix": item["fix"],
               "link": item["link"], "gallery": item["gallery"], "checks": item["checks"],
               "versions": item["versions"], "inputs": item["inputs"],
               "advice": not any(marked(name) for name in item["checks"])}
              for item in mistakes]
    groups += [{"id": f"group-{number}", "mistake": None, "title": item["title"],
                "rule": item["what"], "fix": item["fix"], "evidence": item["evidence"],
                "example": item["example"], "link": None, "gallery": None,
                "checks": [item["check"]], "versions": item["versions"],
                "inputs": item["inputs"],
                "advice": not marked(item["check"])}
               for number, item in enumerate(unmatched)]
    return sorted(groups, key=lambda item: (item["advice"], -len(item["versions"]),
                                            item["mistake"] is None, item["title"]))


def the_versions(numbers):
    """"the version", "the 3 versions": the versions a summary opens on."""
    return "the version" if len(numbers) == 1 else f"the {len(numbers)} versions"


def similarity(paths, bubblewrap=True):
    """How alike the versions are, pair by pair, measured by Dolos on each
    version's own code: the class's quartiles, every pair's similarity, the
    most alike first, and the flagged pairs with their sources and the
    passages they share. Says why when it was not measured."""
    usable = [number for number, path in enumerate(paths)
              if Path(path).is_file() and not source_too_big(path)]
    if len(usable) < FEWEST_VERSIONS:
        return {"measured": False,
                "why": f"it needs at least {FEWEST_VERSIONS} versions whose sources can be "
                       f"read to measure against ({len(usable)} of {len(paths)} here)"}
    node = shutil.which("node")
    if not node or not (SIMILARITY / "node_modules" / "@dodona" / "dolos-lib").is_dir():
        return {"measured": False,
                "why": "Dolos is not installed here: run ./setup.sh class"}
    # Dolos parses the versions in the sandbox, as the conventions' clang
    # does: it sees copies of their sources, named by number, the base code
    # and a copy of itself, and nothing else.
    common = max(COMMON_AT_LEAST, math.ceil(COMMON_SHARE * len(usable)))
    dolos = readable_copy(SIMILARITY, SIMILARITY_UNREAD)
    with scratch_directory("similarity-") as scratch:
        argv = [node, str(Path(dolos) / "pairs.mjs"), "--common", str(common)]
        for number, base in enumerate(BASE_CODE):
            shutil.copyfile(base, Path(scratch) / f"base-{number}.cpp")
            argv += ["--base", str(Path(scratch) / f"base-{number}.cpp")]
        for number in usable:
            copy = Path(scratch) / f"{number}.cpp"
            copy.write_bytes(Path(paths[number]).read_bytes())
            argv.append(str(copy))
        done = run(argv, timeout=SIMILARITY_SECONDS, readable=[scratch, dolos], cwd=scratch,
                   isolated=True, limits=SIMILARITY_LIMITS, bubblewrap=bubblewrap)
    try:
        found = json.loads(done.out) if done.code == 0 else None
    except ValueError:
        found = None
    if found is None:
        return {"measured": False, "why": f"Dolos did not finish its measure ({done.status})"
                                          f"{dolos_said(done.err)}"}
    # Each pair's similarity: the share of what both hold of their own
    # that they hold in common.
    kept = [entry["kept"] for entry in found["files"]]
    pairs = []
    for pair in found["pairs"]:
        whole = kept[pair["left"]] + kept[pair["right"]]
        alike = (pair["leftCovered"] + pair["rightCovered"]) / whole if whole else 0.0
        pairs.append({"left": usable[pair["left"]], "right": usable[pair["right"]],
                      "similarity": round(alike, 3),
                      "shared": min(pair["leftCovered"], pair["rightCovered"]),
                      "fragments": pair["fragments"]})
    pairs.sort(key=lambda pair: (-pair["similarity"], -pair["shared"], pair["left"], pair["right"]))
    # The class's own: the upper fence of every pair's similarity.
    values = [pair["similarity"] for pair in pairs]
    quartiles = statistics.quantiles(values, n=4, method="inclusive") if len(values) > 1 \
        else values * 3
    fence = quartiles[2] + 3 * (quartiles[2] - quartiles[0])
    for pair in pairs:
        pair["flagged"] = pair["similarity"] > fence and \
            pair["similarity"] >= FLAG_SIMILARITY and pair["shared"] >= FLAG_SHARED
    flagged = [pair for pair in pairs if pair["flagged"]]
    for pair in flagged:
        pair["sources"] = [read_source(paths[pair["left"]]), read_source(paths[pair["right"]])]
    summed = [{key: pair[key] for key in ("left", "right", "similarity", "shared", "flagged")}
              for pair in pairs]
    return {"measured": True, "common": common,
            "median": round(statistics.median(values), 3) if values else 0.0,
            "quartiles": [round(value, 3) for value in quartiles], "fence": round(fence, 3),
            "pairs": summed, "flagged": flagged}


def dolos_said(err):
    """The last lines of what Dolos wrote on its standard error, but for
    the lines of a stack ("at ..."), escaped, to follow why it failed:
    ", saying: ..." or nothing."""
    lines = [line.strip() for line in err.splitlines()
             if line.strip() and not line.strip().startswith("at ")][-DOLOS_LINES:]
    said = shown(" / ".join(lines))
    if len(said) > DOLOS_CHARACTERS:
        said = "\u2026" + said[-DOLOS_CHARACTERS + 1:]
    return f", saying: {said}" if said else ""


def read_source(path):
    return Path(path).read_bytes().decode("utf-8", errors="replace")


# The page itself: every text of a version escaped twice over, its control
# characters shown as escapes (teach/sandbox.py's shown) and then as HTML.

def text(value):
    return html.escape(shown(str(value)), quote=True)


def words(value):
    """A check's or the gallery's words, escaped as every text is, each
    `code` in them as code."""
    escaped = text(value)
    return re.sub(r"`([^`\n]+)`", r"<code>\1</code>", escaped)


def page_html(data):
    names = data["checks"]
    files = [version["file"] for version in data["versions"]]
    return filled("class_page.html",
                  versions=str(len(files)),
                  marked=str(len(data["marked"])),
                  timing=timing_html(data.get("seconds") or {}),
                  marks=text(data.get("marks") or ""),
                  check_options="".join(f'<option value="{text(name)}">{text(name)}</option>'
                                        for name in names),
                  mistake_options="".join(
                      f'<option value="{item["number"]}">{item["number"]}. '
                      f'{text(item["words"])}</option>' for item in data["mistakes"]),
                  verdict_head="".join(sort_header(name, k + 2) for k, name in enumerate(names)),
                  verdict_rows="".join(verdict_row(number, version, names, len(data["marked"]))
                                       for number, version in enumerate(data["versions"])),
                  count_rows="".join(count_row(name, data["counts"][name], len(files))
                                     for name in names),
                  lesson=lesson_html(data, files),
                  groups=groups_html(data["groups"], files),
                  compared=compared_html(data.get("compared")),
                  similarity=similarity_html(data["similarity"], files),
                  data=json.dumps(data).replace("<", "\\u003c").replace(">", "\\u003e")
                  .replace("&", "\\u0026"))


def timing_html(seconds):
    """The time the checking took: the run's, and its checks' summed."""
    if not seconds.get("run"):
        return ""
    work = (f", its versions {seconds['checks']:.0f} s of work run side by side"
            if seconds.get("checks") else "")
    return f"<p>The checking took {seconds['run']:.0f} s{work}.</p>"


def sort_header(name, column):
    advice = "" if marked(name) else ' <span class="number">(advice)</span>'
    return (f'<th scope="col" aria-sort="none"><button type="button" class="sort" '
            f'data-column="{column}">{text(name)}</button>{advice}</th>')


def verdict_row(number, version, names, most):
    cells = []
    for name in names:
        check = version["checks"][name]
        verdict = check["verdict"]
        link = (f' <a href="{text(check["page"])}">step through this run</a>'
                if check["page"] else "")
        if check["no_page"]:
            link = f"<p>No step page of this run: {text(check['no_page'])}</p>"
        made = "".join(f' <a href="#mistake-{item}">mistake {item}</a>'
                       for item in check["mistakes"])
        cells.append(f'<td class="{verdict.replace(" ", "-")}" data-verdict="{text(verdict)}" '
                     f'data-mistakes="{" ".join(map(str, check["mistakes"]))}">'
                     f'<details><summary>{text(verdict)}<span class="visually-hidden"> '
                     f'({text(name)})</span></summary><p>{words(check["said"])}</p>'
                     f'{made}{link}</details></td>')
    # A long file name may break after each of its slashes.
    name = text(version["file"]).replace("/", "/<wbr>")
    path = "" if version["file"] == f'{version["student"]}.cpp' else \
        f' <span class="path">{name}</span>'
    return (f'<tr data-number="{number}"><th scope="row"><span class="student">'
            f'{text(version["student"])}</span>{path}</th>'
            f'<td class="score" data-verdict="{version["score"]}">{version["score"]} of {most}'
            f'</td>{"".join(cells)}</tr>\n')


def count_row(name, counts, total):
    keys = list(counts)
    bar = "".join(f'<span class="bar {key.replace(" ", "-")}" '
                  f'style="width: {100 * counts[key] / total if total else 0:.1f}%"></span>'
                  for key in keys)
    said = ", ".join(f"{counts[key]} {key}" for key in keys)
    heading = text(name) + ("" if marked(name) else " (advice, never marked)")
    return (f'<tr><th scope="row">{heading}</th>'
            + "".join(f"<td>{counts[key]} {key}</td>" for key in keys)
            + f'<td><span class="bars" role="img" aria-label="{said} of {total}">{bar}</span>'
            f'</td></tr>\n')


def version_list(numbers, files):
    return "<ul class=\"versions\">" + "".join(
        f"<li>{text(files[number])}</li>" for number in numbers) + "</ul>"


def group_html(group, files, heading="h3", lesson=False):
    """One group of failures: how many versions it touches, its words, its
    rule and fix, and its gallery section when it is a classic mistake."""
    ident = f'lesson-{group["id"]}' if lesson else group["id"]
    checks = ", ".join(group["checks"])
    label = f'mistake {group["mistake"]}, ' if group["mistake"] else ""
    label += "advised by" if group["advice"] else "failing"
    parts = [f'<section class="group{" advice" if group["advice"] else ""}" id="{ident}" '
             f'aria-labelledby="{ident}-heading">'
             f'<{heading} id="{ident}-heading">{len(group["versions"])} of {len(files)}: '
             f'{words(group["title"])} <span class="number">({label} '
             f'{text(checks)})</span></{heading}>']
    if group["rule"] and group["rule"] != group["title"]:
        parts.append(f'<p><strong>{"Rule" if group["mistake"] else "What is wrong"}:</strong> '
                     f'{words(group["rule"])}</p>')
    if group["fix"]:
        parts.append(f'<p><strong>Fix:</strong> {words(group["fix"])}</p>')
    if group.get("evidence"):
        example = text(files[group["example"]])
        parts.append(f'<p><strong>For example</strong> ({example}): {words(group["evidence"])}</p>')
    if group["gallery"] if lesson else group["link"]:
        parts.append(f'<p><a href="{text(group["gallery"] if lesson else group["link"])}">'
                     f'Its section in the gallery</a></p>')
    elif lesson:
        parts.append("<p>No classic mistake of the gallery matches it: its words are the "
                     "checker's.</p>")
    if lesson and group.get("step"):
        parts.append(f'<p><a href="{text(group["step"][1])}">The step page of '
                     f'{text(student(files[group["step"][0]]))}\'s own run</a>, which shows '
                     f'it.</p>')
    elif lesson:
        parts.append("<p>No step page shows it: none of its runs was written as one (with "
                     "<code>--pages</code>), or each is made under a condition, a memory limit "
                     "say, that a step page does not make.</p>")
    if lesson:
        # Printed with the lesson, so never folded away.
        parts.append(f'<p><strong>{the_versions(group["versions"]).capitalize()}:</strong> '
                     + ", ".join(text(student(files[number])) for number in group["versions"])
                     + "</p></section>")
    else:
        parts.append(f'<details><summary>{the_versions(group["versions"]).capitalize()}'
                     f'</summary>{version_list(group["versions"], files)}</details></section>')
    return "".join(parts)


def groups_html(groups, files):
    if not groups:
        return "<p>No version fails a check.</p>"
    failing = [group for group in groups if not group["advice"]]
    advice = [group for group in groups if group["advice"]]
    return ("\n".join(group_html(group, files) for group in failing)
            + ("<h3>Advice, never marked</h3>" + "\n".join(
                group_html(group, files, heading="h4") for group in advice) if advice else ""))


def lesson(groups, versions, rows):
    """Tomorrow's lesson: the groups of the marked checks that touch most
    versions, each with one student's step page that shows it."""
    chosen = [group for group in groups if not group["advice"]][:LESSON_GROUPS]
    return [{"id": group["id"], "step": step_of(group, versions, rows)} for group in chosen]


def step_of(group, versions, rows):
    """(version, step page) of the first version of a group whose step
    page, of a failing check of the group's, is the run of the group's own
    input (a check's page is of its first run that can be stepped), or None."""
    for number, wanted in zip(group["versions"], group["inputs"]):
        for name in group["checks"]:
            page = versions[number]["checks"][name]["page"]
            ran = next((told.input for told in rows[number][1].checks[name].told
                        if told.input is not None), None)
            if page and wanted is not None and ran == wanted:
                return [number, page]
    return None


def lesson_html(data, files):
    if not data["lesson"]:
        return "<p>No version fails a marked check: there is no fault to teach from.</p>"
    by_id = {group["id"]: group for group in data["groups"]}
    return "\n".join(group_html({**by_id[item["id"]], "step": item["step"]}, files, lesson=True)
                     for item in data["lesson"])


def compared(groups, last):
    """Per group, how many versions then (in `last`, an earlier run's
    --json, grouped again as this page groups) and now, the largest now
    first; a classic mistake by its number, any other group by its title."""
    rows = rows_of_json(last)
    names = list(registry.NAMES)
    then = ranked_groups(mistakes_made(rows, names, ROOT), unmatched_groups(rows, names))

    def key(group):
        return group["mistake"] or group["title"]

    counts = {key(group): [group["title"], group["advice"], 0, len(group["versions"])]
              for group in then}
    for group in groups:
        counts.setdefault(key(group), [group["title"], group["advice"], 0, 0])[2] = \
            len(group["versions"])
    listed = [{"title": title, "advice": advice, "now": now, "then": before}
              for title, advice, now, before in counts.values()]
    return {"then": len(rows), "rows": sorted(listed, key=lambda row: (
        row["advice"], -row["now"], -row["then"], row["title"]))}


def rows_of_json(results):
    """The rows of an earlier run, from its --json: each version's checks
    with their words, what they told and their findings."""
    rows = []
    for version in results["versions"]:
        checks = {}
        for name, check in version["checks"].items():
            findings = check.get("findings")
            checks[name] = CheckResult(
                check["pass"], check["said"], [Told(**told) for told in check["told"]],
                check.get("step"), None if findings is None else
                [Finding.of_entry(found) for found in findings], check.get("seconds"),
                check.get("blind", False))
        rows.append((version["file"], VersionResult(checks)))
    return rows


def compared_html(found):
    if not found:
        return ""
    rows = "".join(f'<tr><th scope="row">{words(row["title"])}</th><td>{row["then"]}</td>'
                   f'<td>{row["now"]}</td><td>{row["now"] - row["then"]:+d}</td></tr>'
                   for row in found["rows"])
    return ('<section aria-labelledby="compared-heading"><h2 id="compared-heading">'
            'This class against the last</h2>'
            f'<p>The last class had {found["then"]} versions.</p>'
            '<div class="scroll" tabindex="0" role="region" '
            'aria-labelledby="compared-caption"><table id="compared"><caption '
            'id="compared-caption">How many versions each group touched then and now'
            '</caption><thead><tr><th scope="col">group</th><th scope="col">then</th>'
            '<th scope="col">now</th><th scope="col">change</th></tr></thead>'
            f'<tbody>{rows}</tbody></table></div></section>')


SHEET = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{title}</title>
<style>
  body {{ font-family: sans-serif; line-height: 1.45; color: #222; margin: 0 auto;
         padding: 12px 16px 40px; max-width: 60em; }}
  th, td {{ border: 1px solid #bbb; padding: 4px 8px; text-align: left; vertical-align: top; }}
  table {{ border-collapse: collapse; width: 100%; }}
  td {{ overflow-wrap: anywhere; }}
  .FAIL {{ background: #fbe0dd; }} .pass {{ background: #e4f4e4; }}
  .advice, .not-run {{ background: #eee; }}
  @media print {{ a {{ color: inherit; }} body {{ padding: 0; max-width: none; }}
                 tr {{ break-inside: avoid; }} }}
</style>
</head>
<body>
<h1>{title}</h1>
<p>{file}: {score} of {most} marked checks passed.</p>
<table>
<caption>Each check's verdict and its words</caption>
<thead><tr><th scope="col">check</th><th scope="col">verdict</th>
<th scope="col">its words</th></tr></thead>
<tbody>
{rows}</tbody>
</table>
</body>
</html>
"""


def write_sheets(directory, data, beside):
    """One printable page per student, into `directory`: their verdicts,
    their words as the platforms give them (without the step-through
    command, which needs this tree) and the links to their own step pages."""
    directory.mkdir(parents=True, exist_ok=True)
    most = len(data["marked"])
    for number, version in enumerate(data["versions"]):
        rows = []
        for name in data["checks"]:
            check = version["checks"][name]
            page = check["page"] and os.path.relpath(beside / check["page"], directory.resolve())
            link = f' <a href="{text(page)}">Step through this run</a>' if page else ""
            rows.append(f'<tr class="{check["verdict"].replace(" ", "-")}"><th scope="row">'
                        f'{text(name)}{"" if marked(name) else " (advice)"}</th>'
                        f'<td>{text(check["verdict"])}</td>'
                        f'<td>{words(check["student"])}{link}</td></tr>\n')
        page = SHEET.format(title=f"{text(version['student'])}: the checker's feedback",
                            file=text(version["file"]), score=version["score"], most=most,
                            rows="".join(rows))
        safe = re.sub(r"[^\w.-]", "_", shown(version["student"]))[:60]
        (directory / f"{number + 1:02d}-{safe}.html").write_text(
            page, encoding="utf-8", errors="backslashreplace")


def similarity_html(found, files):
    if not found["measured"]:
        return f"<p>Not measured: {text(found['why'])}.</p>"
    summary = (f'<p>{len(found["pairs"])} pairs measured. {share_said("Half", found["median"])}'
               f' and {share_said("three quarters", found["quartiles"][2])}. A pair is flagged '
               f'only when it is more than {percent(found["fence"])} alike (far above the '
               f'class), at least {percent(FLAG_SIMILARITY)} alike, and shares at least '
               f'{FLAG_SHARED} k-grams of its own.</p>')
    rows = "".join(
        f'<tr><td>{text(files[pair["left"]])}</td><td>{text(files[pair["right"]])}</td>'
        f'<td>{percent(pair["similarity"])}</td><td>{pair["shared"]}</td>'
        f'<td>{"flagged" if pair["flagged"] else "-"}</td></tr>'
        for pair in found["pairs"][:TOP_PAIRS])
    top = ('<table class="names"><caption>The most alike pairs of the class</caption>'
           '<thead><tr>'
           '<th scope="col">version</th><th scope="col">version</th>'
           '<th scope="col">similarity</th><th scope="col">shared k-grams</th>'
           f'<th scope="col">flagged</th></tr></thead><tbody>{rows}</tbody></table>')
    sides = "".join(side_by_side(number, pair, files)
                    for number, pair in enumerate(found["flagged"]))
    if not found["flagged"]:
        sides = "<p>No pair stands far above the class.</p>"
    return summary + top + sides


def percent(value):
    """A share said plainly: a share that rounds to 0% is "under 1%"."""
    return f"{value:.0%}" if value == 0 or value >= 0.005 else "under 1%"


def share_said(part, value):
    """"Half of the pairs are at most 40% alike", or, when that is nothing,
    that they share none of their own code."""
    if value == 0:
        return f"{part} of the pairs share none of their own code"
    return f"{part} of the pairs are at most {percent(value)} alike"


def side_by_side(number, pair, files):
    """A flagged pair, its two sources side by side, the lines of each
    shared passage marked and the passages listed in words."""
    marked = [set(), set()]
    passages = []
    for fragment in pair["fragments"]:
        left, right = fragment["left"], fragment["right"]
        marked[0].update(range(left[0], left[2] + 1))
        marked[1].update(range(right[0], right[2] + 1))
        passages.append(f"<li>lines {left[0] + 1} to {left[2] + 1} and "
                        f"lines {right[0] + 1} to {right[2] + 1}</li>")
    columns = []
    for side, source in enumerate(pair["sources"]):
        lines = "".join(
            f'<li{" class=shared" if row in marked[side] else ""}>'
            f'{"<mark>" if row in marked[side] else ""}{html.escape(shown_line(line))}'
            f'{"</mark>" if row in marked[side] else ""}</li>'
            for row, line in enumerate(source.split("\n")))
        name = text(files[pair["left"] if side == 0 else pair["right"]])
        columns.append(f'<figure><figcaption>{name}</figcaption>'
                       f'<ol class="source" tabindex="0" aria-label="{name}, its source">'
                       f'{lines}</ol></figure>')
    heading = f"pair-{number}-heading"
    return (f'<section class="pair" aria-labelledby="{heading}"><h3 id="{heading}">'
            f'{text(files[pair["left"]])} and {text(files[pair["right"]])}: '
            f'{percent(pair["similarity"])} alike</h3>'
            f'<p>The passages they share (marked):</p><ul>{"".join(passages)}</ul>'
            f'<div class="sides">{"".join(columns)}</div></section>')


def shown_line(line):
    """A source line with its control characters as escapes, its tabs kept."""
    return "\t".join(shown(part) for part in line.split("\t"))
