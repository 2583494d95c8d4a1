#!/usr/bin/env python3
"""Self-test of asserttexts.py: the texts it reads from assertion calls, and a
tree with a respaced expression fails while the exact one passes. Runs on the
host (python3 test_asserttexts.py)."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "asserttexts.py")
sys.path.insert(0, HERE)
import asserttexts  # noqa: E402


class ScanText(unittest.TestCase):
    def test_texts(self):
        cases = [
            # quoted as written, blanks between tokens one space
            ("assert(a==b);", ["a==b"]),
            ("assert( a  ==\tb );", ["a == b"]),
            ("assertmsg(!x || (24*60) % x == 0, \"m\");", ["!x || (24*60) % x == 0"]),
            ("devassertmsgf(p, \"%d\", 3);", ["p"]),
            ("assert(a /* why */ == b);", ["a == b"]),
            ("assert(a // why\n  == b);", ["a == b"]),
            ("#define X(v) \\\n\tassert(v &&\\\n\tw)\n", ["v && w"]),
            ("assert(f(a, (b)) && \"two  blanks\");", ['f(a, (b)) && "two  blanks"']),
            ("assert(c == ')');", ["c == ')'"]),
            # texts given as literals
            ("HK_CHECK(n >= 0, \"n >= 0\", NULL);", ["n >= 0"]),
            ("HK_CHECK(n>=0, \"n\" \">=0\", \"msg\");", ["n>=0"]),
            ("superassert(\"x \\\"q\\\"\", NULL, 0, __FILE__, __LINE__);", ['x "q"']),
            ("superassertf(\"a<b\", \"fmt %d\", 0, __FILE__, __LINE__, 1);", ["a<b"]),
            ("SUPERASSERT_REPORT_(\"k\", NULL);", ["k"]),
            ("HK_CHECK(ok, text, NULL);", []),  # not a literal
            # not assertions
            ("static_assert(a==b, \"x\");", []),
            ("s.assert(a);", []),
            ("const char *t = \"assert(a == b)\"; // assert(c)", []),
            ("int assertCount(int);", []),
        ]
        for src, want in cases:
            with self.subTest(src=src):
                self.assertEqual([t for _, t in asserttexts.scan_text(src)], want)

    def test_local_stringizing_macro(self):
        src = ("#define CHECK(e) if (!HK_CHECK(e, #e, \"unit\")) return 0\n"
               "int f() { CHECK(a  <  b); CHECK(c); return 1; }\n")
        self.assertEqual([t for _, t in asserttexts.scan_text(src)], ["a < b", "c"])

    def test_lines(self):
        src = "int a;\n\nvoid f() {\n\tassert(x);\n}\n"
        self.assertEqual(asserttexts.scan_text(src), [(4, "x")])


class Compare(unittest.TestCase):
    def test_only_respaced_texts_fail(self):
        table = ["a==b", "n >= 0", "!x || (24*60) % x == 0"]
        found = [("f.cpp", 1, "a==b"), ("f.cpp", 2, "a == b"), ("f.cpp", 3, "n>=0"),
                 ("f.cpp", 4, "!x || (24 * 60) % x == 0"), ("f.cpp", 5, "other == 1")]
        self.assertEqual(asserttexts.compare(found, table), [
            ("f.cpp", 2, "a == b", "a==b"),
            ("f.cpp", 3, "n>=0", "n >= 0"),
            ("f.cpp", 4, "!x || (24 * 60) % x == 0", "!x || (24*60) % x == 0"),
        ])

    def test_both_spellings_in_the_table(self):
        table = ["numbits<=32", "numbits <= 32"]
        found = [("b.cpp", 1, "numbits<=32"), ("b.cpp", 2, "numbits <= 32")]
        self.assertEqual(asserttexts.compare(found, table), [])


class Tree(unittest.TestCase):
    def run_tree(self, source):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "libs", "x"))
            with open(os.path.join(root, "libs", "x", "x.cpp"), "w") as fh:
                fh.write(source)
            table = os.path.join(root, "table.txt")
            with open(table, "w") as fh:
                fh.write("!rotate || (24*60) % rotate == 0\n")
            return subprocess.run([sys.executable, SCRIPT, "--root", root, "--table", table],
                                  capture_output=True, text=True)

    def test_respaced_fails(self):
        r = self.run_tree("void f(int rotate) {\n\tassert(!rotate || (24 * 60) % rotate == 0);\n}\n")
        self.assertEqual(r.returncode, 1)
        self.assertIn('libs/x/x.cpp:2: asserted text "!rotate || (24 * 60) % rotate == 0" should read '
                      '"!rotate || (24*60) % rotate == 0"', r.stdout)

    def test_exact_passes(self):
        r = self.run_tree("void f(int rotate) {\n\t// clang-format off\n"
                          "\tassert(!rotate || (24*60) % rotate == 0);\n\t// clang-format on\n}\n")
        self.assertEqual(r.returncode, 0, r.stdout)


if __name__ == "__main__":
    unittest.main()
