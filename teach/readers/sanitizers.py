"""The reports of AddressSanitizer, LeakSanitizer and
UndefinedBehaviorSanitizer, and the C++ library's words before it aborts,
read once into ToolRecords. The version's program prints on the same
standard error, so a line that looks like a report may be its own: what is
read stays a record, never an exception."""

import re

from teach.readers.records import ToolRecord, by_a_library, first_in_version, form_of
from teach.readers.valgrind import frame_of, stacks

KINDS = {
    "alloc-dealloc-mismatch": "mismatched-release",
    "new-delete-type-mismatch": "mismatched-release",
    "attempting double-free": "double-release",
    "attempting free on address which was not malloc()-ed": "invalid-release",
    "bad-free": "invalid-release",
    "heap-use-after-free": "use-after-release",
    "heap-buffer-overflow": "out-of-bounds",
    "stack-use-after-scope": "local-address",
    "stack-buffer-overflow": "local-address",
    "SEGV": "wild-pointer",
}


def sanitizer_records(report):
    """Every error of AddressSanitizer, LeakSanitizer and
    UndefinedBehaviorSanitizer in a report."""
    records = []
    for found in re.finditer(r"^(\S*?):(\d+):\d+: runtime error: (.*)$", report, re.M):
        kind = "signed-overflow" if "signed integer overflow" in found[3] else \
            "misaligned" if "misaligned address" in found[3] else \
            "null-pointer" if "null pointer" in found[3] else "undefined-behaviour"
        line = int(found[2]) if found[1].endswith("main.cpp") else 0
        records.append(ToolRecord("UndefinedBehaviorSanitizer", kind, found[3], line=line))
    asan = re.search(r"ERROR: AddressSanitizer: (.*)$", report, re.M)
    if asan:
        records.append(address_record(asan[1], report[asan.end():].splitlines()))
    for found in re.finditer(r"^(Direct|Indirect) leak of (\d+) byte\(s\) in (\d+) object\(s\) "
                             r"allocated from:\n((?:\s+#.*\n?)+)", report, re.M):
        frames = [frame for frame in map(frame_of, found[4].splitlines()) if frame]
        records.append(ToolRecord("LeakSanitizer", "leak", found[0].splitlines()[0].rstrip(":"),
                                  line=first_in_version(frames), taken=form_of(frames),
                                  taken_line=first_in_version(frames), bytes=int(found[2]),
                                  objects=int(found[3]), library=by_a_library(frames)))
    return records


def address_record(headline, rest):
    what = re.sub(r" on (unknown )?(address )?0x(?:[0-9a-f]+|…).*", "", headline)
    kind = next((name for key, name in KINDS.items() if what.startswith(key)), "memory-error")
    record = ToolRecord("AddressSanitizer", kind, what)
    access = next((line for line in rest if re.match(r"(READ|WRITE) of size", line)), "")
    if access:
        record.headline += f", {access.split(' at ')[0]}"
    found = stacks(rest)
    if found:
        record.line = first_in_version(found[0][1])
        if kind in ("mismatched-release", "double-release", "invalid-release"):
            record.given_back = form_of(found[0][1])
            record.given_back_line = record.line
    for title, frames in found[1:]:
        if title.startswith("freed by"):
            record.given_back, record.given_back_line = form_of(frames), first_in_version(frames)
            record.released_before = True
        elif title.startswith("previously allocated") or title.startswith("allocated by"):
            record.taken, record.taken_line = form_of(frames), first_in_version(frames)
    return record


def leaks_summed(report):
    """LeakSanitizer's summary of what leaked, "12 byte(s) leaked in 3
    allocation(s)", or ""."""
    found = re.search(r"SUMMARY: AddressSanitizer: (\d+ byte\(s\) leaked in \d+ allocation\(s\))",
                      report)
    return found[1] if found and "LeakSanitizer: detected memory leaks" in report else ""


def uncaught_exception(report):
    """The type of the exception nothing caught, from the C++ library's words
    before it aborts, or ""."""
    found = re.search(r"terminate called after throwing an instance of '([^']+)'", report)
    if not found:
        return ""
    # Out of memory the library cannot demangle the name ('St9bad_alloc'):
    # its what() names it then.
    what = re.search(r"what\(\):\s+(std::\w+)", report)
    return what[1] if re.match(r"St\d", found[1]) and what else found[1]
