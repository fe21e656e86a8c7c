"""Reading the classic mistakes' files: every real file reads, and says what
the gallery claims of it; a malformed one is refused in one message that
names the file and the field; a mistake is found by its name or number."""

import tempfile
import unittest
from pathlib import Path

from teach import gallery, mistakes
from teach.template import fill

GOOD = '''mistake = "I forget to delete"
rule = "Every `new` has its `delete`."
why = "Nothing goes wrong while it runs."
fix = "Delete it."
signature = {check = "memory", kind = "leak"}
'''
EDIT = '''
[[edit]]
code = "    delete p;\\n"
becomes = ""
'''


class RealFiles(unittest.TestCase):
    def test_every_mistake_reads_with_its_lesson_and_edits(self):
        found = gallery.read_all()
        self.assertEqual(sorted(found), list(range(1, len(found) + 1)))
        for number, mistake in found.items():
            with self.subTest(mistake.name):
                self.assertEqual(mistake.number, number)
                self.assertTrue(mistake.edits and mistake.signature)
                self.assertTrue(mistake.anchor.startswith(f"{number}-"))
        self.assertEqual(found[5].anchor,
                         "5-i-delete-the-array-first-then-the-integers-through-its-slots")

    def test_every_claim_the_page_makes_is_made_by_a_file_and_checked_by_a_run(self):
        claimed = {claim for mistake in gallery.read_all().values() for claim in mistake.claims}
        self.assertEqual(claimed, set(gallery.CLAIMS))
        self.assertEqual(set(mistakes.CLAIM_HOLDS), set(gallery.CLAIMS))

    def test_a_mistake_is_found_by_its_name_or_number(self):
        name = gallery.read_all()[5].name
        for asked in ("5", "05", name, f"{name}.toml"):
            with self.subTest(asked):
                self.assertEqual(gallery.find(asked).number, 5)
        with self.assertRaisesRegex(gallery.MistakeError, "no mistake '99'"):
            gallery.find("99")


class MalformedFiles(unittest.TestCase):
    def test_a_malformed_file_is_refused_naming_the_file_and_the_field(self):
        cases = {
            "no number in the name": ("bad.toml", GOOD + EDIT, "starts with its number"),
            "not TOML": ("01-bad.toml", GOOD + "rule = [", "not a mistake file"),
            "no rule": ("01-bad.toml", GOOD.replace('rule = "Every `new` has its `delete`."\n',
                                                     "") + EDIT, "has no rule"),
            "an empty fix": ("01-bad.toml", GOOD.replace('"Delete it."', '"  "') + EDIT,
                             "fix is empty"),
            "a number for words": ("01-bad.toml", GOOD.replace('"I forget to delete"', "3")
                                   + EDIT, "mistake is not a string"),
            "a field misspelt": ("01-bad.toml", 'leftovers = "x"\n' + GOOD + EDIT,
                                 "no field leftovers"),
            "no edit": ("01-bad.toml", GOOD, "has no edit"),
            "an edit without becomes": ("01-bad.toml", GOOD + EDIT.replace('becomes = ""', ""),
                                        "edit 1 is not a table of code and becomes"),
            "an empty signature": ("01-bad.toml", GOOD.replace(
                '{check = "memory", kind = "leak"}', "{}") + EDIT, "signature is not"),
            "an unknown claim": ("01-bad.toml", 'claims = ["crashes"]\n' + GOOD + EDIT,
                                 "claims names no claim crashes"),
            "a count without its claim": ("01-bad.toml", "sums_by_hand = 4\n" + GOOD + EDIT,
                                          "sums_by_hand goes with"),
            "leftover without its tests": ("01-bad.toml", 'leftover = "x"\n' + GOOD + EDIT,
                                           "caught_everywhere"),
        }
        with tempfile.TemporaryDirectory() as scratch:
            for case, (name, text, fact) in cases.items():
                with self.subTest(case):
                    path = Path(scratch) / name
                    path.write_text(text)
                    with self.assertRaisesRegex(gallery.MistakeError, fact) as refused:
                        gallery.read(path)
                    self.assertIn(name, str(refused.exception))
                    path.unlink()

    def test_two_files_of_one_number_are_refused(self):
        with tempfile.TemporaryDirectory() as scratch:
            for name in ("01-one.toml", "1-other.toml"):
                (Path(scratch) / name).write_text(GOOD + EDIT)
            with self.assertRaisesRegex(gallery.MistakeError, "the same number"):
                gallery.read_all(scratch)


class Templates(unittest.TestCase):
    def test_placeholders_are_filled_in_one_pass(self):
        # A value that holds a placeholder (a student's comment) stays as it is.
        self.assertEqual(fill("a {{steps}} b {{layout}}", {"steps": "{{layout}}", "layout": "2"}),
                         "a {{layout}} b 2")

    def test_a_placeholder_without_its_value_is_refused(self):
        with self.assertRaisesRegex(ValueError, "layout"):
            fill("{{steps}} {{layout}}", {"steps": "1"})


if __name__ == "__main__":
    unittest.main()
