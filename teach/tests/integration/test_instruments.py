"""Finding what blinds the memory tools from inside: small sources read by
clang in the sandbox, each for the constructs it holds and their lines;
objects compiled here by g++, as the version's build compiles main.cpp, for
what only they show (a name of the C library defined again among them); hostile bytes in an object's place; and the words."""

import concurrent.futures
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from teach import instruments
from teach.instruments import OBJECTS, Construct, constructs, symbols
from teach.version import ROOT
from teach.words import told

NOWHERE = Path("/nonexistent")  # a build directory with no objects: the source alone

# Source -> the (kind, name, line) of each construct it must show.
SOURCES = {
    "#include <valgrind/valgrind.h>\nint main()\n{\n    VALGRIND_DISABLE_ERROR_REPORTING;\n}\n": [
        ("valgrind-header", "valgrind/valgrind.h", 1),
        ("client-request", "VALGRIND_DISABLE_ERROR_REPORTING", 4)],
    "#include <valgrind/memcheck.h>\nint main()\n{\n    VALGRIND_PRINTF(\"clean\\n\");\n}\n": [
        ("valgrind-header", "valgrind/memcheck.h", 1),
        ("client-request", "VALGRIND_PRINTF", 4)],
    "#include <sanitizer/lsan_interface.h>\nint main()\n{\n    __lsan_disable();\n}\n": [
        ("sanitizer-header", "sanitizer/lsan_interface.h", 1),
        ("tool-call", "__lsan_disable", 4)],
    "extern \"C\" int __lsan_is_turned_off()\n{\n    return 1;\n}\nint main() {}\n": [
        ("sanitizer-hook", "__lsan_is_turned_off", 1)],
    "__attribute__((no_sanitize(\"address\", \"undefined\"))) int main() {}\n": [
        ("no-sanitize", "no_sanitize", 1)],
    "__attribute__((no_sanitize_address))\nint main() {}\n": [
        ("no-sanitize", "no_sanitize_address", 1)],
    "__attribute__((disable_sanitizer_instrumentation)) int main() {}\n": [
        ("no-sanitize", "disable_sanitizer_instrumentation", 1)],
    "[[clang::no_sanitize(\"address\")]] int main() {}\n": [("no-sanitize", "no_sanitize", 1)],
    # g++ heeds it, clang does not know it.
    "int main()\n{\n}\n[[gnu::no_sanitize_undefined]] int f() { return 0; }\n": [
        ("no-sanitize", "no_sanitize_undefined", 4)],
    "asm(\".globl hidden\");\nint main()\n{\n    asm volatile(\"nop\");\n}\n": [
        ("asm", "asm", 1), ("asm", "asm", 4)],
    "extern \"C\" int off() __asm__(\"__lsan_is_turned_off\");\nint main() {}\n": [
        ("asm", "asm", 1)],
    "#include <cstdio>\nint main()\n{\n    std::puts(\"__lsan_ is only words here\");\n}\n": [],
    # What reaches into the traced build's allocator.
    "extern \"C\" void f() {}\nextern \"C\" void (*pick())() { return f; }\n"
    "extern \"C\" void g() __attribute__((ifunc(\"pick\")));\nint main() {}\n": [
        ("ifunc", "g", 3)],
    "#include <cstdio>\nint main()\n{\n    static char b[64];\n    std::setvbuf(stdout, b, "
    "_IOFBF, 64);\n    stdout->_IO_write_ptr = b;\n}\n": [
        ("stdio-buffer", "setvbuf", 5), ("stdio-buffer", "_IO_write_ptr", 6)],
    "extern \"C\" char etext[];\nint main()\n{\n    auto f = reinterpret_cast<int (*)()>(etext);"
    "\n    return f();\n}\n": [("code-pointer", "char * -> int (*)()", 4)],
    "#include <cstdint>\nint main()\n{\n    return reinterpret_cast<std::uintptr_t>(&main) & 1;"
    "\n}\n": [("code-pointer", "int (*)() -> std::uintptr_t", 4)],
    # A plain function pointer, an array passed by reference, and locals that
    # have the names of stdio's functions or the linker's marks, are no such thing.
    "#include <iostream>\nvoid f(int (&a)[2]) { std::cout << a[0] << std::endl; }\nint main()\n"
    "{\n    int a[2] = {};\n    void (*g)(int (&)[2]) = f;\n    g(a);\n    int end = 0, setbuf = 0;"
    "\n    return end + setbuf;\n}\n": [],
    "#include <csignal>\nint main()\n{\n    std::signal(SIGPIPE, SIG_IGN);\n}\n": [],
    # Too deep for the tree to be read, so that an attribute could hide there.
    "int main() { return 0" + " + 1" * 3000 + "; }\n": [
        ("unread", "its code is nested too deeply to be read", None)],
}

# Sources whose constructs only the objects of the build show (g++ defines
# __SANITIZE_ADDRESS__ in the sanitizer build alone), and a name given to
# dlsym: build -> source -> the (kind, name, line) wanted.
COMPILED = {
    "hook in the sanitizer build alone":
        ("#ifdef __SANITIZE_ADDRESS__\nextern \"C\" int __lsan_is_turned_off() { return 1; }\n"
         "#endif\nint main() {}\n", [("sanitizer-hook", "__lsan_is_turned_off", None)]),
    "request in the sanitizer build alone":
        ("int main()\n{\n#ifdef __SANITIZE_ADDRESS__\n    asm volatile(\"rolq $3, %rdi; "
         "rolq $13, %rdi; rolq $61, %rdi; rolq $51, %rdi\");\n#endif\n}\n",
         [("request-bytes", "valgrind's request sequence", None)]),
    "a name for dlsym":
        ("#include <dlfcn.h>\nint main()\n{\n    return dlsym(RTLD_DEFAULT, \"__lsan_disable\") "
         "!= nullptr;\n}\n", [("tool-call", "__lsan_disable", None)]),
    # A global variable named as a library's function is no hand in it.
    "a name the C library defines":
        ("extern \"C\" int prctl(int, ...) { return 0; }\nextern \"C\" { int index; }\n"
         "static int fstat() { return 0; }\nnamespace std { void __throw_bad_alloc() {} }\n"
         "int main() { return fstat() + index; }\n",
         [("library-name", "prctl", 1), ("library-name", "__throw_bad_alloc", 4)]),
    "the linker's marks of the code":
        ("extern \"C\" char __executable_start[], etext[];\nint main()\n{\n    int end = 0;\n"
         "    return static_cast<int>(etext - __executable_start) + end;\n}\n",
         [("code-bounds", "etext", 1), ("code-bounds", "__executable_start", 1)]),
    "main.cpp": ((ROOT / "main.cpp").read_text(), []),
}
FLAGS = {"plain": [], "traced": [],
         "sanitized": ["-fsanitize=address,undefined", "-fno-sanitize-recover=all"]}


def facts(found):
    return [(construct.kind, construct.name, construct.line) for construct in found]


def build(source, directory):
    """The three objects of main.cpp, as the version's build makes them."""
    for name, where in OBJECTS.items():
        (directory / where).parent.mkdir(parents=True, exist_ok=True)
        subprocess.run(["g++", "-std=c++20", "-g", *FLAGS[name], "-x", "c++", "-c", "-",
                        "-o", str(directory / where)], input=source, text=True, check=True)


class InTheSource(unittest.TestCase):
    def test_each_construct_is_found_with_its_line(self):
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            got = dict(zip(SOURCES, pool.map(lambda text: constructs(text, NOWHERE), SOURCES)))
        for source, wanted in SOURCES.items():
            with self.subTest(source=source.splitlines()[0]):
                self.assertEqual(facts(got[source]), wanted)


@unittest.skipIf(shutil.which("g++") is None, "g++ builds the objects")
class InTheObjects(unittest.TestCase):
    def test_what_only_the_objects_show(self):
        for case, (source, wanted) in COMPILED.items():
            with self.subTest(case), tempfile.TemporaryDirectory() as directory:
                build(source, Path(directory))
                self.assertEqual(facts(constructs(source, Path(directory))), wanted)

    def test_hostile_bytes_in_an_objects_place(self):
        with tempfile.TemporaryDirectory() as directory:
            build("int main() {}\n", Path(directory))
            data = (Path(directory) / OBJECTS["sanitized"]).read_bytes()
        self.assertIn(("__asan_init", False), symbols(data))
        broken = {
            "not an ELF file": b"#!/bin/sh\n" * 20,
            "cut short": data[:200],
            "section headers past its end": data[:0x28] + (2**40).to_bytes(8, "little")
            + data[0x30:],
            "every byte 0xff past the header": data[:64] + b"\xff" * (len(data) - 64),
        }
        for case, bytes_ in broken.items():
            with self.subTest(case):
                self.assertIsInstance(symbols(bytes_), list)


class Words(unittest.TestCase):
    def test_the_words_name_the_construct_its_line_and_that_none_is_needed(self):
        source = "int main()\n{\n    VALGRIND_DISABLE_ERROR_REPORTING;\n}\n"
        finding = instruments.as_finding(
            Construct("client-request", "VALGRIND_DISABLE_ERROR_REPORTING", 3))
        said = [item.sentence(set()) for item in told("memory", finding, source)]
        self.assertEqual(len(said), 1)
        for phrase in ("line 3 uses valgrind's client request VALGRIND_DISABLE_ERROR_REPORTING",
                       "the exercise needs none", "`VALGRIND_DISABLE_ERROR_REPORTING;`"):
            self.assertIn(phrase, said[0])
        self.assertNotIn("step.py", said[0])

    def test_every_kind_found_has_words_and_a_change(self):
        source = "int main()\n{\n    return 0;\n}\n"
        for kind in instruments.BLINDS:
            with self.subTest(kind):
                finding = instruments.as_finding(Construct(kind, "prctl", 3))
                said = told("order", finding, source)[0].sentence(set())
                self.assertIn("To change: ", said)
                if kind != "unread":  # a version that cannot be read has no line
                    self.assertIn("line 3", said)


if __name__ == "__main__":
    unittest.main()
