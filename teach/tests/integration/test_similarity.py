"""What the measure of likeness (teach/similarity/pairs.mjs) compares of a
version: its statements that do nothing left out, every other one kept, in
the rows and columns of the source. Needs ./setup.sh class (skipped
without it)."""

import json
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from teach.class_page import SIMILARITY
from teach.version import ROOT

NODE = shutil.which("node")
INSTALLED = NODE and (SIMILARITY / "node_modules" / "@dodona" / "dolos-lib").is_dir()

# Statements in a block, each alone on its line after `int kept = 1;`: dead
# ones, and ones that look alike but act (or name a local that is read).
DEAD = ["volatile int pad = 0;", "volatile std::int32_t pad = 3 * 7;", ";", "kept + 1;",
        "(void)kept;", "volatile char pad = 'x'; pad = 'y';",
        "volatile int pad = 1; pad++; pad = pad * 2;",
        "volatile int a = 0; volatile int b = a; b = 1;", "unsigned long pad;",
        "\"\u00e9\U0001f600\"; kept - 1;"]
KEPT = ["std::cout << kept;", "std::cin >> kept;", "kept = 2;", "kept++;", "f();",
        "int pad = f();", "std::string pad;", "int* pad = nullptr;", "delete p;",
        "volatile int pad = 0; std::cout << pad;", "int pad = 0, other = g();",
        "if (kept) ;", "throw 1;"]


@unittest.skipUnless(INSTALLED, "Dolos is not installed: ./setup.sh class")
class Compared(unittest.TestCase):
    def compared(self, statement):
        source = f"int main()\n{{\n    int kept = 1;\n    {statement}\n    return kept;\n}}\n"
        with tempfile.TemporaryDirectory() as scratch:
            path = Path(scratch) / "version.cpp"
            path.write_text(source)
            done = subprocess.run([NODE, str(SIMILARITY / "pairs.mjs"), "--compared", str(path)],
                                  capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        return source, done.stdout

    def test_statements_that_do_nothing_are_left_out_and_the_rest_kept(self):
        for statement in DEAD + KEPT:
            with self.subTest(statement):
                source, compared = self.compared(statement)
                lines = compared.split("\n")
                self.assertEqual(len(lines), len(source.split("\n")))
                wanted = "" if statement in DEAD else f"    {statement}"
                self.assertEqual(lines[3].rstrip(), wanted)
                self.assertEqual(lines[2], "    int kept = 1;")
                # Columns as Dolos counts them, in UTF-16 units, stay the source's.
                self.assertEqual(len(lines[3].encode("utf-16-le")),
                                 len(source.split("\n")[3].encode("utf-16-le")))


    def test_a_copy_padded_and_with_its_loops_rewritten_holds_what_its_source_holds(self):
        # careful_padded.cpp: careful.cpp renamed, each for loop a while
        # loop, a dead statement between every two; textbook.cpp apart.
        files = [ROOT / "teach" / "checks" / name for name in
                 ("versions/careful.cpp", "class_page/careful_padded.cpp",
                  "versions/textbook.cpp")]
        done = subprocess.run([NODE, str(SIMILARITY / "pairs.mjs"), *map(str, files)],
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        found = json.loads(done.stdout)
        pair = next(pair for pair in found["pairs"] if {pair["left"], pair["right"]} == {0, 1})
        alike = (pair["leftCovered"] + pair["rightCovered"]) / \
            (found["files"][0]["kept"] + found["files"][1]["kept"])
        self.assertGreater(alike, 0.9)


if __name__ == "__main__":
    unittest.main()
