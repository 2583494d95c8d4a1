#!/usr/bin/env python3
"""Self-test of hkautogen: marker reading, ordering, determinism, errors and
the only-when-changed rewrite. Runs on the host (python3 test_hkautogen.py)."""

import contextlib
import io
import os
import shutil
import subprocess
import sys
import tempfile
import time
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
            ("AUTO_COMMAND;\nvoid f(struct Foo *p) {}", "command parameter 'struct Foo *p' has a type the wrappers do not know"),
            ("AUTO_COMMAND;\nvoid f(int a ACMD_BOGUS) {}", "unknown argument modifier ACMD_BOGUS"),
            ("AUTO_COMMAND;\nvoid f(int a ACMD_SENTENCE) {}", "ACMD_SENTENCE is for text parameters"),
            ("AUTO_COMMAND;\nvoid f(const char *a ACMD_ENUM_NAMES(E)) {}", "ACMD_ENUM_NAMES(EnumName) is for integer"),
            ("AUTO_COMMAND ACMD_ALIAS(a b);\nvoid f(void) {}", "ACMD_ALIAS(name[, more]) expected"),
            ("AUTO_COMMAND ACMD_CLIENTONLY ACMD_GAMESERVERONLY;\nvoid f(void) {}", "one registration condition"),
            ("AUTO_COMMAND ACMD_ALIAS(g);\nvoid f(void) {}\nAUTO_COMMAND;\nvoid g(void) {}", "same name"),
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


ENUMS_H = r"""
#pragma once
#include "autorun.h"
// AUTO_ENUM in a comment is no marker
typedef enum ErrType {
	ERR_UNKNOWN,
	ERR_MANUALDUMP = 5 AEN_NAME(MANUALDUMP, GAMEBUG),
	ERR_SHIFTED = (1 << 4), // a shift is no bracket
	ERR_ODD AEN_NAME(Odd.Name),
} ErrType;
AUTO_ENUM AEN_PREFIX(ERR_) AEN_PAD;

enum zLower { Z_ONE = 1 };
AUTO_ENUM AEN_TAIL(Upper);
"""

ENUMS2_H = r"""
typedef enum { UP_A = 3 } Upper;
AUTO_ENUM;
enum class Scoped : int { A = 1 };
AUTO_ENUM;
"""


UNIT_TEXT = r'''
AUTO_COMMAND ACMD_CATEGORY(debug);
const char *GetShardInfoString(void)
{
    return "none";
}

AUTO_COMMAND ACMD_EXTERN_C;
char* ProdVersion(CmdContext *ctx)
{
    return 0;
}
'''


class ExprFuncTest(unittest.TestCase):
    SRC = r'''
AUTO_EXPR_FUNC(util, test) ACMD_NAME(Lerp) ACMD_EXPR_FUNC_COST(2.5);
float exprLerp(float a, float b) { return a; }
AUTO_EXPR_FUNC(util) ACMD_EXPR_PARTITION_FUNC;
ExprFuncReturnVal exprFind(ExprContext *context, ACMD_EXPR_STRING_OUT const char **out,
	const char *item ACMD_EXPR_RES_DICT(ItemDef), ACMD_EXPR_ERRSTRING char **error) { return ExprFuncReturnFinished; }
AUTO_EXPR_FUNC(util);
void exprMove(ACMD_EXPR_LOC_MAT4_OUT float *out, ACMD_EXPR_LOC_MAT4_IN const float *in, float x, float y, float z) {}
'''

    def test_descriptors_and_registration(self):
        t = Tree({"e.cpp": self.SRC})
        self.addCleanup(t.close)
        text = t.output()
        self.assertIn("float exprLerp(float, float);", text)
        self.assertIn("void exprMove(float *, const float *, float, float, float);", text)
        self.assertIn('"Lerp", "No comment provided", "e.cpp", 3,', text)
        self.assertIn('{"util", "test"},\n\t\t2.5f, "F32_F32_F32", NULL, 0, NULL,', text)
        self.assertIn('"FRETV_EXPRCX_STROUT_STR_ERRSTR", NULL, EXPRFUNC_PARTITION, NULL', text)
        self.assertIn('{MULTI_STRING, "item", "ItemDef", NULL, 0, ExprStaticCheckCat_Resource, NULL},\n\t\t},\n'
                      '\t\t{MULTI_STRING, NULL', text)  # the one argument; the answer from the output
        self.assertIn('"VOID_LMAT4O_LMAT4I_F32_F32_F32"', text)
        self.assertIn('{EXPR_LOC_MATRIX_TYPE, "in"', text)
        step2 = text[text.index("void hearthkitAutoRunStep2(void)"):]
        self.assertIn("\texprRegisterFunctionArray(sHearthkitExprFuncs, 3, 0);", step2[:step2.index("\n}\n")])
        self.assertIn("\t*count = 3;\n\treturn sHearthkitExprFuncs;", text)

    def test_errors(self):
        cases = [
            ("AUTO_EXPR_FUNC(util);\nvoid f(double d) {}", "parameter d of type double has no expression signature token"),
            ("AUTO_EXPR_FUNC(util);\ndouble f(void) {}", "returns double"),
            ("AUTO_EXPR_FUNC(util) ACMD_BOGUS;\nint f(void) {}", "unknown AUTO_EXPR_FUNC modifier ACMD_BOGUS"),
            ("AUTO_EXPR_FUNC(util);\nint f(int ACMD_EXPR_BOGUS a) {}", "unknown expression-function parameter word"),
            ("AUTO_EXPR_FUNC();\nvoid f(void) {}", "takes 1 to 12 tags"),
            ("AUTO_EXPR_FUNC(util);\nint f(int a) {}", "calling signature S32_S32, which the dispatch does not know"),
            ("AUTO_EXPR_FUNC(util);\nint f(void) {}\nAUTO_EXPR_FUNC(util) ACMD_NAME(F);\nint g(void) {}",
             "has the name of the one at"),
        ]
        for src, msg in cases:
            with self.subTest(src=src):
                t = Tree({"x.cpp": src})
                self.addCleanup(t.close)
                err = subprocess.run([sys.executable, os.path.join(HERE, "hkautogen.py"), "--unit", "Hearthkit",
                                      "--source-dir", t.dir, "--out-dir", os.path.join(t.dir, "autogen")],
                                     capture_output=True, text=True)
                self.assertEqual(err.returncode, 2, err.stderr)
                self.assertIn(msg, err.stderr)
                self.assertIn("x.cpp:", err.stderr)


class CmdResultTest(unittest.TestCase):
    def output(self, files):
        t = Tree(files)
        self.addCleanup(t.close)
        return t.output()

    def test_text_results(self):
        text = self.output({"v.cpp": UNIT_TEXT})
        self.assertIn('#include "cmdautogen.h"', text)
        self.assertIn("const char *GetShardInfoString(void);", text)
        self.assertIn('extern "C" char *ProdVersion(CmdContext *ctx);', text)
        self.assertIn("static void Cmd_GetShardInfoString_AutoGen(Cmd *cmd, CmdContext *cmd_context)\n{\n"
                      "\tcmdAutoGenResultString(cmd_context, GetShardInfoString());\n}", text)
        self.assertIn("\tcmdAutoGenResultString(cmd_context, ProdVersion(cmd_context));", text)
        # the record's return description is a text, its handler the wrapper
        self.assertIn('0x0, "No comment provided", Cmd_ProdVersion_AutoGen,\n\t{NULL, 11, NULL, 0, 0, 0, 0, NULL}, NULL,', text)
        # void commands keep an empty return description and need no estring
        plain = self.output({"b.cpp": UNIT_B})
        self.assertIn('Cmd_timerRecordStart_AutoGen,\n\t{NULL, 0, NULL, 0, 0, 0, 0, NULL}, NULL,', plain)

    def test_other_results_are_refused(self):
        for ret in ("struct Foo *", "const char **", "int64_t", "double *", "Vec3"):
            with self.subTest(ret=ret):
                t = Tree({"x.cpp": "AUTO_COMMAND;\n%s f(void) { return 0; }" % ret})
                self.addCleanup(t.close)
                err = io.StringIO()
                with contextlib.redirect_stderr(err):
                    rc, _ = t.run()
                self.assertEqual(rc, 2)
                self.assertIn("hkautogen: error: x.cpp:2: command f returns", err.getvalue())


class HkAutogenEnumTest(unittest.TestCase):
    def tree(self, files):
        t = Tree(files)
        self.addCleanup(t.close)
        return t

    def gen(self, t):
        rc, path = t.run()
        self.assertEqual(rc, 0)
        out = {}
        for n in os.listdir(os.path.join(t.dir, "autogen")):
            with open(os.path.join(t.dir, "autogen", n)) as f:
                out[n] = f.read()
        return out

    def test_tables_annotations_and_registration_order(self):
        t = self.tree({"a.cpp": "", "sub/errs.h": ENUMS_H, "up.h": ENUMS2_H})
        out = self.gen(t)
        self.assertEqual(sorted(out), ["errs_h_enums.cpp", "errs_h_enums.h", "hearthkit_autorun.cpp",
                                       "hearthkit_staticnames.inc", "up_h_enums.cpp", "up_h_enums.h"])
        c = out["errs_h_enums.cpp"]
        self.assertIn('#include "../sub/errs.h"', c)
        self.assertIn('#include "up_h_enums.h"', c)  # the tail's table
        self.assertIn("StaticDefine ErrTypeEnum[] = { // sub/errs.h:11\n\t{DEFINE_INT, 0},\n"
                      '\t{"UNKNOWN", (intptr_t)ERR_UNKNOWN},\n'
                      '\t{"MANUALDUMP", (intptr_t)ERR_MANUALDUMP},\n'
                      '\t{"GAMEBUG", (intptr_t)ERR_MANUALDUMP},\n'
                      '\t{"SHIFTED", (intptr_t)ERR_SHIFTED},\n'
                      '\t{"Odd.Name", (intptr_t)ERR_ODD},\n'
                      "\t{DEFINE_END, 0},\n\t{DEFINE_END, 0}, // pad (AEN_PAD)\n};", c)
        self.assertIn('StaticDefineRegisterNamed(zLowerEnum, "zLower");\n\tStaticDefineAddTailList(zLowerEnum, UpperEnum);', c)
        self.assertIn("\tif (sbEnum_ErrType_AutoGenDone)\n\t\treturn;\n\tsbEnum_ErrType_AutoGenDone = 1;", c)
        self.assertIn('{"A", (intptr_t)Scoped::A}', out["up_h_enums.cpp"])
        self.assertIn("extern StaticDefine UpperEnum[];\nvoid Enum_Upper_AutoGen(void);", out["up_h_enums.h"])
        step2 = out["hearthkit_autorun.cpp"].split("void hearthkitAutoRunStep2(void)")[1].split("\n}\n")[0]
        order = [l.strip().split("(")[0] for l in step2.splitlines() if "Enum_" in l]
        self.assertEqual(order, ["Enum_ErrType_AutoGen", "Enum_Scoped_AutoGen", "Enum_Upper_AutoGen",
                                 "Enum_zLower_AutoGen"])

    def test_files_follow_the_headers(self):
        t = self.tree({"a.cpp": "", "errs.h": ENUMS_H, "up.h": ENUMS2_H})
        self.gen(t)
        path = os.path.join(t.dir, "autogen", "up_h_enums.cpp")
        os.utime(path, (1000000000, 1000000000))
        self.gen(t)
        self.assertEqual(os.stat(path).st_mtime, 1000000000)  # unchanged: not rewritten
        self.assertEqual(t.run("--check")[0], 0)
        with open(os.path.join(t.dir, "errs.h"), "w") as f:
            f.write("enum Plain { P };\n")  # no marker left; its tail is gone too
        with open(os.path.join(t.dir, "up.h"), "a") as f:
            f.write("enum More { M = 4 };\nAUTO_ENUM;\n")
        self.assertEqual(t.run("--check")[0], 1)
        out = self.gen(t)
        self.assertNotIn("errs_h_enums.cpp", out)
        self.assertIn('{"M", (intptr_t)M}', out["up_h_enums.cpp"])
        self.assertEqual(t.run("--check")[0], 0)

    def test_errors_name_file_and_line(self):
        cases = [
            ("x.h", "int x;\nAUTO_ENUM;", "x.h:2: AUTO_ENUM must follow an enum declaration"),
            ("x.h", "enum E { A };\nAUTO_ENUM", "x.h:2: missing ';' after AUTO_ENUM"),
            ("x.h", "enum E { A };\nAUTO_ENUM AEN_BOGUS;", "x.h:2: unknown annotation AEN_BOGUS of AUTO_ENUM"),
            ("x.h", "enum E { A };\nAUTO_ENUM ACMD_HIDDEN;", "x.h:2: unexpected"),
            ("x.h", "enum E { A };\nAUTO_ENUM AEN_TAIL(Nowhere);", "x.h:2: AEN_TAIL(Nowhere): no enum"),
            ("x.h", "enum E { A };\nAUTO_ENUM AEN_PAD(1);", "x.h:2: AEN_PAD (no argument) expected"),
            ("x.h", "enum E {\n\tA,\n\tAEN_NAME(X) B\n};\nAUTO_ENUM;", "x.h:3: AEN_NAME must follow its enumerator"),
            ("x.h", "enum E {\n\tA AEN_NAME(),\n};\nAUTO_ENUM;", "x.h:2: AEN_NAME(key[, more keys]) expected"),
            ("x.h", "enum E {\n\tA AEN_NAME(a b),\n};\nAUTO_ENUM;", "x.h:2: AEN_NAME(key[, more keys]) expected"),
            ("x.h", "enum E {\n\tA AEN_NAME(B) AEN_NAME(C),\n};\nAUTO_ENUM;", "x.h:2: A has a second AEN_NAME"),
            ("x.h", "enum E {\n\tA AEN_IGNORE,\n};\nAUTO_ENUM;", "x.h:2: unknown annotation AEN_IGNORE"),
            ("x.h", "enum {\n\tA,\n};\nAUTO_ENUM;", "x.h:4: the enum before AUTO_ENUM has no name"),
            ("x.h", "enum E { A };\nAUTO_ENUM;\nenum E { B };\nAUTO_ENUM;", "x.h:4: enum E is already marked at x.h:2"),
            ("x.cpp", "enum E { A };\nAUTO_ENUM;", "x.cpp:2: AUTO_ENUM stands after an enum declared in a header"),
        ]
        for name, src, msg in cases:
            with self.subTest(src=src):
                t = self.tree({name: src})
                err = subprocess.run([sys.executable, os.path.join(HERE, "hkautogen.py"), "--unit", "Hearthkit",
                                      "--source-dir", t.dir, "--out-dir", os.path.join(t.dir, "autogen")],
                                     capture_output=True, text=True)
                self.assertEqual(err.returncode, 2, err.stderr)
                self.assertIn("hkautogen: error: " + msg, err.stderr)


LATELINK_H = r"""
#pragma once
#include "latelink.h"
// LATELINK void inComment(void);
LATELINK void AlertWasJustAddedToList(Alert *alert);
LATELINK bool   BuildScripting_DoAuxStuffBeforeLoadingScriptFiles( char** ppErr );
LATELINK void enumCmdCaller(const Cmd *cmd, enumCmdContextHowCalled how, const char *text);
LATELINK void objGetDependentContainers(GlobalType type, Container **con, ContainerRef ***refs, bool recurse);
LATELINK U32 RunStartTime(void);
LATELINK char *GetControllerHost();
"""

LATELINK_CPP = r"""
#include "a.h"
void DEFAULT_LATELINK_AlertWasJustAddedToList(Alert *alert) {}
bool DEFAULT_LATELINK_BuildScripting_DoAuxStuffBeforeLoadingScriptFiles(char **err)
{
	return true;
}
void DEFAULT_LATELINK_enumCmdCaller(const Cmd *c, enumCmdContextHowCalled h, const char *t) {}
void DEFAULT_LATELINK_objGetDependentContainers(GlobalType t, Container **c, ContainerRef ***r, bool b) {}
U32
DEFAULT_LATELINK_RunStartTime(void) { return 0; }
char *DEFAULT_LATELINK_GetControllerHost(void) { DEFAULT_LATELINK_RunStartTime(); return "localhost"; }
"""


class LateLinkTest(unittest.TestCase):
    tree = HkAutogenTest.tree
    step_body = HkAutogenTest.step_body

    def test_signature_texts(self):
        cases = [
            ("void f(void)", "void "),
            ("U32 f()", "U32 "),
            ("char* f(void)", "char * "),
            ("void f(Alert *alert)", "void Alert * "),
            ("bool f(char ** out)", "bool char * * "),
            ("bool f(char**)", "bool char * * "),
            ("void f(const Cmd *cmd, enumCmdContextHowCalled how, const char *text)",
             "void const Cmd * enumCmdContextHowCalled const char * "),
            ("void f(GlobalType t, Container **c, ContainerRef***refs, bool b)",
             "void GlobalType Container * * ContainerRef * * * bool "),
            ("U32 f(const char *name, U32, U32 limit)", "U32 const char * U32 U32 "),
            ("void f(unsigned int, struct Foo *)", "void unsigned int struct Foo * "),
            ("char const * f(int n)", "char const * int "),
        ]
        for decl, sig in cases:
            with self.subTest(decl=decl):
                t = self.tree({"a.h": "LATELINK %s;\n" % decl,
                               "a.cpp": "%s {}\n" % decl.replace(" f(", " DEFAULT_LATELINK_f(", 1)})
                text = t.output()
                self.assertIn('lateLinkCheckArgString(&sLateLinkTable.sig_f, %s, "f");' % hkautogen.c_string(sig), text)

    def test_table_stubs_and_steps(self):
        t = self.tree({"a.h": LATELINK_H, "b.h": "LATELINK U32 RunStartTime(void);\n", "a.cpp": LATELINK_CPP})
        text = t.output()
        names = ["AlertWasJustAddedToList", "BuildScripting_DoAuxStuffBeforeLoadingScriptFiles", "GetControllerHost",
                 "RunStartTime", "enumCmdCaller", "objGetDependentContainers"]
        table = text[text.index("static struct"):text.index("} sLateLinkTable")]
        self.assertEqual([l.split("fn_")[1].rstrip(";") for l in table.splitlines() if "fn_" in l], names)
        self.assertNotIn("inComment", text)
        self.assertIn("HK_LATELINK_STUB char * GetControllerHost(void)\n{\n\treturn sLateLinkTable.fn_GetControllerHost();\n}", text)
        self.assertIn("HK_LATELINK_STUB void AlertWasJustAddedToList(Alert * a0)\n{\n\tsLateLinkTable.fn_AlertWasJustAddedToList(a0);\n}", text)
        self.assertIn('lateLinkCalledBeforeRegistration("RunStartTime");\n\treturn {};', text)
        step0 = self.step_body(text, "hearthkit", 0)
        regs = [l.split("fn_")[1].split(" ")[0] for l in step0.splitlines() if "= DEFAULT_LATELINK_" in l]
        self.assertEqual(regs, names)
        # before the revision (rank 110)
        self.assertLess(step0.index("DEFAULT_LATELINK_"), step0.index("gBuildRevision"))
        step1 = self.step_body(text, "hearthkit", 1)
        checks = [l for l in step1.splitlines() if "lateLinkCheckArgString" in l]
        self.assertEqual(len(checks), 7, "one per declaring header")
        self.assertTrue(checks[-1].endswith("// b.h"))
        self.assertIn('"char * ", "GetControllerHost"', step1)
        self.assertIn('{"RunStartTime", "a", "U32 ",', text)
        self.assertEqual(text.count("= DEFAULT_LATELINK_RunStartTime;"), 1, "only the definition counts, not the call")

    def test_errors(self):
        cases = [
            ({"x.h": "LATELINK int;\n"}, "x.h:1", "function declaration"),
            ({"x.h": "\nLATELINK void f(int n, ...);\n", "x.cpp": "void DEFAULT_LATELINK_f(int n) {}"}, "x.h:2", "not supported"),
            ({"x.h": "LATELINK void f(void)\n"}, "x.h:1", "must end with ';'"),
            ({"x.h": "LATELINK void f(void);\n"}, "x.h:1", "has no default"),
            ({"x.cpp": "void DEFAULT_LATELINK_f(void) {}"}, "x.cpp:1", "no LATELINK declaration"),
            ({"x.h": "LATELINK void f(void);\n", "x.cpp": "static void DEFAULT_LATELINK_f(void) {}"}, "x.cpp:1", "must not be static"),
            ({"x.h": "LATELINK void f(void);\nLATELINK void f(void);\n", "x.cpp": "void DEFAULT_LATELINK_f(void) {}"}, "x.h:2", "already declared"),
        ]
        for files, where, msg in cases:
            with self.subTest(files=files):
                t = self.tree(files)
                err = subprocess.run([sys.executable, os.path.join(HERE, "hkautogen.py"), "--unit", "Hearthkit",
                                      "--source-dir", t.dir, "--out-dir", os.path.join(t.dir, "autogen")],
                                     capture_output=True, text=True)
                self.assertEqual(err.returncode, 2)
                self.assertIn("hkautogen: error: %s: " % where, err.stderr)
                self.assertIn(msg, err.stderr)

    def test_other_units_without_overridables_emit_no_table(self):
        t = self.tree({"a.cpp": "void f(void){}\nAUTO_RUN(f);"})
        self.assertNotIn("LateLink", t.output(unit="Prismkit"))
        self.assertIn("hearthkitLateLinks", t.output(unit="Hearthkit"))


STRUCTS_H = r"""
#pragma once
#include "autorun.h"
typedef enum Tint { Tint_A, Tint_B } Tint;
AUTO_ENUM;
typedef struct Leaf { int id; AST(KEY) } Leaf;
AUTO_STRUCT;
// AUTO_STRUCT in a comment
typedef struct zeta {
	Tint tint; AST(DEFAULT(Tint_B))
	Leaf **leaves;
	U32 lo : 3;
	struct Elsewhere *later; AST(LATEBIND)
} zeta;
AUTO_STRUCT;
typedef struct Base { int kind; } Base;
AUTO_STRUCT AST(POLYPARENTTYPE(2));
"""

STRUCTS2_H = r"""
#pragma once
#include "a.h"
struct Zed {
	Leaf leaf;
	float f; AST(DEFAULT(0.25) NAME(F, Eff))
};
AUTO_STRUCT AST(POLYCHILDTYPE(Base));
"""

STRUCTS_CPP = r"""
#include "a.h"
typedef struct Local { char name[8]; } Local;
AUTO_STRUCT;
int fixLeaf(Leaf *l, int e, void *x) { return 1; }
AUTO_FIXUPFUNC(fixLeaf, Leaf);
#include "m_cpp_ast.cpp"
"""


class AutoStructTest(unittest.TestCase):
    tree = HkAutogenTest.tree
    gen = HkAutogenEnumTest.gen

    def test_a_latebound_list_is_an_earray_bound_by_name(self):
        h = ('#pragma once\n#include "autorun.h"\ntypedef struct Holder {\n\tint n;\n'
             '\tstruct Far **fars; AST(NAME(Fars) LATEBIND(FarAway))\n} Holder;\nAUTO_STRUCT;\n')
        a = self.gen(self.tree({"h.h": h}))["h_h_ast.cpp"]
        self.assertIn('\t{"Fars", TOK_STRUCT_X | TOK_EARRAY | TOK_INDIRECT, offsetof(Holder, fars), 0, NULL, 0, NULL},\n', a)
        self.assertIn('autoStructLateBindFixup(parse_Holder, 3, "FarAway");', a)

    def test_tables_files_and_registration_order(self):
        t = self.tree({"a.h": STRUCTS_H, "sub/b.h": STRUCTS2_H, "m.cpp": STRUCTS_CPP})
        out = self.gen(t)
        self.assertEqual(sorted(out), ["a_h_ast.cpp", "a_h_ast.h", "a_h_enums.cpp", "a_h_enums.h", "b_h_ast.cpp",
                                       "b_h_ast.h", "hearthkit_autorun.cpp", "hearthkit_staticnames.inc",
                                       "m_cpp_ast.cpp", "m_cpp_ast.h"])
        a = out["a_h_ast.cpp"]
        self.assertIn('#include "../a.h"\n#include "a_h_ast.h"\n#include "a_h_enums.h"\n', a)
        self.assertIn("ParseTable parse_zeta[] = { // a.h:15\n"
                      '\t{"zeta", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(zeta), 0, NULL, 0, NULL},\n'
                      '\t{"{", TOK_START, 0, 0, NULL, 0, NULL},\n'
                      '\t{"tint", TOK_INT_X, offsetof(zeta, tint), (intptr_t)(Tint_B), TintEnum, 0, NULL},\n'
                      '\t{"leaves", TOK_STRUCT_X | TOK_EARRAY | TOK_INDIRECT, offsetof(zeta, leaves), (intptr_t)sizeof(Leaf), parse_Leaf, 0, NULL},\n'
                      '\t{"lo", TOK_BIT, 0, 0, NULL, 0, NULL},\n'
                      '\t{"later", TOK_STRUCT_X | TOK_INDIRECT, offsetof(zeta, later), 0, NULL, 0, NULL},\n'
                      '\t{"}", TOK_END, 0, 0, NULL, 0, NULL},\n'
                      '\t{"", 0, 0, 0, NULL, 0, NULL},\n};', a)
        self.assertIn('\tParserSetTableInfoEx(parse_zeta, sizeof(zeta), "zeta", NULL, "a.h", 5);\n', a)
        self.assertIn("\t\talignas(alignof(zeta) > 4 ? alignof(zeta) : 4) uint32_t words[(sizeof(zeta) + 3) / 4 + 1] = {0};\n"
                      "\t\tzeta *s = (zeta *)(void *)words;\n\t\ts->lo = 0x7;\n"
                      "\t\tautoStructFixupBitfield(words, (int)(sizeof(words) / 4), &parse_zeta[4]);\n"
                      "\t\ts->lo = 0;\n", a)
        self.assertIn('autoStructLateBindFixup(parse_zeta, 5, "Elsewhere");', a)
        self.assertIn("ParseTable polyTable_Base[] = { // free rows for the children, then the end of the space"
                      + '\n\t{"", 0, 0, 0, NULL, 0, NULL},' * 2
                      + '\n\t{"", 0, 1, 0, NULL, 0, NULL},\n};', a)
        b = out["b_h_ast.cpp"]
        self.assertIn('#include "../sub/b.h"\n#include "b_h_ast.h"\n#include "../a.h"\n#include "a_h_ast.h"\n', b)
        self.assertIn('\t{"F", TOK_F32_X, offsetof(Zed, f), (intptr_t)0x3e800000 /* 0.25 */, NULL, 0, NULL},\n'
                      '\t{"Eff", TOK_F32_X | TOK_REDUNDANTNAME, offsetof(Zed, f), (intptr_t)0x3e800000 /* 0.25 */, NULL, 0, NULL},', b)
        self.assertIn('autoStructAddToPolyTable(polyTable_Base, "Zed", parse_Zed, (int)sizeof(Zed));', b)
        self.assertIn("extern ParseTable parse_Zed[];\nvoid Struct_Zed_AutoGen(void);", out["b_h_ast.h"])
        m = out["m_cpp_ast.cpp"]
        self.assertNotIn("#include \"../m.cpp\"", m)  # included by the source, never including it
        self.assertIn('\t{"name", TOK_STRING_X, offsetof(Local, name), (intptr_t)sizeof(((Local *)0)->name), NULL, 0, NULL},', m)
        run = out["hearthkit_autorun.cpp"]
        step2 = run.split("void hearthkitAutoRunStep2(void)")[1].split("\n}\n")[0]
        order = [l.strip().split("(")[0] for l in step2.splitlines()
                 if "_AutoGen" in l or "ParserSetTableFixupFunc" in l]
        self.assertEqual(order, ["ParserSetTableFixupFunc", "Enum_Tint_AutoGen", "Struct_Base_AutoGen",
                                 "Struct_Leaf_AutoGen", "Struct_Local_AutoGen", "Struct_Zed_AutoGen",
                                 "Struct_zeta_AutoGen"])
        self.assertIn("ParserSetTableFixupFunc(parse_Leaf, autoFixup_Leaf);", step2)
        step6 = run.split("void hearthkitAutoRunStep6(void)")[1].split("\n}\n")[0]
        self.assertIn("\tStructLateBind_zeta_AutoGen(); // a.h", step6)
        # Deterministic: a second tree with the same sources gives the same bytes.
        t2 = self.tree({"m.cpp": STRUCTS_CPP, "sub/b.h": STRUCTS2_H, "a.h": STRUCTS_H})
        out2 = self.gen(t2)
        self.assertEqual(out, out2)

    def test_rewrites_only_what_changed(self):
        t = self.tree({"a.h": STRUCTS_H, "sub/b.h": STRUCTS2_H, "m.cpp": STRUCTS_CPP})
        self.gen(t)
        d = os.path.join(t.dir, "autogen")
        for n in os.listdir(d):
            os.utime(os.path.join(d, n), (1000000000, 1000000000))
        self.gen(t)
        self.assertEqual({n for n in os.listdir(d) if os.stat(os.path.join(d, n)).st_mtime != 1000000000}, set())
        self.assertEqual(t.run("--check")[0], 0)
        with open(os.path.join(t.dir, "sub", "b.h"), "w") as f:
            f.write(STRUCTS2_H.replace("float f;", "float g;").replace("NAME(F, Eff)", ""))
        self.assertEqual(t.run("--check")[0], 1)
        self.gen(t)
        changed = {n for n in os.listdir(d) if os.stat(os.path.join(d, n)).st_mtime != 1000000000}
        self.assertEqual(changed, {"b_h_ast.cpp"})
        # A file without marked structs left: its pair goes.
        with open(os.path.join(t.dir, "sub", "b.h"), "w") as f:
            f.write("struct Zed { int x; };\n")
        out = self.gen(t)
        self.assertNotIn("b_h_ast.cpp", out)
        self.assertNotIn("b_h_ast.h", out)
        self.assertNotIn("Struct_Zed_AutoGen", out["hearthkit_autorun.cpp"])

    def test_types_from_elsewhere_by_annotation(self):
        t = self.tree({"a.h": "typedef struct S {\n\tMode m; AST(INT16)\n\tMode *ms; AST(INT)\n"
                              "\tKind k; AST(STATICDEFINELIST(KindEnum))\n\tRemote r; AST(SUBTABLE(parse_Remote))\n"
                              "\talignas(8) int64_t when = 0;\n} S;\nAUTO_STRUCT;\n"})
        a = self.gen(t)["a_h_ast.cpp"]
        self.assertIn('static_assert(sizeof(((S *)0)->m) == 2, "S.m: a 2-byte integer");\n'
                      'static_assert(sizeof(*((S *)0)->ms) == 4, "S.ms: a 4-byte integer");\n'
                      'static_assert(sizeof(((S *)0)->k) == 4, "S.k: a 4-byte integer");\n', a)
        self.assertIn('\t{"m", TOK_INT16_X, offsetof(S, m), 0, NULL, 0, NULL},\n'
                      '\t{"ms", TOK_INT_X | TOK_EARRAY, offsetof(S, ms), 0, NULL, 0, NULL},\n'
                      '\t{"k", TOK_INT_X, offsetof(S, k), 0, KindEnum, 0, NULL},\n'
                      '\t{"r", TOK_STRUCT_X, offsetof(S, r), (intptr_t)sizeof(Remote), parse_Remote, 0, NULL},\n'
                      '\t{"when", TOK_INT64_X, offsetof(S, when), 0, NULL, 0, NULL},\n', a)

    def test_unowned_columns_and_ignored_words(self):
        # The rows stand where the members and the ignored words stand; an
        # alias of an unowned column is unowned too.
        t = self.tree({"a.h": "typedef struct Leaf {\n\tint n;\n} Leaf;\nAUTO_STRUCT;\n"
                              "typedef struct S {\n\tchar *name; AST(KEY STRUCTPARAM)\n"
                              "\tAST_IGNORE(Hidden, \"{old}\");\n"
                              "\tLeaf **mine;\n"
                              "\tLeaf **theirs; AST(UNOWNED NAME(Theirs, Borrowed))\n"
                              "\tLeaf *one; AST(UNOWNED)\n"
                              "\tchar *label; AST(UNOWNED POOL_STRING)\n"
                              "\tint *ids; AST(UNOWNED)\n"
                              "\tAST_IGNORE_STRUCT(category)\n"
                              "} S;\nAUTO_STRUCT;\n"})
        a = self.gen(t)["a_h_ast.cpp"]
        self.assertIn('\t{"{", TOK_START, 0, 0, NULL, 0, NULL},\n'
                      '\t{"name", TOK_STRING_X | TOK_INDIRECT | TOK_KEY | TOK_STRUCTPARAM, offsetof(S, name), 0, NULL, 0, NULL},\n'
                      '\t{"Hidden", TOK_IGNORE, 0, 0, NULL, 0, NULL},\n'
                      '\t{"{old}", TOK_IGNORE, 0, 0, NULL, 0, NULL},\n'
                      '\t{"mine", TOK_STRUCT_X | TOK_EARRAY | TOK_INDIRECT, offsetof(S, mine), (intptr_t)sizeof(Leaf), parse_Leaf, 0, NULL},\n'
                      '\t{"Theirs", TOK_STRUCT_X | TOK_EARRAY | TOK_INDIRECT | TOK_UNOWNED, offsetof(S, theirs), (intptr_t)sizeof(Leaf), parse_Leaf, 0, NULL},\n'
                      '\t{"Borrowed", TOK_STRUCT_X | TOK_EARRAY | TOK_INDIRECT | TOK_UNOWNED | TOK_REDUNDANTNAME, offsetof(S, theirs), (intptr_t)sizeof(Leaf), parse_Leaf, 0, NULL},\n'
                      '\t{"one", TOK_STRUCT_X | TOK_INDIRECT | TOK_UNOWNED, offsetof(S, one), (intptr_t)sizeof(Leaf), parse_Leaf, 0, NULL},\n'
                      '\t{"label", TOK_STRING_X | TOK_INDIRECT | TOK_UNOWNED | TOK_POOL_STRING, offsetof(S, label), 0, NULL, 0, NULL},\n'
                      '\t{"ids", TOK_INT_X | TOK_EARRAY | TOK_UNOWNED, offsetof(S, ids), 0, NULL, 0, NULL},\n'
                      '\t{"category", TOK_IGNORE | TOK_IGNORE_STRUCT, 0, 0, NULL, 0, NULL},\n'
                      '\t{"}", TOK_END, 0, 0, NULL, 0, NULL},\n', a)

    def test_registration_header_name(self):
        t = self.tree({"a.h": "typedef struct S {\n\tint a;\n} S;\nAUTO_STRUCT AST(HEADER(\"Legacy\"));\n"
                              "typedef struct T {\n\tint b;\n} T;\nAUTO_STRUCT;\n"})
        a = self.gen(t)["a_h_ast.cpp"]
        self.assertIn('ParserSetTableInfoEx(parse_S, sizeof(S), "S", NULL, "Legacy", 5);', a)
        self.assertIn('ParserSetTableInfoEx(parse_T, sizeof(T), "T", NULL, "a.h", 5);', a)

    def test_flat_embedded_struct(self):
        t = self.tree({"a.h": "typedef struct In {\n\tint a;\n\tchar *b; AST(NAME(b, bee))\n\tAST_IGNORE(old)\n} In;\nAUTO_STRUCT;\n"
                              "typedef struct Out {\n\tIn inner; AST(EMBEDDED_FLAT)\n\tint c;\n} Out;\nAUTO_STRUCT;\n"})
        a = self.gen(t)["a_h_ast.cpp"]
        self.assertIn('\t{"inner", TOK_IGNORE | TOK_FLATEMBED, offsetof(Out, inner), 0, NULL, 0, NULL},\n'
                      '\t{"a", TOK_INT_X, offsetof(Out, inner.a), 0, NULL, 0, NULL},\n'
                      '\t{"b", TOK_STRING_X | TOK_INDIRECT, offsetof(Out, inner.b), 0, NULL, 0, NULL},\n'
                      '\t{"bee", TOK_STRING_X | TOK_INDIRECT | TOK_REDUNDANTNAME, offsetof(Out, inner.b), 0, NULL, 0, NULL},\n'
                      '\t{"c", TOK_INT_X, offsetof(Out, c), 0, NULL, 0, NULL},\n', a)
        for body in ("\tIn *inner; AST(EMBEDDED_FLAT)\n", "\tint inner; AST(EMBEDDED_FLAT)\n",
                     "\tIn inner; AST(EMBEDDED_FLAT NAME(x))\n", "\tIn inner; AST(EMBEDDED_FLAT)\n\tint a;\n"):
            t = self.tree({"a.h": "typedef struct In {\n\tint a;\n} In;\nAUTO_STRUCT;\n"
                                  "typedef struct Out {\n%s} Out;\nAUTO_STRUCT;\n" % body})
            with contextlib.redirect_stderr(io.StringIO()):
                rc, _ = t.run()
            self.assertEqual(rc, 2, body)

    def test_each_element_embedded(self):
        t = self.tree({"a.h": "typedef struct In {\n\tint a;\n} In;\nAUTO_STRUCT;\n"
                              "typedef struct Txt {\n\tconst char *s;\n} Txt;\nAUTO_STRUCT;\n"
                              "typedef struct Out {\n\tIn ins[3]; AST(EMBED_EACH(In, 3))\n"
                              "\tconst char *tags[2]; AST(EMBED_EACH(Txt, 2))\n\tint c;\n} Out;\nAUTO_STRUCT;\n"})
        a = self.gen(t)["a_h_ast.cpp"]
        self.assertIn('\t{"ins_0", TOK_STRUCT_X, offsetof(Out, ins) + 0 * sizeof(((Out *)0)->ins[0]), (intptr_t)sizeof(In), parse_In, 0, NULL},\n'
                      '\t{"ins_1", TOK_STRUCT_X, offsetof(Out, ins) + 1 * sizeof(((Out *)0)->ins[0]), (intptr_t)sizeof(In), parse_In, 0, NULL},\n'
                      '\t{"ins_2", TOK_STRUCT_X, offsetof(Out, ins) + 2 * sizeof(((Out *)0)->ins[0]), (intptr_t)sizeof(In), parse_In, 0, NULL},\n'
                      '\t{"tags_0", TOK_STRUCT_X, offsetof(Out, tags) + 0 * sizeof(((Out *)0)->tags[0]), (intptr_t)sizeof(Txt), parse_Txt, 0, NULL},\n'
                      '\t{"tags_1", TOK_STRUCT_X, offsetof(Out, tags) + 1 * sizeof(((Out *)0)->tags[0]), (intptr_t)sizeof(Txt), parse_Txt, 0, NULL},\n'
                      '\t{"c", TOK_INT_X, offsetof(Out, c), 0, NULL, 0, NULL},\n', a)
        self.assertIn('static_assert(3 == sizeof(((Out *)0)->ins) / sizeof(((Out *)0)->ins[0]), "Out.ins: EMBED_EACH count 3");', a)
        self.assertIn('static_assert(sizeof(Txt) == sizeof(((Out *)0)->tags[0]), "Out.tags: EMBED_EACH element size");', a)
        for body in ("\tIn ins; AST(EMBED_EACH(In, 1))\n", "\tIn ins[2]; AST(EMBED_EACH(Nope, 2))\n",
                     "\tIn ins[2]; AST(EMBED_EACH(In))\n", "\tIn ins[2]; AST(EMBED_EACH(In, 2) NAME(x))\n",
                     "\tIn ins[2]; AST(EMBED_EACH(In, 2))\n\tint ins_1;\n"):
            t = self.tree({"a.h": "typedef struct In {\n\tint a;\n} In;\nAUTO_STRUCT;\n"
                                  "typedef struct Out {\n%s} Out;\nAUTO_STRUCT;\n" % body})
            with contextlib.redirect_stderr(io.StringIO()):
                rc, _ = t.run()
            self.assertEqual(rc, 2, body)

    def test_library_row_types(self):
        t = self.tree({"a.h": "typedef struct S {\n\tRefHandle map; AST(DICTIONARYNAME(\"Maps\") DEFAULT(\"Home\"))\n"
                              "\tRefHandle *maps; AST(DICTIONARYNAME(Maps) NON_NULL_REF)\n"
                              "\tStructFunctionCall **calls;\n\tStashTable cache;\n\tQuat rot;\n\tMat3 frame;\n"
                              "\tMat4 place;\n\tfloat q[4]; AST(QUATPYR)\n\tfloat m[9]; AST(MATPYR FLOAT_ROUNDING(HUNDREDTHS))\n"
                              "\tU32 *used; AST(USEDFIELD(usedSize))\n\tint usedSize;\n} S;\n"
                              "AUTO_STRUCT AST(COMMAND(Apply, \"ApplyThing $FIELD(map)\") COMMAND(\"Reset\", ResetThing));\n"})
        a = self.gen(t)["a_h_ast.cpp"]
        self.assertIn('\t{"map", TOK_REFERENCE_X | TOK_INDIRECT, offsetof(S, map), (intptr_t)"Home", (void *)"Maps", 0, NULL},\n'
                      '\t{"maps", TOK_REFERENCE_X | TOK_EARRAY | TOK_INDIRECT | TOK_NON_NULL_REF, offsetof(S, maps), 0, (void *)"Maps", 0, NULL},\n'
                      '\t{"calls", TOK_FUNCTIONCALL_X | TOK_EARRAY | TOK_INDIRECT, offsetof(S, calls), 0, NULL, 0, NULL},\n'
                      '\t{"cache", TOK_STASHTABLE_X | TOK_INDIRECT, offsetof(S, cache), 0, NULL, 0, NULL},\n'
                      '\t{"rot", TOK_QUATPYR_X | TOK_FIXED_ARRAY, offsetof(S, rot), (intptr_t)(sizeof(((S *)0)->rot) / sizeof(float)), NULL, 0, NULL},\n'
                      '\t{"frame", TOK_MATPYR_X | TOK_FIXED_ARRAY, offsetof(S, frame), (intptr_t)(sizeof(((S *)0)->frame) / sizeof(float)), NULL, 0, NULL},\n'
                      '\t{"place", TOK_MATPYR_X | TOK_FIXED_ARRAY, offsetof(S, place), (intptr_t)(sizeof(((S *)0)->place) / sizeof(float)), NULL, 0, NULL},\n'
                      '\t{"q", TOK_QUATPYR_X | TOK_FIXED_ARRAY, offsetof(S, q), (intptr_t)(sizeof(((S *)0)->q) / sizeof(float)), NULL, 0, NULL},\n'
                      '\t{"m", TOK_MATPYR_X | TOK_FIXED_ARRAY | TOK_PRECISION(FLOAT_HUNDREDTHS), offsetof(S, m), (intptr_t)(sizeof(((S *)0)->m) / sizeof(float)), NULL, 0, NULL},\n'
                      '\t{"used", TOK_IGNORE | TOK_INDIRECT | TOK_USEDFIELD, offsetof(S, used), (intptr_t)offsetof(S, usedSize), NULL, 0, NULL},\n'
                      '\t{"usedSize", TOK_INT_X, offsetof(S, usedSize), 0, NULL, 0, NULL},\n'
                      '\t{"Apply", TOK_COMMAND, 0, (intptr_t)"ApplyThing $FIELD(map)", NULL, 0, NULL},\n'
                      '\t{"Reset", TOK_COMMAND, 0, (intptr_t)"ResetThing", NULL, 0, NULL},\n'
                      '\t{"}", TOK_END, 0, 0, NULL, 0, NULL},\n', a)
        self.assertIn('static_assert(sizeof(((S *)0)->rot) == 4 * sizeof(float), "S.rot: 4 floats");', a)
        self.assertIn('"S.m: MATPYR holds rows of 3 floats, at least 3"', a)

    def test_malformed_annotations_name_file_and_line(self):
        S = "typedef struct S {\n"
        cases = [
            ("x.h", "int x;\nAUTO_STRUCT;", "x.h:2: AUTO_STRUCT must follow a struct declaration"),
            ("x.h", S + "\tint a;\n} S;\nAUTO_STRUCT", "x.h:4: missing ';' after AUTO_STRUCT"),
            ("x.h", S + "\tint a;\n} S;\nAUTO_STRUCT AST(BOGUS);", "x.h:4: unknown annotation BOGUS of AUTO_STRUCT"),
            ("x.h", S + "\tint a;\n} S;\nAUTO_STRUCT ACMD_HIDDEN;", "x.h:4: unexpected"),
            ("x.h", S + "\tint a; AST(BOGUS)\n} S;\nAUTO_STRUCT;", "x.h:2: unknown annotation BOGUS on member a"),
            ("x.h", S + "\tint a; AST(KEY KEY)\n} S;\nAUTO_STRUCT;", "x.h:2: KEY is given twice"),
            ("x.h", S + "\tAST(KEY) int a;\n} S;\nAUTO_STRUCT;", "x.h:2: AST(...) must follow its member's ';'"),
            ("x.h", S + "\tint a AST(KEY);\n} S;\nAUTO_STRUCT;", "x.h:2: AST(...) goes after the member's ';'"),
            ("x.h", S + "\tint a;\n\tdouble d;\n} S;\nAUTO_STRUCT;", "x.h:3: no field type for member d of type double"),
            ("x.h", S + "\tThing t;\n} S;\nAUTO_STRUCT;", "x.h:2: no field type for member t of type Thing"),
            ("x.h", S + "\tint a, b;\n} S;\nAUTO_STRUCT;", "x.h:2: declare one member per declaration"),
            ("x.h", S + "\tvoid (*fn)(void);\n} S;\nAUTO_STRUCT;", "x.h:2: no field type for a function"),
            ("x.h", S + "\tint a; AST(NO_AST KEY)\n} S;\nAUTO_STRUCT;", "x.h:2: NO_AST leaves the member out"),
            ("x.h", S + "\tint a; AST(EARRAY)\n} S;\nAUTO_STRUCT;", "x.h:2: EARRAY comes from the C declaration"),
            ("x.h", S + "\tint a; AST(DEFAULT)\n} S;\nAUTO_STRUCT;", "x.h:2: DEFAULT(value) expected"),
            ("x.h", S + "\tfloat f; AST(DEFAULT(abc))\n} S;\nAUTO_STRUCT;", "x.h:2: DEFAULT(abc) of a float column must be a number"),
            ("x.h", S + "\tint *a; AST(DEFAULT(1))\n} S;\nAUTO_STRUCT;", "x.h:2: DEFAULT is for a single value"),
            ("x.h", S + "\tchar s[4]; AST(DEFAULT(\"x\"))\n} S;\nAUTO_STRUCT;", "x.h:2: an embedded text buffer takes its default through SPECIAL_DEFAULT"),
            ("x.h", S + "\tint a[3]; AST(NUM_ELEMENTS(x))\n} S;\nAUTO_STRUCT;", "x.h:2: expected an integer"),
            ("x.h", S + "\tint a; AST(NUM_ELEMENTS(3))\n} S;\nAUTO_STRUCT;", "x.h:2: NUM_ELEMENTS is for a fixed array"),
            ("x.h", S + "\tint a; AST(MINBITS(300))\n} S;\nAUTO_STRUCT;", "x.h:2: MINBITS(300) is outside 1 to 255"),
            ("x.h", S + "\tint a; AST(FLOAT_ROUNDING(TENTHS))\n} S;\nAUTO_STRUCT;", "x.h:2: FLOAT_ROUNDING is for a float column"),
            ("x.h", S + "\tfloat a; AST(FLOAT_ROUNDING(HALVES))\n} S;\nAUTO_STRUCT;", "x.h:2: FLOAT_ROUNDING(HALVES): one of"),
            ("x.h", S + "\tint a; AST(IP UNSIGNED)\n} S;\nAUTO_STRUCT;", "x.h:2: UNSIGNED: a column has one format"),
            ("x.h", S + "\tint a; AST(INT16)\n} S;\nAUTO_STRUCT;", "x.h:2: INT16 does not fit member a"),
            ("x.h", S + "\tshort *a;\n} S;\nAUTO_STRUCT;", "x.h:2: member a: type INT16 has no array form"),
            ("x.h", S + "\tU32 b : 33;\n} S;\nAUTO_STRUCT;", "x.h:2: bit field b is 33 bits wide"),
            ("x.h", S + "\tfloat b : 3;\n} S;\nAUTO_STRUCT;", "x.h:2: bit field b must be an integer or bool"),
            ("x.h", S + "\tbool b : 2;\n} S;\nAUTO_STRUCT;", "x.h:2: bool bit field b must be one bit wide"),
            ("x.h", S + "\tint a; AST(NAME())\n} S;\nAUTO_STRUCT;", "x.h:2: NAME(name[, alias ...]) expected"),
            ("x.h", S + "\tint a;\n\tint b; AST(NAME(A))\n} S;\nAUTO_STRUCT;", "x.h:3: field name A is already used by a"),
            ("x.h", S + "\tS *s; AST(LATEBIND)\n\tS t; AST(LATEBIND)\n} S;\nAUTO_STRUCT;", "x.h:3: LATEBIND is for an optional sub-struct"),
            ("x.h", S + "\tint a;\n} S;\nAUTO_STRUCT AST(POLYCHILDTYPE(P));", "x.h:4: POLYCHILDTYPE(P): no struct of that name"),
            ("x.h", S + "\tint a;\n} S;\nAUTO_STRUCT AST(POLYPARENTTYPE(0));", "x.h:4: POLYPARENTTYPE(0) is outside 1 to"),
            ("x.h", S + "\tint a;\n} S;\nAUTO_STRUCT;\n" + S + "\tint b;\n} S;\nAUTO_STRUCT;", "x.h:8: struct S is already marked at x.h:4"),
            ("x.h", "struct {\n\tint a;\n};\nAUTO_STRUCT;", "x.h:4: the struct before AUTO_STRUCT has no name"),
            ("x.h", S + "\tstruct In { int q; } in;\n} S;\nAUTO_STRUCT;", "x.h:2: cannot read the member declaration"),
            ("x.c", S + "\tint a;\n} S;\nAUTO_STRUCT;", "x.c:4: AUTO_STRUCT stands in a header or a .cpp source"),
            ("x.cpp", S + "\tint a;\n} S;\nAUTO_STRUCT;", 'x.cpp:4: x.cpp declares AUTO_STRUCT S: it must #include "x_cpp_ast.cpp"'),
            ("x.cpp", "int f(void *s, int e, void *x);\nAUTO_FIXUPFUNC(f, Nope);", "x.cpp:2: AUTO_FIXUPFUNC(f, Nope): no AUTO_STRUCT Nope"),
            ("x.cpp", "AUTO_FIXUPFUNC(f);", "x.cpp:1: AUTO_FIXUPFUNC(function, Struct); expected"),
            ("x.h", S + "\tS *s; AST(POLYMORPH)\n} S;\nAUTO_STRUCT;", "x.h:2: POLYMORPH embeds a polymorph parent"),
            ("x.h", S + "\tRefHandle r;\n} S;\nAUTO_STRUCT;", "x.h:2: reference r names its dictionary: DICTIONARYNAME(name)"),
            ("x.h", S + "\tRefHandle *r; AST(DICTIONARYNAME(D) DEFAULT(\"x\"))\n} S;\nAUTO_STRUCT;", "x.h:2: DEFAULT is for a single value"),
            ("x.h", S + "\tint a; AST(DICTIONARYNAME(D))\n} S;\nAUTO_STRUCT;", "x.h:2: DICTIONARYNAME is for a GLOBAL_NAME text column or a reference"),
            ("x.h", S + "\tStructFunctionCall *c;\n} S;\nAUTO_STRUCT;", "x.h:2: no field type for member c of type StructFunctionCall"),
            ("x.h", S + "\tStashTable t; AST(DEFAULT(0))\n} S;\nAUTO_STRUCT;", "x.h:2: DEFAULT is for a single value (member t)"),
            ("x.h", S + "\tfloat q; AST(QUATPYR)\n} S;\nAUTO_STRUCT;", "x.h:2: QUATPYR is for a float fixed array (member q)"),
            ("x.h", S + "\tint m[9]; AST(MATPYR)\n} S;\nAUTO_STRUCT;", "x.h:2: MATPYR is for a float fixed array (member m)"),
            ("x.h", S + "\tU32 *u; AST(USEDFIELD)\n} S;\nAUTO_STRUCT;", "x.h:2: USEDFIELD(size member) names the int that records the bits' size"),
            ("x.h", S + "\tU32 *u; AST(USEDFIELD(n))\n\tU8 n;\n} S;\nAUTO_STRUCT;", "x.h:2: USEDFIELD(n): the size must be a 32-bit integer member of S"),
            ("x.h", S + "\tU32 *u; AST(USEDFIELD(none))\n} S;\nAUTO_STRUCT;", "x.h:2: USEDFIELD(none): the size must be a 32-bit integer member of S"),
            ("x.h", S + "\tU32 u; AST(USEDFIELD(n))\n\tint n;\n} S;\nAUTO_STRUCT;", "x.h:2: USEDFIELD is for a pointer to the 32-bit words"),
            ("x.h", S + "\tU32 *u; AST(USEDFIELD(n))\n\tU32 *v; AST(USEDFIELD(n))\n\tint n;\n} S;\nAUTO_STRUCT;", "x.h:6: S has two USEDFIELD members"),
            ("x.h", S + "\tint a;\n} S;\nAUTO_STRUCT AST(COMMAND(Go));", "x.h:4: COMMAND(name, \"command text\") expected"),
            ("x.h", S + "\tint a;\n} S;\nAUTO_STRUCT AST(COMMAND(A, \"go\"));", "x.h:4: COMMAND(A): field name A is already used by a"),
            ("x.h", S + "\tint a;\n} S;\nAUTO_STRUCT;\nstruct T {\n\tS s; AST(POLYMORPH)\n};\nAUTO_STRUCT;", "x.h:6: POLYMORPH embeds a polymorph parent"),
            ("x.h", S + "\tint a; AST(UNOWNED)\n} S;\nAUTO_STRUCT;", "x.h:2: UNOWNED is for a pointer or a list (member a)"),
            ("x.h", S + "\tchar t[8]; AST(UNOWNED)\n} S;\nAUTO_STRUCT;", "x.h:2: UNOWNED is for a pointer or a list (member t)"),
            ("x.h", S + "\tchar *k; AST(KEY UNOWNED)\n} S;\nAUTO_STRUCT;", "x.h:2: UNOWNED and KEY: an unowned column is neither read nor initialised"),
            ("x.h", S + "\tchar *k; AST(UNOWNED DEFAULT(\"x\"))\n} S;\nAUTO_STRUCT;", "x.h:2: UNOWNED and DEFAULT"),
            ("x.h", S + "\tint a;\n\tAST_IGNORE()\n} S;\nAUTO_STRUCT;", "x.h:3: AST_IGNORE(word[, word ...]) expected"),
            ("x.h", S + "\tint a;\n\tAST_IGNORE(two words)\n} S;\nAUTO_STRUCT;", "x.h:3: AST_IGNORE(word[, word ...]) expected, got 'two words'"),
            ("x.h", S + "\tint a;\n\tAST_IGNORE;\n} S;\nAUTO_STRUCT;", "x.h:3: AST_IGNORE(word[, word ...]) expected"),
            ("x.h", S + "\tint a;\n\tAST_IGNORE_STRUCT(\"\")\n} S;\nAUTO_STRUCT;", "x.h:3: AST_IGNORE_STRUCT(word[, word ...]) expected"),
            ("x.h", S + "\tint a;\n\tAST_IGNORE_STRUCT(a)\n} S;\nAUTO_STRUCT;", "x.h:3: field name a is already used by a"),
            ("x.h", S + "\tAST_IGNORE_STRUCT(b)\n\tint b;\n} S;\nAUTO_STRUCT;", "x.h:3: field name b is already used by AST_IGNORE_STRUCT"),
            ("x.h", S + "\tint a;\n\tAST_IGNORE(old) AST(KEY)\n} S;\nAUTO_STRUCT;", "x.h:3: AST(...) must follow its member's ';'"),
            ("x.h", S + "\tint a;\n\tAST_IGNORE(A)\n} S;\nAUTO_STRUCT;", "x.h:3: field name A is already used by a"),
            ("x.h", S + "\tAST_IGNORE(b)\n\tint b;\n} S;\nAUTO_STRUCT;", "x.h:3: field name b is already used by AST_IGNORE"),
        ]
        for name, src, msg in cases:
            with self.subTest(src=src):
                t = self.tree({name: src})
                err = io.StringIO()
                with contextlib.redirect_stderr(err):
                    rc = t.run()[0]
                self.assertEqual(rc, 2, err.getvalue())
                self.assertIn("hkautogen: error: " + msg, err.getvalue())
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
BUDGET_DATA = os.path.join(REPO, "tests", "Hearthkit", "utils", "runtime", "membudgetmappings.inc")


class StaticNamesTest(unittest.TestCase):
    tree = HkAutogenTest.tree
    gen = HkAutogenEnumTest.gen

    def names(self, text):
        return [l[1:-2] for l in text.splitlines() if l.startswith('"')]

    def test_mixed_case_names_in_the_case_registration_meets_first(self):
        # Tables register in byte order of their names: Apple before bob.
        h = ('#pragma once\n#include "autorun.h"\n'
             'typedef struct bob { int resourceName; int Size; int npcID; int plain; } bob;\nAUTO_STRUCT;\n'
             'typedef struct Apple { int ResourceName; int size; int NPCName; int Already_Canonical;'
             ' int fileName; int Hand; } Apple;\nAUTO_STRUCT;\n')
        hand = ('#include "a.h"\nstatic ParseTable parse_HandMade[] = {\n'
                '\t{"HandMade", TOK_IGNORE | TOK_PARSETABLE_INFO, 4, 0, NULL, 0, NULL},\n'
                '\t{"{", TOK_START, 0, 0, NULL, 0, NULL},\n'
                '\t{ "handRow", TOK_INT_X, 0, 0, NULL, 0, NULL },\n'
                '\t{"hand", TOK_INT_X, 0, 0, NULL, 0, NULL},\n'
                '\t{"}", TOK_END, 0, 0, NULL, 0, NULL},\n\t{"", 0, 0, 0, NULL, 0, NULL},\n};\n')
        t = self.tree({"a.h": h, "hand.cpp": hand})
        inc = self.gen(t)["hearthkit_staticnames.inc"]
        names = self.names(inc)
        self.assertEqual(names, sorted(names, key=lambda n: n.lower().encode()))
        low = {n.lower(): n for n in names}
        self.assertEqual(len(low), len(names), "one form per name")
        self.assertEqual(low["resourcename"], "ResourceName")  # Apple registers first
        self.assertEqual(low["npcname"], "NPCName")
        self.assertEqual(low["npcid"], "npcID")
        self.assertEqual(low["handrow"], "handRow")
        self.assertEqual(low["filename"], "FileName")  # a fixed name wins over the declared form
        for fixed in hkautogen.STATIC_NAMES_FIXED + hkautogen.STATIC_NAMES_BUDGETS:
            self.assertIn(fixed, names)
        # All lower case or already canonical: left to the pool (Size/size
        # included, whose first form is canonical).
        self.assertEqual(low["handmade"], "HandMade")  # a hand table's name
        for gone in ("size", "plain", "already_canonical", "apple", "bob", "hand"):
            self.assertNotIn(gone, low)
        self.assertIn("//   ResourceName resourceName\n", inc)
        self.assertIn("//   size Size\n", inc)
        self.assertIn("//   Hand hand\n", inc)
        # Other units list nothing.
        p = self.tree({"a.h": h})
        self.assertEqual(p.run(unit="Prismkit")[0], 0)
        self.assertNotIn("hearthkit_staticnames.inc", os.listdir(os.path.join(p.dir, "autogen")))

    def test_canonical_case(self):
        for text, want in (("fOO", "Foo"), ("HELLO_WORLD", "Hello_World"), ("item2NAME", "Item2name"),
                           ("a.b c/d:e_f", "A.B C/D:E_F"), ("x-yZ", "X-yz"), ("", "")):
            self.assertEqual(hkautogen.canonical_case(text), want, text)


class BudgetTest(unittest.TestCase):
    tree = HkAutogenTest.tree
    step_body = HkAutogenTest.step_body

    def calls(self, text):
        """The budget calls of step 5 as (function, key, value)."""
        out = []
        for l in self.step_body(text, "hearthkit", 5).splitlines():
            l = l.strip()
            for fn in ("memBudgetAddMapping", "memBudgetAddStructMappingIfNew"):
                if l.startswith(fn + "("):
                    a, b = l[len(fn) + 1:-2].split(", ")
                    out.append((fn, a.strip('"'), b.strip('"')))
        return out

    def test_files_in_order_with_their_keys_and_structs(self):
        marker = 'AUTO_MEMBUDGET("%s")%s;\n'
        t = self.tree({
            "b/Expression.cpp": marker % ("GameSystems", ""),
            "a/ExpressionTokenize.cpp": marker % ("GameSystems", ""),
            "fileutil_opt.cpp": marker % ("EngineMisc", ""),
            "fileutil.cpp": marker % ("EngineMisc", ""),
            "fileutil2.c": marker % ("EngineMisc", ""),
            "z/ConsoleDebug.cpp": '#include "autorun.h"\n// AUTO_MEMBUDGET("Commented");\n'
                                  + marker % ("EngineMisc", ' MB_KEY("ThreadStack:conioThread")'),
            "GenericMeshReduceOpt.cpp": marker % ("Geometry:Art", ' MB_STRUCT(SEdge) MB_KEY("Unknown C++", "Unknown") MB_STRUCT(IEdge)'),
            "GenericMeshReduce.cpp": marker % ("Geometry:Art", " MB_STRUCT(IQuadric)"),
            "nothing.cpp": "void f(void) {}\nAUTO_RUN(f);\n",
            "a.h": 'const char *text = "AUTO_MEMBUDGET(\\"x\\");";\n',
        })
        text = t.output()
        M, S = "memBudgetAddMapping", "memBudgetAddStructMappingIfNew"
        self.assertEqual(self.calls(text), [
            (M, "ConsoleDebug", "EngineMisc"), (M, "ThreadStack:conioThread", "EngineMisc"),
            (M, "ExpressionTokenize", "GameSystems"), (M, "Expression", "GameSystems"),
            (M, "GenericMeshReduceOpt", "Geometry:Art"), (S, "SEdge", "GenericMeshReduceOpt"),
            (M, "Unknown C++", "Unknown"), (S, "IEdge", "GenericMeshReduceOpt"),
            (M, "GenericMeshReduce", "Geometry:Art"), (S, "IQuadric", "GenericMeshReduce"),
            (M, "fileutil2", "EngineMisc"), (M, "fileutil", "EngineMisc"), (M, "fileutil_opt", "EngineMisc"),
        ])
        self.assertIn('#include "memorybudget.h"', text)
        # Other units without markers emit none.
        self.assertNotIn("memBudget", self.tree({"x.cpp": "void f(void){}\nAUTO_RUN(f);"}).output())

    def test_mappings_run_between_the_step_5_groups(self):
        t = self.tree({"a.cpp": 'void early5(void) {}\nAUTO_RUN(early5, 330);\nvoid late5(void) {}\nAUTO_RUN(late5);\n'
                                'AUTO_MEMBUDGET("EngineMisc");\n'})
        body = self.step_body(t.output(), "hearthkit", 5)
        self.assertLess(body.index("autoRun5_early5"), body.index("memBudgetAddMapping"))
        self.assertLess(body.index("memBudgetAddMapping"), body.index("autoRun5_late5"))

    def test_errors_name_file_and_line(self):
        cases = [
            ({"x.h": '\nAUTO_MEMBUDGET("EngineMisc");\n'}, "x.h:2", "not a header"),
            ({"x.cpp": 'AUTO_MEMBUDGET(EngineMisc);\n'}, "x.cpp:1", 'AUTO_MEMBUDGET("Module") expected'),
            ({"x.cpp": 'AUTO_MEMBUDGET("EngineMisc")\n'}, "x.cpp:1", "missing ';'"),
            ({"x.cpp": 'AUTO_MEMBUDGET("A");\n\nAUTO_MEMBUDGET("B");\n'}, "x.cpp:3", "already names its budget at line 1"),
            ({"x.cpp": 'AUTO_MEMBUDGET("A") MB_KEY(conio);\n'}, "x.cpp:1", 'MB_KEY("key"[, "Module"]) expected'),
            ({"x.cpp": 'AUTO_MEMBUDGET("A") MB_STRUCT("S");\n'}, "x.cpp:1", "MB_STRUCT(StructName) expected"),
            ({"x.cpp": 'AUTO_MEMBUDGET("A") MB_FOO;\n'}, "x.cpp:1", "unknown modifier MB_FOO"),
            ({"x.cpp": 'AUTO_MEMBUDGET("A") ACMD_HIDDEN;\n'}, "x.cpp:1", "unexpected"),
            ({"a/x.cpp": 'AUTO_MEMBUDGET("A");\n', "b/x.c": '\nAUTO_MEMBUDGET("B");\n'}, "b/x.c:2", "already mapped by a/x.cpp"),
            ({"a.cpp": 'AUTO_MEMBUDGET("A");\n', "b.cpp": 'AUTO_MEMBUDGET("B") MB_KEY("A");\n'}, "b.cpp:1", "budget key A"),
        ]
        for files, where, msg in cases:
            with self.subTest(files=files):
                t = self.tree(files)
                err = subprocess.run([sys.executable, os.path.join(HERE, "hkautogen.py"), "--unit", "Hearthkit",
                                      "--source-dir", t.dir, "--out-dir", os.path.join(t.dir, "autogen")],
                                     capture_output=True, text=True)
                self.assertEqual(err.returncode, 2, err.stderr)
                self.assertIn("hkautogen: error: %s: " % where, err.stderr)
                self.assertIn(msg, err.stderr)

    def test_library_mappings_are_the_listed_ones(self):
        import re
        rows = {"file": {}, "struct": {}}
        with open(BUDGET_DATA) as f:
            for kind, unit, key, value in re.findall(r'HK_BUDGET_(FILE|STRUCT)\("(\w+)", "([^"]+)", "([^"]+)"\)', f.read()):
                if unit == "Hearthkit":
                    self.assertNotIn(key.lower(), rows[kind.lower()], key)
                    rows[kind.lower()][key.lower()] = value
        self.assertEqual((len(rows["file"]), len(rows["struct"])), (238, 6))
        files = hkautogen.collect_budgets(os.path.join(REPO, "libs", "Hearthkit"))
        mappings = hkautogen.budget_mappings(files)
        self.assertGreater(len(mappings), 80)
        for kind, key, value in mappings:
            with self.subTest(key=key):
                self.assertIn(key.lower(), rows[kind], "%s is not a listed %s mapping" % (key, kind))
                self.assertEqual(rows[kind][key.lower()], value)


class NamedFloatTest(unittest.TestCase):
    tree = HkAutogenTest.tree
    step_body = HkAutogenTest.step_body

    def test_floats_register_after_the_table_in_name_order(self):
        t = self.tree({
            "b.cpp": 'float z;\nAUTO_FLOAT(z, zeta, 1.5f);\n// AUTO_FLOAT(q, inComment, 1);\n'
                     'const char *s = "AUTO_FLOAT(q, inString, 1)";\n',
            "a.cpp": 'float s[2];\nAUTO_FLOAT(s[1], Alpha, -2);\n'
                     'void table(void) {}\nAUTO_RUN(table, 450);\nvoid later(void) {}\nAUTO_RUN(later, 460);\n',
        })
        text = t.output()
        self.assertIn('extern "C" void autoFloat_Alpha(void); // a.cpp', text)
        self.assertNotIn("inComment", text)
        self.assertNotIn("inString", text)
        body = self.step_body(text, "hearthkit", 5)
        self.assertIn("\tautoRunTraceRegistration('H', 5, \"*floats\", \"Alpha\");\n\tautoFloat_Alpha(); // a.cpp", body)
        order = [body.index(x) for x in ("autoRun5_table", "autoFloat_Alpha", "autoFloat_zeta", "autoRun5_later")]
        self.assertEqual(order, sorted(order))
        for step in (0, 2, 4, 6):
            self.assertNotIn("autoFloat_", self.step_body(text, "hearthkit", step))

    def test_errors_name_file_and_line(self):
        cases = [
            ({"x.h": "\nAUTO_FLOAT(f, F, 1);\n"}, "x.h:2", "not a header"),
            ({"x.cpp": "AUTO_FLOAT(f, F);\n"}, "x.cpp:1", "AUTO_FLOAT(variable, Name, default) expected"),
            ({"x.cpp": 'AUTO_FLOAT(f, "F", 1);\n'}, "x.cpp:1", "AUTO_FLOAT(variable, Name, default) expected"),
            ({"x.cpp": "AUTO_FLOAT(f, F, 1)\n"}, "x.cpp:1", "must end with ';'"),
            ({"a.cpp": "AUTO_FLOAT(f, Speed, 1);\n", "b.cpp": "\nAUTO_FLOAT(g, speed, 2);\n"}, "b.cpp:2",
             "AUTO_FLOAT name overlap: speed (also at a.cpp:1)"),
        ]
        for files, where, msg in cases:
            with self.subTest(files=files):
                t = self.tree(files)
                err = subprocess.run([sys.executable, os.path.join(HERE, "hkautogen.py"), "--unit", "Hearthkit",
                                      "--source-dir", t.dir, "--out-dir", os.path.join(t.dir, "autogen")],
                                     capture_output=True, text=True)
                self.assertEqual(err.returncode, 2, err.stderr)
                self.assertIn("hkautogen: error: %s: " % where, err.stderr)
                self.assertIn(msg, err.stderr)


class RegistrationTraceTest(unittest.TestCase):
    tree = HkAutogenTest.tree
    step_body = HkAutogenTest.step_body

    def test_each_registration_is_traced_right_before_it_runs(self):
        t = self.tree({
            "sub/Mod.cpp": 'void f(void) {}\nAUTO_RUN(f, 20);\nAUTO_MEMBUDGET("EngineMisc");\nint v;\nAUTO_CMD_INT(v, Vee);\n',
            "e.h": "typedef enum Colour { RED } Colour;\nAUTO_ENUM;\n",
        })
        text = t.output()
        step5 = self.step_body(text, "hearthkit", 5)
        self.assertIn("\tautoRunTraceRegistration('H', 5, \"Mod\", \"f\");\n\tautoRun5_f(); // sub/Mod.cpp", step5)
        self.assertIn("\tautoRunTraceRegistration('H', 5, \"*budgets\", \"mappings\");\n\tmemBudgetAddMapping(", step5)
        step2 = self.step_body(text, "hearthkit", 2)
        for group, name in (("*commands", "hearthkitAutoRegisterCommands"), ("*binders", "Vee"), ("*enums", "Colour")):
            self.assertIn("autoRunTraceRegistration('H', 2, \"%s\", \"%s\");" % (group, name), step2)
        step0 = self.step_body(text, "hearthkit", 0)
        self.assertEqual(step0.count("autoRunTraceRegistration("), 1, "the revision")
        self.assertIn("\tautoRunTraceRegistration('K', 0, \"*revision\", \"RegisterSVNBranch\");",
                      self.step_body(t.output(unit="Prismkit"), "prismkit", 0))


XMACRO_H = r"""
typedef enum Kind {
	KIND_FIRST = -1,
#define K(number, name, ...) KIND_##name = number,
#define K_HOLE(number, name) KIND_##name \
	= number,
#include "kinds.inc"
	KIND_AFTER AEN_NAME(After),
} Kind;
AUTO_ENUM AEN_PREFIX(KIND_) AEN_XMACRO;
"""

XMACRO_INC = r"""
// K(9, COMMENTED, "x") is no row
K(0, NONE, "None(", "", NONE)
K(7, LATE_ONE, "Late, one", "L")
K_HOLE(3, GAP)
#undef K
"""


class EnumXMacroTest(unittest.TestCase):
    """AEN_XMACRO: an enum whose enumerators come from an X-macro list."""
    tree = HkAutogenEnumTest.tree
    gen = HkAutogenEnumTest.gen

    def test_list_rows_expand_in_place_in_list_order(self):
        t = self.tree({"sub/kinds.h": XMACRO_H, "sub/kinds.inc": XMACRO_INC})
        c = self.gen(t)["kinds_h_enums.cpp"]
        self.assertIn("StaticDefine KindEnum[] = { // sub/kinds.h:10\n\t{DEFINE_INT, 0},\n"
                      '\t{"FIRST", (intptr_t)KIND_FIRST},\n'
                      '\t{"NONE", (intptr_t)KIND_NONE},\n'
                      '\t{"LATE_ONE", (intptr_t)KIND_LATE_ONE},\n'
                      '\t{"GAP", (intptr_t)KIND_GAP},\n'
                      '\t{"After", (intptr_t)KIND_AFTER},\n'
                      "\t{DEFINE_END, 0},\n};", c)

    def test_a_list_changed_or_missing(self):
        t = self.tree({"kinds.h": XMACRO_H, "kinds.inc": XMACRO_INC})
        self.gen(t)
        with open(os.path.join(t.dir, "kinds.inc"), "a") as f:
            f.write("K(8, EXTRA, \"Extra\")\n")
        hkautogen._SOURCE_CACHE.clear()
        self.assertEqual(t.run("--check")[0], 1)
        self.assertIn('{"EXTRA", (intptr_t)KIND_EXTRA}', self.gen(t)["kinds_h_enums.cpp"])
        cases = [
            ({"kinds.h": XMACRO_H}, "kinds.h:10: AEN_XMACRO: cannot read the list kinds.inc"),
            ({"kinds.h": XMACRO_H, "kinds.inc": "int x;\n"}, "kinds.h:10: AEN_XMACRO: kinds.inc holds no invocation"),
            ({"kinds.h": XMACRO_H, "kinds.inc": "\nK_HOLE(1)\n"}, "kinds.inc:2: K_HOLE takes 2 argument(s), given 1"),
            ({"kinds.h": "enum E {\n\tA,\n};\nAUTO_ENUM AEN_XMACRO;\n"}, "kinds.h:4: AEN_XMACRO: the enum body #defines"),
            ({"kinds.h": "enum E {\n#define S(x) E_##x = #x,\n#include \"s.inc\"\n};\nAUTO_ENUM AEN_XMACRO;\n",
              "s.inc": "S(A)\n"}, "s.inc:1: S stringizes an argument"),
            ({"kinds.h": "enum E { A };\nAUTO_ENUM AEN_XMACRO(x);\n"}, "kinds.h:2: AEN_XMACRO (no argument) expected"),
        ]
        for files, msg in cases:
            with self.subTest(msg=msg):
                hkautogen._SOURCE_CACHE.clear()
                t = self.tree(files)
                err = subprocess.run([sys.executable, os.path.join(HERE, "hkautogen.py"), "--unit", "Hearthkit",
                                      "--source-dir", t.dir, "--out-dir", os.path.join(t.dir, "autogen")],
                                     capture_output=True, text=True)
                self.assertEqual(err.returncode, 2, err.stderr)
                self.assertIn("hkautogen: error: " + msg, err.stderr)


# Parameter and result shapes of the synthetic unit: (parameter text, the
# wrapper's local and call lines), (result type, the wrapper's store line).
SHAPES = [
    ("int count", "\tint arg{i};\n\tcmdAutoGenReadArg(cmd, cmd_context, {i}, &arg{i}, (int)sizeof(arg{i}));", "arg{i}",
     '{{"count", 2, NULL, 4, 0x4, 0, 0, NULL}},'),
    ("bool on", "\tuint8_t arg{i};\n\tcmdAutoGenReadArg(cmd, cmd_context, {i}, &arg{i}, (int)sizeof(arg{i}));", "arg{i} != 0",
     '{{"on", 2, NULL, 1, 0x4, 0, 0, NULL}},'),
    ("int64_t big", "\tint64_t arg{i};\n\tcmdAutoGenReadArg(cmd, cmd_context, {i}, &arg{i}, (int)sizeof(arg{i}));", "arg{i}",
     '{{"big", 2, NULL, 8, 0x4, 0, 0, NULL}},'),
    ("double d", "\tdouble arg{i};\n\tcmdAutoGenReadArg(cmd, cmd_context, {i}, &arg{i}, (int)sizeof(arg{i}));", "arg{i}",
     '{{"d", 4, NULL, 8, 0x4, 0, 0, NULL}},'),
    ("ACMD_SENTENCE const char *rest", "\tconst char *arg{i};\n\tcmdAutoGenReadArg(cmd, cmd_context, {i}, &arg{i}, (int)sizeof(arg{i}));",
     "arg{i}", '{{"rest", 11, NULL, 0, 0x5, 0, 0, NULL}},'),
    ("Mat4 m", "\tfloat *arg{i};\n\tcmdAutoGenReadArg(cmd, cmd_context, {i}, &arg{i}, (int)sizeof(arg{i}));", "(Vec3 *)arg{i}",
     '{{"m", 9, NULL, 0, 0x4, 0, 0, NULL}},'),
    ("const Syn *s ACMD_SECRET", "\tconst Syn *arg{i};\n\tcmdAutoGenReadArg(cmd, cmd_context, {i}, &arg{i}, (int)sizeof(arg{i}));",
     "arg{i}", '{{"s", 129, parse_Syn, 0, 0x26, 0, 0, NULL}},'),
]
RESULTS = [
    ("void", "\t{call};"),
    ("int", "\tcmdAutoGenResultInt(cmd_context, (int32_t){call});"),
    ("unsigned int", "\tcmdAutoGenResultUInt(cmd_context, (uint32_t){call});"),
    ("bool", "\tcmdAutoGenResultByte(cmd_context, (int8_t){call});"),
    ("float", "\tcmdAutoGenResultFloat(cmd_context, (double){call});"),
    ("const char *", "\tcmdAutoGenResultString(cmd_context, {call});"),
    ("Syn *", "\tvoid *result = (void *){call};\n"
              "\tif (cmdAutoGenResultStruct(cmd_context, (ParseTable *)cmd->return_data.ptr, result))\n"
              "\t\tStructDestroyVoid((ParseTable *)cmd->return_data.ptr, result);"),
]
SYN_HEADER = "typedef struct Syn {\n\tint a;\n} Syn;\nAUTO_STRUCT;\n"


def read_text(path):
    with open(path) as f:
        return f.read()


def synthetic_unit(count):
    """count commands over two folders, every parameter and result shape, with
    and without the context; returns (files, expected {name: wrapper text})."""
    files = {"a/syn.h": SYN_HEADER}
    expected = {}
    srcs = {"a": ['#include "syn.h"\n'], "b": ['#include "../a/syn.h"\n']}
    for n in range(count):
        nargs = n % 4
        params, body, call = [], [], []
        if n % 5 == 0:
            params.append("CmdContext *context")
            call.append("cmd_context")
        for i in range(nargs):
            shape = SHAPES[(n + i) % len(SHAPES)]
            params.append(shape[0])
            body.append(shape[1].format(i=i))
            call.append(shape[2].format(i=i))
        # parameter names must differ within one declaration
        params = [p if p.startswith("CmdContext") else "%s%d" % (p.split(" ACMD_SECRET")[0], k) +
                  (" ACMD_SECRET" if "ACMD_SECRET" in p else "") for k, p in enumerate(params)]
        ret, store = RESULTS[n % len(RESULTS)]
        name = "syn%04d" % n
        folder = "a" if n % 2 else "b"
        sep = "" if ret.endswith("*") else " "
        ret_stmt = "" if ret == "void" else "\treturn 0;\n"
        srcs[folder].append("AUTO_COMMAND;\n%s%s%s(%s)\n{\n%s}\n" % (ret, sep, name, ", ".join(params) or "void", ret_stmt))
        wrapper = ["static void Cmd_%s_AutoGen(Cmd *cmd, CmdContext *cmd_context)" % name, "{"]
        if nargs:
            wrapper += ["\tif (!cmdAutoGenCheckArgs(cmd_context, __FILE__, __LINE__))", "\t\treturn;"]
        wrapper += body
        wrapper.append(store.format(call="%s(%s)" % (name, ", ".join(call))))
        wrapper.append("}")
        expected[name] = (folder, "\n".join(wrapper))
    files["a/syn_a.cpp"] = "\n".join(srcs["a"])
    files["b/syn_b.cpp"] = "\n".join(srcs["b"])
    return files, expected


class CmdWrapperTest(unittest.TestCase):
    def tree(self, files):
        t = Tree(files)
        self.addCleanup(t.close)
        return t

    def test_synthetic_unit_of_every_shape(self):
        files, expected = synthetic_unit(1000)
        t = self.tree(files)
        start = time.perf_counter()
        rc, main_path = t.run()
        took = time.perf_counter() - start
        self.assertEqual(rc, 0)
        sys.stderr.write("\nhkautogen: 1000 commands in %.2f s\n" % took)
        out = os.path.join(t.dir, "autogen")
        texts = {f: read_text(os.path.join(out, "hearthkit_cmds_%s.cpp" % f)) for f in ("a", "b")}
        for name, (folder, wrapper) in expected.items():
            self.assertIn(wrapper + "\n", texts[folder], name)
            self.assertNotIn("Cmd_%s_AutoGen(" % name, texts["b" if folder == "a" else "a"], name)
        main = read_text(main_path)
        self.assertIn("extern \"C\" void hearthkitAutoRegisterCommands(void)\n{\n"
                      "\thearthkitAutoRegisterCommands_a();\n\thearthkitAutoRegisterCommands_b();\n}", main)
        self.assertIn("{NULL, 129, parse_Syn, 0, 0, 0, 0, NULL}, NULL,", texts["b"] + texts["a"])
        self.assertIn('{"s0", 129, parse_Syn, 0, 0x26, 0, 0, NULL},', texts["b"] + texts["a"])
        # the same markers give the same files, and a second run rewrites none
        before = {n: os.path.getmtime(os.path.join(out, n)) for n in os.listdir(out)}
        self.assertEqual(t.run()[0], 0)
        self.assertEqual(before, {n: os.path.getmtime(os.path.join(out, n)) for n in os.listdir(out)})

    def test_folder_files_follow_their_commands(self):
        t = self.tree({"a/x.cpp": "AUTO_COMMAND;\nvoid one(void) {}\n", "b/y.cpp": "AUTO_COMMAND;\nvoid two(void) {}\n"})
        self.assertEqual(t.run()[0], 0)
        out = os.path.join(t.dir, "autogen")
        self.assertTrue(os.path.exists(os.path.join(out, "hearthkit_cmds_b.cpp")))
        os.remove(os.path.join(t.dir, "b/y.cpp"))
        self.assertEqual(t.run()[0], 0)
        self.assertFalse(os.path.exists(os.path.join(out, "hearthkit_cmds_b.cpp")))
        self.assertNotIn("hearthkitAutoRegisterCommands_b", read_text(os.path.join(out, "hearthkit_autorun.cpp")))

    def test_registration_modifiers(self):
        src = r'''
AUTO_COMMAND ACMD_ALIAS(shortName) ACMD_ALTERNATE(longNameAll) ACMD_CLIENT_ACCESSLEVEL(0);
void longName(const char *search) {}
int setting;
AUTO_CMD_INT(setting, setting) ACMD_SERVERTYPES(UGCDATAMANAGER, UGCSEARCHMANAGER) ACMD_GAMESERVERONLY;
AUTO_COMMAND ACMD_GAMESERVERBASEDONLY;
void based(int eFlags ACMD_ENUM_NAMES(SomeFlags)) {}
'''
        text = self.tree({"x.cpp": src}).output()
        self.assertIn("static Cmd sCmds_longName[3] = { // x.cpp", text)
        self.assertIn('\t\t9, "shortName", "x.cpp", 3,', text)
        self.assertIn("\t\t0x0, \"No comment provided\", Cmd_longName_AutoGen,\n"
                      "\t\t{NULL, 0, NULL, 0, 0, 0, 0, NULL}, CmdAlt_longName_AutoGen,", text)
        self.assertIn("static void CmdAlt_longName_AutoGen(Cmd *cmd, CmdContext *cmd_context)\n{\n\tlongNameAll();\n}", text)
        self.assertIn("\tGlobalType appType = GetAppGlobalType();\n", text)
        self.assertIn("\tif (appType == GLOBALTYPE_CLIENT)\n\t\tfor (Cmd *alias = sCmds_longName; alias->name; alias++)\n"
                      "\t\t\talias->access_level = 0;\n\tcmdListRegisterCmdArray(&gGlobalCmdList, sCmds_longName);", text)
        self.assertIn("\tif (appType == GLOBALTYPE_GAMESERVER) {\n\t\tcmdListRegisterCmd(&gGlobalCmdList, &sCmd_setting);\n"
                      "\t\tcmdAddTag(&sCmd_setting, GLOBALTYPE_UGCDATAMANAGER);\n"
                      "\t\tcmdAddTag(&sCmd_setting, GLOBALTYPE_UGCSEARCHMANAGER);\n\t}", text)
        self.assertIn("\tif (IsGameServerBasedType()) {\n\t\tcmdListRegisterCmd(&gGlobalCmdList, &sCmd_based);\n\t}", text)
        self.assertIn('{"eFlags", 2, NULL, 4, 0x44, 0, 0, NULL},', text)
        step4 = text[text.index("void hearthkitAutoRunStep4(void)"):]
        step4 = step4[:step4.index("\n}\n")]
        self.assertIn("\tautoRunTraceRegistration('H', 4, \"*statusflags\", \"based\");\n"
                      "\tcmdSetArgEnum(&sCmd_based, \"eFlags\", \"SomeFlags\");", step4)

    def test_errors_name_the_declaration(self):
        cases = [
            ("AUTO_COMMAND;\nvoid f(\n  int a,\n  Unknown b) {}", "x.cpp:2: command parameter 'Unknown b' has a type"),
            ("AUTO_COMMAND;\nint64_t f(void) { return 0; }", "x.cpp:2: command f returns 'int64_t'"),
            ("AUTO_COMMAND;\nvoid f(const char *c ACMD_AUTOCOMPLETE_ENUM(Nope)) {}",
             "x.cpp:2: ACMD_AUTOCOMPLETE_ENUM(Nope) names no marked enum of the unit"),
            ("AUTO_COMMAND;\nvoid f(%s) {}" % ", ".join("int a%d" % i for i in range(13)), "takes 13 arguments; a record has 12 slots"),
            ("int v;\nAUTO_CMD_INT(v, v) ACMD_ALIAS(w);", "ACMD_ALIAS is for commands"),
        ]
        for src, msg in cases:
            with self.subTest(src=src):
                t = self.tree({"x.cpp": src})
                err = io.StringIO()
                with contextlib.redirect_stderr(err):
                    rc, _ = t.run()
                self.assertEqual(rc, 2)
                self.assertIn("hkautogen: error: ", err.getvalue())
                self.assertIn(msg, err.getvalue())


if __name__ == "__main__":
    unittest.main()
