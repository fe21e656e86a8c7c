"""Draw the heap of one real run: the pointer array and its integers.

Runs the traced build of the program (which reports every allocation and
release with its size and address) with the entries given, and draws, to
scale in bytes, where each block lies: the pointer array with its slots,
each integer's block, an arrow from each slot to its integer and the order
in which the blocks are given back. Every number in the picture comes from
that run.

    python3 -m teach.heap --out docs/heap.svg 10 20 12
    python3 -m teach.heap --out /tmp/empty.svg          # no entries: the empty array

Builds main.cpp afresh in a copy of the tree, as every version is built
(teach/version.py), and runs it without address randomisation, so the
picture is the same from run to run. Needs gnuplot and bubblewrap.
"""

import re
import sys

from pathlib import Path

from teach.exercise import (MAX_ENTRIES, OutputFile, Parser, dialogue, entries_from, fail, lay_out,
                      require, run, wrapped)
from teach.template import filled
from teach.version import Version, scratch_directory

# A run of at most 8 entries takes milliseconds; one that hangs is stopped.
RUN_SECONDS = 10

# The trace lines: "[new[] nothrow 24 -> 0x5591...]", "[delete 0x5591...]".
TAKEN = re.compile(r"\[(new|new\[\]) nothrow (\d+) -> (0x[0-9a-f]+|null)\]")
GIVEN_BACK = re.compile(r"\[(delete|delete\[\]) (0x[0-9a-f]+)\]")
SUM = re.compile(r"The sum is (-?\d+)")

ARRAY_COLOUR = "#9ecae1"
ENTRY_COLOUR = "#fdae6b"
REST_COLOUR = "#e5e5e5"
# A count of 0 gets an array of no slots: a block that asks for 0 bytes and
# has nothing after it, so no size to draw. It is drawn as what it is, a
# line at its address with no width, as the step-through page draws it;
# the picture spans this many bytes around it.
EMPTY_WIDTH = 16
# The picture is 1100 pixels wide, and this many pixels to one unit of
# height; it is as high as its texts need, from its title (3.4 units up) to
# its last line of caption.
WIDTH, UNIT_PIXELS, TOP = 1100, 80, 3.4
CAPTION_TOP, CAPTION_STEP = -2.35, 0.25
ARROW_COLOURS = ["#08519c", "#a63603", "#006d2c", "#54278f",
                 "#b30000", "#525252", "#0868ac", "#7a0177"]


def trace(entries):
    """What the traced build of main.cpp writes on standard output for these
    entries, built and run as every version is."""
    with scratch_directory("heap-") as scratch:
        version = Version.own(Path(scratch))
        if not version.build():
            fail(f"main.cpp does not build: {version.error}")
        traced = version.run(version.programs.traced, input=dialogue(entries),
                             timeout=RUN_SECONDS)
    if traced.status != "exit 0":
        fail(f"the traced program ended with {traced.status}: {traced.err.strip()}")
    return traced.out


def blocks_of(output, entries):
    """The array and entry blocks of one run, in the order they were taken.

    Each is a dict: what it is, its address and the bytes asked for, its
    extent (address to the next block's address, None where unknown) and
    its place in the order of release.
    """
    taken = TAKEN.findall(output)
    if (len(taken) != len(entries) + 1 or taken[0][0] != "new[]"
            or any(form != "new" for form, _, _ in taken[1:])
            or any(address == "null" for _, _, address in taken)):
        fail("the trace does not show one array and one block per entry")
    blocks = [{"what": "array" if form == "new[]" else "entry", "address": int(address, 16),
               "asked": int(size)} for form, size, address in taken]
    for index, block in enumerate(blocks[1:]):
        block["index"], block["value"] = index, entries[index]

    released = [int(address, 16) for _, address in GIVEN_BACK.findall(output)]
    if sorted(released) != sorted(block["address"] for block in blocks):
        fail("the trace does not show every block given back once")
    for block in blocks:
        block["released"] = released.index(block["address"]) + 1

    lay_out(blocks)
    return blocks


def ordinal(n):
    return f"{n}{'th' if 10 <= n % 100 <= 20 else {1: 'st', 2: 'nd', 3: 'rd'}.get(n % 10, 'th')}"


def quoted(text):
    """A gnuplot string literal."""
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


def caption_lines(blocks, entries, printed_sum):
    """The lines under the picture: the run, and how to read it."""
    shown = ", ".join(str(n) for n in entries) if entries else "no entries"
    start = blocks[0]["address"]
    slots = len(entries)
    caption = [
        f"The run: count {slots}, then {shown}; it printed \"The sum is {printed_sum}\".",
        f"Offsets are bytes from the array of pointers' address, which this run printed as "
        f"{hex(start)}.",
        "The run is made without address randomisation; with it, addresses change from run to "
        "run, offsets do not.",
    ]
    if not slots:
        caption += [
            "The array's block asks for 0 bytes, so it is drawn as a line with no width, at its "
            "address; nothing follows it to show what it takes.",
            "Even with no slots, new[] takes a block with an address of its own, and delete[] "
            "must give it back: the run gave it back 1st, and last.",
        ]
    else:
        caption.append("Coloured: the bytes asked for. Grey: the rest of the block, up to the "
                       "next block's address (spare bytes, then the next block's size header).")
        if any(b.get("extent_from_neighbour") for b in blocks):
            caption.append("Nothing follows the last block, so its extent is taken from the "
                           "block before it, which asked for the same bytes.")
        elif any(b["extent"] is None for b in blocks):
            caption.append("Nothing follows the last block, and no block before it asked for "
                           "the same bytes, so its extent is not known (dashed).")
        caption.append("Released: the order of release, the integers in index order, then the "
                       "array.")
    return caption


def gnuplot_script(blocks, entries, printed_sum):
    """The script that has gnuplot draw the picture: teach/templates/heap.gp
    filled with the span drawn and what is drawn in it."""
    start, slots = blocks[0]["address"], len(entries)
    slot_bytes = blocks[0]["asked"] // slots if slots else 0
    drawn_start, drawn_end, margin = drawn_span(blocks, slots)
    caption = caption_lines(blocks, entries, printed_sum)
    # Below the last caption line's baseline: its descent and a margin.
    bottom = CAPTION_TOP - (len(caption) - 1) * CAPTION_STEP - 0.25

    # The title, each block, the arrows from the slots, the caption.
    drawing = [label(title_of(slots), (drawn_start + drawn_end) / 2, 3.15, font="sans,15")]
    for block in blocks:
        drawing += block_drawing(block, block["address"] - start, slots, slot_bytes)
    drawing += slot_arrows(blocks, slots, slot_bytes)
    drawing += [label(text, drawn_start - margin * 0.8, CAPTION_TOP - line * CAPTION_STEP,
                      how="left", font="sans,11") for line, text in enumerate(caption)]

    return filled("heap.gp", width=str(WIDTH), height=str(round((TOP - bottom) * UNIT_PIXELS)),
                  x_from=str(drawn_start - margin), x_to=str(drawn_end + margin),
                  y_from=str(bottom), y_to=str(TOP), drawing="\n".join(drawing))


def drawn_span(blocks, slots):
    """The offsets the picture spans, from the first block's start to the
    last one's end, and the margin on each side."""
    start = blocks[0]["address"]
    drawn_start = min(b["address"] - start for b in blocks)
    drawn_end = max(b["address"] - start + (b["extent"] or b["asked"]) for b in blocks)
    margin = max((drawn_end - drawn_start) * 0.04, 4)
    if not slots:
        drawn_end, margin = EMPTY_WIDTH, EMPTY_WIDTH * 3
    return drawn_start, drawn_end, margin


def title_of(slots):
    if not slots:
        return "The heap of one run with a count of 0: the array of pointers alone, with no slots"
    integers = "its 1 integer" if slots == 1 else f"its {slots} integers"
    return f"The heap of one run: the array of pointers and {integers}, to scale in bytes"


# The commands that draw: a rectangle, a text, a line.
def rect(x1, x2, y1, y2, colour, dashed=False):
    return (f"set object rect from {x1},{y1} to {x2},{y2} fc rgb {quoted(colour)} "
            f"fs solid 1.0 border lc rgb \"#333333\" {'dt 2' if dashed else ''} behind")


def label(text, x, y, how="center", font=""):
    return (f"set label {quoted(text)} at {x},{y} {how} front"
            + (f" font {quoted(font)}" if font else ""))


def line(x1, y1, x2, y2, style):
    return f"set arrow from {x1},{y1} to {x2},{y2} {style}"


def block_drawing(block, x, slots, slot_bytes):
    """One block at offset x: the bytes it takes and those it asked for, the
    line at its start, the array's slots, and its label below."""
    asked, extent = block["asked"], block["extent"]
    colour = ARRAY_COLOUR if block["what"] == "array" else ENTRY_COLOUR
    drawn = []
    if extent is not None:
        drawn.append(rect(x, x + extent, 0, 1, REST_COLOUR))
        drawn.append(line(x, -0.12, x + extent, -0.12,
                          "heads size screen 0.006,90 lc rgb \"#333333\""))
    # A block of 0 bytes with nothing after it is only the line that marks
    # its start, below.
    if asked or extent is not None:
        drawn.append(rect(x, x + asked, 0, 1, colour, dashed=extent is None))
    drawn.append(line(x, -0.2, x, 1.08, "nohead lw 2.5 lc rgb \"#000000\" front"))

    if block["what"] == "array":
        for slot in range(slots):
            slot_x = x + slot * slot_bytes
            if slot:
                drawn.append(line(slot_x, 0, slot_x, 1, "nohead lc rgb \"#333333\" dt 3"))
            drawn.append(label(f"[{slot}]", slot_x + slot_bytes / 2, 0.5, font="sans,10"))
        plural = "" if slots == 1 else "s"
        text = "the array of pointers\n"
        text += f"{slots} slot{plural} x {slot_bytes} bytes" if slots else "no slots"
    else:
        # Beside many neighbours the name takes two lines, so that it stays
        # as narrow as the lines below it.
        name = "integer\nnumber" if slots > 5 else "integer number"
        text = f"{name} {block['index']}\nholds {block['value']}"
    text += f"\nat {x:+d}\nasks {asked} bytes\n"
    text += f"takes {extent} bytes" if extent is not None else "nothing after it\nto measure to"
    text += f"\nreleased {ordinal(block['released'])}"
    drawn.append(label(text, x + (extent or asked) / 2, -0.4, font="sans,11"))
    return drawn


def slot_arrows(blocks, slots, slot_bytes):
    """One arrow per slot, up from the slot, across and down onto its entry.
    Each runs at a height of its own so that it can be followed."""
    start = blocks[0]["address"]
    drawn = []
    for slot, entry in enumerate(blocks[1:]):
        colour = quoted(ARROW_COLOURS[slot % len(ARROW_COLOURS)])
        from_x = (slot + 0.5) * slot_bytes
        to_x = entry["address"] - start + entry["asked"] / 2
        level = 1.45 + slot * 1.5 / slots
        style = f"lc rgb {colour} lw 1.5 front"
        drawn += [line(from_x, 0.75, from_x, level, f"nohead {style}"),
                  line(from_x, level, to_x, level, f"nohead {style}"),
                  line(to_x, level, to_x, 1, f"head filled size screen 0.012,25 {style}")]
    return drawn


def main():
    parser = Parser(description=__doc__.splitlines()[0],
                    epilog=f"At most {MAX_ENTRIES} entries, so that every label fits.")
    parser.add_argument("--out", required=True, metavar="SVG", help="the picture to write")
    parser.add_argument("entries", nargs="*", metavar="N",
                        help="a decimal 32-bit integer, entered as one number")
    args = parser.parse_args()
    entries = entries_from(args.entries)
    require(["cmake", "bwrap", "gnuplot"], "docs")

    with OutputFile(args.out) as out:
        output = trace(entries)
        blocks = blocks_of(output, entries)
        # The values drawn are the ones given; the run's own sum shows that
        # they are the ones it read.
        printed_sum = int(SUM.search(output)[1])
        if printed_sum != wrapped(sum(entries)):
            fail(f"the run summed to {printed_sum}, not to the entries' sum")
        svg = run(["gnuplot"], timeout=RUN_SECONDS, input=gnuplot_script(blocks, entries, printed_sum),
                  capture_output=True, text=True, check=True).stdout
        out.write(svg)
    print(f"wrote {args.out}", file=sys.stderr)


if __name__ == "__main__":
    main()
