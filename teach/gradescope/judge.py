"""The autograder's own steps around teach/check.py, run as root by
run_autograder:

    python3 judge.py choose SUBMISSION_DIR RESULTS_FILE
    python3 judge.py finish GATHERED_FILE RESULTS_FILE

`choose` prints the one C++ source of a submission (.cpp, .cxx, .cc or
.c++; anything under __MACOSX/ and every dot file or directory left out),
or, when there is not exactly one, writes the results that say what it
found and prints nothing. `finish` ends every process that is not root's
(in the platform's container, whatever the submission left running), then
writes the results once, from the checker's own file, or results that say
the checker did not finish.
"""

import json
import os
import sys
from pathlib import Path

from teach import sandbox

SUFFIXES = (".cpp", ".cxx", ".cc", ".c++")
SHOWN_AT_MOST = 20  # names listed when a submission holds many


def sources(submission):
    """The C++ sources of a submission, sorted, as paths relative to it;
    links are never followed."""
    found = []
    for directory, folders, files in os.walk(submission):
        folders[:] = sorted(name for name in folders
                            if not name.startswith(".") and name != "__MACOSX")
        for name in sorted(files):
            path = Path(directory) / name
            if not name.startswith(".") and name.lower().endswith(SUFFIXES) and \
                    path.is_file() and not path.is_symlink():
                found.append(path.relative_to(submission))
    return found


def refusal(found):
    """The words of results.json when the submission holds no one source."""
    wanted = "Submit exactly one C++ file, your main.cpp (.cpp, .cxx, .cc or .c++)"
    if not found:
        return f"{wanted}: none was found."
    names = ", ".join(f'"{sandbox.shown(str(path))}"' for path in found[:SHOWN_AT_MOST])
    more = f" and {len(found) - SHOWN_AT_MOST} more" if len(found) > SHOWN_AT_MOST else ""
    return f"{wanted}: {len(found)} were found: {names}{more}."


def write_results(where, data):
    """Writes results.json in one step: a new file beside it, renamed over
    whatever is there, so that no link or FIFO planted there is followed."""
    where = Path(where)
    fresh = where.with_name(f".{where.name}.{os.getpid()}")
    fd = os.open(fresh, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o644)
    with os.fdopen(fd, "w") as out:
        json.dump(data, out, indent=2)
        out.write("\n")
    os.replace(fresh, where)


def choose(submission, results):
    found = sources(Path(submission))
    if len(found) == 1:
        print(Path(submission) / found[0])
        return 0
    write_results(results, {"score": 0, "output": refusal(found), "tests": []})
    return 0


def end_others():
    """Ends every process of every user but root, until none is left: in
    the platform's own container nothing else runs. Where the bundle is
    tried on a shared machine (AUTOGRADER_ROOT set) the checker's own
    ending of its users is left to stand alone."""
    if os.environ.get("AUTOGRADER_ROOT"):
        return True
    users = {uid for pid in sandbox.process_ids() for uid in sandbox.ids_of(pid)} - {0}
    return all([sandbox.end_processes(uid) for uid in sorted(users)])


def finish(gathered, results):
    end_others()
    try:
        data = json.loads(sandbox.read_planted(gathered))
        if not isinstance(data, dict) or not isinstance(data.get("tests"), list):
            raise ValueError("not the checker's results")
    except (sandbox.Planted, ValueError) as error:
        data = {"score": 0, "tests": [],
                "output": f"The checker did not finish, so nothing was marked ({error}). "
                          f"Tell your teacher."}
    write_results(results, data)
    return 0


def main(argv):
    if len(argv) != 3 or argv[0] not in ("choose", "finish"):
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    return (choose if argv[0] == "choose" else finish)(argv[1], argv[2])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
