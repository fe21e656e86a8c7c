"""Writes the checks into the class workflows of teach/ci/ from
teach/registry.py, so that a check added there is a test of GitHub
Classroom's and a verdict in GitLab's log without an edit by hand: each
workflow holds its checks' part between two comment lines, BEGIN and END,
and the rest is its own text.

    python3 -m teach.ci.workflows            # writes the checks' parts
    python3 -m teach.ci.workflows --check    # 1, naming each file that differs
"""

import sys
from pathlib import Path

from teach import registry

HERE = Path(__file__).resolve().parent
BEGIN = "# The checks, from teach/registry.py: python3 -m teach.ci.workflows writes them."
END = "# The end of the checks."
USAGE = "usage: python3 -m teach.ci.workflows [--check]"
MARKS = "marks/marks.json"  # what teach/ci/check.sh writes, which each verdict reads


def github(indent):
    """A test step of GitHub Classroom's per check, and the reporter that
    gathers them; a check that only advises has no points."""
    lines = []
    for check in registry.CHECKS:
        lines += [f"- name: {check.name}",
                  f"  id: {check.name}",
                  "  uses: classroom-resources/autograding-command-grader@v1",
                  "  with:",
                  f"    test-name: {check.name}{'' if check.counts else ' (advice)'}",
                  f"    command: python3 -m teach.ci.verdict {MARKS} {check.name}",
                  "    timeout: 1",
                  f"    max-score: {int(check.counts)}",
                  ""]
    lines += ["- name: Autograding Reporter",
              "  uses: classroom-resources/autograding-grading-reporter@v1",
              "  env:"]
    lines += [f'    {name.upper()}_RESULTS: "${{{{steps.{name}.outputs.result}}}}"'
              for name in registry.NAMES]
    lines += ["  with:",
              f"    runners: {','.join(registry.NAMES)}"]
    return [f"{indent}{line}" if line else "" for line in lines]


def gitlab(indent):
    """One script line that prints each check's verdict in the job's log."""
    return [f"{indent}- for check in {' '.join(registry.NAMES)}; do "
            f'python3 -m teach.ci.verdict {MARKS} "$check" || true; done']


WORKFLOWS = {"github-classroom.yml": github, "gitlab-ci.yml": gitlab}


def written(text, part):
    """A workflow's text with its checks' part made again, indented as its
    BEGIN line is."""
    lines = text.splitlines()
    begins = [number for number, line in enumerate(lines) if line.strip() == BEGIN]
    ends = [number for number, line in enumerate(lines) if line.strip() == END]
    if len(begins) != 1 or len(ends) != 1 or ends[0] < begins[0]:
        raise ValueError(f"it must hold one `{BEGIN}` line and, after it, one `{END}` line")
    first, last = begins[0], ends[0]
    indent = lines[first][:len(lines[first]) - len(lines[first].lstrip())]
    return "\n".join([*lines[:first + 1], *part(indent), *lines[last:]]) + "\n"


def main(argv):
    checking = argv == ["--check"]
    if argv and not checking:
        print(USAGE, file=sys.stderr)
        return 2
    stale = []
    for name, part in WORKFLOWS.items():
        path = HERE / name
        text = path.read_text()
        try:
            new = written(text, part)
        except ValueError as error:
            print(f"teach.ci.workflows: {name}: {error}", file=sys.stderr)
            return 2
        if new == text:
            continue
        if checking:
            stale.append(name)
        else:
            path.write_text(new)
            print(f"wrote teach/ci/{name}")
    for name in stale:
        print(f"teach/ci/{name} does not hold the registry's checks: "
              f"python3 -m teach.ci.workflows writes them", file=sys.stderr)
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
