"""What the checker prints: one version's report, a line per check and per
note, and the table of verdicts that closes a report of several. Every
byte of a version's or a tool's words is shown escaped, so that nothing a
version printed reaches the terminal raw."""

from teach import registry
from teach import sandbox

# What every report says when the versions ran without bubblewrap.
NO_SANDBOX = ("checked with --no-sandbox: without bubblewrap, a version could read the machine's "
              "files, reach the network and forge its results")


def verdict(result):
    return {True: "pass", False: "FAIL", None: "not run"}[result.passed]


def report_of(path, results, bubblewrap=True):
    """One version's report; every byte of a version's or a tool's words is
    shown escaped, so that nothing it printed reaches the terminal raw."""
    lines = [sandbox.shown(str(path))]
    for name in registry.NAMES:
        said = sandbox.shown(results.checks[name].said)
        lines.append(f"  {name:<11} {verdict(results.checks[name]):<8} {said}")
    for note in results.notes:
        lines.append(f"  {'note':<11} {'-':<8} {sandbox.shown(note.words)}")
    if not bubblewrap:
        lines.append(f"  {NO_SANDBOX}")
    return "\n".join(lines)


def table(rows, bubblewrap=True):
    """The verdicts of several versions, a row per version and a column per
    check, as a Markdown table."""
    header = ["version", *registry.NAMES]
    cells = [[sandbox.cell(str(path)), *(verdict(results.checks[name]) for name in registry.NAMES)]
             for path, results in rows]
    widths = [max(len(row[k]) for row in [header, *cells]) for k in range(len(header))]

    def line(row):
        return "| " + " | ".join(cell.ljust(width) for cell, width in zip(row, widths)) + " |"

    lines = [line(header), "|" + "|".join("-" * (w + 2) for w in widths) + "|", *map(line, cells)]
    if not bubblewrap:
        lines.append(f"\n{NO_SANDBOX}")
    return "\n".join(lines)
