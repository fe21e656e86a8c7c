"""valgrind memcheck's reports read into ToolRecords: from its XML
(--xml=yes), and from its text where only the text was kept. Both readers
hand each report, its headline and its titled stacks, to the same judge of
what it is, so they make the same records of one run.

A version's program runs under memcheck and controls its own debugging
information (a file named by #line, a function's name), so a reader never
raises: what it cannot read to its end ends in a record that says so."""

import re
import xml.etree.ElementTree as ElementTree
from dataclasses import dataclass, field

from teach.readers.records import (Frame, ToolRecord, by_a_library, first_in_version, form_of,
                                   stopped, tampered, unreadable, written_over)

# memcheck's options for every run that judges a version: any error, and
# any block still in use at exit, ends the run with status 99. The drivers
# write the same list (tests/child_process.cpp's underMemcheck); a unit test
# holds the two equal.
MEMCHECK = ["--leak-check=full", "--show-leak-kinds=all", "--errors-for-leak-kinds=all",
            "--error-exitcode=99"]
ERROR_STATUS = "99"  # that exit status, as a memcheck finding's `got` tells it
STOPPED_ITSELF = "stopped"  # the `got` of a run that valgrind stopped itself, in the middle

# The bytes of memcheck's XML a driver keeps, the first: a report cut off
# at that length was cut by the driver (tests/exercise_rules.hpp's
# MemcheckXml::keptBytes; a unit test holds the two equal).
XML_KEPT = 65536

# A report's headline and the kind of error it names.
KINDS = (
    (r"^Mismatched free", "mismatched-release"),
    (r"^Invalid free", "invalid-release"),
    (r"^Invalid read", "invalid-read"),
    (r"^Invalid write", "invalid-write"),
    (r"uninitialised", "uninitialised"),
    (r"^Process terminating", "signal"),
    (r"definitely lost|indirectly lost|possibly lost", "leak"),
    (r"still reachable", "leak"),
)


def record_of(headline, stacks):
    """The record of one report: its headline, then its stacks, each with
    the line that introduces it (the first is the headline's own), or None
    for a report that is not an error or a lost block."""
    kind = next((name for pattern, name in KINDS if re.search(pattern, headline)), None)
    if kind is None or not stacks or not stacks[0][1]:
        return None
    record = ToolRecord("memcheck", kind, re.sub(r" in loss record .*", "", headline))
    happened = stacks[0][1]
    record.line = first_in_version(happened)
    for title, frames in stacks[1:]:
        if "free'd" in title:
            record.given_back, record.given_back_line = form_of(frames), first_in_version(frames)
            record.released_before = True
        elif "alloc'd" in title:
            record.taken, record.taken_line = form_of(frames), first_in_version(frames)
        elif "created by" in title:
            record.origin_line = first_in_version(frames)
            record.origin = "stack" if "stack allocation" in title else "heap"
    if kind == "leak":
        lost = re.match(r"([\d,]+)(?: \([\d,]+ direct, [\d,]+ indirect\))? bytes in ([\d,]+) "
                        r"blocks", headline)
        if lost:
            record.bytes = int(lost[1].replace(",", ""))
            record.objects = int(lost[2].replace(",", ""))
        record.reachable = "still reachable" in headline
        record.taken, record.taken_line = form_of(happened), record.line
        record.library = by_a_library(happened)
    elif kind == "mismatched-release" or not record.released_before:
        record.given_back, record.given_back_line = form_of(happened), record.line
    return record


def without_leaks_after_a_signal(records, signalled):
    """What a run killed by a signal had not given back yet says nothing."""
    if signalled:
        return [record for record in records if record.kind != "leak"]
    return records


# Reading the XML.

def memcheck_xml(text, ending=""):
    """Every error and lost block of memcheck's XML report, and the fatal
    signal that ended the run, in the report's order. `ending` is how the
    run ended, as the driver tells it: its exit status when it ended by
    itself as the program, STOPPED_ITSELF when valgrind stopped itself, else ""
    (or unknown). The program runs in memcheck's process and can add to
    the report, so the run's end vouches for it: a report of a run that
    valgrind ended with its error status must hold an error, and one of a
    run that ended by itself must come to its end (unless the driver's
    length cut it), or it was tampered with; one of a run that valgrind
    stopped itself is not whole, whatever it holds."""
    if "<!DOCTYPE" in text:
        # memcheck declares no entities: one that does is not its report.
        return [written_over("memcheck", "it declares a document type")]
    parser = ElementTree.XMLPullParser(events=("start", "end"))
    records, depth, signalled, errors = [], 0, False, 0
    # XML broken inside the text was written over: the parser tells that
    # among its events, as it reads. XML that only stops before its end was
    # cut off (a run stopped, or the length kept): it tells that at close.
    parser.feed(text)
    try:
        parser.close()
        cut = ""
    except ElementTree.ParseError as error:
        cut = str(error)
    inside = ""
    try:
        for event, element in parser.read_events():
            depth += 1 if event == "start" else -1
            if event != "end" or depth != 1:
                continue
            if element.tag == "error":
                record, errors = record_of(*xml_report(element)), errors + 1
            elif element.tag == "fatal_signal":
                record, signalled = record_of(*xml_signal(element)), True
            else:
                continue
            if record:
                records.append(record)
            element.clear()
    except ElementTree.ParseError as error:
        inside = str(error)
    records = without_leaks_after_a_signal(records, signalled)
    cut = cut or ("its XML ends before its last element" if text.strip() and depth else "")
    if ending == STOPPED_ITSELF:
        records.append(stopped("memcheck", "valgrind said so on standard error"))
    elif inside:
        records.append(written_over("memcheck", inside))
    elif ending == ERROR_STATUS and not errors:
        records.append(tampered("memcheck", "it holds no error, though valgrind ended the run "
                                            "with its error status, 99, which says it found one"))
    elif cut and text.strip() and ending.isdigit() and len(text) < XML_KEPT:
        records.append(tampered("memcheck", f"it stops before its end, though the run ended by "
                                            f"itself, with status {ending}"))
    elif cut:
        records.append(unreadable("memcheck", cut))
    elif not text.strip():
        records.append(unreadable("memcheck", "it is empty"))
    return records


def xml_report(error):
    """An <error>'s headline and its titled stacks: the first is the
    headline's, each other follows the <auxwhat> that introduces it."""
    headline = error.findtext("what") or error.findtext("xwhat/text") or ""
    stacks, title = [], headline
    for child in error:
        if child.tag in ("auxwhat", "xauxwhat"):
            title = (child.text if child.tag == "auxwhat" else child.findtext("text")) or ""
        elif child.tag == "stack":
            stacks.append((title.strip(), xml_frames(child)))
    return headline.strip(), stacks


def xml_signal(signal):
    """A <fatal_signal> in the words of memcheck's text report."""
    name = signal.findtext("signame") or "?"
    headline = f"Process terminating with default action of signal {signal.findtext('signo')} " \
               f"({name})"
    return headline, [(headline, xml_frames(stack)) for stack in signal.findall("stack")]


def xml_frames(stack):
    frames = []
    for frame in stack.findall("frame"):
        line = frame.findtext("line") or ""
        frames.append(Frame(frame.findtext("fn") or "???",
                            frame.findtext("file") or frame.findtext("obj") or "",
                            int(line) if line.isascii() and line.isdigit() else 0))
    return frames


# Reading the XML as it grows, for a tool that follows the run (the step
# page): each <error> as memcheck writes it, the first time it happens.

# Where an address lies, in memcheck's words after the report's stack:
# "Address 0x4a4e040 is 4 bytes after a block of size 12 alloc'd".
PLACED = re.compile(r"Address (0x[0-9a-f]+) is (\d+) bytes (inside|after|before) a block of size "
                    r"(\d+) (free'd|alloc'd)")


@dataclass
class Report:
    """One report of memcheck's XML as it came: its record (None for a kind
    the records do not name), its headline, and the address it is about
    with the block that address lies in or beside, as memcheck places it."""
    record: ToolRecord | None
    headline: str
    address: str = ""  # "0x4a4e040", "" when the report names none
    block: int | None = None  # the start of that block
    inside: bool = False  # the address lies inside the block, not beside it
    distance: int = 0  # how many bytes from the block's start (or its end) it lies
    freed: bool = False  # the block had been given back
    form: str = ""  # the release or allocation its own stack made: "delete[]", "free", "new"
    fatal: bool = False  # the report of the signal that ended the run
    # Its words on the signal's address: "Access not within mapped region at address 0x0".
    event: str = ""
    # Its stacks, each with the words that introduce it: the headline's, then
    # such as "Uninitialised value was created by a heap allocation".
    stacks: list = field(default_factory=list)


class XmlFeed:
    """memcheck's XML read a piece at a time while it runs: `reports` takes
    the bytes written since its last call and returns the reports they
    complete. Raises ElementTree.ParseError on what is not memcheck's XML."""

    def __init__(self):
        self.parser = ElementTree.XMLPullParser(events=("start", "end"))
        self.depth = 0

    def reports(self, data):
        if b"<!DOCTYPE" in data:
            # memcheck declares no entities: one that does is not its report.
            raise ElementTree.ParseError("it declares a document type")
        self.parser.feed(data)
        reports = []
        for event, element in self.parser.read_events():
            self.depth += 1 if event == "start" else -1
            if event != "end" or self.depth != 1:
                continue
            if element.tag == "error":
                reports.append(placed(element))
            elif element.tag == "fatal_signal":
                reports.append(signal_report(element))
            element.clear()
        return reports


def placed(error):
    """An <error>'s report, with where its address lies."""
    headline, stacks = xml_report(error)
    titles = [(child.text if child.tag == "auxwhat" else child.findtext("text")) or ""
              for child in error if child.tag in ("auxwhat", "xauxwhat")]
    report = Report(record_of(headline, stacks), headline,
                    form=form_of(stacks[0][1]) if stacks else "", stacks=stacks)
    for title in titles:
        address = re.search(r"Address (0x[0-9a-f]+)", title)
        if address and not report.address:
            report.address = address[1]
        where = PLACED.search(title)
        if where and report.block is None:
            address, distance, side = int(where[1], 16), int(where[2]), where[3]
            size = int(where[4])
            report.block = {"inside": address - distance, "after": address - distance - size,
                            "before": address + distance}[side]
            report.inside, report.distance = side == "inside", distance
            report.freed = where[5] == "free'd"
    return report


def signal_report(signal):
    """A <fatal_signal>'s report: its headline as memcheck's text has it,
    and its words on the address, as the text's next line has them."""
    record = record_of(*xml_signal(signal))
    event, address = signal.findtext("event") or "", signal.findtext("siaddr")
    return Report(record, xml_signal(signal)[0], fatal=True,
                  event=f"{event} at address {address}" if event and address else event)


# Reading the text. The gallery shows the tools' text with ==PID== for the
# process's number and 0x… for each address, and reads it so.
PREFIX = r"==(?:\d+|PID)=="


def frame_of(text):
    """A stack frame of memcheck ("at 0x4843: operator new(unsigned long) (in
    /usr/lib/...so)", "by 0x1091: main (main.cpp:12)") or of a sanitizer
    ("#1 0x55d3 in main /tmp/main.cpp:24", "#1 0x7f in std::x (/lib/libstdc++.so.6+0x9)")."""
    found = re.match(r"\s*(?:at|by) 0x(?:[0-9A-Fa-f]+|…): (.*?) \((?:in )?([^():]+)(?::(\d+))?\)"
                     r"\s*$", text)
    if not found:
        found = re.match(r"\s*#\d+ 0x(?:[0-9a-f]+|…) in (.*?) \(?([^\s():+]+)(?::(\d+))?(?::\d+)?"
                         r"(?:\+0x(?:[0-9a-f]+|…))?\)?\s*$", text)
    if not found:
        return None
    return Frame(found[1], found[2], int(found[3] or 0))


def stacks(lines):
    """The stacks of one report, each with the line that introduces it."""
    out, title = [], ""
    current = None
    for line in lines:
        frame = frame_of(line)
        if frame:
            if current is None:
                current = (title, [])
                out.append(current)
            current[1].append(frame)
        else:
            title, current = line.strip(), None
    return out


def text_reports(report):
    """memcheck's reports in its text, each a headline with the stack right
    below it: (its lines, the line of the text where it starts), without
    the ==PID== prefix."""
    reports, block, start = [], [], 0
    lines = [(number, re.sub(f"^{PREFIX} ?", "", line))
             for number, line in enumerate(report.splitlines()) if re.match(PREFIX, line)]
    for number, line in [*lines, (len(lines), "")]:
        if line.strip():
            start = start if block else number
            block.append(line)
            continue
        if block and frame_of(block[1] if len(block) > 1 else ""):
            reports.append((block, start))
        block = []
    return reports


def memcheck_records(report):
    """Every error and lost block of memcheck's text report."""
    records = [record_of(block[0].strip(), stacks(block)) for block, _ in text_reports(report)]
    signalled = "Process terminating with default action of signal" in report
    return without_leaks_after_a_signal([record for record in records if record], signalled)


def summary(report):
    """memcheck's summary at the end of its text: the errors it counted
    (None without its ERROR SUMMARY), the bytes and blocks definitely lost
    ("4 bytes in 1 blocks", "" for none) and whether every block was freed."""
    errors = re.search(r"ERROR SUMMARY: (\d+) errors", report)
    lost = re.search(r"definitely lost: ([\d,]+ bytes in [\d,]+ blocks)", report)
    return (int(errors[1]) if errors else None,
            lost[1] if lost and not lost[1].startswith("0 bytes") else "",
            "All heap blocks were freed" in report)
