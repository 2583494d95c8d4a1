#!/usr/bin/env python3
"""Self-test of nofilesystem.py: a tree with a bad include fails, the clean
forms pass. Runs on the host (python3 test_nofilesystem.py)."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "nofilesystem.py")
sys.path.insert(0, HERE)
import nofilesystem  # noqa: E402

CLEAN = r'''
#include <string>
#include "filesystem_helpers.h"
#include <fstream>
// #include <filesystem> in a comment
/* std::filesystem::remove_all in a
   block comment */
const char *s = "#include <filesystem> and std::filesystem in a string";
const char *r = R"x(std::filesystem)x";
int my_filesystem = 0; namespace hk { namespace filesystem {} }
int x = hk::filesystem_count;
'''


class ScanText(unittest.TestCase):
    def test_hits(self):
        cases = [
            ("#include <filesystem>\n", [(1, "includes <filesystem>")]),
            ("int a;\n  #  include  <filesystem>\n", [(2, "includes <filesystem>")]),
            ('#include "filesystem"\n', [(1, "includes <filesystem>")]),
            ("#include <experimental/filesystem>\n", [(1, "includes <filesystem>")]),
            ("namespace fs = std::filesystem;\n", [(1, "names std::filesystem")]),
            ("\n\nauto p = std :: filesystem :: path(\"/\");\n", [(3, "names std::filesystem")]),
            ("using std::experimental::filesystem::path;\n", [(1, "names std::filesystem")]),
            ("/* c */ #include <filesystem>\n", [(1, "includes <filesystem>")]),
            ('const char *q = "a";\nstd::filesystem::remove_all(q);\n', [(2, "names std::filesystem")]),
        ]
        for text, want in cases:
            with self.subTest(text=text):
                self.assertEqual(nofilesystem.scan_text(text), want)

    def test_clean_forms_pass(self):
        self.assertEqual(nofilesystem.scan_text(CLEAN), [])


class ScanTree(unittest.TestCase):
    def run_script(self, root):
        return subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)

    def test_bad_include_fails_the_check(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "libs", "utils"))
            os.makedirs(os.path.join(root, "tests", "tools"))
            with open(os.path.join(root, "libs", "utils", "ok.cpp"), "w") as f:
                f.write(CLEAN)
            r = self.run_script(root)
            self.assertEqual(r.returncode, 0, r.stderr)
            bad = os.path.join(root, "tests", "tools", "walk_test.cpp")
            with open(bad, "w") as f:
                f.write("#include <vector>\n#include <filesystem>\n")
            r = self.run_script(root)
            self.assertEqual(r.returncode, 1)
            self.assertIn("%s:2: includes <filesystem>" % bad, r.stderr)
            self.assertEqual(r.stderr.count("\n"), 1)

    def test_build_trees_and_other_files_are_skipped(self):
        with tempfile.TemporaryDirectory() as root:
            build = os.path.join(root, "out")
            os.makedirs(os.path.join(build, "gen"))
            open(os.path.join(build, "CMakeCache.txt"), "w").close()
            with open(os.path.join(build, "gen", "x.cpp"), "w") as f:
                f.write("#include <filesystem>\n")
            with open(os.path.join(root, "notes.md"), "w") as f:
                f.write("#include <filesystem>\n")
            self.assertEqual(self.run_script(root).returncode, 0)

    def test_missing_directory_is_an_error(self):
        r = self.run_script("/nonexistent/dir/for/the/check")
        self.assertEqual(r.returncode, 2)


if __name__ == "__main__":
    unittest.main()
