"""Check the step-through page against the run it shows, in Chromium.

Builds the page (teach/step.py) for a few runs, runs the same program with
the same typing on a pseudo-terminal of its own, without gdb, and checks
the page's data against that run: the last screen is its transcript; the
steps pass the lines it ran, in order; sum and myArray hold what the run
shows; the integers are given back while the array still holds their
addresses. Then it opens each page in headless Chromium, over the DevTools
protocol on a pipe, and checks that #step=N marks step N's line, the last
step shows the screen as a terminal of 80 columns does, the keys and
buttons move one step, Enter on Forward at the last step keeps the focus
there, ArrowRight in the source column scrolls it and keeps the step, and
the page asks the network for nothing and logs no error; and
at 800x900, 1280x720 and 1920x1080, that nothing is cut or touches (a
panel or table past its place, a line of code that wraps, a terminal row
cut in half, or a terminal cut to its last rows that starts inside a line,
heap labels outside the drawing or on each other, arrows that run as a
band), that each part is a named region, the block table has a caption and
the heap picture's text names each block, that the live region says "step
N of M", the sentence and the line
about to run, the slider has its value text, the last step the run's
verdict, and a lesson's link opens a section of docs/mistakes.html. A page
made by hand from the first plants what the runs cannot be relied on to
show: lines an 80-column terminal cuts inside a word, a pipe, a plain run
that printed something else and what a pipe got. Last, the script's
refusals: each is one line and exit status 1.

    python3 -m teach.checks.step_page               # the runs below
    python3 -m teach.checks.step_page PAGE.html...  # pages already written

Needs what teach/step.py needs and chromium (or the browser named by
CHROMIUM); ./setup.sh docs installs them.
"""

import json
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import termios
import time

from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from urllib.parse import unquote, urlparse

from teach import gallery
from teach.step import inline_json
from teach.template import fill
from teach.checks.tally import reported

ROOT = Path(__file__).resolve().parents[2]
STEP = ["-m", "teach.step"]  # run from ROOT
TEMPLATE = (ROOT / "teach" / "step_page.html").read_text()
SOURCE = (ROOT / "main.cpp").read_text().splitlines()
RUN_SECONDS = 20
WORKERS = 4
# The window sizes every page is looked at in: a projector's half screen,
# a small laptop, a desktop.
SIZES = [(800, 900), (1280, 720), (1920, 1080)]
COLUMNS = 80  # the terminal's

# name, entries, --input text, (characters read, presses of Ctrl-D), what
# some step's sentence must say
RUNS = [
    ("the worked example", ["10", "20", "12"], None, (11, 0),
     ["wrote \u201cEnter a number: \u201d into the output buffer; it is not on the screen yet",
      "so \u201cEnter a number: \u201d reached the screen; the user typed \u201c10\u201d and Enter",
      "wrote \u201c   Deleting integer number 0\u201d and a line end; it reached the screen",
      "gave back integer number 0 with delete; slot 0 of the array of pointers still holds its "
      "address"]),
    ("a count of 0", [], None, (2, 0), ["took 0 bytes"]),
    ("a bad entry", None, "3\\n10\\nten\\n", (9, 0),
     ["what was typed is not a 32-bit number, so the read failed",
      "the read stored nothing: an earlier read failed"]),
    # "7" with no Enter: one Ctrl-D passes it on, a second ends the input.
    ("input that ends early", None, "2\\n7", (3, 2),
     ["the user typed \u201c7\u201d and Ctrl-D", "then Ctrl-D again: the input has ended",
      "the read did not flush the output buffer: \u201cEnter a number: \u201d still waits there",
      "the read stored nothing: the input had already ended",
      "wrote \u201cThe sum is 7\u201d and a line end; it reached the screen at its line end, "
      "after \u201cEnter a number: \u201d, which had waited in the output buffer"]),
    ("more typed than read", None, "1\\n5\\n6\\n", (4, 0), []),
    ("eight entries", [str(n) for n in range(10, 90, 10)], None, (26, 0), []),
    ("twenty entries", [str(n) for n in range(1, 21)], None, (54, 0), []),
]

# name, arguments, what the one line says; "no gdb" runs with gdb off PATH.
REFUSALS = [
    ("not a decimal", ["1", "0x10"], "'0x10' is not a decimal 32-bit integer"),
    ("beyond 32 bits", ["2147483648"], "'2147483648' is not a decimal 32-bit integer"),
    ("too many entries", [str(n) for n in range(21)], "21 entries is too many"),
    ("a count above 20", ["--input", "21\\n"], "a count of 21 is more than a page can show; "
     "at most 20"),
    ("both entries and input", ["--input", "1\\n2\\n", "2"], "either entries or --input"),
    ("output is a directory", ["--out", "/tmp", "1"], "/tmp is a directory"),
    ("no gdb", ["1"], "gdb is not installed"),
    ("no such source", ["--source", "/nonexistent.cpp", "1"], "/nonexistent.cpp: no such file"),
    ("a source that does not build", ["--source", "BROKEN", "1"], "does not build: "),
    ("no such mistake", ["--mistake", "99", "1"], "no mistake '99'"),
    ("both source and mistake", ["--source", "main.cpp", "--mistake", "5", "1"],
     "either --source or --mistake"),
]


def line_of(text, start=0):
    """The 1-based number of the first line of main.cpp from start holding text."""
    return next(n for n, line in enumerate(SOURCE, 1) if n > start and text in line)


def block_lines(opening):
    """The lines from an `if (...) {` line to its closing brace."""
    first = line_of(opening)
    depth = 0
    for n in range(first, len(SOURCE) + 1):
        depth += SOURCE[n - 1].count("{") - SOURCE[n - 1].count("}")
        if depth == 0:
            return set(range(first + 1, n + 1))
    raise AssertionError(f"no end to the block at line {first}")


OUT_OF_MEMORY = block_lines("if (myArray == nullptr) {") | block_lines("if (myArray[i] == nullptr) {")
READ_ENTRY = line_of("std::cin >> *myArray[i];")
SUM_DECLARED = line_of("std::int32_t sum = 0;")
SUM_ADDED = line_of("sum = static_cast")
ARRAY_TAKEN = line_of("new (std::nothrow) std::int32_t*[slots]")
SUM_SHOWN = line_of('<< "The sum is "')
RELEASE_ENTRY = line_of("delete myArray[i];")
ARRAY_NOTICE = line_of("Now we can delete the array of pointers")
RELEASE_ARRAY = line_of("delete[] myArray;", ARRAY_NOTICE)


# The program on a terminal of its own, typed at as a user would.

def transcript(program, typed):
    """What a terminal shows for a run with this typing: each line is typed
    once the program waits in read(2) on standard input, the rest without a
    newline ends with Ctrl-D, and every later read gets Ctrl-D alone."""
    master, slave = os.openpty()
    attributes = termios.tcgetattr(slave)
    attributes[1] |= termios.OPOST | termios.ONLCR
    attributes[3] |= termios.ICANON | termios.ECHO
    termios.tcsetattr(slave, termios.TCSANOW, attributes)
    program = subprocess.Popen([str(program)], stdin=slave, stdout=slave, stderr=slave,
                               start_new_session=True)
    os.close(slave)
    left, shown, answered = typed.encode(), b"", None
    deadline = time.monotonic() + RUN_SECONDS
    try:
        while True:
            if time.monotonic() > deadline:
                raise AssertionError("the program did not finish on its terminal")
            if select.select([master], [], [], 0.002)[0]:
                try:
                    chunk = os.read(master, 4096)
                except OSError:  # the program has gone and the terminal is empty
                    break
                shown += chunk
                continue
            reads = waiting_to_read(program.pid)
            if reads is not None and reads != answered:
                line, enter, left = left.partition(b"\n")
                os.write(master, line + enter if enter else line + b"\x04")
                answered = reads
    finally:
        os.close(master)
        program.kill()
        program.wait()
    return shown.decode(errors="replace").replace("\r\n", "\n")


def waiting_to_read(pid):
    """While the process waits in read(2) on descriptor 0: how many reads it
    has finished (a new number means a new read); otherwise None."""
    # The count is read before and after the system call, and believed only
    # when it did not change between: a read that ends between the two
    # looks would otherwise pass for the next one, on a busy machine.
    def finished_reads():
        return re.search(r"syscr: (\d+)", Path(f"/proc/{pid}/io").read_text())[1]

    try:
        before = finished_reads()
        syscall = Path(f"/proc/{pid}/syscall").read_text().split()
        after = finished_reads()
    except (OSError, TypeError):
        return None
    return after if before == after and syscall[:2] == ["0", "0x0"] else None


# The page's data against the run.

def data_of(page, part="steps"):
    html = Path(page).read_text()
    found = re.search(f'<script type="application/json" id="{part}">(.*?)</script>', html, re.S)
    if not found:
        raise AssertionError(f'the page has no <script type="application/json" id="{part}">')
    return json.loads(found[1])


def check_data(data, screen, typed_counts=None, phrases=()):
    """What is wrong with the page's data against the run's terminal."""
    steps, entries = data["steps"], screen.count("   Deleting integer number ")
    checks = [*run_checks(data, screen, typed_counts, phrases), *local_checks(steps, screen),
              *block_checks(steps, entries)]
    return [message for holds, message in checks if not holds]


def run_checks(data, screen, typed_counts, phrases):
    """The run as a whole, each check as (holds, what is wrong): the source,
    the screen, the lines in the order they ran, the sentences, the verdict."""
    steps = data["steps"]
    lines = [step["line"] for step in steps]
    yield data["source"] == SOURCE, "source is not the lines of main.cpp"
    yield steps[-1]["screen"] == screen, \
        f"the last screen is {steps[-1]['screen']!r}, the run's terminal showed {screen!r}"
    entries = screen.count("   Deleting integer number ")
    yield screen.count("Enter a number: ") == entries, \
        "the run asked for and gave back unequal counts"
    landmarks = [n for n in lines if n in (READ_ENTRY, SUM_SHOWN, RELEASE_ENTRY, ARRAY_NOTICE,
                                           RELEASE_ARRAY)]
    expected = ([READ_ENTRY] * entries + [SUM_SHOWN] + [RELEASE_ENTRY] * entries
                + [ARRAY_NOTICE, RELEASE_ARRAY])
    yield landmarks == expected, \
        f"the reads, sum, releases and array notice come as lines {landmarks}, not {expected}"
    yield not set(lines) & OUT_OF_MEMORY, \
        f"steps at out-of-memory lines {sorted(set(lines) & OUT_OF_MEMORY)}"
    yield lines[-1] == len(SOURCE), f"the last step is at line {lines[-1]}, not main's end"
    yield not any(step["errors"] for step in steps), \
        "main.cpp breaks a rule of memory: " + \
        str([e for step in steps for e in step["errors"]][:1])
    yield all(step["lines"] == [SUM_ADDED, SUM_ADDED + 1] for step in steps
              if step["line"] in (SUM_ADDED, SUM_ADDED + 1)) and SUM_ADDED + 1 not in lines, \
        "the sum's statement, written over two lines, is not one step marking both"
    if typed_counts is not None:
        counts = (data["delivered"], data["ctrl_d"])
        yield counts == typed_counts, \
            f"characters read and presses of Ctrl-D are {counts}, not {typed_counts}"
    said = [step["said"] for step in steps]
    yield all(said), "a step has no sentence"
    for phrase in phrases:
        yield any(phrase in text for text in said), f"no step says {phrase!r}"
    yield not any("\u23ce" in text for text in said), "a sentence draws Enter as a glyph"
    verdict = data.get("verdict") or {}
    yield verdict.get("clean") and verdict.get("said") == "The run ended with exit status 0. " \
        "memcheck found no error, and every block taken was given back.", \
        f"the run's verdict is {verdict}"


def local_checks(steps, screen):
    """main's locals: each there from main's start, "not set" until stored;
    i counting the reads and gone outside its loop; sum what was printed."""
    lines = [step["line"] for step in steps]
    yield all(name in steps[0]["locals"] for name in ("totalNumbers", "myArray", "sum")), \
        f"at the first step main's locals are {sorted(steps[0]['locals'])}"
    declared = lines.index(SUM_DECLARED)
    yield all(s["locals"].get("sum") == "not set" for s in steps[:declared + 1]), \
        "sum is not shown, or not \"not set\", before its declaration has run"
    reads = [step for step in steps if step["line"] == READ_ENTRY]
    yield [step["locals"].get("i") for step in reads] == [str(k) for k in range(len(reads))], \
        "at the entry reads, i does not count 0, 1, 2, ..."
    for step in steps:
        if step["line"] in (SUM_SHOWN, ARRAY_NOTICE):
            yield "i" not in step["locals"], f"i is shown outside its loop, at line {step['line']}"
    printed = re.search(r"The sum is (-?\d+)", screen)[1]
    at_sum = [step["locals"].get("sum") for step in steps if step["line"] == SUM_SHOWN]
    yield at_sum[:1] == [printed], f"at the sum line sum is {at_sum[:1]}, the run printed {printed}"


def block_checks(steps, entries):
    """The heap: the slots "not set" right after new[], an array and an
    integer per entry, the integers given back while the array still holds
    their addresses, and every block given back at the end."""
    lines = [step["line"] for step in steps]
    after_new = [steps[k + 1] for k in range(len(steps) - 1) if steps[k]["line"] == ARRAY_TAKEN]
    arrays = [b for b in after_new[0]["blocks"] if b["form"] == "new[]"] if after_new else []
    slots = arrays[0]["contents"] if arrays else None
    yield slots is not None and all(v == "not set" for v in slots), \
        f"right after new[] the slots show {slots}, not \"not set\""
    arrays = [b for b in steps[-1]["blocks"] if b["form"] == "new[]"]
    integers = [b for b in steps[-1]["blocks"] if b["form"] == "new"]
    yield len(arrays) == 1 and len(integers) == entries, \
        f"{len(arrays)} arrays and {len(integers)} integers taken, for {entries} entries"
    yield all(b["released"] and b["contents"] is None for b in steps[-1]["blocks"]), \
        "a block is still held at the end"
    if not arrays:
        return
    held = {s["locals"].get("myArray") for s in steps} - {None, "not set"}
    yield held == {arrays[0]["address"]}, \
        f"myArray holds {sorted(held)}, the array is at {arrays[0]['address']}"
    notice = steps[lines.index(ARRAY_NOTICE)]
    array = next(b for b in notice["blocks"] if b["form"] == "new[]")
    yield all(b["released"] for b in notice["blocks"] if b["form"] == "new"), \
        "at the array notice an integer is not yet given back"
    yield not array["released"] and array["contents"] == [b["address"] for b in integers], \
        f"at the array notice the slots hold {array['contents']}, " \
        f"the integers were at {[b['address'] for b in integers]}"


# The page in Chromium, over the DevTools protocol on a pipe.

class Browser:
    def __init__(self, profile):
        binary = os.environ.get("CHROMIUM") or shutil.which("chromium")
        if not binary:
            sys.exit("step_page.py: chromium is not installed; ./setup.sh docs installs it")
        commands, self.to_browser = os.pipe()
        self.from_browser, replies = os.pipe()

        def on_pipe_fds():  # the protocol's descriptors: 3 to read, 4 to write
            os.dup2(commands, 3)
            os.dup2(replies, 4)

        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", f"--user-data-dir={profile}", "--remote-debugging-pipe",
                 "--window-size=1280,800"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")
        self.process = subprocess.Popen([binary, *flags, "about:blank"], pass_fds=(3, 4),
                                        preexec_fn=on_pipe_fds, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(commands)
        os.close(replies)
        self.buffer, self.number, self.events = b"", 0, []

    def send(self, method, session=None, **params):
        self.number += 1
        message = {"id": self.number, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        while True:
            reply = self.receive()
            if reply.get("id") == self.number:
                if "error" in reply:
                    raise AssertionError(f"{method}: {reply['error'].get('message')}")
                return reply["result"]
            self.events.append(reply)

    def receive(self, timeout=RUN_SECONDS):
        while b"\0" not in self.buffer:
            if not select.select([self.from_browser], [], [], timeout)[0]:
                raise AssertionError("chromium did not answer")
            chunk = os.read(self.from_browser, 65536)
            if not chunk:
                raise AssertionError("chromium has gone")
            self.buffer += chunk
        message, _, self.buffer = self.buffer.partition(b"\0")
        return json.loads(message)

    def open(self, url):
        """A new tab on url, once loaded; returns its session."""
        target = self.send("Target.createTarget", url="about:blank")["targetId"]
        session = self.send("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        for domain in ("Page", "Runtime", "Log", "Network"):
            self.send(f"{domain}.enable", session)
        seen = len(self.events)
        self.send("Page.navigate", session, url=url)
        while not any(e.get("method") == "Page.loadEventFired" and e.get("sessionId") == session
                      for e in self.events[seen:]):
            self.events.append(self.receive())
        return target, session

    def state(self, session):
        """What the page shows: the marked line, the terminal's rows and the
        address."""
        expression = """JSON.stringify({
            marked: [...document.querySelectorAll('[aria-current="step"]')].map(e => e.dataset.line),
            above: document.getElementById("above").textContent,
            rows: document.getElementById("screen").textContent.split("\\n"),
            hash: location.hash})"""
        result = self.send("Runtime.evaluate", session, expression=expression, returnByValue=True)
        return json.loads(result["result"]["value"])

    def press(self, session, key, code):
        for kind in ("keyDown", "keyUp"):
            self.send("Input.dispatchKeyEvent", session, type=kind, key=key, code=key,
                      windowsVirtualKeyCode=code)

    def enter(self, session):
        """Enter pressed on the control that has the focus."""
        self.send("Input.dispatchKeyEvent", session, type="keyDown", key="Enter", code="Enter",
                  windowsVirtualKeyCode=13, text="\r")
        self.send("Input.dispatchKeyEvent", session, type="keyUp", key="Enter", code="Enter",
                  windowsVirtualKeyCode=13)

    def evaluated(self, session, expression):
        return self.send("Runtime.evaluate", session, expression=expression,
                         returnByValue=True)["result"].get("value")

    def click(self, session, button):
        self.send("Runtime.evaluate", session, expression=f'document.getElementById("{button}").click()')

    def errors(self):
        """The page's errors and console errors so far, and any request that
        leaves the file."""
        found = []
        for event in self.events:
            method, params = event.get("method"), event.get("params", {})
            if method == "Runtime.exceptionThrown":
                found.append(params["exceptionDetails"].get("exception", {}).get(
                    "description", params["exceptionDetails"]["text"]).splitlines()[0])
            elif method == "Runtime.consoleAPICalled" and params["type"] in ("error", "assert", "warning"):
                found.append("console: " + " ".join(str(a.get("value", a.get("description")))
                                                    for a in params["args"]))
            elif method == "Log.entryAdded" and params["entry"]["level"] == "error":
                found.append("log: " + params["entry"]["text"])
            elif method == "Network.requestWillBeSent":
                url = params["request"]["url"]
                if not url.startswith(("file:", "data:", "about:")):
                    found.append(f"asks the network for {url}")
        return found

    def close(self):
        self.process.kill()
        self.process.wait()
        os.close(self.to_browser)
        os.close(self.from_browser)


# What a step shows, as a student and a screen reader meet it: the live
# region's sentence, the slider's value text, the verdict; and what would
# be cut or would touch: a panel wider than its place, a table past its
# panel, a terminal line cut in half, a heap label outside the drawing or
# touching another.
LOOK = """(() => {
  const problems = [], box = (e) => e.getBoundingClientRect(), $ = (id) => document.getElementById(id);
  const panel = $("state");
  if (panel.scrollWidth > panel.clientWidth + 1)
    problems.push("#state is " + (panel.scrollWidth - panel.clientWidth) + " px wider than its panel");
  // The code column scrolls sideways; a line of code that wraps is taller than one line.
  const codeLine = parseFloat(getComputedStyle($("source")).lineHeight) || 18;
  const wrapped = [...$("source").children].filter((li) => box(li).height > codeLine * 1.5);
  if (wrapped.length) problems.push("lines " + wrapped.slice(0, 5).map((li) => li.dataset.line).join(", ") + " of the code wrap");
  if (document.querySelector("header").scrollWidth > window.innerWidth + 1) problems.push("the header is wider than the window");
  const state = box($("state"));
  for (const id of ["blocks", "frames", "told", "lesson", "terminal"]) {
    const part = box($(id));
    if (part.width && (part.right > state.right + 1 || part.left < state.left - 1))
      problems.push("#" + id + " runs " + Math.round(part.right - state.right) + " px past its panel");
  }
  const terminal = $("screen").parentElement, line = parseFloat(getComputedStyle(terminal).lineHeight);
  const rows = terminal.clientHeight / line, top = terminal.scrollTop / line;
  if (Math.abs(rows - Math.round(rows)) > 0.05 || Math.abs(top - Math.round(top)) > 0.05)
    problems.push("the terminal shows part of a line: " + rows.toFixed(2) + " lines from line " + top.toFixed(2));
  const drawing = box($("drawing"));
  const labels = [...$("drawing").querySelectorAll("text")].map((t) => [t.firstChild.textContent, box(t)]);
  for (const [text, r] of labels) {
    if (r.left < drawing.left - 0.5 || r.right > drawing.right + 0.5 || r.top < drawing.top - 0.5 || r.bottom > drawing.bottom + 0.5)
      problems.push("the heap's label " + JSON.stringify(text) + " is cut by the drawing's edge");
  }
  // Rows of text 15 px apart may share a pixel of their boxes; more is touching.
  labels.forEach(([a, r], i) => labels.slice(i + 1).forEach(([b, q]) => {
    if (Math.min(r.right, q.right) - Math.max(r.left, q.left) > 1 && Math.min(r.bottom, q.bottom) - Math.max(r.top, q.top) > 2)
      problems.push("the heap's labels " + JSON.stringify(a) + " and " + JSON.stringify(b) + " touch");
  }));
  // Arrows that run side by side closer than 3 px are a band, not arrows.
  const runs = [...$("drawing").querySelectorAll("path")].map((a) => a.getAttribute("d").match(/-?[\\d.]+/g).map(Number))
    .filter((d) => d.length === 8).map(([x1, , x2, y, x3]) => [Math.min(x2, x3), Math.max(x2, x3), y]);
  const close = runs.filter(([a, b, y], i) => runs.some(([c, d, z], j) => j !== i && Math.min(b, d) - Math.max(a, c) > 3 && Math.abs(y - z) < 3));
  if (close.length) problems.push(close.length + " of the heap's arrows run within 3 px of another");
  // A screen reader's page: each part a named region, the block table's
  // caption, and the heap picture told in words, each block by its name.
  for (const id of ["code", "state", "told", "variables", "terminal", "heap"])
    if (!$(id).getAttribute("aria-label") && !$(id).getAttribute("aria-labelledby")) problems.push("#" + id + " is a region without a name");
  const heapText = $("drawing").getAttribute("aria-label") || "";
  const untold = steps[current].blocks.filter((b) => !heapText.includes(b.name + ", " + b.bytes + " bytes"));
  if (untold.length) problems.push("the heap picture's text leaves out " + untold.map((b) => b.name).join(", ") + ": " + JSON.stringify(heapText));
  if (steps[current].blocks.length && !$("blocks").querySelector("caption")) problems.push("the block table has no caption");
  return JSON.stringify({ problems, spoken: $("spoken").textContent, live: $("spoken").getAttribute("aria-live"),
    valuetext: $("slider").getAttribute("aria-valuetext"), verdict: $("verdict") ? $("verdict").textContent : null,
    lesson: $("lesson").hidden ? null : $("lesson").textContent,
    edited: [...document.querySelectorAll("#source li.edited")].map((e) => Number(e.dataset.line)),
    removed: [...document.querySelectorAll("#source li.removed-after")].map((e) => Number(e.dataset.line)),
    lost: document.querySelectorAll("#blocks .lost").length,
    said: $("said").textContent, whiteSpace: getComputedStyle($("said")).whiteSpace,
    above: $("above").textContent, rows: $("screen").textContent.split("\\n"),
    // The rows of text as drawn: more than the rows of the text, and the browser wrapped one.
    drawn: new Set([...$("screen").getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top))).size,
    link: $("lesson").querySelector("a") ? $("lesson").querySelector("a").href : null,
    plain: $("plain").hidden ? null : $("plain").textContent, piped: $("piped").hidden ? null : $("piped").textContent,
    kind: $("screen-kind").textContent });
})()"""


def terminal_rows(screen):
    """(line number, text) of each row a terminal of 80 columns shows of a
    screen: a line is cut every 80 columns, wherever that falls."""
    rows = []
    for number, line in enumerate(screen.split("\n")):
        line = line.expandtabs(8)
        rows += [(number, line[k:k + COLUMNS]) for k in range(0, max(len(line), 1), COLUMNS)]
    return rows


def terminal_problems(screen, shown):
    """Whether the terminal shows the screen's rows, or its last rows from a
    line's start under a row saying how many are not shown."""
    rows = terminal_rows(screen)
    hidden = len(rows) - len(shown["rows"])
    if "drawn" in shown and shown["drawn"] > sum(bool(text) for text in shown["rows"]):
        return [f"the browser wraps the terminal's {sum(bool(t) for t in shown['rows'])} rows "
                f"with text into {shown['drawn']}"]
    if shown["rows"] != [text for _, text in rows[hidden:]]:
        return [f"the terminal shows the rows {shown['rows'][-4:]} (the last four), an 80-column "
                f"terminal {[text for _, text in rows[-4:]]}"]
    said = f"({hidden} earlier rows not shown)\n" if hidden else ""
    if shown["above"] != said:
        return [f"the terminal says {shown['above']!r} above {len(shown['rows'])} of "
                f"{len(rows)} rows"]
    starts = {number for number, _ in rows[hidden:]} - {rows[-1][0]}
    if hidden and rows[hidden][0] == rows[hidden - 1][0] and starts:
        return [f"the terminal cut to its last rows starts inside a line: {shown['rows'][0]!r}"]
    return []


def lesson_link_problems(link):
    """Whether a lesson's link opens a section of the gallery's HTML page."""
    if link is None:
        return []
    address, _, anchor = link.partition("#")
    gallery = Path(unquote(urlparse(address).path))
    if gallery.name != "mistakes.html" or not gallery.is_file() or \
            f'id="{anchor}"' not in gallery.read_text():
        return [f"the lesson links to {link}, no section of the gallery's HTML page"]
    return []


def looked_at(browser, page, data, indexes):
    """Each of these steps at each window size: what is cut or touches, and
    whether the live region, the slider and the verdict say what they must."""
    problems = []
    steps = data["steps"]
    tab, session = browser.open(Path(page).resolve().as_uri())
    for width, height in SIZES:
        browser.send("Emulation.setDeviceMetricsOverride", session, width=width, height=height,
                     deviceScaleFactor=1, mobile=False)
        for index in indexes:
            result = browser.send("Runtime.evaluate", session, returnByValue=True,
                                  expression=f"show({index}); {LOOK}")
            shown = json.loads(result["result"]["value"])
            at = f"step {index + 1} at {width}x{height}"
            problems += [f"{at}: {problem}" for problem in shown["problems"]]
            step = steps[index]
            start = f"Step {index + 1} of {len(steps)}. {step['said']}"
            ending = f"The run is over. {data['verdict']['said']}" if index == len(steps) - 1 \
                else f"About to run line {step['lines'][0]}: "
            if not shown["spoken"].startswith(start) or ending not in shown["spoken"] or \
                    shown["live"] != "polite" or "\u23ce" in shown["spoken"]:
                problems.append(f"{at}: the live region says {shown['spoken']!r}")
            if shown["valuetext"] != f"step {index + 1} of {len(steps)}, line {step['lines'][0]}":
                problems.append(f"{at}: the slider's value text is {shown['valuetext']!r}")
            if (index == len(steps) - 1) != bool(shown["verdict"]) or shown["verdict"] and \
                    data["verdict"]["said"] not in shown["verdict"]:
                problems.append(f"{at}: the verdict shown is {shown['verdict']!r}")
            lesson = data.get("lesson")
            if lesson and (not shown["lesson"] or lesson["rule"].replace("`", "") not in
                           shown["lesson"]) or not lesson and shown["lesson"]:
                problems.append(f"{at}: the lesson shown is {shown['lesson']!r}")
            edited = data.get("edited") or {"changed": [], "removed_after": []}
            if shown["edited"] != edited["changed"] or shown["removed"] != edited["removed_after"]:
                problems.append(f"{at}: the lines marked as the mistake's edit are "
                                f"{shown['edited']} and below {shown['removed']}, not {edited}")
            lost = sum(bool(b.get("unreached")) and not b.get("leaked") for b in step["blocks"])
            if shown["lost"] != lost:
                problems.append(f"{at}: {shown['lost']} blocks are listed as reached by nothing, "
                                f"not {lost}")
            if shown["said"] != step["said"] or shown["whiteSpace"] not in ("pre", "pre-wrap"):
                problems.append(f"{at}: the sentence shown is {shown['said']!r}, its spaces "
                                f"{shown['whiteSpace']}")
            problems += [f"{at}: {problem}" for problem in terminal_problems(step["screen"], shown)]
            problems += [f"{at}: {problem}" for problem in lesson_link_problems(shown["link"])]
    browser.send("Target.closeTarget", targetId=tab)
    return problems


def fullest(steps):
    """The step where the most blocks are drawn and the most of them live."""
    return max(range(len(steps)), key=lambda k: (len(steps[k]["blocks"]),
                                                 -sum(b["released"] for b in steps[k]["blocks"])))


def scrolled_by_keys(browser, url):
    """ArrowRight in the source column scrolls it, and leaves the step as it
    was: a line cut off at the right can be read from the keyboard."""
    tab, session = browser.open(f"{url}#step=2")
    browser.evaluated(session, 'document.getElementById("code").focus()')
    for event in ("keyDown", "keyUp"):
        browser.send("Input.dispatchKeyEvent", session, type=event, key="ArrowRight",
                     code="ArrowRight", windowsVirtualKeyCode=39)
    where = json.loads(browser.evaluated(session, "JSON.stringify([location.hash, "
                                         "document.activeElement.id])"))
    browser.send("Target.closeTarget", targetId=tab)
    if where != ["#step=2", "code"]:
        return [f"ArrowRight in the source column leaves the page at {where[0]}, the focus on "
                f"{where[1] or 'nothing'}"]
    return []


def kept_focus(browser, url, count):
    """Enter on Forward up to the last step, and once more there: the focus
    stays on Forward, which does nothing at the end."""
    tab, session = browser.open(f"{url}#step={count - 1}")
    browser.evaluated(session, 'document.getElementById("forward").focus()')
    problems = []
    for press in (1, 2):
        browser.enter(session)
        where = browser.evaluated(session, "JSON.stringify([location.hash, "
                                  "document.activeElement.id || document.activeElement.tagName])")
        if json.loads(where) != [f"#step={count}", "forward"]:
            problems.append(f"Enter {press} time(s) on Forward from step {count - 1} leaves the "
                            f"page at {json.loads(where)[0]}, the focus on {json.loads(where)[1]}")
    browser.send("Target.closeTarget", targetId=tab)
    return problems


def check_in_browser(browser, page, data):
    problems = []
    steps = data["steps"]
    url = Path(page).resolve().as_uri()
    notice = [s["line"] for s in steps].index(ARRAY_NOTICE)
    for index in sorted({0, len(steps) // 2, notice, len(steps) - 1}):
        tab, session = browser.open(f"{url}#step={index + 1}")
        shown = browser.state(session)
        if shown["marked"] != [str(steps[index]["line"])]:
            problems.append(f"#step={index + 1} marks lines {shown['marked']}, "
                            f"not step {index + 1}'s line {steps[index]['line']}")
        if index == len(steps) - 1:
            problems += [f"the last step: {problem}"
                         for problem in terminal_problems(steps[-1]["screen"], shown)]
        moves = [("press", "ArrowLeft", 37, -1), ("press", "ArrowRight", 39, +1),
                 ("click", "back", 0, -1), ("click", "forward", 0, +1)]
        for how, what, code, by in moves:
            if how == "press":
                browser.press(session, what, code)
            else:
                browser.click(session, what)
            before, index = index, min(max(index + by, 0), len(steps) - 1)
            shown = browser.state(session)
            if shown["marked"] != [str(steps[index]["line"])] or shown["hash"] != f"#step={index + 1}":
                problems.append(f"{what} from step {before + 1} shows {shown['marked']} at "
                                f"{shown['hash']}, not step {index + 1}'s line {steps[index]['line']}")
        browser.send("Target.closeTarget", targetId=tab)
    problems += kept_focus(browser, url, len(steps))
    problems += looked_at(browser, page, data, sorted({0, fullest(steps), len(steps) - 1}))
    problems += [f"in Chromium: {error}" for error in browser.errors()]
    return problems


# A page made by hand from a real one, where what the run cannot be relied
# on to show is planted: a screen whose lines an 80-column terminal cuts
# inside a word ("The" / "sum is 42" is a browser's wrap, not a terminal's)
# and whose typed answers run over three rows each, so that a screen cut
# to its last rows at a row rather than a line starts with a fragment of
# typed input; a pipe; the plain run that printed something else and was
# killed, with what a pipe got; and a mistake's lesson.
PIPED = ("Dyanmic Memory: Arrays\nHow many numbers would you like to add? ( ex: 4 )Enter a "
         "number: Enter a number: Enter a number: The sum is 42\n"
         + "".join(f"Enter a number: {str(n) * 200}\n" for n in range(1, 10)) * 4 + "Done!\n")
PLAIN_RUN = {"stdout": "Dyanmic Memory: Arrays\nThe sum is 1697910885\n", "status": None,
             "signal": "SIGSEGV", "differs": True}
CANNOT_SHOW = "whether standard input has ended or failed"


def piped(index):
    """What a pipe had got by step `index` of the page made by hand."""
    return f"piped by step {index + 1}: Done!\n"



def made_by_hand(page, scratch, template=TEMPLATE):
    """The page with PIPED, PLAIN_RUN and mistake 24's lesson planted."""
    data = data_of(page)
    mistake = gallery.read_all()[24]
    plain_run = dict(PLAIN_RUN, pipe_stdout=[piped(k) for k in range(len(data["steps"]))])
    data.update(screen="pipe", plain_run=plain_run, cannot_show=[CANNOT_SHOW],
                edited={"changed": [SUM_DECLARED], "removed_after": []},
                lesson={"number": 24, "words": mistake.words, "rule": mistake.rule,
                        "fix": mistake.fix, "link": os.path.relpath(
                            ROOT / "docs" / "mistakes.md", scratch) + "#" + mistake.anchor})
    for step in data["steps"]:
        step["screen"] = PIPED
    made = Path(scratch, "by-hand.html")
    made.write_text(filled(template, data, data_of(page, "layout")))
    return made, data


def filled(template, data, layout):
    return fill(template, {"steps": inline_json(data), "layout": inline_json(layout)})


def check_by_hand(browser, page, scratch, template=TEMPLATE):
    """made_by_hand's page, looked at; Enter on Forward at its end; the
    plain run, the pipe and the gallery's section it opens shown."""
    made, data = made_by_hand(page, scratch, template)
    steps = data["steps"]
    problems = looked_at(browser, made, data, [0, len(steps) // 2, len(steps) - 1])
    problems += kept_focus(browser, made.resolve().as_uri(), len(steps))
    problems += scrolled_by_keys(browser, made.resolve().as_uri())
    tab, session = browser.open(made.resolve().as_uri() + "#step=2")
    shown = json.loads(browser.evaluated(session, LOOK))
    about = browser.evaluated(session, 'document.getElementById("about").textContent')
    browser.send("Target.closeTarget", targetId=tab)
    if CANNOT_SHOW not in about:
        problems.append(f"what the page cannot show is said as {about!r}")
    if not shown["plain"] or "The sum is 1697910885" not in shown["plain"] or \
            "killed by SIGSEGV" not in shown["plain"]:
        problems.append(f"the plain run is shown as {shown['plain']!r}")
    if not shown["piped"] or piped(1) not in shown["piped"]:
        problems.append(f"what a pipe got is shown as {shown['piped']!r}")
    if "a pipe" not in shown["kind"]:
        problems.append(f"the terminal, a pipe, is labelled {shown['kind']!r}")
    # The gallery opens at the section.
    tab, session = browser.open(shown["link"])
    top = browser.evaluated(session, "document.getElementById(location.hash.slice(1))"
                                     ".getBoundingClientRect().top")
    browser.send("Target.closeTarget", targetId=tab)
    if top is None or not 0 <= top < 50:
        problems.append(f"{shown['link']} opens with its section {top} px from the top")
    return problems + [f"in Chromium: {error}" for error in browser.errors()]


# Faults planted in the page, each as pages went wrong before: the page
# made by hand, or the twenty entries' at its fullest step, with these
# replacements in teach/step_page.html, and what the check must then say.
PLANTED = [
    ("the browser wraps the terminal, at words",
     [("white-space: pre; }", "white-space: pre-wrap; }"), ("COLUMNS = 80;", "COLUMNS = 1000;")],
     "by hand", "the browser wraps the terminal"),
    ("a terminal cut at a row, not a line",
     [("while (from < rows.length - 1 && rows[from].line === rows[from - 1].line) from++;", "")],
     "by hand", "starts inside a line"),
    ("code wraps", [("#code li { display: flex; white-space: pre;",
                     "#code li { display: flex; white-space: pre-wrap;"),
                    ("#code ol { min-width: max-content; }", "")],
     "by hand", "of the code wrap"),
    ("an arrow for each of twenty slots", [("MOST_ARROWS = 8", "MOST_ARROWS = 1000")],
     "twenty entries", "of the heap's arrows run within 3 px of another"),
    ("Forward disabled at the end",
     [('$(id).setAttribute("aria-disabled", String(current === steps.length - 1))',
       "$(id).disabled = current === steps.length - 1")],
     "by hand", "the focus on BODY"),
    ("the lesson links to the Markdown", [('.replace(/\\.md#/, ".html#")', "")],
     "by hand", "no section of the gallery's HTML page"),
    ("the plain run not shown", [("if (plain.differs) {", "if (false) {")],
     "by hand", "the plain run is shown as None"),
    ("what a pipe got by the end, at every step",
     [('piped[index] ?? ""', "piped[piped.length - 1]")], "by hand", "what a pipe got is shown as"),
    ("the arrow keys change the step in the source column",
     [('event.target.closest("#code, #state")', "false")], "by hand",
     "ArrowRight in the source column leaves the page at"),
    ("the heap picture with one label for every step",
     [('$("drawing").setAttribute("aria-label", heapWords(step));', "")], "twenty entries",
     "the heap picture's text leaves out"),
    ("a part of the page without a name",
     [('<section id="told" aria-label="What the last statement did">', '<section id="told">')],
     "twenty entries", "#told is a region without a name"),
    ("the block table without a caption",
     [("replaceChildren(caption, head,", "replaceChildren(head,")], "twenty entries",
     "the block table has no caption"),
]


def check_planted(browser, pages, scratch):
    """Each of PLANTED, caught."""
    problems = []
    twenty = pages["twenty entries"]
    for name, replacements, where, says in PLANTED:
        template = TEMPLATE
        for old, new in replacements:
            if old not in template:
                raise AssertionError(f"{name}: teach/step_page.html has no {old!r}")
            template = template.replace(old, new)
        if where == "by hand":
            found = check_by_hand(browser, pages["the worked example"], scratch, template)
        else:
            data = data_of(twenty)
            made = Path(scratch, "planted.html")
            made.write_text(filled(template, data, data_of(twenty, "layout")))
            found = looked_at(browser, made, data, [fullest(data["steps"])])
        if not any(says in problem for problem in found):
            problems.append(f"{name}: not caught (the check says {found[:3]})")
    return problems


def check_refusals(scratch):
    problems = []
    without_gdb = Path(scratch, "bin")
    without_gdb.mkdir()
    (without_gdb / "cmake").symlink_to(shutil.which("cmake"))
    broken = Path(scratch, "broken.cpp")
    broken.write_text("int main() { return missing; }\n")
    for name, arguments, says in REFUSALS:
        arguments = [str(broken) if a == "BROKEN" else a for a in arguments]
        env = dict(os.environ, PATH=str(without_gdb)) if name == "no gdb" else None
        out = [] if "--out" in arguments else ["--out", str(Path(scratch, "refused.html"))]
        refused = subprocess.run([sys.executable, *STEP, *out, *arguments], env=env, cwd=ROOT,
                                 capture_output=True, text=True, timeout=RUN_SECONDS * 3)
        lines = refused.stderr.splitlines()
        if refused.returncode != 1 or len(lines) != 1 or says not in lines[0]:
            problems.append(f"{name}: exit {refused.returncode}, said {refused.stderr!r}")
    return problems


def make_page(job):
    name, page, arguments = job
    return name, page, subprocess.run([sys.executable, *STEP, "--out", page, *arguments], cwd=ROOT,
                                      capture_output=True, text=True, timeout=RUN_SECONDS * 30)


def own_program(scratch):
    """The project's own program, built as teach/step.py builds it, to run
    beside the page without gdb."""
    from teach.version import PLAIN, Version
    trees = Path(scratch, "trees")
    trees.mkdir()
    os.chmod(scratch, 0o755)  # the sandbox's user builds in there
    own = Version.own(trees)
    if not own.build(targets=[PLAIN]):
        sys.exit(f"step_page.py: main.cpp does not build: {own.error}")
    return own.programs.plain


def main():
    pages = sys.argv[1:]
    failures = 0
    with tempfile.TemporaryDirectory() as scratch:
        if not pages:
            jobs = []
            for number, (name, entries, typed, _, _) in enumerate(RUNS):
                page = str(Path(scratch, f"run{number}.html"))
                arguments = entries if typed is None else ["--input", typed]
                jobs.append((name, page, arguments))
            with ThreadPoolExecutor(WORKERS) as pool:
                for name, page, made in pool.map(make_page, jobs):
                    if made.returncode != 0:
                        sys.exit(f"step_page.py: teach/step.py failed for {name}: "
                                 f"{made.stderr.strip()}")
                    pages.append(page)
        runs = RUNS if not sys.argv[1:] else [(page, None, None, None, ()) for page in pages]
        program = own_program(scratch)
        browser = Browser(Path(scratch, "profile"))
        try:
            for (name, _, _, typed_counts, phrases), page in zip(runs, pages):
                data = data_of(page)
                problems = check_data(data, transcript(program, data["input"]), typed_counts,
                                      phrases)
                problems += check_in_browser(browser, page, data)
                failures += reported(name, problems, f"{len(data['steps'])} steps")
        finally:
            browser.close()
        if not sys.argv[1:]:
            browser = Browser(Path(scratch, "profile-by-hand"))
            try:
                failures += reported("a page made by hand",
                                     check_by_hand(browser, pages[0], scratch),
                                     "a cut 80-column pipe, the plain run, the gallery's section")
                by_name = {name: page for (name, *_), page in zip(RUNS, pages)}
                failures += reported("faults planted in the page",
                                     check_planted(browser, by_name, scratch),
                                     f"{len(PLANTED)} caught")
            finally:
                browser.close()
            failures += reported("refusals", check_refusals(scratch),
                                 f"{len(REFUSALS)} one-line errors")
    if failures:
        sys.exit(f"step_page.py: {failures} failed")
    print("step page check: every check passed")


if __name__ == "__main__":
    main()
