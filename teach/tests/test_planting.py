"""Planting edits in main.cpp: an edit whose code is found once, as whole
lines of code, applies; any other is refused, naming the mistake. And every
classic mistake, and every version the checker's own check makes, plants in
today's main.cpp."""

import tempfile
import unittest
from pathlib import Path

from teach import gallery
from teach.version import ROOT, Version, VersionError, mistake_files, plant, planted_file

SOURCE = """int main()
{
    int a = 1;
    int b = 2;
    // add them
    int c = a + b;
    c = c + 1;
    c = c + 1;
    return c;
}
"""


class Plant(unittest.TestCase):
    def test_edits_found_once_apply_wherever_they_are_listed(self):
        cases = {
            "one line": ([("    int a = 1;\n", "    int a = 10;\n")],
                         SOURCE.replace("int a = 1;", "int a = 10;")),
            "two lines made one": ([("    int a = 1;\n    int b = 2;\n", "    int a = 3;\n")],
                                   SOURCE.replace("    int a = 1;\n    int b = 2;\n",
                                                  "    int a = 3;\n")),
            "a line taken out": ([("    int b = 2;\n", "")],
                                 SOURCE.replace("    int b = 2;\n", "")),
            "two edits, the later one listed first": (
                [("    return c;\n", "    return 0;\n"), ("    int a = 1;\n", "    int a = 5;\n")],
                SOURCE.replace("return c;", "return 0;").replace("int a = 1;", "int a = 5;")),
        }
        for case, (edits, planted) in cases.items():
            with self.subTest(case):
                self.assertEqual(plant("the-mistake", edits, SOURCE), planted)

    def test_edits_that_do_not_apply_once_are_refused_naming_the_mistake(self):
        cases = {
            "code found twice": ([("    int a = 1;\n", ""), ("    c = c + 1;\n", "")],
                                 r"edit 2\b.*\b2 times"),
            "code never found": ([("    int z = 0;\n", "")], r"edit 1\b.*\b0 times"),
            "part of a line": ([("int a = 1;", "int a = 2;")], r"edit 1\b.*\b0 times"),
            "a comment": ([("    // add them\n", "    // sum\n")], r"edit 1\b.*comment"),
            "nothing to replace": ([("", "    int y = 0;\n")], r"edit 1\b.*empty"),
            "two edits that overlap": ([("    int a = 1;\n    int b = 2;\n", ""),
                                        ("    int b = 2;\n", "")], r"overlap"),
        }
        for case, (edits, fact) in cases.items():
            with self.subTest(case):
                with self.assertRaisesRegex(VersionError, fact) as refused:
                    plant("the-mistake", edits, SOURCE)
                self.assertIn("the-mistake", str(refused.exception))

    def test_a_refusal_names_the_kind_of_file(self):
        with self.assertRaisesRegex(VersionError, r"^version typo\b"):
            plant("typo", [("    int z = 0;\n", "")], SOURCE, kind="version")


class PlantedFile(unittest.TestCase):
    def test_files_that_are_not_edits_are_refused_naming_the_file(self):
        cases = {
            "not TOML": ("mistake = [\n", r"broken\.toml: not a mistake file"),
            "no edits": ('mistake = "I forget"\n', r"broken\.toml: not a mistake file"),
            "an edit without its code": ('mistake = "x"\n[[edit]]\nbecomes = "y"\n',
                                         r"broken\.toml: not a mistake file"),
            "a key it must have": ('[[edit]]\ncode = """\n    return status;\n"""\n'
                                   'becomes = """\n    return 0;\n"""\n',
                                   r"broken\.toml: not a mistake file \(it has no mistake\)"),
        }
        with tempfile.TemporaryDirectory() as scratch:
            path = Path(scratch) / "broken.toml"
            for case, (text, refusal) in cases.items():
                with self.subTest(case):
                    path.write_text(text)
                    with self.assertRaisesRegex(VersionError, refusal):
                        planted_file(path, keys=("mistake",))
            with self.assertRaisesRegex(VersionError, r"cannot read .*absent\.toml"):
                planted_file(Path(scratch) / "absent.toml")

    def test_a_mistake_and_a_version_are_refused_alike_by_the_one_reader(self):
        broken = {
            "an edit with another field": '[[edit]]\ncode = "a"\nbecomes = "b"\nwhy = "c"\n',
            "edits that are not tables": 'edit = ["a"]\n',
        }
        with tempfile.TemporaryDirectory() as scratch:
            path = Path(scratch) / "01-broken.toml"
            for case, text in broken.items():
                with self.subTest(case):
                    path.write_text(text)
                    with self.assertRaises(VersionError) as as_version:
                        planted_file(path)
                    with self.assertRaises(gallery.MistakeError) as as_mistake:
                        gallery.read(path)
                    self.assertRegex(str(as_version.exception), r"^01-broken\.toml: not a "
                                     r"mistake file \(edit 1 (is not|has fields)")
                    self.assertEqual(str(as_version.exception), str(as_mistake.exception))

    def test_every_classic_mistake_plants_in_main_cpp_with_its_words(self):
        main = (ROOT / "main.cpp").read_text()
        self.assertTrue(mistake_files())
        for path in mistake_files():
            with self.subTest(path.name):
                version = Version.of_mistake(path, Path("/nonexistent"))
                self.assertNotEqual(version.source, main)
                for words in (version.words, version.rule, version.why, version.fix):
                    self.assertTrue(words.strip())

    def test_every_version_of_the_checkers_own_check_plants_in_main_cpp(self):
        main = (ROOT / "main.cpp").read_text()
        for path in sorted((ROOT / "teach" / "checks" / "versions").glob("*.toml")):
            with self.subTest(path.name):
                _, source = planted_file(path, kind="version", keys=("about", "expect"))
                self.assertNotEqual(source, main)


class StudentFile(unittest.TestCase):
    def test_the_compiler_gets_the_files_bytes_and_the_tools_its_lines(self):
        # A file saved with Windows (and old Mac) line ends is built as it
        # was saved; the words quote its lines whatever ends them.
        given = b'int main()\r\n{\r\n  return 0; // \xc3\xa9\r}\n'
        with tempfile.TemporaryDirectory() as scratch:
            path = Path(scratch) / "crlf.cpp"
            path.write_bytes(given)
            version = Version.of_file(path, Path(scratch), bubblewrap=False)
            self.assertEqual(version.source, "int main()\n{\n  return 0; // \u00e9\n}\n")
            version.write_source(Path(scratch) / "main.cpp")
            self.assertEqual((Path(scratch) / "main.cpp").read_bytes(), given)
