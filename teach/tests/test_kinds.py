"""The one list of finding kinds (tests/finding_kinds.txt) held against
what the drivers write and what the Python writes and matches: a kind
spelt otherwise on one side, one that nothing writes any more, or one
missing from the list is caught here, not matched silently against
nothing. The Python is read by its syntax tree, every module under teach/,
so that a module split in two or a new one is read too."""

import ast
import json
import re
import tempfile
import tomllib
import unittest
from pathlib import Path

from teach import kinds
from teach.version import ROOT

TEACH = ROOT / "teach"
TESTS = ROOT / "tests"

# The classes a finding's or a record's kind is written into, by the module
# that defines them, and where their kind is among their arguments.
WRITTEN_INTO = {("teach.model", "Finding"): 2, ("teach.readers.records", "ToolRecord"): 1}


def modules():
    """Every module of teach/ but the JavaScript's packages: name -> its tree."""
    found = {}
    for path in sorted(TEACH.rglob("*.py")):
        if "node_modules" in path.parts:
            continue
        name = ".".join(path.relative_to(ROOT).with_suffix("").parts)
        found[name] = ast.parse(path.read_text(), str(path))
    return found


def strings(node):
    """The strings a node spells out: a string, or a tuple, list or set of them."""
    if isinstance(node, ast.Constant) and isinstance(node.value, str):
        return [node.value]
    if isinstance(node, (ast.Tuple, ast.List, ast.Set)):
        return [value for item in node.elts for value in strings(item)]
    return []


def is_kind(node):
    return isinstance(node, ast.Attribute) and node.attr == "kind"


def with_kinds_of_their_own(trees):
    """The modules that have kinds of another thing (a convention, a
    construct, a loop): they define a class with a `kind` field that is not
    a finding's nor a record's, or import one. Their `.kind`s are not these."""
    own = {name for name, tree in trees.items()
           for node in ast.walk(tree) if isinstance(node, ast.ClassDef)
           and (name, node.name) not in WRITTEN_INTO
           and any(isinstance(item, ast.AnnAssign) and getattr(item.target, "id", "") == "kind"
                   for item in node.body)}
    return own | {name for name, tree in trees.items()
                  for node in ast.walk(tree)
                  if isinstance(node, ast.ImportFrom) and node.module in own}


def writers(name, tree):
    """The names that Finding and ToolRecord go by in a module, and where
    each takes its kind."""
    found = {kind_of: at for (module, kind_of), at in WRITTEN_INTO.items() if module == name}
    for node in ast.walk(tree):
        if isinstance(node, ast.ImportFrom):
            for alias in node.names:
                if (node.module, alias.name) in WRITTEN_INTO:
                    found[alias.asname or alias.name] = WRITTEN_INTO[node.module, alias.name]
    return found


def written(name, tree):
    """The kinds a module writes: given to a Finding or a ToolRecord."""
    into = writers(name, tree)
    found = []
    for node in ast.walk(tree):
        if not isinstance(node, ast.Call) or getattr(node.func, "id", None) not in into:
            continue
        at = into[node.func.id]
        given = [word.value for word in node.keywords if word.arg == "kind"]
        given += node.args[at:at + 1]
        found += [value for argument in given for value in strings(argument)]
    return found


def bound_to_a_kind(function):
    """The names a function gives a `.kind`: `kind = finding.kind`,
    `kind, terms = record.kind, []`."""
    names = set()
    for node in ast.walk(function):
        if not isinstance(node, ast.Assign):
            continue
        for target in node.targets:
            pairs = zip(target.elts, node.value.elts) if isinstance(target, ast.Tuple) and \
                isinstance(node.value, ast.Tuple) else [(target, node.value)]
            names |= {left.id for left, right in pairs
                      if isinstance(left, ast.Name) and is_kind(right)}
    return names


def matched(tree):
    """The kinds a module matches: strings compared with a `.kind`, or with
    a name a function gave a `.kind`, and the prefixes a kind is tested to
    start with."""
    found, prefixes = set(), set()
    # The whole module for its `.kind`s, then each function that names one.
    functions = [node for node in ast.walk(tree) if isinstance(node, ast.FunctionDef)]
    named = [(each, bound_to_a_kind(each)) for each in functions]
    for scope, names in [(tree, set()), *((each, names) for each, names in named if names)]:
        def kind_like(node):
            return is_kind(node) or isinstance(node, ast.Name) and node.id in names
        for node in ast.walk(scope):
            if isinstance(node, ast.Compare) and any(map(kind_like, [node.left, *node.comparators])):
                found.update(value for side in [node.left, *node.comparators]
                             for value in strings(side))
            if isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute) and \
                    node.func.attr == "startswith" and kind_like(node.func.value):
                prefixes.update(value for argument in node.args for value in strings(argument))
    return found, prefixes


class ListTest(unittest.TestCase):
    def test_the_list_has_kinds_of_each_section_each_with_its_meaning(self):
        self.assertIn("flush-missing", kinds.DRIVER)
        self.assertIn("instrument", kinds.CHECKER)
        self.assertIn("leak", kinds.RECORDS)
        self.assertTrue(all(kinds.known(name) for name in (*kinds.DRIVER, *kinds.CHECKER)))
        self.assertFalse(kinds.known("leak"))
        self.assertEqual(kinds.named("no-blocks"), "no-blocks")
        with self.assertRaises(KeyError):
            kinds.named("no-block")

    def test_a_list_that_cannot_be_read_says_where(self):
        cases = {
            "a kind listed twice": ("[driver]\ntext one\ntext two\n", ":3: text is listed twice"),
            "a kind without its meaning": ("[driver]\ntext\n", ":2: not a kind"),
            "a kind before any section": ("text a transcript differs\n", ":1: not a kind"),
            "a section not known": ("[drivers]\n", ":1: no section [drivers]"),
            "a kind spelt with an underscore": ("[record]\nno_blocks none\n", ":2: not a kind"),
            "a finding's kind in two sections": ("[driver]\ntext a\n[checker]\ntext b\n",
                                                 "text in [driver] and [checker]"),
        }
        for case, (text, said) in cases.items():
            with self.subTest(case), tempfile.TemporaryDirectory() as scratch:
                path = Path(scratch) / "finding_kinds.txt"
                path.write_text(text)
                with self.assertRaisesRegex(kinds.KindsError, re.escape(said)):
                    kinds.read(path)

    def test_a_record_kind_may_be_a_finding_kind_too(self):
        with tempfile.TemporaryDirectory() as scratch:
            path = Path(scratch) / "finding_kinds.txt"
            path.write_text("# a comment\n[driver]\nsignal  a run was killed\n\n"
                            "[record]\nsignal  memcheck saw it killed\n")
            self.assertEqual(kinds.read(path), {"driver": {"signal": "a run was killed"},
                                                "checker": {},
                                                "record": {"signal": "memcheck saw it killed"}})


class DriversTest(unittest.TestCase):
    def test_the_header_names_each_of_the_drivers_kinds_once(self):
        header = kinds.header()
        for name in kinds.DRIVER:
            with self.subTest(name):
                self.assertEqual(header.count(f"case Kind::{kinds.identifier(name)}:"), 1)
                self.assertIn(f'return "{name}";', header)
        self.assertNotIn("Kind::instrument", header)

    def test_every_kind_of_the_drivers_is_written_by_one(self):
        sources = "".join(path.read_text() for path in sorted(TESTS.glob("*.[ch]pp")))
        used = set(re.findall(r"\bKind::(\w+)", sources)) - {"none"}
        self.assertEqual(used, {kinds.identifier(name) for name in kinds.DRIVER})


class PythonTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        trees = modules()
        cls.others = with_kinds_of_their_own(trees)
        cls.written = {name: set(written(name, tree)) for name, tree in trees.items()}
        cls.matched = {name: matched(tree) for name, tree in trees.items()}
        cls.readers = {node.value for name, tree in trees.items()
                       if name.startswith("teach.readers.") for node in ast.walk(tree)
                       if isinstance(node, ast.Constant) and isinstance(node.value, str)}

    def test_modules_with_kinds_of_their_own_are_told_apart(self):
        self.assertIn("teach.conventions", self.others)
        self.assertIn("teach.instruments", self.others)
        self.assertNotIn("teach.words", self.others)
        self.assertNotIn("teach.judgement", self.others)

    def test_every_kind_written_or_matched_in_teach_is_listed(self):
        every = {**kinds.FINDINGS, **kinds.RECORDS}
        for name, found in self.written.items():
            prefixes = set()
            if name not in self.others:
                compared, prefixes = self.matched[name]
                found = found | compared
            with self.subTest(name):
                self.assertEqual(sorted(found - every.keys()), [])
                self.assertEqual(sorted({prefix for prefix in prefixes
                                         if not any(kind.startswith(prefix) for kind in every)}),
                                 [])

    def test_the_scan_sees_the_kinds_the_checker_matches(self):
        # A scan that found nothing would pass the test above: these are
        # matched today in the judgement, the model, and the words.
        seen = {kind for compared, _ in self.matched.values() for kind in compared}
        self.assertLessEqual({"slow", "blind", "tool-report", "signal", "leak"}, seen)

    def test_the_kinds_the_checks_word_and_declare_are_listed(self):
        # Kinds held in tables, which the scan of comparisons cannot see:
        # each check's words by kind, its premise and its uncounted cases.
        from teach import registry, words
        every = {**kinds.FINDINGS, **kinds.RECORDS}
        worded = {kind for kind in words.DESCRIBES if not kind.endswith("-")}
        declared = {kind for check in registry.CHECKS for kind in
                    (*check.uncounted, check.premise.lacking if check.premise else "") if kind}
        self.assertEqual(sorted((worded | declared) - every.keys()), [])
        for prefix in (kind for kind in words.DESCRIBES if kind.endswith("-")):
            self.assertTrue(any(kind.startswith(prefix) for kind in every), prefix)

    def test_every_kind_of_the_checker_and_the_readers_is_written(self):
        made = {kind for name, found in self.written.items()
                if not name.startswith("teach.tests.") for kind in found}
        self.assertLessEqual(set(kinds.CHECKER), made)
        # A reader's kinds are in its tables and its constants, as strings.
        self.assertEqual(sorted(set(kinds.RECORDS) - self.readers), [])

    def test_every_kind_a_mistake_is_told_by_is_listed(self):
        every = {**kinds.FINDINGS, **kinds.RECORDS}
        for path in sorted((TEACH / "mistakes").glob("*.toml")):
            signature = tomllib.loads(path.read_text()).get("signature", [])
            for facts in signature if isinstance(signature, list) else [signature]:
                named = facts.get("kind", [])
                with self.subTest(path.name):
                    self.assertEqual([kind for kind in ([named] if isinstance(named, str)
                                                        else named) if kind not in every], [])

    def test_every_recorded_finding_has_a_listed_kind(self):
        for path in sorted((TEACH / "tests" / "runs").glob("*.json")):
            runs = json.loads(path.read_text())
            found = [finding["kind"] for run in runs.get("drivers") or []
                     for finding in run.get("findings") or []]
            found += [finding["kind"] for _, finding in runs.get("instruments") or []]
            with self.subTest(path.name):
                self.assertEqual([kind for kind in found if not kinds.known(kind)], [])


if __name__ == "__main__":
    unittest.main()
