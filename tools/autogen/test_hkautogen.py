#!/usr/bin/env python3
"""Self-test of hkautogen: marker reading, ordering, determinism, errors and
the only-when-changed rewrite. Runs on the host (python3 test_hkautogen.py)."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import hkautogen  # noqa: E402

UNIT_A = r'''
#include "autorun.h"
// AUTO_RUN(inComment);
/* AUTO_RUN_FIRST(inBlock); */
#define AUTO_RUN(fn, ...) nothing
const char *text = "AUTO_RUN(inString);";
void zeta(void) {}
AUTO_RUN(zeta);
void Zed(void) {}
AUTO_RUN(Zed);
void early(void) {}
AUTO_RUN(early, 10);
void first(void) {}
AUTO_RUN_FIRST(first, 130);
int fill_on_alloc;
AUTO_CMD_INT(fill_on_alloc, fill_on_alloc) ACMD_ACCESSLEVEL(0);
'''

UNIT_B = r'''
char buf[260];
AUTO_CMD_SENTENCE(buf, memMonitorBreakOnAlloc);
char *estr;
AUTO_CMD_ESTRING(estr, DirectoryForCompletionFiles) ACMD_FLAGS(0x2);
int Alpha;
AUTO_CMD_INT(Alpha, Alpha) ACMD_EARLYCOMMANDLINE ACMD_HIDDEN;

AUTO_COMMAND ACMD_CATEGORY(profile standard) ACMD_COMMENT("Line one\nline \"two\"");
void timerRecordStart(void)
{
}

AUTO_COMMAND ACMD_NAME(Get_Log_Dir) ACMD_ACCESSLEVEL(0);
void getLogDirImpl(CmdContext *ctx)
{
}

AUTO_COMMAND ACMD_EARLYCOMMANDLINE;
void enableFPException(int on, ACMD_SENTENCE const char *rest)
{
}
'''

UNIT_C = r'''
AUTO_COMMAND;
void enableFPException(void)
{
}
'''


class Tree:
    def __init__(self, files):
        self.dir = tempfile.mkdtemp(prefix="hkautogen_")
        for name, text in files.items():
            path = os.path.join(self.dir, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)

    def run(self, *extra, unit="Hearthkit"):
        out = os.path.join(self.dir, "autogen")
        rc = hkautogen.main(["--unit", unit, "--source-dir", self.dir, "--out-dir", out] + list(extra))
        return rc, os.path.join(out, "%s_autorun.cpp" % hkautogen.UNITS.get(unit, {"prefix": unit.lower()})["prefix"].lower())

    def output(self, **kw):
        rc, path = self.run(**kw)
        assert rc == 0, rc
        with open(path) as f:
            return f.read()

    def close(self):
        shutil.rmtree(self.dir)


class HkAutogenTest(unittest.TestCase):
    def tree(self, files):
        t = Tree(files)
        self.addCleanup(t.close)
        return t

    def step_body(self, text, prefix, step):
        start = text.index("void %sAutoRunStep%d(void)" % (prefix, step))
        return text[start:text.index("\n}\n", start)]

    def test_markers_outside_code_are_ignored_and_steps_ordered(self):
        text = self.tree({"a.cpp": UNIT_A}).output()
        for hidden in ("inComment", "inBlock", "inString"):
            self.assertNotIn("autoRun5_" + hidden, text)
            self.assertNotIn("autoRun0_" + hidden, text)
        step5 = self.step_body(text, "hearthkit", 5)
        # rank first, then byte order ('Z' before 'z')
        self.assertLess(step5.index("autoRun5_early"), step5.index("autoRun5_Zed"))
        self.assertLess(step5.index("autoRun5_Zed"), step5.index("autoRun5_zeta"))
        self.assertLess(step5.index("prismkitAutoRunStep5"), step5.index("autoRun5_early"))
        step0 = self.step_body(text, "hearthkit", 0)
        self.assertLess(step0.index("gBuildRevision = 164283"), step0.index("autoRun0_first"))
        step2 = self.step_body(text, "hearthkit", 2)
        self.assertLess(step2.index("hearthkitAutoRegisterCommands"), step2.index("autoCmdVarBind_fill_on_alloc"))

    def test_runner_shape(self):
        text = self.tree({"a.cpp": UNIT_A}).output()
        body = self.step_body(text, "hearthkit", 3)
        lines = [l.strip() for l in body.splitlines()[2:]]
        self.assertEqual(lines, ["if (sbAutoRunStep3Done)", "return;", "sbAutoRunStep3Done = 1;",
                                 "giCurAutoRunStep = 3;", "autoRunTrace('H', 3);", "prismkitAutoRunStep3();"])
        prism = self.tree({"a.cpp": ""}).output(unit="Prismkit")
        self.assertNotIn("AutoRunStep3();", self.step_body(prism, "prismkit", 3).split("autoRunTrace")[1])
        prog = self.tree({"a.cpp": ""}).output(unit="reporter")
        self.assertIn('extern "C" void DO_AUTO_RUNS(void)\n{\n\thearthkitEarlyInit();\n\treporterAutoRunStep0();', prog)
        self.assertNotIn("reporterAutoRunStep7();\n}\n\nextern \"C\" int", prog.split("DO_AUTO_RUNS")[1][:400])
        # the program's branch routine reaches the library through a static initializer
        self.assertIn("autoRunSetProgramSVNBranch(reporterRegisterSVNBranch)", prog)
        self.assertNotIn("void autoRunRegisterSVNBranches", prog)

    def test_records(self):
        text = self.tree({"b.cpp": UNIT_B}).output()
        self.assertIn('static Cmd sCmd_memMonitorBreakOnAlloc = { // b.cpp\n\t9, "memMonitorBreakOnAlloc", "b.cpp", 3,', text)
        self.assertIn("{NULL, 11, NULL, 0, 0x1, 0, 0, NULL}", text)
        self.assertIn('0x2, "No comment provided", NULL', text)                 # exact flags, variable
        self.assertIn("0x1f, \"No comment provided\", NULL", text)              # 0x16 | hidden | early
        self.assertIn('" profile standard "', text)
        self.assertIn(r'"Line one\nline \"two\""', text)
        self.assertIn('static Cmd sCmd_Get_Log_Dir = { // b.cpp\n\t0, "Get_Log_Dir"', text)
        self.assertIn("getLogDirImpl(cmd_context);", text)
        self.assertIn('{"on", 2, NULL, 4, 0x4, 0, 0, NULL}', text)
        self.assertIn('{"rest", 11, NULL, 0, 0x5, 0, 0, NULL}', text)
        self.assertIn("cmdListRegisterCmd(&gEarlyCmdList, &sCmd_Alpha);", text)
        self.assertIn("cmdListRegisterCmd(&gGlobalCmdList, &sCmd_timerRecordStart);", text)

    def test_same_name_in_two_lists_gets_suffix_2(self):
        text = self.tree({"b.cpp": UNIT_B, "c.cpp": UNIT_C}).output()
        self.assertIn("sCmd_enableFPException2", text)
        self.assertIn("cmdListRegisterCmd(&gGlobalCmdList, &sCmd_enableFPException);", text)
        self.assertIn("cmdListRegisterCmd(&gEarlyCmdList, &sCmd_enableFPException2);", text)

    def test_errors(self):
        cases = [
            ("AUTO_RUN(a b);", "expected"),
            ("AUTO_RUN(a)", "must end with ';'"),
            ("int x; AUTO_CMD_INT(x, x) ACMD_BOGUS;", "unknown modifier"),
            ("AUTO_COMMAND;\nstatic void f(void) {}", "must not be static"),
            ("AUTO_COMMAND;\nvoid f(struct Foo *p) {}", "not supported"),
            ("AUTO_COMMAND;\nvoid Do_It(void) {}\nAUTO_COMMAND;\nvoid doit(void) {}", "same name"),
            ("AUTO_COMMAND\nvoid f(void) {}", "marker ends with ';'"),
            ("void f(void){}\nAUTO_RUN(f);\nAUTO_RUN(f);", "already marked"),
        ]
        for src, msg in cases:
            with self.subTest(src=src):
                t = self.tree({"x.cpp": src})
                err = subprocess.run([sys.executable, os.path.join(HERE, "hkautogen.py"), "--unit", "Hearthkit",
                                      "--source-dir", t.dir, "--out-dir", os.path.join(t.dir, "autogen")],
                                     capture_output=True, text=True)
                self.assertEqual(err.returncode, 2)
                self.assertIn(msg, err.stderr)
                self.assertIn("x.cpp:", err.stderr)

    def test_early_init_markers_only_in_hearthkit(self):
        t = self.tree({"x.cpp": "void f(void){}\nAUTO_RUN_EARLYINIT(f);"})
        self.assertIn("autoRunEarly_f();", t.output())
        rc, _ = t.run(unit="Prismkit")
        self.assertEqual(rc, 2)

    def test_deterministic_and_rewritten_only_when_changed(self):
        t1 = self.tree({"a.cpp": UNIT_A, "sub/b.cpp": UNIT_B})
        t2 = self.tree({"sub/b.cpp": UNIT_B, "a.cpp": UNIT_A})
        # same markers, different tree and creation order: same bytes
        self.assertEqual(t1.output(), t2.output())
        rc, path = t1.run()
        os.utime(path, (1000000000, 1000000000))
        rc, path = t1.run()
        self.assertEqual(os.stat(path).st_mtime, 1000000000)
        self.assertEqual(t1.run("--check")[0], 0)
        with open(os.path.join(t1.dir, "a.cpp"), "a") as f:
            f.write("void more(void) {}\nAUTO_RUN_LATE(more);\n")
        self.assertEqual(t1.run("--check")[0], 1)
        t1.run()
        self.assertNotEqual(os.stat(path).st_mtime, 1000000000)

    def test_tests_and_generated_files_are_not_scanned(self):
        t = self.tree({"x_test.cpp": "void f(void){}\nAUTO_RUN(f);",
                       "autogen/y.cpp": "void g(void){}\nAUTO_RUN(g);",
                       "z.h": "void h(void){}\nAUTO_RUN(h);"})
        text = t.output()
        for fn in ("f", "g", "h"):
            self.assertNotIn("autoRun5_%s" % fn, text)


if __name__ == "__main__":
    unittest.main()
