"""The checker's records, from what a driver found to what a version's
checks say: a driver's finding, in the one schema the C++ drivers write
(tests/exercise_rules.cpp's FindingsWriter); what running a version
produced (its build, each driver run, the conventions' and instruments'
findings, timings, and what was not judged and why); and the results the
judgement (teach/judgement.py) makes of those runs. Each record's JSON is
derived from its fields.
"""

import dataclasses
from dataclasses import dataclass, field

from teach.readers.compiler import CompilerRecord
from teach.readers.records import ToolRecord


@dataclass
class Finding:
    """One failure a test driver found, as it recorded it."""
    case: str  # the test case, "Fixed/DialogueTest.WritesExactTranscript/WorkedExample"
    judges: str  # "fixed", "choice" (what the exercise leaves open) or "beyond" (a note)
    kind: str  # one of tests/finding_kinds.txt's, teach/kinds.py: "text", "signal", ...
    input: str = ""
    step: str = ""  # the step of the dialogue: "the sum line", "entry prompt 2"
    expected: str = ""
    got: str = ""
    got_step: str = ""
    line: int = 0  # where in the transcript
    column: int = 0
    block: str = ""
    tool: str = ""
    report: str = ""
    condition: str = ""  # how the run was made, beyond its input
    # The ToolRecords its tool's reader made of `report`
    # (teach/readers/drivers.py's finding_of), kept with the runs.
    records: list = field(default_factory=list)

    @classmethod
    def schema(cls):
        """The fields a driver writes for each finding, in its order."""
        return tuple(item.name for item in dataclasses.fields(cls) if item.name != "records")

    @classmethod
    def of_entry(cls, entry):
        """A finding from its entry as the runs keep it: a tool's report with
        the records its reader made when the driver's file was read
        (readers.drivers.finding_of reads a driver's own entry); an entry
        without a field counts it empty. A report kept without its records
        was recorded before the runs kept them: reading it here would take
        a reader, so it is refused."""
        finding = cls(**{name: entry.get(name, "") or (0 if name in ("line", "column") else "")
                         for name in cls.schema()})
        if finding.reported and "records" not in entry:
            raise ValueError(f"a report of {finding.tool} kept without its records: "
                             f"record the runs again (python3 -m teach.tests.record_runs)")
        finding.records = [ToolRecord.from_json(record) for record in entry.get("records", [])]
        return finding

    @property
    def reported(self):
        """Whether it carries a tool's report, which a reader makes records of."""
        return bool(self.report) and self.kind == "tool-report"

    def entry(self):
        """The finding as a driver writes it."""
        return {name: getattr(self, name) for name in self.schema()}

    def kept(self):
        """The finding as the runs keep it: as a driver writes it, with its
        report's records, each without the fields it leaves as they are."""
        if not self.reported:
            return self.entry()
        return {**self.entry(), "records": [record.changed() for record in self.records]}


@dataclass
class DriverOutcome:
    """One part of one driver run against a version, as it ended."""
    run: str  # its registry.DriverRun's name
    shard: int
    cases: dict  # each case it ran -> "Fixed" or "Open"
    findings: list  # Findings, those of kind "slow" among them
    trouble: str = ""  # what kept it from finishing, when something did
    starved: bool = False  # the machine starved it even when it ran again alone
    seconds: float = 0.0
    broken: str = ""  # the checker's own exception, when it could not run or read it

    def entry(self):
        return {**dataclasses.asdict(self), "findings": [found.kept() for found in self.findings]}

    @classmethod
    def of_entry(cls, entry):
        return cls(**{**entry, "findings": list(map(Finding.of_entry, entry["findings"]))})


@dataclass
class VersionRuns:
    """What running one version produced, before anything is judged."""
    file: str  # the version's file, as the checker was given it
    source: str  # its text
    refused: str = ""  # why it was not built at all (too big), when it was not
    built: bool = False
    build_error: str = ""  # the build's first error, when it failed, as the checker tells it
    build_log: str = ""  # the compiler's words about the source
    # The compiler's records the builds check tells (compiler.CompilerRecords):
    # each warning about main.cpp, and the error that failed the build, when
    # the compiler's error is what failed it.
    build_records: list = field(default_factory=list)
    build_seconds: float = 0.0
    drivers: list = field(default_factory=list)  # DriverOutcomes, in registry order
    instruments: list = field(default_factory=list)  # (check, Finding): what blinds a check
    conventions: list = field(default_factory=list)  # conventions.Finding-like dicts
    conventions_seconds: float = 0.0
    conventions_broken: str = ""  # the checker's own exception, when judging them failed
    # What the words need of main's code, read from clang's view when the
    # version was run (conventions.syntax_facts): its names, its loops, its
    # deletes, its arrays on the stack; empty when not known.
    syntax: dict = field(default_factory=dict)
    seconds: float = 0.0  # the version's whole time
    broken: str = ""  # the checker's own exception, when running it failed

    def entry(self):
        return {**dataclasses.asdict(self),
                "drivers": [outcome.entry() for outcome in self.drivers],
                "instruments": [[check, found.entry()] for check, found in self.instruments]}

    @classmethod
    def of_entry(cls, entry):
        """Runs as entry() wrote them. Runs recorded before the compiler's
        records were kept are refused: judged, they would seem to have no
        warning."""
        if "build_records" not in entry:
            raise ValueError("runs kept without the compiler's records: record the runs again")
        records = list(map(CompilerRecord.from_json, entry["build_records"]))
        return cls(**{**entry, "build_records": records,
                      "drivers": list(map(DriverOutcome.of_entry, entry["drivers"])),
                      "instruments": [(check, Finding.of_entry(found))
                                      for check, found in entry["instruments"]]})


@dataclass
class Told:
    """One finding as a check tells it."""
    words: str
    mistake: str = None  # the classic mistake it matches, its slug
    link: str = None
    input: str = None  # the run's input, when it can be stepped through

    def entry(self):
        return dataclasses.asdict(self)


@dataclass
class CheckResult:
    """One check's verdict on one version: pass True, False, or None (not
    run), its words, the findings it told, and, for a driver's check, every
    finding of its own (a failure's step-through command beside them)."""
    passed: bool | None
    said: str
    told: list = field(default_factory=list)  # Told
    step: str | None = None
    findings: list | None = None  # Findings, for a check the drivers' runs judge
    seconds: float | None = None
    blind: bool = False  # not judged because an instrument of the checker could not see


    def entry(self):
        """The check as --json writes it: a driver's check's failure with
        its step command, null when it has none; what does not apply left
        out."""
        data = {"pass": self.passed, "said": self.said,
                "told": [item.entry() for item in self.told]}
        if self.findings is not None and self.passed is False:
            data["step"] = self.step
        if self.findings is not None:
            data["findings"] = [dataclasses.asdict(found) for found in self.findings]
        if self.seconds is not None:
            data["seconds"] = self.seconds
        if self.blind:
            data["blind"] = True
        return data


@dataclass
class VersionResult:
    """Every check's result on one version and, apart from them, its notes
    (what it does beyond the exercise), and its whole time."""
    checks: dict  # check name -> CheckResult, in registry order
    notes: list = field(default_factory=list)  # Told
    seconds: float | None = None

    def entry(self, file):
        return {"file": file, "checks": {name: result.entry()
                                         for name, result in self.checks.items()},
                "notes": [note.entry() for note in self.notes]}
