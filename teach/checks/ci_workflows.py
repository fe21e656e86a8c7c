#!/usr/bin/python3
"""Runs the course repository's workflows of teach/ci/ as their CI would, on
this machine: each file must parse as YAML, and its steps' commands run, in
order, in a fresh copy of the tree (the files git has, as a class
repository made from it holds them), with the student's main.cpp in it, as
each runner runs its jobs.

- github-classroom.yml, for a main.cpp that passes and one with a
  misspelt prompt: every `run` step and each autograding test's command,
  each test's exit status its own, must give every test 0 for the first,
  and for the second 1 for dialogue alone. The steps of other actions
  (the checkout, the reporter, the artifact) are GitHub's and are not run.
  GitHub's runner runs them as a user who is not root: run as root, this
  check runs them as user 1001 (as the runner's own), who owns the copy
  and a home of its own, and has no other process on the machine.
- gitlab-ci.yml, for the misspelt prompt: the job's script, in one shell as
  GitLab runs it, and in a container that refuses nested user namespaces,
  as a Docker runner's does, as the root of its debian:12 image (the
  image's user, as the runner takes it), must fall back to --no-sandbox, end with
  status 1, print each check's verdict, and leave the JUnit report its
  artifact names, with dialogue failed.

    ./setup.sh test formats && /usr/bin/python3 -m teach.checks.ci_workflows
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
from pathlib import Path

from teach.checks.tally import concluded
from teach import registry
from teach.version import ROOT

try:
    import yaml
except ImportError as error:
    sys.exit(f"FAIL: {error}: run ./setup.sh formats, and this check with /usr/bin/python3")

WORKFLOWS = ROOT / "teach" / "ci"
GRADER = "classroom-resources/autograding-command-grader"
# A container as a Docker runner makes one: no user namespaces within it.
IN_CONTAINER = ["bwrap", "--unshare-user", "--disable-userns", "--dev-bind", "/", "/", "--"]
# GitHub's runner, when this check runs as root: its user and group ids,
# which no account holds here, with a runner's PATH and a home.
RUNNER = 1001
RUNNER_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
SOURCE = (ROOT / "main.cpp").read_text()
MISSPELT = SOURCE.replace('"Enter a number: "', '"Enter a numbr: "')


def fresh_copy(where, user=None):
    """The files git has of this tree, copied to `where`, `user`'s."""
    listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others",
                             "--exclude-standard"], cwd=ROOT, capture_output=True, check=True)
    for name in filter(None, listed.stdout.decode().split("\0")):
        source = ROOT / name
        if source.is_file():
            (where / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source, where / name)
    if user is not None:
        subprocess.run(["chown", "-R", f"{user}:{user}", str(where)], check=True)
    return where


def github_runner():
    """The user GitHub's steps run as: ourselves, or RUNNER when we are root."""
    return RUNNER if os.geteuid() == 0 else None


def shell(script, cwd, within=(), user=None):
    """A step's commands, as the runners' bash runs them, as `user` (with
    a home of its own beside `cwd`) or as ourselves; its status."""
    argv = [*within, "bash", "--noprofile", "--norc", "-eo", "pipefail", "-c", script]
    env = {**os.environ, "CI": "true"}
    if user is not None:
        home = Path(cwd).parent / "home"
        home.mkdir(exist_ok=True)
        os.chown(home, user, user)
        os.chmod(home.parent, 0o755)
        env.update(HOME=str(home), USER="runner", LOGNAME="runner", PATH=RUNNER_PATH)
    done = subprocess.run(argv, cwd=cwd, capture_output=True, text=True, env=env, user=user,
                          group=user, extra_groups=None if user is None else [])
    return done.returncode, done.stdout + done.stderr


def github_steps(workflow):
    """Each step to run: (name, commands, whether its status is a test's)."""
    steps = []
    for job in workflow["jobs"].values():
        for step in job["steps"]:
            if "run" in step:
                steps.append((step["name"], step["run"], False))
            elif step.get("uses", "").startswith(GRADER):
                given = step["with"]
                commands = "\n".join(filter(None, [given.get("setup-command"),
                                                   given["command"]]))
                steps.append((given["test-name"], commands, True))
    return steps


def github_faults(source, want, scratch):
    workflow = yaml.safe_load((WORKFLOWS / "github-classroom.yml").read_text())
    user = github_runner()
    tree = fresh_copy(Path(tempfile.mkdtemp(dir=scratch)), user)
    (tree / "main.cpp").write_text(source)
    got, faults = {}, []
    for name, commands, graded in github_steps(workflow):
        status, said = shell(commands, tree, user=user)
        print(f"github-classroom.yml: {name}: status {status}", flush=True)
        if graded:
            got[name] = status
        elif status != 0:
            faults.append(f"github-classroom.yml: step {name!r} ended with {status}:\n"
                          f"{said[-3000:]}")
            return faults
    tests = {name.split()[0]: status for name, status in got.items()}
    wanted = {name: int(name in want) for name in registry.NAMES}
    if tests != wanted:
        faults.append(f"github-classroom.yml: the tests' statuses are {tests}, not {wanted}")
    return faults


def gitlab_faults(source, scratch):
    job = yaml.safe_load((WORKFLOWS / "gitlab-ci.yml").read_text())["check"]
    tree = fresh_copy(Path(tempfile.mkdtemp(dir=scratch)))
    (tree / "main.cpp").write_text(source)
    variables = "".join(f"export {key}={value}\n" for key, value in job["variables"].items())
    status, said = shell(variables + "\n".join(job["script"]), tree, IN_CONTAINER)
    print(f"gitlab-ci.yml: check: status {status}", flush=True)
    faults = [] if status == 1 else [f"gitlab-ci.yml: the job ended with {status}, not 1:\n"
                                     f"{said[-3000:]}"]
    faults += [f"gitlab-ci.yml: the log gives no verdict of {name}" for name in registry.NAMES
               if f": {name} " not in said]
    try:
        sandboxed = json.loads((tree / "marks" / "marks.json").read_text())["sandbox"]
    except (OSError, ValueError, KeyError) as error:
        sandboxed = f"unknown ({error})"
    if sandboxed is not False or "--no-sandbox" not in said:
        faults.append(f"gitlab-ci.yml: in a container, the sandbox was {sandboxed}, and the log "
                      f"does not name --no-sandbox")
    report = tree / job["artifacts"]["reports"]["junit"]
    try:
        failed = [case.get("name") for case in ElementTree.parse(report).iter("testcase")
                  if case.find("failure") is not None]
    except (OSError, ElementTree.ParseError) as error:
        return faults + [f"gitlab-ci.yml: no JUnit report that reads ({error})"]
    if failed != ["dialogue"]:
        faults.append(f"gitlab-ci.yml: the JUnit report fails {failed}, not dialogue alone")
    return faults


def main():
    with tempfile.TemporaryDirectory(prefix="ci-workflows-") as scratch:
        faults = github_faults(SOURCE, set(), scratch)
        faults += github_faults(MISSPELT, {"dialogue"}, scratch)
        faults += gitlab_faults(MISSPELT, scratch)
    return concluded(faults, "the GitHub Classroom workflow gives each check its own status, and"
                             " the GitLab job fails with the JUnit report, as their steps run in"
                             " a fresh copy of the tree")


if __name__ == "__main__":
    sys.exit(main())
