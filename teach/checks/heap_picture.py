"""Check that every text of the heap picture lies inside the picture.

Draws the picture (teach/heap.py) for counts of 0, 1, 3 and 8, and reads
each SVG, docs/heap.svg too: every text, placed where gnuplot puts it and
as wide as its letters at its font size, must lie inside the picture's
viewBox, and no two texts may overlap. Then it cuts a picture's last line
off and moves one label onto another, and fails unless the check catches
each.

    python3 -m teach.checks.heap_picture                # the pictures above
    python3 -m teach.checks.heap_picture PICTURE.svg... # pictures already drawn

Needs what teach/heap.py needs; ./setup.sh docs installs it.
"""

import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from teach.checks.tally import reported

ROOT = Path(__file__).resolve().parents[2]
HEAP = ["-m", "teach.heap"]  # run from ROOT
SVG = "{http://www.w3.org/2000/svg}"
RUNS = [[], ["7"], ["10", "20", "12"], [str(n) for n in range(10, 90, 10)]]
# A sans-serif letter is at most this wide on average, in ems; a line rises
# this far above its baseline and falls this far below it.
LETTER, ASCENT, DESCENT = 0.6, 0.8, 0.25
TRANSLATE = re.compile(r"translate\(([-\d.]+),([-\d.]+)\)")


def texts_of(path):
    """(text, left, top, right, bottom) of each text, and the picture's size."""
    root = ElementTree.parse(path).getroot()
    _, _, width, height = map(float, root.get("viewBox").split())
    found = []
    for group in root.iter(f"{SVG}g"):
        place = TRANSLATE.fullmatch(group.get("transform") or "")
        text = group.find(f"{SVG}text")
        if not place or text is None or not "".join(text.itertext()).strip():
            continue
        words = "".join(text.itertext())
        x, y = float(place[1]), float(place[2])
        size = float(group.get("font-size") or 12)
        wide = len(words) * size * LETTER
        anchor = group.get("text-anchor") or "start"
        left = {"start": x, "middle": x - wide / 2, "end": x - wide}[anchor]
        found.append((words, left, y - size * ASCENT, left + wide, y + size * DESCENT))
    return found, width, height


def problems_of(path):
    texts, width, height = texts_of(path)
    problems = []
    for words, left, top, right, bottom in texts:
        if left < 0 or top < 0 or right > width or bottom > height:
            problems.append(f"{words!r} reaches ({left:.0f}, {top:.0f})-({right:.0f}, "
                            f"{bottom:.0f}), outside the picture's {width:.0f} x {height:.0f}")
    for k, (a, *one) in enumerate(texts):
        for b, *other in texts[k + 1:]:
            if min(one[2], other[2]) > max(one[0], other[0]) and \
                    min(one[3], other[3]) > max(one[1], other[1]):
                problems.append(f"{a!r} and {b!r} overlap")
    if not texts:
        problems.append("no text found")
    return problems


def caught(path, scratch):
    """Whether the check finds a picture cut at its last line, and one with a
    label moved onto another."""
    svg = Path(path).read_text()
    width, height = re.search(r'viewBox="0 0 (\d+) (\d+)"', svg).groups()
    cut = svg.replace(f'viewBox="0 0 {width} {height}"', f'viewBox="0 0 {width} {int(height) - 20}"')
    places = TRANSLATE.findall(svg)
    moved = svg.replace(f"translate({places[-1][0]},{places[-1][1]})",
                        f"translate({places[-2][0]},{places[-2][1]})", 1)
    found = True
    for fault, text in [("a last line cut", cut), ("a label on another", moved)]:
        planted = Path(scratch, "planted.svg")
        planted.write_text(text)
        if not problems_of(planted):
            print(f"FAIL {fault}: the check does not catch it")
            found = False
    if found:
        print("ok   a last line cut, a label on another: caught")
    return found


def draw(job):
    entries, path = job
    done = subprocess.run([sys.executable, *HEAP, "--out", path, *entries], cwd=ROOT,
                          capture_output=True, text=True, timeout=300)
    return f"{len(entries)} entries", path, done


def main():
    pictures = [(path, path) for path in sys.argv[1:]]
    failures = 0
    with tempfile.TemporaryDirectory() as scratch:
        if not pictures:
            jobs = [(entries, str(Path(scratch, f"heap{len(entries)}.svg"))) for entries in RUNS]
            with ThreadPoolExecutor(len(jobs)) as pool:
                for name, path, done in pool.map(draw, jobs):
                    if done.returncode != 0:
                        sys.exit(f"heap_picture.py: teach/heap.py failed for {name}: "
                                 f"{done.stderr.strip()}")
                    pictures.append((name, path))
            pictures.append(("docs/heap.svg", str(ROOT / "docs" / "heap.svg")))
        if not sys.argv[1:]:
            failures += not caught(pictures[-1][1], scratch)
        for name, path in pictures:
            failures += reported(name, problems_of(path),
                                 "every text inside the picture, none overlapping")
    if failures:
        sys.exit(f"heap_picture.py: {failures} failed")
    print("heap picture check: every check passed")


if __name__ == "__main__":
    main()
