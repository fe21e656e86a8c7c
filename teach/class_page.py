"""The class page: one self-contained HTML page that tells a teacher which
mistakes a class makes.

    python3 -m teach.check --class-page class.html [--pages DIR] VERSION.cpp...

It is made from the checker's own results (teach/model.py's
VersionResult, the records --json is written from) and shows: every
version's verdicts, check by check, each cell's words on demand and, with
--pages, a failing cell's link to the step page of its run; how many
versions pass, fail or are not judged on each check; the classic mistakes
the class makes, counted, with the gallery's rule and fix, and the failures
that match none grouped by their findings' kind; and the pairs of versions
that are far more alike than the class's own, side by side. Its data is in
the page as JSON too, for other tools.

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

from teach import gallery
from teach import registry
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

VERDICT = {True: "pass", False: "FAIL", None: "not judged"}


def write(out, rows, pages=None, measured=None, bubblewrap=True):
    """Writes the class page of `rows` ((file, VersionResult) in the order
    checked) to `out`; `pages` maps (row number, check) to the step page
    written for that failing cell, or to why it could not be (a str);
    `measured` is similarity()'s result
    when it has been made already; `bubblewrap` False measures it without
    the sandbox (--no-sandbox)."""
    data = page_data(rows, pages or {}, Path(out).resolve().parent, measured, bubblewrap)
    # Every text of the page is escaped already: no encoding error is left
    # to raise.
    Path(out).write_text(page_html(data), encoding="utf-8", errors="backslashreplace")


def page_data(rows, pages, beside, measured=None, bubblewrap=True):
    """Everything the page shows, as the JSON it holds."""
    names = list(registry.NAMES)
    versions = [version_entry(number, path, result, pages, beside)
                for number, (path, result) in enumerate(rows)]
    return {"checks": names,
            "versions": versions,
            "counts": check_counts(rows, names),
            "mistakes": mistakes_made(rows, names, beside),
            "unmatched": unmatched_groups(rows, names),
            "similarity": measured or similarity([path for path, _ in rows], bubblewrap)}


def version_entry(number, path, result, pages, beside):
    """One version's row: each check's verdict, words, the classic mistakes
    it matched and the step page of its failing run, relative to the page,
    or why there is none."""
    checks = {}
    for name, check in result.checks.items():
        page = pages.get((number, name))
        checks[name] = {"verdict": VERDICT[check.passed], "said": check.said,
                        "mistakes": sorted({told.mistake for told in check.told
                                            if told.mistake is not None}),
                        "page": os.path.relpath(page, beside) if isinstance(page, Path)
                        else None,
                        "no_page": page if isinstance(page, str) else None}
    return {"file": str(path), "checks": checks}


def check_counts(rows, names):
    """Per check: how many versions pass, fail, and are not judged."""
    counts = {name: {"pass": 0, "fail": 0, "not judged": 0} for name in names}
    for _, result in rows:
        for name in names:
            passed = result.checks[name].passed
            counts[name][{True: "pass", False: "fail", None: "not judged"}[passed]] += 1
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
                    entry = made.setdefault(told.mistake, {"link": told.link, "where": {}})
                    entry["where"].setdefault(number, set()).add(name)
    known = {mistake.number: mistake for mistake in gallery.read_all().values()}
    listed = []
    for number, entry in made.items():
        mistake = known.get(number)
        listed.append({"number": number,
                       "words": mistake.words if mistake else f"classic mistake {number}",
                       "rule": mistake.rule if mistake else "",
                       "fix": mistake.fix if mistake else "",
                       "link": gallery_link(entry["link"], beside),
                       "versions": sorted(entry["where"]),
                       "checks": sorted({name for checks in entry["where"].values()
                                         for name in checks}, key=names.index)})
    return sorted(listed, key=lambda item: (-len(item["versions"]), item["number"]))


def gallery_link(link, beside):
    """A mistake's link into docs/mistakes.md, which the checker gives from
    the tree's root, from the page's own directory."""
    if not link:
        return None
    where, _, anchor = link.partition("#")
    return os.path.relpath(ROOT / where, beside) + (f"#{anchor}" if anchor else "")


def unmatched_groups(rows, names):
    """The failures that match no classic mistake, grouped by check and by
    their findings' own kind (a check the drivers do not judge is a group
    of its own), the largest group first: a mistake new to the gallery
    shows as a group."""
    groups = {}
    for number, (_, result) in enumerate(rows):
        for name in names:
            check = result.checks[name]
            if check.passed is not False or not failed_unmatched(check):
                continue
            kinds = sorted({found.kind for found in check.findings or []
                            if found.kind != "slow" and found.judges != "beyond"})
            for kind in kinds or ["-"]:
                groups.setdefault((name, kind), set()).add(number)
    listed = [{"check": name, "kind": kind, "versions": sorted(numbers)}
              for (name, kind), numbers in groups.items()]
    return sorted(listed, key=lambda item: (-len(item["versions"]),
                                            names.index(item["check"]), item["kind"]))


def failed_unmatched(check):
    """Whether a failing check tells anything that matches no classic
    mistake (a check that tells nothing apart from its words counts so)."""
    return not check.told or any(told.mistake is None for told in check.told)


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
                  check_options="".join(f'<option value="{text(name)}">{text(name)}</option>'
                                        for name in names),
                  mistake_options="".join(
                      f'<option value="{item["number"]}">{item["number"]}. '
                      f'{text(item["words"])}</option>' for item in data["mistakes"]),
                  verdict_head="".join(sort_header(name, k + 1) for k, name in enumerate(names)),
                  verdict_rows="".join(verdict_row(number, version, names)
                                       for number, version in enumerate(data["versions"])),
                  count_rows="".join(count_row(name, data["counts"][name], len(files))
                                     for name in names),
                  mistakes=mistakes_html(data["mistakes"], files),
                  unmatched=unmatched_html(data["unmatched"], files),
                  similarity=similarity_html(data["similarity"], files),
                  data=json.dumps(data).replace("<", "\\u003c").replace(">", "\\u003e")
                  .replace("&", "\\u0026"))


def sort_header(name, column):
    return (f'<th scope="col" aria-sort="none"><button type="button" class="sort" '
            f'data-column="{column}">{text(name)}</button></th>')


def verdict_row(number, version, names):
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
    return (f'<tr data-number="{number}"><th scope="row">{name}</th>'
            f'{"".join(cells)}</tr>\n')


def count_row(name, counts, total):
    bar = "".join(f'<span class="bar {key.replace(" ", "-")}" '
                  f'style="width: {100 * counts[key] / total if total else 0:.1f}%"></span>'
                  for key in ("pass", "fail", "not judged"))
    said = f'{counts["pass"]} pass, {counts["fail"]} fail, {counts["not judged"]} not judged'
    return (f'<tr><th scope="row">{text(name)}</th><td>{counts["pass"]}</td>'
            f'<td>{counts["fail"]}</td><td>{counts["not judged"]}</td>'
            f'<td><span class="bars" role="img" aria-label="{said} of {total}">{bar}</span>'
            f'</td></tr>\n')


def version_list(numbers, files):
    return "<ul class=\"versions\">" + "".join(
        f"<li>{text(files[number])}</li>" for number in numbers) + "</ul>"


def mistakes_html(mistakes, files):
    if not mistakes:
        return "<p>No failure matches a classic mistake.</p>"
    parts = []
    for item in mistakes:
        checks = ", ".join(item["checks"])
        parts.append(
            f'<section class="mistake" id="mistake-{item["number"]}" '
            f'aria-labelledby="mistake-{item["number"]}-heading">'
            f'<h3 id="mistake-{item["number"]}-heading">{len(item["versions"])} of {len(files)}: '
            f'{text(item["words"])} <span class="number">(mistake {item["number"]}, '
            f'failing {text(checks)})</span></h3>'
            f'<p><strong>Rule:</strong> {words(item["rule"])}</p>'
            f'<p><strong>Fix:</strong> {words(item["fix"])}</p>'
            + (f'<p><a href="{text(item["link"])}">Its section in the gallery</a></p>'
               if item["link"] else "")
            + f'<details><summary>{the_versions(item["versions"]).capitalize()}</summary>'
              f'{version_list(item["versions"], files)}</details></section>')
    return "\n".join(parts)


def unmatched_html(groups, files):
    if not groups:
        return "<p>Every failure matches a classic mistake.</p>"
    rows = "".join(
        f'<tr><th scope="row">{text(group["check"])}</th><td>{text(group["kind"])}</td>'
        f'<td>{len(group["versions"])}</td><td><details><summary>'
        f'{the_versions(group["versions"])}</summary>'
        f'{version_list(group["versions"], files)}</details></td></tr>'
        for group in groups)
    return ('<table><caption>Failures that match no classic mistake, by check and by the kind '
            'of their findings</caption><thead><tr><th scope="col">check</th>'
            '<th scope="col">kind</th><th scope="col">versions</th><th scope="col">which</th>'
            f'</tr></thead><tbody>{rows}</tbody></table>')


def similarity_html(found, files):
    if not found["measured"]:
        return f"<p>Not measured: {text(found['why'])}.</p>"
    summary = (f'<p>{len(found["pairs"])} pairs measured. Half of them are at most '
               f'{found["median"]:.0%} alike and three quarters at most '
               f'{found["quartiles"][2]:.0%}; a pair is flagged only when it is above '
               f'{found["fence"]:.0%} (far above the class), at least '
               f'{FLAG_SIMILARITY:.0%} alike, and shares at least {FLAG_SHARED} k-grams of '
               f'its own.</p>')
    rows = "".join(
        f'<tr><td>{text(files[pair["left"]])}</td><td>{text(files[pair["right"]])}</td>'
        f'<td>{pair["similarity"]:.0%}</td><td>{pair["shared"]}</td>'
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
            f'{pair["similarity"]:.0%} alike</h3>'
            f'<p>The passages they share (marked):</p><ul>{"".join(passages)}</ul>'
            f'<div class="sides">{"".join(columns)}</div></section>')


def shown_line(line):
    """A source line with its control characters as escapes, its tabs kept."""
    return "\t".join(shown(part) for part in line.split("\t"))
