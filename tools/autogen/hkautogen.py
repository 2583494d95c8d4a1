#!/usr/bin/env python3
"""hkautogen: writes a unit's generated registration from the markers in its
sources.

Reads every .c/.cpp file below the unit's source directory (not autogen/,
not *_test/*_bench files), finds the start-up markers (AUTO_RUN, AUTO_RUN_*),
the settable variables (AUTO_CMD_*) and the commands (AUTO_COMMAND), and
writes <outdir>/<prefix>_autorun.cpp: the unit's command records, variable
binders, wrappers and its runners of steps 0 to 7. It reads the unit's .h
files too for AUTO_ENUM (enum declarations live there) and writes, per
declaring header <stem>.h, <outdir>/<stem>_h_enums.h/.cpp: the enum tables
and their registration routines Enum_<Name>_AutoGen, which step 2 calls. Everything is emitted in
a fixed order (ranks, then byte order of names), so the output depends only
on the markers and not on the file system. A file is rewritten only when its
content changes.

  hkautogen.py --unit Hearthkit --source-dir libs/Hearthkit --out-dir libs/Hearthkit/autogen
  hkautogen.py ... --check      exit 1 (and say why) when the output is stale
"""

import argparse
import bisect
import os
import re
import sys

# Known units: prefix, unit below, revision, library name, program unit?
UNITS = {
    "Hearthkit": dict(prefix="hearthkit", below="prismkit", revision=164283,
                      library="Hearthkit", program=False, trace="H"),
    "Prismkit": dict(prefix="prismkit", below=None, revision=164249,
                     library="Prismkit", program=False, trace="K"),
    "reporter": dict(prefix="reporter", below="hearthkit", revision=164283,
                     library="VeldaneError", program=True, trace="P"),
}

# Marker -> step ("EveryCall"/"Early" are the two parts of hearthkitEarlyInit).
RUN_MARKERS = {
    "AUTO_RUN_EARLYINIT_EVERYCALL": "EveryCall",
    "AUTO_RUN_EARLYINIT": "Early",
    "AUTO_RUN_FIRST": 0,
    "AUTO_RUN_SECOND": 1,
    "AUTO_RUN_INTERNAL": 2,
    "AUTO_RUN_CONFIG": 3,
    "AUTO_RUN_EARLY": 4,
    "AUTO_RUN": 5,
    "AUTO_RUN_LATE": 6,
    "AUTO_RUN_POSTFILESYSTEM": 7,
}
DEFAULT_RANK = 1000

VAR_MARKERS = {
    # marker: (value kind, value flags)
    "AUTO_CMD_INT": (2, 0),
    "AUTO_CMD_FLOAT": (4, 0),
    "AUTO_CMD_STRING": (11, 0),
    "AUTO_CMD_SENTENCE": (11, 0x1),
    "AUTO_CMD_ESTRING": (11, 0),
}

CMDF_HIDDEN = 0x1
CMDF_QUERYABLE = 0x2
CMDF_EARLY_CMD_LINE = 0x8
VAR_DEFAULT_FLAGS = 0x16
CMD_DEFAULT_FLAGS = 0
DEFAULT_ACCESS_LEVEL = 9
NO_COMMENT = "No comment provided"

# Built-in registrations of a unit's steps, with their ranks.
RANK_REVISION_LIB = 110      # Hearthkit: after the overridable defaults (70)
RANK_REVISION_OTHER = 10     # Prismkit and programs: first
RANK_COMMANDS = 30
RANK_EXPRFUNCS = 40         # step 2: the library's expression-function array, after the commands
RANK_BINDERS = 50
RANK_ARG_ENUMS = 20         # step 4: after the start-up tasks (10), before the module functions

RANK_ENUMS = 80             # step 2: after the variable binders, before the struct tables

MARKER_RE = re.compile(r"\b(AUTO_RUN(?:_[A-Z]+)*|AUTO_CMD_[A-Z]+|AUTO_COMMAND|AUTO_ENUM|AUTO_EXPR_FUNC)\b")
ENUM_MARKER_RE = re.compile(r"\bAUTO_ENUM\b")
AEN_RE = re.compile(r"\bAEN_[A-Z_]+\b")
KEY_RE = re.compile(r"[A-Za-z0-9_.:+\-]+")
IDENT_RE = re.compile(r"[A-Za-z_]\w*")


class GenError(Exception):
    pass


_STRIP_RE = re.compile(r'//[^\n]*|/\*[\s\S]*?(?:\*/|\Z)|"(?:[^"\\\n]|\\[\s\S])*["\n]?|\'(?:[^\'\\\n]|\\[\s\S])*[\'\n]?'
                       r'|^[ \t]*#(?:\\\n|[^\n])*', re.M)


_NOT_NEWLINE_RE = re.compile(r"[^\n]+")


def _blank(s):
    if "\n" not in s:
        return " " * len(s)
    return _NOT_NEWLINE_RE.sub(lambda m: " " * len(m.group(0)), s)


def strip_comments_and_directives(text, blank_strings=False):
    """Blanks comments and preprocessor lines (keeping newlines), and string
    literals too when asked, so markers inside them are not seen. Positions
    stay those of the original text."""
    def repl(m):
        s = m.group(0)
        c = s[0]
        if c in "\"'":
            return c + " " * (len(s) - 2) + s[-1] if blank_strings and len(s) >= 2 else s
        if c == "/":
            return _blank(s)
        lead = len(s) - len(s.lstrip(" \t"))
        return s[:lead] + _blank(s[lead:])
    return _STRIP_RE.sub(repl, text)


_SOURCE_CACHE = {}


def read_source(path):
    """A source file as (raw, text, code): text with comments and directives
    blanked, code with string literals blanked too. Read once per run, as
    every marker scanner walks the same files."""
    got = _SOURCE_CACHE.get(path)
    if got is None:
        with open(path, "r", encoding="utf-8", errors="replace") as f:
            raw = f.read()
        got = (raw, strip_comments_and_directives(raw), strip_comments_and_directives(raw, blank_strings=True))
        _SOURCE_CACHE[path] = got
    return got


def skip_ws(text, i):
    while i < len(text) and text[i].isspace():
        i += 1
    return i


def read_parens(text, i, where):
    """text[i] == '('; returns (inner text, index after the matching ')')."""
    depth = 0
    j = i
    while j < len(text):
        c = text[j]
        if c in "\"'":
            k = j + 1
            while k < len(text) and text[k] != c:
                k += 2 if text[k] == "\\" else 1
            j = k + 1
            continue
        if c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
            if depth == 0:
                return text[i + 1:j], j + 1
        j += 1
    raise GenError("%s: unbalanced parentheses" % where)


def split_top(text):
    """Splits at commas outside parentheses, brackets and strings."""
    parts, depth, cur, i = [], 0, [], 0
    while i < len(text):
        c = text[i]
        if c in "\"'":
            k = i + 1
            while k < len(text) and text[k] != c:
                k += 2 if text[k] == "\\" else 1
            cur.append(text[i:k + 1])
            i = k + 1
            continue
        if c in "([{<":
            depth += 1
        elif c in ")]}>":
            depth -= 1
        if c == "," and depth == 0:
            parts.append("".join(cur).strip())
            cur = []
        else:
            cur.append(c)
        i += 1
    tail = "".join(cur).strip()
    if tail or parts:
        parts.append(tail)
    return parts


def unquote(text, where):
    """The value of one C string literal, or of several in a row."""
    text = text.strip()
    pieces = re.findall(r'"((?:[^"\\]|\\.)*)"', text)
    if not pieces:
        raise GenError("%s: expected a string literal, got %r" % (where, text))
    raw = "".join(pieces)
    out, i = [], 0
    esc = {"n": "\n", "t": "\t", "r": "\r", "\\": "\\", '"': '"', "'": "'", "0": "\0"}
    while i < len(raw):
        if raw[i] == "\\" and i + 1 < len(raw):
            out.append(esc.get(raw[i + 1], raw[i + 1]))
            i += 2
        else:
            out.append(raw[i])
            i += 1
    return "".join(out)


def parse_int(text, where):
    try:
        return int(text.strip(), 0)
    except ValueError:
        raise GenError("%s: expected an integer, got %r" % (where, text))


def read_marker_mods(text, i, where, prefix, marker):
    """Reads the <prefix> modifiers after a marker up to its ending ';'.
    Returns ([(name, arg)], index after ';'); arg is the parenthesised text or None."""
    mods = []
    while True:
        i = skip_ws(text, i)
        if i >= len(text):
            raise GenError("%s: missing ';' after %s" % (where, marker))
        if text[i] == ";":
            return mods, i + 1
        m = IDENT_RE.match(text, i)
        if not m or not m.group(0).startswith(prefix):
            raise GenError("%s: unexpected %r after %s (%s are %s..., the marker ends with ';')"
                           % (where, text[i:i + 20], marker, "modifiers" if prefix == "ACMD_" else "annotations", prefix))
        name = m.group(0)
        i = m.end()
        j = skip_ws(text, i)
        arg = None
        if j < len(text) and text[j] == "(":
            arg, i = read_parens(text, j, where)
        mods.append((name, arg))


def read_modifiers(text, i, where):
    """Reads ACMD_ modifiers up to the ending ';'. Returns (dict, index after ';')."""
    mods, i = read_marker_mods(text, i, where, "ACMD_", "the marker")
    return dict(mods), i


def apply_modifiers(rec, mods, where, is_var):
    rec.setdefault("aliases", [])
    rec.setdefault("alternate", None)
    rec.setdefault("condition", None)
    rec.setdefault("client_level", None)
    rec.setdefault("server_types", [])
    for name, arg in sorted(mods.items()):
        if name == "ACMD_ACCESSLEVEL":
            rec["access_level"] = parse_int(arg, where)
        elif name == "ACMD_FLAGS":
            rec["flags"] = parse_int(arg, where) | (CMDF_QUERYABLE if is_var else 0)
            rec["flags_exact"] = True
        elif name == "ACMD_NAME":
            if is_var:
                raise GenError("%s: ACMD_NAME is for commands; a variable's name is the marker's second argument" % where)
            rec["name"] = arg.strip()
        elif name == "ACMD_CATEGORY":
            words = arg.replace(",", " ").split()
            rec["categories"] = " " + " ".join(words) + " " if words else None
        elif name == "ACMD_COMMENT":
            rec["comment"] = unquote(arg, where)
        elif name == "ACMD_CALLBACK":
            if not is_var:
                raise GenError("%s: ACMD_CALLBACK is for settable variables" % where)
            rec["callback"] = arg.strip()
        elif name == "ACMD_PRODUCTS":
            rec["products"] = ",".join(w.strip() for w in arg.split(",") if w.strip())
        elif name == "ACMD_MAX":
            rec["max"] = parse_int(arg, where)
        elif name == "ACMD_EXTERN_C":
            rec["extern_c"] = True
        elif name == "ACMD_ALIAS":
            if is_var:
                raise GenError("%s: ACMD_ALIAS is for commands" % where)
            names = [w.strip() for w in (arg or "").split(",")]
            if not names or not all(IDENT_RE.fullmatch(n) for n in names):
                raise GenError("%s: ACMD_ALIAS(name[, more]) expected" % where)
            rec["aliases"] = names
        elif name == "ACMD_ALTERNATE":
            if is_var or not arg or not IDENT_RE.fullmatch(arg.strip()):
                raise GenError("%s: ACMD_ALTERNATE(function) names the command's handler for a wrong argument count"
                               % where)
            rec["alternate"] = arg.strip()
        elif name in CMD_CONDITIONS:
            if rec.get("condition"):
                raise GenError("%s: a record takes one registration condition" % where)
            rec["condition"] = CMD_CONDITIONS[name]
        elif name == "ACMD_CLIENT_ACCESSLEVEL":
            rec["client_level"] = parse_int(arg, where)
        elif name == "ACMD_SERVERTYPES":
            types = [w.strip() for w in (arg or "").split(",")]
            if not types or not all(IDENT_RE.fullmatch(t) for t in types):
                raise GenError("%s: ACMD_SERVERTYPES(TYPE[, more]) expected (GlobalType names without GLOBALTYPE_)"
                               % where)
            rec["server_types"] = types
        elif name in ("ACMD_HIDDEN", "ACMD_COMMANDLINE", "ACMD_EARLYCOMMANDLINE"):
            pass
        else:
            raise GenError("%s: unknown modifier %s" % (where, name))
    if not rec.get("flags_exact"):
        if "ACMD_HIDDEN" in mods:
            rec["flags"] |= 0x1
        if "ACMD_COMMANDLINE" in mods:
            rec["flags"] |= 0x14
        if "ACMD_EARLYCOMMANDLINE" in mods:
            rec["flags"] |= 0x1c


# Parameter types of command functions -> (kind, size) of the argument slot.
INT_TYPES = {
    "int": 4, "S32": 4, "U32": 4, "unsigned": 4, "unsigned int": 4, "signed int": 4,
    "long": 4, "unsigned long": 4, "int32_t": 4, "uint32_t": 4, "DWORD": 4, "BOOL": 4,
    "bool": 1, "U8": 1, "S8": 1, "char": 1, "signed char": 1, "unsigned char": 1,
    "uint8_t": 1, "int8_t": 1, "BYTE": 1,
    "short": 2, "unsigned short": 2, "S16": 2, "U16": 2, "int16_t": 2, "uint16_t": 2,
    "S64": 8, "U64": 8, "int64_t": 8, "uint64_t": 8, "long long": 8,
    "unsigned long long": 8, "__int64": 8,
}
FLOAT_TYPES = {"float": 4, "F32": 4, "double": 8, "F64": 8}
VEC_TYPES = {"Vec3": 7, "Vec4": 8, "Mat4": 9, "Quat": 10}

# Result types -> the wrapper's result kind and the record's return_data type.
RESULT_INT = {"int", "S32", "int32_t", "long", "signed int", "signed", "BOOL"}
RESULT_UINT = {"unsigned", "unsigned int", "U32", "uint32_t", "DWORD", "unsigned long"}
RESULT_BYTE = {"bool", "U8", "S8", "char", "signed char", "unsigned char", "uint8_t", "int8_t", "BYTE"}
RESULT_FLOAT = {"float", "F32", "double", "F64"}
RESULT_KINDS = {"int": 2, "uint": 2, "byte": 2, "float": 4, "text": 11, "struct": 129}

# Modifiers written inside a parameter's declaration.
ARG_MODIFIERS = {"ACMD_SENTENCE", "ACMD_SECRET", "ACMD_DEFAULT", "ACMD_ENUM_NAMES",
                 "ACMD_AUTOCOMPLETE_COMMANDS", "ACMD_AUTOCOMPLETE_NAMELIST", "ACMD_AUTOCOMPLETE_ENUM"}
ARG_MOD_RE = re.compile(r"\bACMD_[A-Z_]+\b")
CMDAF_SENTENCE, CMDAF_TEXTPARSER, CMDAF_FUNCTION_ARG = 0x1, 0x2, 0x4
CMDAF_HAS_DEFAULT, CMDAF_SECRET, CMDAF_ENUM_NAMES = 0x10, 0x20, 0x40
CMDF_KEEP_RETURNED_STRUCT = 0x1000
# Registration conditions on the program's global type.
CMD_CONDITIONS = {
    "ACMD_CLIENTONLY": "appType == GLOBALTYPE_CLIENT",
    "ACMD_GAMESERVERONLY": "appType == GLOBALTYPE_GAMESERVER",
    "ACMD_GAMESERVERBASEDONLY": "IsGameServerBasedType()",
}


def split_param_modifiers(text, where):
    """A parameter's declaration without its ACMD_ modifiers, and the modifiers."""
    mods, out, i = [], [], 0
    while True:
        m = ARG_MOD_RE.search(text, i)
        if not m:
            out.append(text[i:])
            break
        out.append(text[i:m.start()])
        name, j = m.group(0), skip_ws(text, m.end())
        arg = None
        if j < len(text) and text[j] == "(":
            arg, j = read_parens(text, j, where)
        else:
            j = m.end()
        if name not in ARG_MODIFIERS:
            raise GenError("%s: unknown argument modifier %s" % (where, name))
        mods.append((name, arg))
        i = j
    return " ".join("".join(out).split()), mods


def c_decl(text):
    """A declaration in the house spelling ("const char *name")."""
    return re.sub(r"\s*\*\s*", " *", " ".join(text.replace("*", " * ").split())).replace("* *", "**").strip()


def parse_param(text, where, ctx):
    """One declared parameter -> dict(role, kind, size, name, flags, ...).
    ctx: the unit's marked structs and enums (name -> declaring file)."""
    decl, mods = split_param_modifiers(text, where)
    words = " ".join(decl.replace("*", " * ").split()).split(" ")
    name = None
    if len(words) > 1 and IDENT_RE.fullmatch(words[-1]):
        name = words[-1]
        words = words[:-1]
    ptype = c_decl(" ".join(words))
    base = [w for w in words if w not in ("const", "volatile", "struct")]
    stars = base.count("*")
    base = " ".join(w for w in base if w != "*")
    p = dict(role="arg", name=name, decl=c_decl(decl), ptype=ptype, flags=CMDAF_FUNCTION_ARG, size=0,
             table=None, local=ptype, bool=False, default=None, ac_type=0, ac_data="NULL", enum_bind=None,
             header=None, fwd=None, where=where)
    if stars == 1 and base == "CmdContext" and not mods:
        return dict(role="context", name=name, decl=c_decl(decl))
    if stars == 1 and base == "Cmd" and not mods:
        return dict(role="cmd", name=name, decl=c_decl(decl))
    if stars == 1 and base == "char":
        p.update(kind=11)
    elif stars == 0 and base in INT_TYPES:
        p.update(kind=2, size=INT_TYPES[base])
        if base == "bool":
            p.update(local="uint8_t", bool=True)
    elif stars == 0 and base in ctx["enums"]:
        p.update(kind=2, size=4, header="../" + ctx["enums"][base])
    elif stars == 0 and base in FLOAT_TYPES:
        p.update(kind=4, size=FLOAT_TYPES[base])
    elif stars == 0 and base in VEC_TYPES:
        p.update(kind=VEC_TYPES[base], local="float *", header="vecmath.h")
        if base == "Mat4":
            p["cast"] = "(Vec3 *)"  # a Mat4 parameter is a pointer to its rows
    elif stars == 1 and base in ctx["structs"]:
        p.update(kind=129, flags=CMDAF_FUNCTION_ARG | CMDAF_TEXTPARSER, table="parse_" + base, fwd=base)
    else:
        raise GenError("%s: command parameter %r has a type the wrappers do not know (integers, float, double, "
                       "texts, Vec3, Vec4, Mat4, Quat, a pointer to a marked struct, CmdContext *, Cmd *)"
                       % (where, text.strip()))
    for mname, arg in mods:
        if mname == "ACMD_SENTENCE":
            if p["kind"] != 11:
                raise GenError("%s: ACMD_SENTENCE is for text parameters" % where)
            p["flags"] |= CMDAF_SENTENCE
        elif mname == "ACMD_SECRET":
            p["flags"] |= CMDAF_SECRET
        elif mname == "ACMD_DEFAULT":
            if arg is None or not arg.strip():
                raise GenError("%s: ACMD_DEFAULT(value) expected" % where)
            p["flags"] |= CMDAF_HAS_DEFAULT
            v = arg.strip()
            p["ac_data"] = "(void *)%s" % c_string(unquote(v, where)) if v.startswith('"') else "(void *)(intptr_t)(%s)" % v
        elif mname == "ACMD_ENUM_NAMES":
            if p["kind"] != 2 or not arg or not IDENT_RE.fullmatch(arg.strip()):
                raise GenError("%s: ACMD_ENUM_NAMES(EnumName) is for integer parameters" % where)
            if not name:
                raise GenError("%s: a parameter with ACMD_ENUM_NAMES needs a name" % where)
            p["flags"] |= CMDAF_ENUM_NAMES
            p["enum_bind"] = arg.strip()
        elif mname in ("ACMD_AUTOCOMPLETE_COMMANDS", "ACMD_AUTOCOMPLETE_NAMELIST"):
            if not arg or not IDENT_RE.fullmatch(arg.strip()):
                raise GenError("%s: %s(variable) expected" % (where, mname))
            p["ac_type"] = 1 if mname == "ACMD_AUTOCOMPLETE_COMMANDS" else 5
            p["ac_var"] = arg.strip()
            p["ac_data"] = "(void *)&%s" % arg.strip()
        elif mname == "ACMD_AUTOCOMPLETE_ENUM":
            e = (arg or "").strip()
            if e not in ctx["enums"]:
                raise GenError("%s: ACMD_AUTOCOMPLETE_ENUM(%s) names no marked enum of the unit" % (where, e))
            p["ac_type"] = 7
            p["ac_data"] = "(void *)%sEnum" % e
            p["ac_enum"] = e
    return p


def cmd_result(ret, fn, where, ctx):
    """The result kind of a command function and, for a struct, its name."""
    words = ret.replace("*", " * ").split()
    stars = words.count("*")
    base = " ".join(w for w in words if w not in ("const", "volatile", "struct", "*"))
    if ret == "void":
        return None, None
    if stars == 1 and base == "char":
        return "text", None
    if stars == 1 and base in ctx["structs"]:
        return "struct", base
    if stars == 0:
        for kind, names in (("int", RESULT_INT), ("uint", RESULT_UINT), ("byte", RESULT_BYTE), ("float", RESULT_FLOAT)):
            if base in names:
                return kind, None
    raise GenError("%s: command %s returns %r; a command returns nothing, a 32-bit integer, a one-byte flag, "
                   "a float, a text or a pointer to a marked struct" % (where, fn, ret))


def cmd_resolve(c, ctx):
    """Resolves a command's declared parameters and result against the unit."""
    c["params"] = [parse_param(t, c["where_fn"], ctx) for t in c["param_texts"]]
    c["args"] = [p for p in c["params"] if p["role"] == "arg"]
    if len(c["args"]) > 12:
        raise GenError("%s: command %s takes %d arguments; a record has 12 slots" % (c["where_fn"], c["fn"], len(c["args"])))
    c["result"], c["result_struct"] = cmd_result(c["ret"], c["fn"], c["where_fn"], ctx)


def cmd_function_decl(c):
    """The prototype of a command function, from its declaration's text."""
    link = 'extern "C" ' if c["extern_c"] else ""
    params = ", ".join(p["decl"] for p in c["params"]) or "void"
    ret = c_decl(c["ret"])
    return "%s%s%s%s(%s);" % (link, ret, "" if ret.endswith("*") else " ", c["fn"], params)


def cmd_return_data(c):
    """The record's return_data initializer."""
    kind = RESULT_KINDS.get(c.get("result"), 0)
    table = "parse_" + c["result_struct"] if c.get("result") == "struct" else "NULL"
    return "{NULL, %d, %s, 0, 0, 0, 0, NULL}" % (kind, table)


def cmd_wrapper_lines(c):
    """Cmd_<name>_AutoGen: the arguments read by their slots' kinds, the call,
    the result stored."""
    out = ["static void %s(Cmd *cmd, CmdContext *cmd_context)" % c["wrapper"], "{"]
    if c["args"]:
        out += ["\tif (!cmdAutoGenCheckArgs(cmd_context, __FILE__, __LINE__))", "\t\treturn;"]
    call_args, i = [], 0
    for p in c["params"]:
        if p["role"] == "context":
            call_args.append("cmd_context")
        elif p["role"] == "cmd":
            call_args.append("cmd")
        else:
            local = p["local"]
            out.append("\t%s%sarg%d;" % (local, "" if local.endswith("*") else " ", i))
            out.append("\tcmdAutoGenReadArg(cmd, cmd_context, %d, &arg%d, (int)sizeof(arg%d));" % (i, i, i))
            call_args.append("arg%d != 0" % i if p["bool"] else "%sarg%d" % (p.get("cast", ""), i))
            i += 1
    call = "%s(%s)" % (c["fn"], ", ".join(call_args))
    r = c.get("result")
    if r is None:
        out.append("\t%s;" % call)
    elif r == "int":
        out.append("\tcmdAutoGenResultInt(cmd_context, (int32_t)%s);" % call)
    elif r == "uint":
        out.append("\tcmdAutoGenResultUInt(cmd_context, (uint32_t)%s);" % call)
    elif r == "byte":
        out.append("\tcmdAutoGenResultByte(cmd_context, (int8_t)%s);" % call)
    elif r == "float":
        out.append("\tcmdAutoGenResultFloat(cmd_context, (double)%s);" % call)
    elif r == "text":
        out.append("\tcmdAutoGenResultString(cmd_context, %s);" % call)
    else:
        out.append("\tvoid *result = (void *)%s;" % call)
        if c["flags"] & CMDF_KEEP_RETURNED_STRUCT:
            out.append("\tcmdAutoGenResultStruct(cmd_context, (ParseTable *)cmd->return_data.ptr, result);")
        else:
            out += ["\tif (cmdAutoGenResultStruct(cmd_context, (ParseTable *)cmd->return_data.ptr, result))",
                    "\t\tStructDestroyVoid((ParseTable *)cmd->return_data.ptr, result);"]
    out += ["}", ""]
    return out


def parse_function_after(text, i, where):
    """The function definition that follows an AUTO_COMMAND: (ret, name, params, position of name)."""
    j = text.find("(", i)
    k = text.find(";", i)
    if j < 0 or (0 <= k < j):
        raise GenError("%s: AUTO_COMMAND must be followed by a function definition" % where)
    head = text[i:j].rstrip()
    m = re.search(r"([A-Za-z_]\w*)$", head)
    if not m:
        raise GenError("%s: cannot read the function name after AUTO_COMMAND" % where)
    name = m.group(1)
    ret_words = head[:m.start()].replace("*", " * ").split()
    if "static" in ret_words:
        raise GenError("%s: command function %s must not be static" % (where, name))
    ret = " ".join(w for w in ret_words if w not in ("inline", "extern"))
    params_text, _ = read_parens(text, j, where)
    params = [] if params_text.strip() in ("", "void") else split_top(params_text)
    return ret, name, params, i + m.start(1)


def line_of(text, pos):
    return text.count("\n", 0, pos) + 1


def scan_file(path, rel, items):
    raw, text, code = read_source(path)
    is_c = rel.endswith(".c")
    fname = os.path.basename(rel)
    pos = 0
    while True:
        m = MARKER_RE.search(code, pos)
        if not m:
            break
        marker = m.group(1)
        where = "%s:%d" % (rel, line_of(text, m.start()))
        pos = m.end()
        if marker in RUN_MARKERS:
            i = skip_ws(text, pos)
            if i >= len(text) or text[i] != "(":
                continue  # the word itself, not a marker use
            inner, after = read_parens(text, i, where)
            args = split_top(inner)
            if not args or not IDENT_RE.fullmatch(args[0]) or len(args) > 2:
                raise GenError("%s: %s(function[, rank]) expected" % (where, marker))
            rank = parse_int(args[1], where) if len(args) == 2 else DEFAULT_RANK
            j = skip_ws(text, after)
            if j >= len(text) or text[j] != ";":
                raise GenError("%s: %s(...) must end with ';'" % (where, marker))
            items["runs"].append(dict(step=RUN_MARKERS[marker], fn=args[0], rank=rank,
                                      file=rel, line=line_of(text, m.start()), marker=marker))
            pos = j + 1
        elif marker in VAR_MARKERS:
            i = skip_ws(text, pos)
            if i >= len(text) or text[i] != "(":
                continue
            inner, after = read_parens(text, i, where)
            args = split_top(inner)
            if len(args) != 2 or not IDENT_RE.fullmatch(args[1]):
                raise GenError("%s: %s(variable, Name) expected" % (where, marker))
            mods, pos = read_modifiers(text, after, where)
            kind, vflags = VAR_MARKERS[marker]
            rec = dict(name=args[1], var=args[0], kind=kind, value_flags=vflags,
                       access_level=DEFAULT_ACCESS_LEVEL, flags=VAR_DEFAULT_FLAGS,
                       comment=NO_COMMENT, categories=None, products=None, callback=None,
                       max=0, file=rel, filename=fname, line=line_of(text, m.start()),
                       is_var=True, extern_c=is_c, estring=(marker == "AUTO_CMD_ESTRING"))
            apply_modifiers(rec, mods, where, True)
            items["cmds"].append(rec)
        elif marker == "AUTO_ENUM":
            pos = scan_enum_marker(text, code, m, rel, items, raw, path)
        elif marker == "AUTO_COMMAND":
            mods, after = read_modifiers(text, pos, where)
            ret, fn, params, name_pos = parse_function_after(text, after, where)
            where_fn = "%s:%d" % (rel, line_of(text, name_pos))
            rec = dict(name=fn, fn=fn, ret=ret, param_texts=params, where_fn=where_fn, access_level=DEFAULT_ACCESS_LEVEL,
                       flags=CMD_DEFAULT_FLAGS, comment=NO_COMMENT, categories=None, products=None,
                       callback=None, max=0, file=rel, filename=fname, line=line_of(text, name_pos),
                       is_var=False, extern_c=is_c)
            apply_modifiers(rec, mods, where, False)
            items["cmds"].append(rec)
            pos = after
        elif marker == "AUTO_EXPR_FUNC":
            i = skip_ws(text, pos)
            if i >= len(text) or text[i] != "(":
                continue
            inner, after = read_parens(text, i, where)
            mods, after = read_modifiers(text, after, where)
            ret, fn, params, name_pos = parse_function_after(text, after, where)
            rec = expr_func_record(inner, mods, ret, fn, params, rel, line_of(text, name_pos), is_c)
            items.setdefault("exprfuncs", []).append(rec)
            pos = after
        # other AUTO_RUN* words (AUTO_RUNS in texts etc.) are not markers



# ---- expression functions (AUTO_EXPR_FUNC) ------------------------------------
#
# AUTO_EXPR_FUNC(tag, ...) [ACMD_NAME(name)] [ACMD_EXPR_FUNC_COST(cost)]
#     [ACMD_EXPR_STATIC_CHECK(function)] [ACMD_EXPR_SELF_PTR] [ACMD_EXPR_PARTITION_FUNC];
# before a function definition. The calling signature (the descriptor's
# ExprCodeName) comes from the C types; parameters that the types do not
# describe carry ACMD_EXPR_ words (below). The descriptors go into the unit's
# array, which start-up step 2 registers.

# The calling signatures the dispatch knows (exprCallFuncByCode), numbered from 1.
EXPR_SIGNATURES = (
    "BOOL_STR", "S32_STR", "STR_STR", "S32", "BOOL", "STR", "STR_STR_STR_STR", "S32_S32_S32_S32",
    "STR_S32_STR_STR", "FRETV_EXPRCX_INTOUT_STR_ERRSTR", "FRETV_EXPRCX_STR_STR_ERRSTR", "STR_EXPRCX_F32",
    "F32_F32", "F32_F32_F32", "S32_EXPRCX_S32", "F32_F32_F32_F32", "VOID_STR", "VOID_ENTAIO_ENTAI",
    "S32_ENTAI", "S64_EXPRCX", "FRETV_EXPRCX_EXPRPRT_ENTAO_STR_ERRSST", "FRETV_EXPRCX_FLTOUT_STR_STR_ERRSST",
    "FRETV_EXPRCX_INTOUT_STR_STR_ERRSST", "FRETV_EXPRCX_LMAT4O_STR_STR_ERRSTR",
    "FRETV_EXPRCX_STROUT_STR_STR_ERRSST", "F32_EXPRCX_STR", "S32_EXPRCX_STR",
    "FRETV_EXPRCX_LMAT4O_STR_ERRSST", "STR_EXPRCX_STR", "S32_EXPRCX_CMULTIVAL", "STR_EXPRCX_S64",
    "STR_EXPRCX_S64_U32", "VOID_LMAT4O_F32_F32_F32", "S64_S32_S32", "FRETV_EXPRCX_STR_STR_S32",
    "VOID_LMAT4O_LMAT4I_F32_F32_F32", "FRETV_EXPRCX_LMAT4O_STR_ERRSTR", "F32_LMAT4I", "S32_S32_S32",
    "VOID_LMAT4O_F32_F32_F32_F32_F32_F32", "S32_F32_F32_F32", "VOID_EXPRCX_ENTAI_STR", "VOID_EXPRCX_STR_F32",
    "VOID_EXPRCX_STR_S32", "VOID_EXPRCX_STR_LMAT4I", "VOID_EXPRCX_STR_STR", "S32_STR_STR", "S64_STR_STR",
    "S64_STR_STR_S64", "S64_STR", "STR_EXPRCX_STR_S64_S64", "STR_EXPRCX_STR_S64", "STR_EXPRCX_STR_STR",
    "F32_STR", "F32_EXPRCX_S64", "U32_U32", "FRETV_EXPRCX_STROUT_U32_STR_ERRSTR",
    "FRETV_EXPRCX_STROUT_U32_STR_STR_ERRSTR", "F32_F32_F32_F32_F32_F32", "FRETV_EXPRCX_INTOUT_STR_STR_ERRSTR",
    "FRETV_EXPRCX_INTOUT_STR_STR_S32_ERRSTR", "FRETV_EXPRCX_STROUT_STR_S32_ERRSTR", "STR_EXPRCX_STR_BOOL",
    "S64_EXPRCX_STR", "FRETV_EXPRCX_STROUT_STR_ERRSTR", "FRETV_EXPRCX_STROUT_STR_STR_ERRSTR",
    "FRETV_EXPRCX_STROUT_STRUCT_ERRSTR",
)

EXPR_ARG_MOD_RE = re.compile(r"\bACMD_EXPR_[A-Z0-9_]+\b")
# Parameter word -> signature token (None: decided by the type).
EXPR_PARAM_WORDS = {
    "ACMD_EXPR_PARTITION": "EXPRPRT",
    "ACMD_EXPR_INT_OUT": "INTOUT",
    "ACMD_EXPR_FLOAT_OUT": "FLTOUT",
    "ACMD_EXPR_STRING_OUT": "STROUT",
    "ACMD_EXPR_LOC_MAT4_IN": "LMAT4I",
    "ACMD_EXPR_LOC_MAT4_OUT": "LMAT4O",
    "ACMD_EXPR_ERRSTRING": "ERRSTR",
    "ACMD_EXPR_ERRSTRING_STATIC": "ERRSST",
    "ACMD_EXPR_ENTARRAY_IN": "ENTAI",
    "ACMD_EXPR_ENTARRAY_OUT": "ENTAO",
    "ACMD_EXPR_ENTARRAY_IN_OUT": "ENTAIO",
    "ACMD_EXPR_POINTER_TYPE": "STRUCT",
    "ACMD_EXPR_DICT": None,
    "ACMD_EXPR_RES_DICT": None,
    "ACMD_EXPR_ENUM": None,
    "ACMD_EXPR_SC_TYPE": None,
    "ACMD_EXPR_ALLOW_NULL": None,
}
EXPR_SC_CATEGORY = {"ACMD_EXPR_RES_DICT": "ExprStaticCheckCat_Resource", "ACMD_EXPR_DICT": "ExprStaticCheckCat_Reference",
                    "ACMD_EXPR_ENUM": "ExprStaticCheckCat_Enum", "ACMD_EXPR_SC_TYPE": "ExprStaticCheckCat_Custom"}
EXPR_VALUE_TYPES = {
    "int": "S32", "int32_t": "S32", "S32": "S32",
    "unsigned": "U32", "unsigned int": "U32", "uint32_t": "U32", "U32": "U32",
    "int64_t": "S64", "S64": "S64", "long long": "S64",
    "bool": "BOOL", "float": "F32", "F32": "F32",
    "const char *": "STR", "char *": "STR",
}
EXPR_RETURN_TYPES = dict(EXPR_VALUE_TYPES, **{"void": "VOID", "ExprFuncReturnVal": "FRETV"})
# Token -> MultiVal type word of the argument it takes, or of the answer it makes.
EXPR_TOKEN_KIND = {"S32": "MULTI_INT", "U32": "MULTI_INT", "S64": "MULTI_INT", "BOOL": "MULTI_INT",
                   "F32": "MULTI_FLOAT", "STR": "MULTI_STRING", "STRUCT": "MULTI_NP_POINTER",
                   "CMULTIVAL": "EXPR_ARG_ANY", "LMAT4I": "EXPR_LOC_MATRIX_TYPE", "ENTAI": "MULTI_NP_ENTITYARRAY",
                   "ENTAIO": "MULTI_NP_ENTITYARRAY"}
EXPR_OUT_KIND = {"INTOUT": "MULTI_INT", "FLTOUT": "MULTI_FLOAT", "STROUT": "MULTI_STRING",
                 "LMAT4O": "EXPR_LOC_MATRIX_TYPE", "ENTAO": "MULTI_NP_ENTITYARRAY", "ENTAIO": "MULTI_NP_ENTITYARRAY"}
EXPR_NO_ARG_TOKENS = ("EXPRCX", "EXPRPRT", "INTOUT", "FLTOUT", "STROUT", "LMAT4O", "ENTAO", "ERRSTR", "ERRSST")


def expr_param(text, where):
    """One parameter -> (token, declaration without the words, argument record)."""
    mods, out, i = [], [], 0
    while True:
        m = EXPR_ARG_MOD_RE.search(text, i)
        if not m:
            out.append(text[i:])
            break
        out.append(text[i:m.start()])
        name, j = m.group(0), skip_ws(text, m.end())
        arg = None
        if j < len(text) and text[j] == "(":
            arg, j = read_parens(text, j, where)
        else:
            j = m.end()
        if name not in EXPR_PARAM_WORDS:
            raise GenError("%s: unknown expression-function parameter word %s" % (where, name))
        mods.append((name, arg.strip() if arg else None))
        i = j
    decl = c_decl("".join(out))
    m = re.match(r"^(.*?)\s*\b([A-Za-z_]\w*)$", decl)
    if not m or not m.group(1):
        raise GenError("%s: cannot read the parameter %r" % (where, decl))
    ctype, pname = c_decl(m.group(1)).rstrip(), m.group(2)
    token = None
    for name, _ in mods:
        if EXPR_PARAM_WORDS[name]:
            token = EXPR_PARAM_WORDS[name]
    if token is None:
        if ctype == "ExprContext *":
            token = "EXPRCX"
        elif ctype == "const MultiVal *":
            token = "CMULTIVAL"
        elif ctype in EXPR_VALUE_TYPES:
            token = EXPR_VALUE_TYPES[ctype]
        else:
            raise GenError("%s: parameter %s of type %s has no expression signature token (mark it with an ACMD_EXPR_ word)"
                           % (where, pname, ctype))
    arg = dict(name=pname, sc_type=None, sc_cat="ExprStaticCheckCat_None", allow_null=0, ptr_type=None)
    for name, a in mods:
        if name in EXPR_SC_CATEGORY:
            if not a:
                raise GenError("%s: %s(name) expected" % (where, name))
            arg["sc_type"], arg["sc_cat"] = a, EXPR_SC_CATEGORY[name]
        elif name == "ACMD_EXPR_ALLOW_NULL":
            arg["allow_null"] = 1
        elif name == "ACMD_EXPR_POINTER_TYPE":
            if not a or not IDENT_RE.fullmatch(a):
                raise GenError("%s: ACMD_EXPR_POINTER_TYPE(StructName) expected" % where)
            arg["ptr_type"] = a
    return token, ctype, arg


def expr_func_record(tags_text, mods, ret, fn, params, rel, line, is_c):
    where = "%s:%d" % (rel, line)
    tags = [t.strip() for t in split_top(tags_text) if t.strip()]
    if not tags or len(tags) > 12 or not all(IDENT_RE.fullmatch(t) for t in tags):
        raise GenError("%s: AUTO_EXPR_FUNC(tag, ...) takes 1 to 12 tags" % where)
    known = ("ACMD_NAME", "ACMD_EXPR_FUNC_COST", "ACMD_EXPR_STATIC_CHECK", "ACMD_EXPR_SELF_PTR", "ACMD_EXPR_PARTITION_FUNC")
    for k in mods:
        if k not in known:
            raise GenError("%s: unknown AUTO_EXPR_FUNC modifier %s" % (where, k))
    rtype = c_decl(ret)
    if rtype not in EXPR_RETURN_TYPES:
        raise GenError("%s: expression function %s returns %s, which has no signature token" % (where, fn, rtype))
    rtoken = EXPR_RETURN_TYPES[rtype]
    tokens, ctypes, args = [rtoken], [], []
    ret_kind = EXPR_TOKEN_KIND.get(rtoken, "0") if rtoken not in ("VOID", "FRETV") else "0"
    for p in params:
        token, ctype, arg = expr_param(p, where)
        tokens.append(token)
        ctypes.append("void *" if token == "STRUCT" else ctype)
        if token in EXPR_OUT_KIND:
            ret_kind = EXPR_OUT_KIND[token]
        if token not in EXPR_NO_ARG_TOKENS:
            arg["kind"] = EXPR_TOKEN_KIND[token]
            args.append(arg)
    if len(args) > 12:
        raise GenError("%s: expression function %s takes more than 12 arguments" % (where, fn))
    if "_".join(tokens) not in EXPR_SIGNATURES:
        raise GenError("%s: expression function %s has the calling signature %s, which the dispatch does not know"
                       % (where, fn, "_".join(tokens)))
    name = (mods.get("ACMD_NAME") or fn).strip()
    flags = []
    if "ACMD_EXPR_SELF_PTR" in mods:
        flags.append("EXPRFUNC_SELFPTR")
    if "ACMD_EXPR_PARTITION_FUNC" in mods:
        flags.append("EXPRFUNC_PARTITION")
    cost = (mods.get("ACMD_EXPR_FUNC_COST") or "0").strip()
    return dict(name=name, fn=fn, rtype=rtype, ctypes=ctypes, code="_".join(tokens), args=args, ret_kind=ret_kind,
                tags=tags, cost=cost, static_check=(mods.get("ACMD_EXPR_STATIC_CHECK") or "").strip() or None,
                flags=" | ".join(flags) or "0", file=rel, line=line, is_c=is_c)


def expr_func_lines(prefix, funcs):
    """The declarations of the marked functions and the unit's descriptor array."""
    out = []
    w = out.append
    if not funcs:
        return out
    w("// The marked expression functions and their descriptors (start-up step 2).")
    checks = sorted({f["static_check"] for f in funcs if f["static_check"]}, key=bkey)
    for f in funcs:
        decl = "%s %s(%s);" % (f["rtype"], f["fn"], ", ".join(f["ctypes"]) or "void")
        w(('extern "C" ' if f["is_c"] else "") + decl)
    for c in checks:
        users = [f for f in funcs if f["static_check"] == c]
        f = users[0]
        w(('extern "C" ' if f["is_c"] else "") + "%s %s(%s);" % (f["rtype"], c, ", ".join(f["ctypes"]) or "void"))
    w("static ExprFuncDesc s%sExprFuncs[] = {" % prefix.capitalize())
    for f in funcs:
        w("	{ // %s:%d" % (f["file"], f["line"]))
        w("		0, 0, (void *)%s, 0, %s, %s, %s, %d," % (f["fn"], c_string(f["name"]), c_string(NO_COMMENT),
                                                        c_string(f["file"]), f["line"]))
        w("		{")
        for a in f["args"]:
            w("			{%s, %s, %s, NULL, %d, %s, %s}," % (a["kind"], c_string(a["name"]),
                                                       c_string(a["sc_type"]) if a["sc_type"] else "NULL",
                                                       a["allow_null"], a["sc_cat"],
                                                       c_string(a["ptr_type"]) if a["ptr_type"] else "NULL"))
        w("		},")
        w("		{%s, NULL, NULL, NULL, 0, ExprStaticCheckCat_None, NULL}," % f["ret_kind"])
        w("		{%s}," % ", ".join(c_string(t) for t in f["tags"]))
        w("		%sf, %s, %s, %s, NULL," % (f["cost"] if "." in f["cost"] else f["cost"] + ".0",
                                          c_string(f["code"]),
                                          "(void *)%s" % f["static_check"] if f["static_check"] else "NULL", f["flags"]))
        w("	},")
    w("};")
    w("")
    return out


def expr_func_getter(prefix, funcs):
    """The unit's array for registrations before start-up step 2."""
    arr = "s%sExprFuncs" % prefix.capitalize()
    return ['extern "C" ExprFuncDesc *%sExprFuncArray(int *count)' % prefix, "{",
            "\t*count = %d;" % len(funcs), "\treturn %s;" % (arr if funcs else "NULL"), "}", ""]


# ---- enum tables (AUTO_ENUM) ------------------------------------------------

def read_aen_mods(text, i, where):
    """The AEN_ annotations after AUTO_ENUM up to ';': ([(name, arg)], index after ';')."""
    return read_marker_mods(text, i, where, "AEN_", "AUTO_ENUM")


def declaration_before(code, pos, where, marker, kind):
    """The braces of the declaration that ends right before pos (code:
    comments and strings blanked), as "kind { ... } name;" or "kind { ... };":
    (the name after the braces or None, index of "{", index of "}")."""
    j = pos - 1
    while j >= 0 and code[j].isspace():
        j -= 1
    if j < 0 or code[j] != ";":
        raise GenError("%s: %s must follow %s declaration (ending with ';')" % (where, marker, kind))
    j -= 1
    while j >= 0 and code[j].isspace():
        j -= 1
    after_name = None
    if j >= 0 and code[j] != "}":
        e = j + 1
        while j >= 0 and (code[j].isalnum() or code[j] == "_"):
            j -= 1
        if j + 1 == e or code[j + 1].isdigit():
            raise GenError("%s: %s must follow %s declaration" % (where, marker, kind))
        after_name = code[j + 1:e]
        while j >= 0 and code[j].isspace():
            j -= 1
    if j < 0 or code[j] != "}":
        raise GenError("%s: %s must follow %s declaration" % (where, marker, kind))
    close = j
    depth = 0
    k = close
    while k >= 0:
        if code[k] == "}":
            depth += 1
        elif code[k] == "{":
            depth -= 1
            if depth == 0:
                break
        k -= 1
    if k < 0:
        raise GenError("%s: unbalanced braces before %s" % (where, marker))
    return after_name, k, close


def find_enum_before(code, pos, where):
    """The enum declaration that ends right before pos (code: comments and
    strings blanked): (name, is_class, body start, body end)."""
    after_name, k, close = declaration_before(code, pos, where, "AUTO_ENUM", "an enum")
    head = code[:k]
    m = re.search(r"\benum\s+(?:(class|struct)\s+)?([A-Za-z_]\w*)?\s*(?::[\w\s:]+)?$", head)
    if not m:
        m = re.search(r"\benum\s*$", head)
        if not m:
            raise GenError("%s: AUTO_ENUM must follow an enum declaration" % where)
        is_class, tag = False, None
    else:
        is_class, tag = bool(m.group(1)), m.group(2)
    is_typedef = re.search(r"\btypedef\s+$", head[:m.start()]) is not None
    name = after_name if (is_typedef and after_name) else tag
    if not name:
        raise GenError("%s: the enum before AUTO_ENUM has no name" % where)
    return name, is_class, k + 1, close


def split_enum_body(body):
    """Splits at commas outside parentheses, brackets and braces: [(piece, offset)]."""
    parts, depth, start = [], 0, 0
    for i, c in enumerate(body):
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == "," and depth == 0:
            parts.append((body[start:i], start))
            start = i + 1
    parts.append((body[start:], start))
    return parts


def parse_enumerators(text, start, end, rel):
    """The enumerators of text[start:end] with their AEN_NAME keys."""
    out = []
    body = text[start:end]
    for piece, off in split_enum_body(body):
        if not piece.strip():
            continue
        lead = len(piece) - len(piece.lstrip())
        where = "%s:%d" % (rel, line_of(text, start + off + lead))
        m = AEN_RE.search(piece)
        decl = piece[:m.start()] if m else piece
        if not decl.strip():
            raise GenError("%s: %s must follow its enumerator, before the comma" % (where, m.group(0)))
        dm = re.match(r"\s*([A-Za-z_]\w*)\s*(=[\s\S]*)?$", decl)
        if not dm:
            raise GenError("%s: cannot read the enumerator %r" % (where, " ".join(decl.split())))
        ename = dm.group(1)
        keys = None
        if m:
            i = m.start()
            while True:
                i = skip_ws(piece, i)
                if i >= len(piece):
                    break
                am = IDENT_RE.match(piece, i)
                if not am or not am.group(0).startswith("AEN_"):
                    raise GenError("%s: unexpected %r after an annotation of %s" % (where, piece[i:i + 20].strip(), ename))
                aname = am.group(0)
                i = am.end()
                j = skip_ws(piece, i)
                arg = None
                if j < len(piece) and piece[j] == "(":
                    arg, i = read_parens(piece, j, where)
                if aname != "AEN_NAME":
                    raise GenError("%s: unknown annotation %s on enumerator %s (an enumerator takes AEN_NAME)"
                                   % (where, aname, ename))
                ks = [k.strip() for k in (arg or "").split(",")]
                if arg is None or not ks or any(not KEY_RE.fullmatch(k) for k in ks):
                    raise GenError("%s: AEN_NAME(key[, more keys]) expected on %s, got %r" % (where, ename, arg))
                if keys is not None:
                    raise GenError("%s: %s has a second AEN_NAME" % (where, ename))
                keys = ks
        out.append(dict(name=ename, keys=keys))
    return out


XMACRO_DEFINE_RE = re.compile(r"^[ \t]*#[ \t]*define[ \t]+([A-Za-z_]\w*)\(([^)]*)\)((?:\\\n|[^\n])*)", re.M)
XMACRO_INCLUDE_RE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"[^\n]*', re.M)


def xmacro_expand(params, repl, args, where, name):
    """One invocation of a function-like macro: its replacement with the
    arguments put in (names, __VA_ARGS__), "##" joining its neighbours."""
    variadic = bool(params) and params[-1] == "..."
    named = params[:-1] if variadic else params
    if len(args) < len(named) or (not variadic and len(args) != len(named)):
        raise GenError("%s: %s takes %d argument(s), given %d" % (where, name, len(named), len(args)))
    env = dict(zip(named, args))
    if variadic:
        env["__VA_ARGS__"] = ", ".join(args[len(named):])
    if re.search(r"(?<!#)#(?!#)", repl):
        raise GenError("%s: %s stringizes an argument (# is not read in an enum list)" % (where, name))
    out = re.sub(r"[A-Za-z_]\w*", lambda m: env.get(m.group(0), m.group(0)), repl)
    return re.sub(r"\s*##\s*", "", out)


def enum_xmacro_body(raw, text, bstart, bend, header_path, where):
    """AEN_XMACRO: the enum body text[bstart:bend] with each #include "list"
    inside it replaced by the list's invocations of the function-like macros
    that the body #defines, expanded (an X-macro list). Offsets before the
    first include keep their lines."""
    body = raw[bstart:bend]
    macros = {}
    for d in XMACRO_DEFINE_RE.finditer(body):
        ps = d.group(2).strip()
        macros[d.group(1)] = ([p.strip() for p in ps.split(",")] if ps else [],
                              d.group(3).replace("\\\n", " ").strip())
    includes = list(XMACRO_INCLUDE_RE.finditer(body))
    if not macros or not includes:
        raise GenError("%s: AEN_XMACRO: the enum body #defines its list macros and #includes the list" % where)
    call_re = re.compile(r"\b(%s)\s*\(" % "|".join(re.escape(n) for n in sorted(macros)))
    out, pos = [], 0
    for inc in includes:
        path = os.path.join(os.path.dirname(header_path), inc.group(1))
        try:
            lraw, ltext, lcode = read_source(path)
        except OSError:
            raise GenError("%s: AEN_XMACRO: cannot read the list %s" % (where, inc.group(1)))
        lrel = os.path.basename(path)
        pieces = []
        for c in call_re.finditer(lcode):
            lwhere = "%s:%d" % (lrel, line_of(lcode, c.start()))
            inner, _ = read_parens(ltext, c.end() - 1, lwhere)
            params, repl = macros[c.group(1)]
            pieces.append(xmacro_expand(params, repl, split_top(inner), lwhere, c.group(1)))
        if not pieces:
            raise GenError("%s: AEN_XMACRO: %s holds no invocation of %s" % (where, inc.group(1), ", ".join(sorted(macros))))
        out.append(text[bstart + pos:bstart + inc.start()])
        out.append(" ".join(pieces))
        pos = inc.end()
    out.append(text[bstart + pos:bend])
    return "".join(out)


def scan_enum_marker(text, code, m, rel, items, raw=None, path=None):
    """One AUTO_ENUM at m; returns the index after its ';'."""
    where = "%s:%d" % (rel, line_of(text, m.start()))
    if not rel.endswith(".h"):
        raise GenError("%s: AUTO_ENUM stands after an enum declared in a header (.h)" % where)
    mods, after = read_aen_mods(text, m.end(), where)
    name, is_class, bstart, bend = find_enum_before(code, m.start(), where)
    en = dict(name=name, is_class=is_class, pad=False, tail=None, prefix=None, file=rel,
              line=line_of(text, m.start()))
    xmacro = False
    for aname, arg in mods:
        if aname == "AEN_PAD" and arg is None:
            en["pad"] = True
        elif aname == "AEN_XMACRO" and arg is None:
            xmacro = True
        elif aname == "AEN_TAIL" and arg is not None and IDENT_RE.fullmatch(arg.strip()):
            en["tail"] = arg.strip()
        elif aname == "AEN_PREFIX" and arg is not None and IDENT_RE.fullmatch(arg.strip()):
            en["prefix"] = arg.strip()
        elif aname in ("AEN_PAD", "AEN_TAIL", "AEN_PREFIX", "AEN_XMACRO"):
            raise GenError("%s: %s expected" % (where, {"AEN_PAD": "AEN_PAD (no argument)",
                                                         "AEN_XMACRO": "AEN_XMACRO (no argument)",
                                                         "AEN_TAIL": "AEN_TAIL(EnumName)",
                                                         "AEN_PREFIX": "AEN_PREFIX(prefix)"}[aname]))
        else:
            raise GenError("%s: unknown annotation %s of AUTO_ENUM" % (where, aname))
    if xmacro:
        body = enum_xmacro_body(raw, text, bstart, bend, path, where)
        values = parse_enumerators(text[:bstart] + body, bstart, bstart + len(body), rel)
    else:
        values = parse_enumerators(text, bstart, bend, rel)
    if not values:
        raise GenError("%s: enum %s has no enumerators" % (where, name))
    for v in values:
        if v["keys"] is None:
            k = v["name"]
            if en["prefix"] and k.startswith(en["prefix"]) and len(k) > len(en["prefix"]):
                k = k[len(en["prefix"]):]
            v["keys"] = [k]
    en["values"] = values
    items["enums"].append(en)
    return after


def scan_header(path, rel, items):
    raw, text, code = read_source(path)
    pos = 0
    while True:
        m = ENUM_MARKER_RE.search(code, pos)
        if not m:
            break
        pos = scan_enum_marker(text, code, m, rel, items, raw, path)


def enum_stem(rel):
    stem, ext = os.path.splitext(os.path.basename(rel))
    return "%s_%s_enums" % (stem, ext[1:])


def check_enums(items):
    seen = {}
    for e in items["enums"]:
        p = seen.get(e["name"])
        if p:
            raise GenError("%s:%d: enum %s is already marked at %s:%d" % (e["file"], e["line"], e["name"], p["file"], p["line"]))
        seen[e["name"]] = e
    for e in items["enums"]:
        if e["tail"]:
            if e["tail"] not in seen:
                raise GenError("%s:%d: AEN_TAIL(%s): no enum of that name is marked in the unit" % (e["file"], e["line"], e["tail"]))
            if e["tail"] == e["name"]:
                raise GenError("%s:%d: enum %s cannot be its own tail" % (e["file"], e["line"], e["name"]))
    stems = {}
    for e in items["enums"]:
        st = enum_stem(e["file"])
        if stems.setdefault(st, e["file"]) != e["file"]:
            raise GenError("%s:%d: %s and %s would share the generated files %s.*" % (e["file"], e["line"], e["file"], stems[st], st))
    return seen


def generate_enum_files(cfg, items, source_dir, out_dir):
    """{file name: text} of the unit's enum tables, one pair per declaring header."""
    by_name = check_enums(items)
    files = {}
    for e in items["enums"]:
        files.setdefault(e["file"], []).append(e)
    out = {}
    for rel in sorted(files, key=bkey):
        stem = enum_stem(rel)
        es = files[rel]
        h = []
        w = h.append
        w("// Generated by tools/autogen/hkautogen.py from the AUTO_ENUM markers of %s." % rel)
        w("// Do not edit: change the markers and rebuild.")
        w("#pragma once")
        w("")
        w('#include "structdefines.h"')
        w("")
        w("#ifdef __cplusplus")
        w('extern "C" {')
        w("#endif")
        w("")
        for e in es:
            w("extern StaticDefine %sEnum[];" % e["name"])
            w("void Enum_%s_AutoGen(void);" % e["name"])
        w("")
        w("#ifdef __cplusplus")
        w("}")
        w("#endif")
        out[stem + ".h"] = "\n".join(h) + "\n"

        c = []
        w = c.append
        inc = os.path.relpath(os.path.join(source_dir, rel), out_dir).replace(os.sep, "/")
        w("// Generated by tools/autogen/hkautogen.py from the AUTO_ENUM markers of %s." % rel)
        w("// Do not edit: change the markers and rebuild.")
        w('#include "%s"' % inc)
        w('#include "%s.h"' % stem)
        others = sorted({enum_stem(by_name[e["tail"]]["file"]) for e in es if e["tail"]} - {stem}, key=bkey)
        for o in others:
            w('#include "%s.h"' % o)
        w("")
        w("#include <stdint.h>")
        w("")
        w("// clang-format off")
        for e in es:
            qual = e["name"] + "::" if e["is_class"] else ""
            w("StaticDefine %sEnum[] = { // %s:%d" % (e["name"], rel, e["line"]))
            w("\t{DEFINE_INT, 0},")
            for v in e["values"]:
                for k in v["keys"]:
                    w("\t{%s, (intptr_t)%s%s}," % (c_string(k), qual, v["name"]))
            w("\t{DEFINE_END, 0},")
            if e["pad"]:
                w("\t{DEFINE_END, 0}, // pad (AEN_PAD)")
            w("};")
            w("")
        w("// clang-format on")
        for e in es:
            w("static char sbEnum_%s_AutoGenDone;" % e["name"])
            w('extern "C" void Enum_%s_AutoGen(void)' % e["name"])
            w("{")
            w("\tif (sbEnum_%s_AutoGenDone)" % e["name"])
            w("\t\treturn;")
            w("\tsbEnum_%s_AutoGenDone = 1;" % e["name"])
            w("\tStaticDefineRegisterNamed(%sEnum, %s);" % (e["name"], c_string(e["name"])))
            if e["tail"]:
                w("\tStaticDefineAddTailList(%sEnum, %sEnum);" % (e["name"], e["tail"]))
            w("}")
            w("")
        out[stem + ".cpp"] = "\n".join(c).rstrip("\n") + "\n"
    return out


def unit_sources(source_dir, extra_dirs=(), exts=(".h", ".c", ".cpp")):
    """The unit's marked-source candidates: (path relative to source_dir, full
    path) in byte order of the relative paths; generated folders, build
    folders, hidden folders, tests and benchmarks left out."""
    files = []
    for base in [source_dir] + list(extra_dirs):
        for root, dirs, names in os.walk(base):
            dirs[:] = [d for d in dirs if d != "autogen" and not d.startswith(".")
                       and not d.startswith("build")]
            for n in names:
                if n.endswith(exts) and not re.search(r"_(test|bench)\.(c|cpp)$", n):
                    full = os.path.join(root, n)
                    files.append((os.path.relpath(full, source_dir).replace(os.sep, "/"), full))
    files.sort(key=lambda f: f[0].encode("utf-8"))
    return files


def collect(source_dir, extra_dirs=()):
    items = {"runs": [], "cmds": [], "enums": []}
    for rel, full in unit_sources(source_dir, extra_dirs):
        if rel.endswith(".h"):
            scan_header(full, rel, items)
        else:
            scan_file(full, rel, items)
    return items


def c_string(s):
    if s is None:
        return "NULL"
    out = ['"']
    for ch in s.encode("utf-8"):
        c = chr(ch)
        if c == "\\":
            out.append("\\\\")
        elif c == '"':
            out.append('\\"')
        elif c == "\n":
            out.append("\\n")
        elif c == "\t":
            out.append("\\t")
        elif 32 <= ch < 127:
            out.append(c)
        else:
            out.append("\\%03o" % ch)
    out.append('"')
    return "".join(out)


def bkey(s):
    return s.encode("utf-8")


def command_context(items):
    """What the command wrappers may name of the unit: its marked structs and
    enums, by name, with the declaring file."""
    structs = items.get("structs") or {}
    return dict(structs={n: s["file"] for n, s in structs.items()},
                enums={e["name"]: e["file"] for e in items.get("enums", [])})


def record_lines(c, name, cfg):
    """One static Cmd initializer (without the surrounding declaration)."""
    out = ["\t%d, %s, %s, %d," % (c["access_level"], c_string(name), c_string(c["filename"]), c["line"]),
           "\t%s, %s, %s," % (c_string(c["products"]), c_string(cfg["library"]), c_string(c["categories"])),
           "\t{"]
    if c["is_var"]:
        out.append("\t\t{NULL, %d, NULL, 0, 0x%x, %d, 0, NULL}," % (c["kind"], c["value_flags"], c["max"]))
    else:
        for p in c["args"]:
            out.append("\t\t{%s, %d, %s, %d, 0x%x, 0, %d, %s}," % (c_string(p["name"]), p["kind"], p["table"] or "NULL",
                                                                  p["size"], p["flags"], p["ac_type"], p["ac_data"]))
    out.append("\t},")
    handler = c["callback"] if c["is_var"] else c["wrapper"]
    out.append("\t0x%x, %s, %s," % (c["flags"], c_string(c["comment"]), handler or "NULL"))
    out.append("\t%s, %s," % ("{NULL, 0, NULL, 0, 0, 0, 0, NULL}" if c["is_var"] else cmd_return_data(c),
                              c.get("alternate_wrapper") or "NULL"))
    return out


def generate_commands(cfg, items):
    """The unit's command records, wrappers, variable binders, the
    registration routine <prefix>AutoRegisterCommands and the step-4 enum
    bindings of arguments (items["argenums"])."""
    prefix = cfg["prefix"]
    ctx = command_context(items)
    cmds = items["cmds"]
    for c in cmds:
        if not c["is_var"]:
            cmd_resolve(c, ctx)
    by_list = {}
    for c in cmds:
        lst = "early" if c["flags"] & CMDF_EARLY_CMD_LINE else "public"
        c["list"] = lst
        for name in [c["name"]] + c["aliases"]:
            key = name.replace("_", "").lower()
            prev = by_list.setdefault(lst, {}).get(key)
            if prev:
                raise GenError("%s:%d: command %s has the same name as %s at %s:%d in the %s list"
                               % (c["file"], c["line"], name, prev[1], prev[0]["file"], prev[0]["line"], lst))
            by_list[lst][key] = (c, name)
    cmds = sorted(cmds, key=lambda c: (bkey(c["name"]), c["list"] != "public", bkey(c["file"]), c["line"]))
    seen = {}
    for c in cmds:
        n = seen.get(c["name"], 0) + 1
        seen[c["name"]] = n
        suffix = "" if n == 1 else str(n)
        c["wrapper"] = None if c["is_var"] else "Cmd_%s_AutoGen%s" % (c["name"], suffix)
        c["record"] = ("sCmds_%s%s" if c["aliases"] else "sCmd_%s%s") % (c["name"], suffix)
        c["ref"] = c["record"] if c["aliases"] else "&" + c["record"]
        c["alternate_wrapper"] = "CmdAlt_%s_AutoGen%s" % (c["name"], suffix) if c.get("alternate") else None

    # Commands of files in a folder of the unit go to that folder's file
    # (<prefix>_cmds_<folder>.cpp); those of files at the unit's root stay
    # in the runners' file.
    groups = {}
    for c in cmds:
        folder = c["file"].split("/")[0] if "/" in c["file"] else ""
        groups.setdefault(folder, []).append(c)
    folders = sorted((f for f in groups if f), key=bkey)
    items["argenums"] = []
    files = {}
    for f in folders:
        if not IDENT_RE.fullmatch(f):
            raise GenError("%s: the folder name %r cannot name a registration routine" % (groups[f][0]["file"], f))
        lines = ["// Generated by tools/autogen/hkautogen.py from the markers in the %s sources of %s/."
                 % (cfg["library"], f), "// Do not edit: change the markers and rebuild.",
                 '#include "autorun.h"', '#include "cmdparse.h"', "", "#include <stddef.h>", ""]
        lines += command_section(cfg, items, groups[f], "%sAutoRegisterCommands_%s" % (prefix, f),
                                 "%sAutoBindArgEnums_%s" % (prefix, f), [])
        files["%s_cmds_%s.cpp" % (prefix.lower(), f)] = "\n".join(lines).rstrip("\n") + "\n"
    items["cmd_files"] = files
    out = []
    if folders:
        out.append("// The registration routines of the folders' commands (<prefix>_cmds_<folder>.cpp).")
        for f in folders:
            out.append('extern "C" void %sAutoRegisterCommands_%s(void);' % (prefix, f))
        out.append("")
    out += command_section(cfg, items, groups.get("", []), "%sAutoRegisterCommands" % prefix, None,
                           ["\t%sAutoRegisterCommands_%s();" % (prefix, f) for f in folders], main=True)
    return out


def command_section(cfg, items, cmds, register_fn, bind_fn, calls, main=False):
    """Records, wrappers and binders of some of the unit's commands, and the
    routine that registers them (then runs calls). The runners' file (main)
    gets its later headers moved up to the mark; a folder's file binds its
    enum-name arguments in its own routine bind_fn."""
    ctx = command_context(items)
    out = []
    w = out.append
    fcmds = [c for c in cmds if not c["is_var"]]
    # Every header of the file comes before the prototypes below: a function
    # a header declares with C linkage keeps it when redeclared after it.
    # (generate() moves the later ones up here.)
    headers = {"cmdautogen.h"}
    if any(c["condition"] or c["client_level"] is not None or c["server_types"] for c in cmds):
        headers.add("GlobalTypes.h")
    if any(c["result"] == "struct" and not c["flags"] & CMDF_KEEP_RETURNED_STRUCT for c in fcmds):
        headers.add("textparser.h")
    tables, fwds, enum_tables, ac_vars = set(), set(), set(), set()
    for c in fcmds:
        for p in c["args"]:
            if p["header"]:
                headers.add(p["header"])
            if p["table"]:
                tables.add(p["table"])
                fwds.add(p["fwd"])
            if p.get("ac_enum"):
                enum_tables.add(p["ac_enum"])
            if p.get("ac_var"):
                ac_vars.add(p["ac_var"])
        if c["result"] == "struct":
            tables.add("parse_" + c["result_struct"])
            fwds.add(c["result_struct"])
    for e in sorted(enum_tables, key=bkey):
        headers.add(enum_stem(ctx["enums"][e]) + ".h")
    for h in sorted(headers, key=bkey):
        w('#include "%s"' % h)
    if main:
        w(INCLUDES_HERE)
    w("")
    if fwds or tables or ac_vars:
        w("// Field tables of struct arguments and results; completion name lists.")
        for f in sorted(fwds, key=bkey):
            w("struct %s;" % f)
        for t in sorted(tables, key=bkey):
            w('extern "C" ParseTable %s[];' % t)
        for v in sorted(ac_vars, key=bkey):
            w("extern void *%s;" % v)
        w("")

    decls = set()
    for c in cmds:
        link = 'extern "C" ' if c["extern_c"] else ""
        if c["is_var"]:
            if c["callback"]:
                decls.add("%svoid %s(Cmd *cmd, CmdContext *cmd_context);" % (link, c["callback"]))
        else:
            decls.add(cmd_function_decl(c))
            if c.get("alternate"):
                decls.add("%svoid %s(void);" % (link, c["alternate"]))
    if decls:
        w("// Functions of the unit's modules that the records below name, declared as")
        w("// their definitions are: a different definition fails to link.")
        for d in sorted(decls, key=bkey):
            w(d)
        w("")

    for c in fcmds:
        out.extend(cmd_wrapper_lines(c))
        if c.get("alternate"):
            out += ["static void %s(Cmd *cmd, CmdContext *cmd_context)" % c["alternate_wrapper"], "{",
                    "\t%s();" % c["alternate"], "}", ""]

    for c in cmds:
        if c["aliases"]:
            w("static Cmd %s[%d] = { // %s" % (c["record"], len(c["aliases"]) + 2, c["file"]))
            for name in [c["name"]] + c["aliases"]:
                w("\t{")
                out.extend("\t" + l for l in record_lines(c, name, cfg))
                w("\t},")
            w("\t{},")
        else:
            w("static Cmd %s = { // %s" % (c["record"], c["file"]))
            out.extend(record_lines(c, c["name"], cfg))
        w("};")
        w("")

    for c in cmds:
        if not c["is_var"]:
            continue
        w('extern "C" void *CmdVar_%s_AutoGen(void *addr, int data_size)' % c["name"])
        w("{")
        w("\t%s.data[0].ptr = addr;" % c["record"])
        w("\t%s.data[0].data_size = data_size;" % c["record"])
        w("\treturn addr;")
        w("}")
        w("")

    w('extern "C" void %s(void)' % register_fn)
    w("{")
    if any(c["condition"] and "appType" in c["condition"] or c["client_level"] is not None for c in cmds):
        w("\tGlobalType appType = GetAppGlobalType();")
    for c in cmds:
        lst = "gEarlyCmdList" if c["list"] == "early" else "gGlobalCmdList"
        body = []
        if c["client_level"] is not None:
            body += ["\tif (appType == GLOBALTYPE_CLIENT)"]
            if c["aliases"]:
                body += ["\t\tfor (Cmd *alias = %s; alias->name; alias++)" % c["record"],
                         "\t\t\talias->access_level = %d;" % c["client_level"]]
            else:
                body += ["\t\t%s.access_level = %d;" % (c["record"], c["client_level"])]
        if c["aliases"]:
            body.append("\tcmdListRegisterCmdArray(&%s, %s);" % (lst, c["record"]))
        else:
            body.append("\tcmdListRegisterCmd(&%s, &%s);" % (lst, c["record"]))
        for t in c["server_types"]:
            body.append("\tcmdAddTag(&%s%s, GLOBALTYPE_%s);" % (c["record"], "[0]" if c["aliases"] else "", t))
        if c["condition"]:
            w("\tif (%s) {" % c["condition"])
            out.extend("\t" + l for l in body)
            w("\t}")
        else:
            out.extend(body)
    out.extend(calls)
    w("}")
    w("")

    # Arguments that take enum names are bound to their enums in step 4, once
    # every unit's enums are registered.
    binds = []
    for c in fcmds:
        for p in c["args"]:
            if p["enum_bind"]:
                ref = c["record"] + ("[0]" if c["aliases"] else "")
                binds.append((bkey(c["name"]), "\tcmdSetArgEnum(&%s, %s, %s);" % (ref, c_string(p["name"]), c_string(p["enum_bind"]))))
    if bind_fn is None:
        items["argenums"] += binds
    elif binds:
        w('extern "C" void %s(void)' % bind_fn)
        w("{")
        out.extend(code for _, code in sorted(binds))
        w("}")
        w("")
        items["argenums"].append((bkey(register_fn), "\t%s();" % bind_fn))
        items.setdefault("argenum_fns", []).append(bind_fn)
    return out


def generate(unit, cfg, items):
    prefix = cfg["prefix"]
    below = cfg["below"]
    lines = []
    w = lines.append
    w("// Generated by tools/autogen/hkautogen.py from the markers in the %s sources." % cfg["library"])
    w("// Do not edit: change the markers and rebuild.")
    w('#include "autorun.h"')
    w('#include "autoruntrace.h"')
    w('#include "cmdparse.h"')
    w("")
    w("#include <stddef.h>")
    w("")
    w("#ifndef HK_SVN_SERVER")
    w('#define HK_SVN_SERVER "http://svn.veldane.local/svn/dev"')
    w("#endif")
    w("")

    # ---- commands and variables -------------------------------------------
    cmds = items["cmds"]
    binders = [c for c in cmds if c["is_var"]]
    lines.extend(generate_commands(cfg, items))

    # ---- start-up functions ------------------------------------------------
    runs = items["runs"]
    seen_runs = {}
    for r in runs:
        k = (r["step"], r["fn"])
        if k in seen_runs:
            p = seen_runs[k]
            raise GenError("%s:%d: %s(%s) is already marked at %s:%d" % (r["file"], r["line"], r["marker"], r["fn"], p["file"], p["line"]))
        seen_runs[k] = r
    thunk = lambda r: "autoRun%s_%s" % (r["step"], r["fn"])
    tdecls = sorted({'extern "C" void %s(void);' % thunk(r) for r in runs}, key=bkey)
    binder_thunks = sorted({'extern "C" void autoCmdVarBind_%s(void);' % c["name"] for c in binders}, key=bkey)
    if tdecls or binder_thunks:
        w("// Thunks that the markers define in the modules.")
        for d in tdecls + binder_thunks:
            w(d)
        w("")
    enums = sorted(items.get("enums", []), key=lambda e: bkey(e["name"]))
    if enums:
        w("// Enum table registrations (autogen/<header>_h_enums.cpp).")
        for e in enums:
            w('extern "C" void Enum_%s_AutoGen(void);' % e["name"])
        w("")
    exprfuncs = sorted(items.get("exprfuncs", []), key=lambda f: bkey(f["name"]))
    seen_expr = {}
    for f in exprfuncs:
        other = seen_expr.setdefault(f["name"].lower(), f)
        if other is not f:
            raise GenError("%s:%d: expression function %s has the name of the one at %s:%d"
                           % (f["file"], f["line"], f["name"], other["file"], other["line"]))
    if unit == "Hearthkit" or exprfuncs:
        w("// The registration of the %s expression-function array (step 2)."
          % ("library's" if unit == "Hearthkit" else "unit's"))
        w('#include "expressionfunc.h"')
        w("")
        lines.extend(expr_func_lines(prefix, exprfuncs))
        lines.extend(expr_func_getter(prefix, exprfuncs))
    lines.extend(ast_declarations(items))
    lines.extend(float_declarations(items.get("floats", [])))
    if items.get("argenum_fns"):
        w("// Step-4 enum bindings of the folders' arguments.")
        for fn in items["argenum_fns"]:
            w('extern "C" void %s(void);' % fn)
        w("")

    def step_items(step):
        out = []
        for r in runs:
            if r["step"] == step:
                out.append((r["rank"], bkey(r["fn"]), "\t%s(); // %s" % (thunk(r), r["file"])))
        return out

    if unit == "Hearthkit":
        for part, fname in (("EveryCall", "hearthkitEarlyInitEveryCall"), ("Early", "hearthkitEarlyInitOnce")):
            w("// Part of hearthkitEarlyInit (%s)." % ("every call" if part == "EveryCall" else "first call only"))
            w('extern "C" void %s(void)' % fname)
            w("{")
            for _, _, code in sorted(step_items(part)):
                w(code)
            w("}")
            w("")
    else:
        for part in ("EveryCall", "Early"):
            if step_items(part):
                r = [x for x in runs if x["step"] == part][0]
                raise GenError("%s:%d: early-initialisation markers belong to Hearthkit only" % (r["file"], r["line"]))

    if items.get("budgets"):
        w('#include "memorybudget.h"')
        w("")

    fns = items.get("latelinks", [])
    if fns or unit == "Hearthkit":
        lines.extend(generate_latelinks(prefix, fns))

    rev = cfg["revision"]
    url_path = cfg["branch"]
    w('extern "C" void %sRegisterSVNBranch(void)' % prefix)
    w("{")
    w("\tif (gBuildRevision < %d)" % rev)
    w("\t\tgBuildRevision = %d;" % rev)
    w('\tRegisterSVNBranch(HK_SVN_SERVER "/%s");' % url_path)
    w("}")
    w("")

    for step in range(8):
        its = step_items(step)
        its += latelink_step_items(prefix, step, items.get("latelinks", []))
        its += ast_step_items(step, items)
        its += budget_step_items(step, items.get("budgets", []))
        its += float_step_items(step, items.get("floats", []))
        if step == 0:
            rank = RANK_REVISION_LIB if unit == "Hearthkit" else RANK_REVISION_OTHER
            its.append((rank, b"", "\tif (gBuildRevision < %d)\n\t\tgBuildRevision = %d;\n\tRegisterSVNBranch(HK_SVN_SERVER \"/%s\");"
                        % (rev, rev, url_path)))
        if step == 2:
            its.append((RANK_COMMANDS, b"", "\t%sAutoRegisterCommands();" % prefix))
            if exprfuncs:
                its.append((RANK_EXPRFUNCS, b"", "\texprRegisterFunctionArray(s%sExprFuncs, %d, 0);"
                            % (prefix.capitalize(), len(exprfuncs))))
            elif unit == "Hearthkit":
                its.append((RANK_EXPRFUNCS, b"", "\texprRegisterFunctionArray(NULL, 0, 0);"))
            for c in binders:
                its.append((RANK_BINDERS, bkey(c["name"]), "\tautoCmdVarBind_%s();" % c["name"]))
            for e in enums:
                its.append((RANK_ENUMS, bkey(e["name"]), "\tEnum_%s_AutoGen(); // %s" % (e["name"], e["file"])))
        if step == 4:
            for key, code in items.get("argenums", []):
                its.append((RANK_ARG_ENUMS, key, code))
        w("static int sbAutoRunStep%dDone;" % step)
        w('extern "C" void %sAutoRunStep%d(void)' % (prefix, step))
        w("{")
        w("\tif (sbAutoRunStep%dDone)" % step)
        w("\t\treturn;")
        w("\tsbAutoRunStep%dDone = 1;" % step)
        w("\tgiCurAutoRunStep = %d;" % step)
        w("\tautoRunTrace('%s', %d);" % (cfg["trace"], step))
        if below:
            w("\t%sAutoRunStep%d();" % (below, step))
        for _, _, code in sorted(its, key=lambda x: (x[0], x[1])):
            w(registration_trace(cfg["trace"], step, code))
            w(code)
        w("}")
        w("")

    if cfg["program"]:
        w('extern "C" void DO_AUTO_RUNS(void)')
        w("{")
        w("\thearthkitEarlyInit();")
        for step in range(7):
            w("\t%sAutoRunStep%d();" % (prefix, step))
        w("}")
        w("")
        w('extern "C" int doAutoRunsPostFileSystem(void)')
        w("{")
        w("\t%sAutoRunStep7();" % prefix)
        w("\treturn 0;")
        w("}")
        w("")
        w("// The program's branch routine for autoRunRegisterSVNBranches, known from")
        w("// load on (before step 0).")
        w("static const int sbProgramSVNBranchSet = (autoRunSetProgramSVNBranch(%sRegisterSVNBranch), 1);" % prefix)
    else:
        w('extern "C" void %sDoAutoRuns(void)' % prefix)
        w("{")
        w("\thearthkitEarlyInit();")
        for step in range(7):
            w("\t%sAutoRunStep%d();" % (prefix, step))
        w("}")
    return hoist_includes(lines)


INCLUDES_HERE = "// (headers of the later sections)"


def hoist_includes(lines):
    """The file's text with the headers of its later sections moved up to the
    command section's includes."""
    at = lines.index(INCLUDES_HERE)
    have = set(l for l in lines[:at] if l.startswith('#include "'))
    moved, rest = [], []
    for l in lines[at + 1:]:
        if l.startswith('#include "'):
            if l not in have:
                have.add(l)
                moved.append(l)
        else:
            rest.append(l)
    return "\n".join(lines[:at] + moved + rest) + "\n"


# ---- overridable (LATELINK) functions ------------------------------------
#
# A header declares an overridable function with the word LATELINK in front
# of its declaration ("LATELINK bool shouldSendDumps(void);"); the module
# that holds the default defines it as DEFAULT_LATELINK_<name>. The generator
# writes the call stub named as the function, the table of implementation
# pointers and stored signature texts (byte order of the names), the step-0
# default registrations and the step-1 caller checks (one per declaring
# header).

RANK_LATELINK = 70           # step 0, after the early module set-up
LATELINK_DECL_RE = re.compile(r"\bLATELINK\b")
LATELINK_DEFAULT_RE = re.compile(r"\bDEFAULT_LATELINK_([A-Za-z_]\w*)\s*\(")
SIG_TOKEN_RE = re.compile(r"[A-Za-z_]\w*|\*|&|::|[^\sA-Za-z_]")
# Words that are never a parameter's name.
SIG_TYPE_WORDS = {"void", "char", "short", "int", "long", "float", "double", "bool", "signed",
                  "unsigned", "const", "volatile", "struct", "enum", "union"}
SIG_DROP_WORDS = {"extern", "static", "inline", "__cdecl", "__stdcall"}


def sig_tokens(text):
    return [t for t in SIG_TOKEN_RE.findall(text) if t not in SIG_DROP_WORDS]


def latelink_param_types(params_text, where):
    """The parameters of a declaration -> list of token lists (names dropped)."""
    if params_text.strip() in ("", "void"):
        return []
    out = []
    for p in split_top(params_text):
        toks = sig_tokens(p)
        if not toks or "..." in p or "(" in p or "[" in p or "=" in p:
            raise GenError("%s: overridable parameter %r is not supported (no variadic, function, array or default parameters)"
                           % (where, p.strip()))
        if len(toks) > 1 and IDENT_RE.fullmatch(toks[-1]) and toks[-1] not in SIG_TYPE_WORDS \
                and toks[-2] not in ("struct", "enum", "union"):
            toks = toks[:-1]
        out.append(toks)
    return out


def latelink_signature(ret_toks, param_toks):
    """Every token followed by one blank, the result first."""
    return "".join(t + " " for t in ret_toks) + "".join(t + " " for p in param_toks for t in p)


def latelink_module(rel):
    return os.path.splitext(os.path.basename(rel))[0].lower()


def latelink_read_decl(text, i, where):
    """The declaration from text[i] to its ';': (ret tokens, name, param token lists)."""
    j = text.find("(", i)
    k = text.find(";", i)
    if j < 0 or (0 <= k < j):
        raise GenError("%s: LATELINK must stand before a function declaration ending with ';'" % where)
    head = text[i:j].rstrip()
    m = re.search(r"([A-Za-z_]\w*)$", head)
    if not m:
        raise GenError("%s: cannot read the overridable function's name after LATELINK" % where)
    ret = sig_tokens(head[:m.start()])
    if not ret:
        raise GenError("%s: overridable function %s has no result type" % (where, m.group(1)))
    params_text, after = read_parens(text, j, where)
    return ret, m.group(1), latelink_param_types(params_text, where), after


def scan_latelinks(path, rel, out):
    raw, text, code = read_source(path)
    if "LATELINK" not in code:
        return
    if rel.endswith(".h"):
        for m in LATELINK_DECL_RE.finditer(code):
            where = "%s:%d" % (rel, line_of(text, m.start()))
            ret, name, params, after = latelink_read_decl(text, m.end(), where)
            j = skip_ws(text, after)
            if j >= len(text) or text[j] != ";":
                raise GenError("%s: the LATELINK declaration of %s must end with ';'" % (where, name))
            out["decls"].append(dict(name=name, ret=ret, params=params, file=rel,
                                     module=latelink_module(rel), line=line_of(text, m.start()),
                                     sig=latelink_signature(ret, params)))
        return
    for m in LATELINK_DEFAULT_RE.finditer(code):
        line_start = code.rfind("\n", 0, m.start()) + 1
        head = text[line_start:m.start()]
        # the result type may stand on the line before ("static" is refused below)
        if not head.strip():
            prev = code.rfind("\n", 0, max(line_start - 1, 0)) + 1
            head = text[prev:line_start - 1]
        where = "%s:%d" % (rel, line_of(text, m.start()))
        params_text, after = read_parens(text, m.end() - 1, where)
        j = skip_ws(text, after)
        if j >= len(text) or text[j] != "{":
            continue  # a call or a declaration, not the definition
        head_toks = SIG_TOKEN_RE.findall(head)
        if "static" in head_toks:
            raise GenError("%s: the default DEFAULT_LATELINK_%s must not be static" % (where, m.group(1)))
        ret = sig_tokens(head)
        if not ret or not all(IDENT_RE.fullmatch(t) or t in ("*", "&", "::") for t in ret):
            raise GenError("%s: cannot read the result type of DEFAULT_LATELINK_%s" % (where, m.group(1)))
        params = latelink_param_types(params_text, where)
        out["defaults"].append(dict(name=m.group(1), ret=ret, params=params, file=rel,
                                    module=latelink_module(rel), line=line_of(text, m.start()),
                                    sig=latelink_signature(ret, params), extern_c=rel.endswith(".c")))


def collect_latelinks(source_dir):
    out = {"decls": [], "defaults": []}
    for rel, full in unit_sources(source_dir):
        scan_latelinks(full, rel, out)
    return out


def latelink_check(ll):
    """Pairs declarations with defaults; returns the functions in byte order of names."""
    defaults = {}
    for d in ll["defaults"]:
        if d["name"] in defaults:
            p = defaults[d["name"]]
            raise GenError("%s:%d: DEFAULT_LATELINK_%s is already defined at %s:%d" % (d["file"], d["line"], d["name"], p["file"], p["line"]))
        defaults[d["name"]] = d
    decls = {}
    for d in ll["decls"]:
        lst = decls.setdefault(d["name"], [])
        if any(x["module"] == d["module"] for x in lst):
            raise GenError("%s:%d: %s is already declared LATELINK in %s" % (d["file"], d["line"], d["name"], d["module"]))
        lst.append(d)
    for name, d in defaults.items():
        if name not in decls:
            raise GenError("%s:%d: DEFAULT_LATELINK_%s has no LATELINK declaration in a header" % (d["file"], d["line"], name))
    fns = []
    for name in sorted(decls, key=bkey):
        first = decls[name][0]
        if name not in defaults:
            raise GenError("%s:%d: LATELINK %s has no default (DEFAULT_LATELINK_%s)" % (first["file"], first["line"], name, name))
        fns.append(dict(name=name, decls=decls[name], default=defaults[name]))
    return fns


def latelink_type(toks):
    return " ".join(toks).replace(" :: ", "::")


def generate_latelinks(prefix, fns):
    """The stubs, the table, the early traps and the table's accessors."""
    lines = []
    w = lines.append
    w("// ---- overridable functions ----------------------------------------------")
    w('#include "latelink.h"')
    for h in sorted({os.path.basename(d["file"]) for f in fns for d in f["decls"]}, key=bkey):
        w('#include "%s"' % h)
    w("")
    if fns:
        w("// The defaults that the modules define.")
        for f in fns:
            d = f["default"]
            link = 'extern "C" ' if d["extern_c"] else ""
            w("%s%s DEFAULT_LATELINK_%s(%s);" % (link, latelink_type(d["ret"]), f["name"],
                                                ", ".join(latelink_type(p) for p in d["params"]) or "void"))
        w("")
        w("// Until step 0 installs the defaults, a call reports the function by name.")
        for f in fns:
            d = f["decls"][0]
            ret = latelink_type(d["ret"])
            w("static %s lateLinkEarly_%s(%s)" % (ret, f["name"], ", ".join(latelink_type(p) for p in d["params"]) or "void"))
            w("{")
            w('\tlateLinkCalledBeforeRegistration("%s");' % f["name"])
            if d["ret"] != ["void"]:
                w("\treturn {};")
            w("}")
        w("")
    w("// Implementation pointer and stored signature text of every function, in")
    w("// byte order of the names.")
    w("static struct")
    w("{")
    for f in fns:
        w("\tdecltype(&%s) fn_%s;" % (f["name"], f["name"]))
        w("\tconst char *sig_%s;" % f["name"])
    w("\tint unused;")
    w("} sLateLinkTable = {")
    for f in fns:
        w("\tlateLinkEarly_%s, NULL," % f["name"])
    w("\t0,")
    w("};")
    w("")
    for f in fns:
        d = f["decls"][0]
        args = ["a%d" % i for i in range(len(d["params"]))]
        w("HK_LATELINK_STUB %s %s(%s)" % (latelink_type(d["ret"]), f["name"],
                         ", ".join("%s %s" % (latelink_type(p), a) for p, a in zip(d["params"], args)) or "void"))
        w("{")
        call = "sLateLinkTable.fn_%s(%s);" % (f["name"], ", ".join(args))
        w("\t" + ("return " + call if d["ret"] != ["void"] else call))
        w("}")
        w("")
    w("static const LateLinkInfo sLateLinks[] = {")
    for f in fns:
        w('\t{"%s", "%s", %s, (void **)&sLateLinkTable.fn_%s, &sLateLinkTable.sig_%s},'
          % (f["name"], f["default"]["module"], c_string(f["default"]["sig"]), f["name"], f["name"]))
    w('\t{NULL, NULL, NULL, NULL, NULL},')
    w("};")
    w("")
    w('extern "C" const LateLinkInfo *%sLateLinks(int *count)' % prefix)
    w("{")
    w("\t*count = %d;" % len(fns))
    w("\treturn sLateLinks;")
    w("}")
    w("")
    return lines


def latelink_step_items(prefix, step, fns):
    """Step 0: the defaults in byte order of the names; step 1: the caller checks,
    by declaring module."""
    if not fns or step not in (0, 1):
        return []
    code = []
    if step == 0:
        for f in fns:
            code.append("\tsLateLinkTable.fn_%s = DEFAULT_LATELINK_%s;" % (f["name"], f["name"]))
            code.append('\tlateLinkCheckArgString(&sLateLinkTable.sig_%s, %s, "%s");'
                        % (f["name"], c_string(f["default"]["sig"]), f["name"]))
    else:
        checks = sorted(((bkey(d["module"]), bkey(f["name"]), f, d) for f in fns for d in f["decls"]), key=lambda x: x[:2])
        for _, _, f, d in checks:
            code.append('\tlateLinkCheckArgString(&sLateLinkTable.sig_%s, %s, "%s"); // %s'
                        % (f["name"], c_string(d["sig"]), f["name"], d["file"]))
    return [(RANK_LATELINK, b"", "\n".join(code))]


# ---- field tables (AUTO_STRUCT) ---------------------------------------------
#
# "typedef struct X {...} X; AUTO_STRUCT AST(...);" in a header or a .cpp
# source; member annotations "AST(...)" after a member's ';' (UNOWNED marks
# a pointer or list whose targets the struct does not own: TOK_UNOWNED, a flag
# the flag-name table has no word for); "AST_IGNORE(word, ...)" among the
# members puts TOK_IGNORE rows there, words the text form reads and drops
# with the rest of their line (an old field name, say); AST_IGNORE_STRUCT
# adds TOK_IGNORE_STRUCT, which drops a brace block on the next line too.
# Per declaring
# file <stem>.<ext> the pair autogen/<stem>_<ext>_ast.h/.cpp: the writable
# table parse_X (header row, start row, one row per member, end row,
# terminator), a polymorph parent's table polyTable_X, the once-only
# registration Struct_X_AutoGen (step 2, after the enums) with its bit-field
# fixups and polymorph insertion, and StructLateBind_X_AutoGen (step 6) for
# late-bound columns. A source's .cpp pair is included at the end of that
# source (the struct is only visible there). AUTO_FIXUPFUNC(fn, X); in a
# source binds a module's fixup function to parse_X in step 2, before the
# tables.

RANK_FIXUPFUNCS = 70        # step 2: fixup functions, then enums (80), then tables
RANK_STRUCTS = 90
RANK_LATEBIND = 30          # step 6, after the two checks before it
AST_MARKER_RE = re.compile(r"\bAUTO_STRUCT\b")
AST_FIXUP_RE = re.compile(r"\bAUTO_FIXUPFUNC\b")
AST_WORD_RE = re.compile(r"[A-Za-z_]\w*")
AST_DECL_PUNCT_RE = re.compile(r"[;()\[\]{}]")
VOCAB_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "libs", "Hearthkit", "utils", "structparser")

# The type codes and the storage classes each allows (1 direct, 2 fixed
# array, 4 earray, 8 indirect, 32 indirect earray) come from the library's
# per-type table (ast_vocabulary, "types"): type word -> (macro, mask).
# Library types with a field type of their own: type word, float count of a
# rotation.
AST_C_ROTATIONS = {"Quat": ("QUATPYR", 4), "Mat3": ("MATPYR", 9), "Mat4": ("MATPYR", 12)}
AST_C_HANDLES = {"RefHandle": "REFERENCE", "StashTable": "STASHTABLE"}
# Annotation words that replace the type the C declaration gives (the
# storage class stays), with the element size they need.
AST_TYPE_OVERRIDES = {"U8": 1, "INT16": 2, "INT": 4, "INT64": 8, "BOOL": 1, "BOOLFLAG": 1,
                      "TIMESTAMP": 4, "LINENUM": 4, "FILENAME": None, "CURRENTFILE": None}
# C types -> (type word, element size).
AST_C_INTS = {}
for _n in ("U8", "S8", "uint8_t", "int8_t", "unsigned char", "signed char", "char", "BYTE"):
    AST_C_INTS[_n] = ("U8", 1)
for _n in ("U16", "S16", "uint16_t", "int16_t", "short", "unsigned short", "signed short", "short int",
           "unsigned short int", "WORD"):
    AST_C_INTS[_n] = ("INT16", 2)
for _n in ("int", "unsigned", "unsigned int", "signed", "signed int", "U32", "S32", "uint32_t", "int32_t",
           "long", "unsigned long", "long int", "unsigned long int", "DWORD", "BOOL"):
    AST_C_INTS[_n] = ("INT", 4)
for _n in ("U64", "S64", "uint64_t", "int64_t", "long long", "unsigned long long", "long long int",
           "unsigned long long int", "__int64"):
    AST_C_INTS[_n] = ("INT64", 8)
AST_C_UNSIGNED = {"U8", "uint8_t", "unsigned char", "BYTE", "U16", "uint16_t", "unsigned short",
                  "unsigned short int", "WORD", "unsigned", "unsigned int", "U32", "uint32_t", "unsigned long",
                  "unsigned long int", "DWORD", "U64", "uint64_t", "unsigned long long",
                  "unsigned long long int", "bool"}
AST_STRUCT_WORDS = {"POLYPARENTTYPE", "POLYCHILDTYPE", "END", "FORMATSTRING", "COMMAND", "HEADER"}
# Flags the C declaration decides (storage) or the generator sets itself.
AST_FLAGS_NOT_ANNOTATED = {"EARRAY", "FIXED_ARRAY", "INDIRECT", "PARSETABLE_INFO"}
# Flags an alias row does not repeat: those a table holds once, and those
# that would ask for the field twice in the text form.
AST_FLAGS_ONCE = {"KEY", "OBJECTTYPE", "DIRTY_BIT", "USEDFIELD", "REQUIRED", "STRUCTPARAM", "ALWAYS_ALLOC"}

_ast_vocab = None


_ast_lines = (None, None)


def ast_line_of(text, pos):
    """line_of through an index of the text's line ends (one per file)."""
    global _ast_lines
    if _ast_lines[0] is not text:
        _ast_lines = (text, [m.start() for m in re.finditer("\n", text)])
    return bisect.bisect_left(_ast_lines[1], pos) + 1


def ast_vocabulary():
    """The field-table vocabulary of the library: flag words (the flag-name
    table), format names, display flags, float roundings and the type codes
    with their storage classes (the per-type table)."""
    global _ast_vocab
    if _ast_vocab is not None:
        return _ast_vocab
    try:
        with open(os.path.join(VOCAB_DIR, "parsetable.cpp"), encoding="utf-8") as f:
            cpp = f.read()
        with open(os.path.join(VOCAB_DIR, "parsetable.h"), encoding="utf-8") as f:
            h = f.read()
        with open(os.path.join(VOCAB_DIR, "textparsercallbacks.cpp"), encoding="utf-8") as f:
            callbacks = f.read()
    except OSError as e:
        raise GenError("cannot read the field-table vocabulary (%s)" % e)
    m = re.search(r"g_ParseTableFlagNames\[\]\s*=\s*\{(.*?)\n\};", cpp, re.S)
    flags = re.findall(r"FLAG_NAME\((\w+)\)", m.group(1)) if m else []
    formats = dict((n, int(v)) for n, v in re.findall(r"\bTOK_FORMAT_(?!UI_)(\w+)\s*=\s*(\d+)\s*,", h))
    ui = sorted(set(re.findall(r"\bTOK_(FORMAT_UI_\w+)\s*=?\s*0x", h)))
    rounding = dict((n, int(v)) for n, v in re.findall(r"\bFLOAT_(\w+)\s*=\s*(\d+)", h))
    # TOKEN_ROW(TOK_INT_X, 0x07, ...): the macro without "TOK_" and "_X" is the word
    types = dict((re.sub(r"_X$", "", t[4:]), (t, int(mask, 16)))
                 for t, mask in re.findall(r"\bTOKEN_ROW\((TOK_\w+),\s*(0x[0-9A-Fa-f]+)\s*,", callbacks))
    if not flags or not formats or not ui or not rounding or "INT" not in types or "COMMAND" not in types:
        raise GenError("cannot read the field-table vocabulary from %s" % VOCAB_DIR)
    _ast_vocab = dict(flags=flags, formats=formats, ui=ui, rounding=rounding, types=types)
    return _ast_vocab


def ast_words(inner, where):
    """The words of one AST(...): [(WORD, argument text or None)]."""
    out = []
    i = 0
    while True:
        while i < len(inner) and (inner[i].isspace() or inner[i] == ","):
            i += 1
        if i >= len(inner):
            return out
        m = AST_WORD_RE.match(inner, i)
        if not m:
            raise GenError("%s: cannot read the annotation at %r" % (where, inner[i:i + 20]))
        word = m.group(0)
        i = m.end()
        j = skip_ws(inner, i)
        arg = None
        if j < len(inner) and inner[j] == "(":
            arg, i = read_parens(inner, j, where)
        out.append((word, arg))


def ast_text_arg(arg, where, word):
    """A word's text argument: a string literal or the bare text."""
    if arg is None or not arg.strip():
        raise GenError("%s: %s(text) expected" % (where, word))
    a = arg.strip()
    return unquote(a, where) if a.startswith('"') else a


def ast_int_arg(arg, where, word, lo, hi):
    if arg is None:
        raise GenError("%s: %s(n) expected" % (where, word))
    v = parse_int(arg, where)
    if not lo <= v <= hi:
        raise GenError("%s: %s(%d) is outside %d to %d" % (where, word, v, lo, hi))
    return v


def ast_find_struct_before(code, pos, where):
    """The struct declaration that ends right before pos: (name, body start, body end)."""
    after_name, k, close = declaration_before(code, pos, where, "AUTO_STRUCT", "a struct")
    head = code[max(0, k - 400):k]
    m = re.search(r"\bstruct\s+(?:alignas\s*\([^)]*\)\s*)?([A-Za-z_]\w*)?\s*$", head)
    if not m:
        raise GenError("%s: AUTO_STRUCT must follow a struct declaration" % where)
    tag = m.group(1)
    is_typedef = re.search(r"\btypedef\s+$", head[:m.start()]) is not None
    name = after_name if (is_typedef and after_name) else tag
    if not name:
        raise GenError("%s: the struct before AUTO_STRUCT has no name" % where)
    if after_name and not is_typedef:
        raise GenError("%s: AUTO_STRUCT must follow the struct's own declaration (not a variable of it)" % where)
    return name, k + 1, close


def ast_parse_decl(decl, where):
    """One member declaration (no ';') -> dict(name, base, stars, array, bits) or dict(error)."""
    d = " ".join(re.sub(r"\balignas\s*\([^()]*\)", " ", decl).split())
    eq = None
    depth = 0
    for i, c in enumerate(d):
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == "=" and depth == 0:
            eq = i
            break
        elif c == "," and depth == 0:
            return dict(error="declare one member per declaration to describe it", name=None)
    if eq is not None:
        d = d[:eq].strip()
    if "(" in d:
        return dict(error="no field type for a function or parenthesised declarator", name=None)
    bits = None
    m = re.match(r"^(.*?)([A-Za-z_]\w*)\s*:\s*(\S+)$", d)
    if m:
        if not re.fullmatch(r"\d+", m.group(3)):
            return dict(error="bit-field width %r must be a number" % m.group(3), name=m.group(2))
        bits = int(m.group(3))
        d = m.group(1) + m.group(2)
    array = None
    m = re.match(r"^(.*?)([A-Za-z_]\w*)\s*\[([^\]]*)\]\s*(.*)$", d)
    if m:
        if m.group(4).strip():
            return dict(error="no field type for a multi-dimensional array", name=m.group(2))
        array = m.group(3).strip() or None
        if array is None:
            return dict(error="an array member needs its size", name=m.group(2))
        d = m.group(1) + m.group(2)
    m = re.match(r"^(.*?)([A-Za-z_]\w*)$", d.strip())
    if not m or not m.group(1).strip():
        return dict(error="cannot read the member declaration %r" % d, name=None)
    words = m.group(1).replace("*", " * ").replace("&", " & ").split()
    if "&" in words:
        return dict(error="no field type for a reference member", name=m.group(2))
    stars = words.count("*")
    base = [w for w in words if w not in ("*", "const", "volatile", "struct", "enum", "mutable")]
    if any(w in ("static", "typedef", "extern") for w in base):
        return dict(skip=True, name=m.group(2))
    return dict(name=m.group(2), base=" ".join(base), stars=stars, array=array, bits=bits)


def ast_parse_body(text, code, bstart, bend, rel):
    """The members of a struct body with their AST(...) annotations."""
    members = []
    i = bstart
    while True:
        i = skip_ws(code, i)
        if i >= bend:
            return members
        where = "%s:%d" % (rel, ast_line_of(text, i))
        m = IDENT_RE.match(code, i)
        if m and m.group(0) in ("AST_IGNORE", "AST_IGNORE_STRUCT"):
            # words the text form accepts and drops, as rows at this place
            # (the _STRUCT form drops a brace block on the next line too)
            form = m.group(0)
            j = skip_ws(code, m.end())
            if j >= bend or code[j] != "(":
                raise GenError("%s: %s(word[, word ...]) expected" % (where, form))
            inner, after = read_parens(text, j, where)
            ignored = []
            for a in (x.strip() for x in split_top(inner)):
                word = unquote(a, where) if a.startswith('"') else a
                if not word or (not a.startswith('"') and not KEY_RE.fullmatch(word)):
                    raise GenError("%s: %s(word[, word ...]) expected, got %r" % (where, form, inner.strip()))
                ignored.append(word)
            if not ignored:
                raise GenError("%s: %s(word[, word ...]) expected" % (where, form))
            members.append(dict(ignore=ignored, ignore_type="TOK_IGNORE | TOK_IGNORE_STRUCT" if form == "AST_IGNORE_STRUCT"
                                else "TOK_IGNORE", name=None, where=where, words=[], form=form))
            i = skip_ws(code, after)
            if i < bend and code[i] == ";":
                i += 1
            continue
        if m and m.group(0) == "AST":
            j = skip_ws(code, m.end())
            if j >= bend or code[j] != "(":
                raise GenError("%s: AST(...) expected" % where)
            inner, after = read_parens(text, j, where)
            if not members or members[-1].get("ignore"):
                raise GenError("%s: AST(...) must follow its member's ';'" % where)
            members[-1]["words"] += ast_words(inner, where)
            i = after
            continue
        if code[i] in "{}":
            raise GenError("%s: nested struct or union definitions are not described; declare the type apart" % where)
        j = i
        depth = 0
        while True:
            mm = AST_DECL_PUNCT_RE.search(code, j, bend)
            if not mm:
                j = bend
                break
            j = mm.start()
            c = code[j]
            if c in "([{":
                depth += 1
            elif c in ")]}":
                depth -= 1
            elif depth == 0:
                break
            j += 1
        if j >= bend:
            raise GenError("%s: member declaration without ';'" % where)
        decl = code[i:j]
        if re.search(r"\bAST\s*\(", decl):
            raise GenError("%s: AST(...) goes after the member's ';'" % where)
        if re.search(r"\b(public|private|protected)\s*:", decl) or "{" in decl:
            raise GenError("%s: cannot read the member declaration %r" % (where, " ".join(decl.split())))
        mem = ast_parse_decl(decl, where)
        mem.update(where=where, words=[])
        members.append(mem)
        i = j + 1


def scan_structs(path, rel, out):
    raw, text, code = read_source(path)
    if "AUTO_STRUCT" not in code and "AUTO_FIXUPFUNC" not in code:
        return
    for m in AST_MARKER_RE.finditer(code):
        where = "%s:%d" % (rel, ast_line_of(text, m.start()))
        if rel.endswith(".c"):
            raise GenError("%s: AUTO_STRUCT stands in a header or a .cpp source (not a .c file)" % where)
        mods, _ = read_marker_mods(text, m.end(), where, "AST", "AUTO_STRUCT")
        name, bstart, bend = ast_find_struct_before(code, m.start(), where)
        words = []
        for mname, arg in mods:
            if mname != "AST" or arg is None:
                raise GenError("%s: AUTO_STRUCT takes AST(...) annotations, not %s" % (where, mname))
            words += ast_words(arg, where)
        st = dict(name=name, file=rel, line=ast_line_of(text, m.start()), where=where, words=words,
                  members=ast_parse_body(text, code, bstart, bend, rel))
        if not rel.endswith(".h"):
            inc = ast_stem(rel) + ".cpp"
            if not re.search(r'^\s*#\s*include\s+"%s"' % re.escape(inc), raw, re.M):
                raise GenError('%s: %s declares AUTO_STRUCT %s: it must #include "%s" after its declarations'
                               % (where, os.path.basename(rel), name, inc))
        out["structs"].append(st)
    if rel.endswith(".h"):
        return
    for m in AST_FIXUP_RE.finditer(code):
        where = "%s:%d" % (rel, ast_line_of(text, m.start()))
        i = skip_ws(text, m.end())
        if i >= len(text) or text[i] != "(":
            raise GenError("%s: AUTO_FIXUPFUNC(function, Struct); expected" % where)
        inner, after = read_parens(text, i, where)
        args = split_top(inner)
        if len(args) != 2 or not all(IDENT_RE.fullmatch(a) for a in args):
            raise GenError("%s: AUTO_FIXUPFUNC(function, Struct); expected" % where)
        j = skip_ws(text, after)
        if j >= len(text) or text[j] != ";":
            raise GenError("%s: AUTO_FIXUPFUNC(...) must end with ';'" % where)
        out["fixups"].append(dict(fn=args[0], struct=args[1], file=rel, line=ast_line_of(text, m.start()), where=where))


def ast_stem(rel):
    stem, ext = os.path.splitext(os.path.basename(rel))
    return "%s_%s_ast" % (stem, ext[1:])


def collect_structs(source_dir):
    out = {"structs": [], "fixups": []}
    for rel, full in unit_sources(source_dir):
        scan_structs(full, rel, out)
    return out


def ast_float_param(text, where):
    """A float default as the row's param: whole numbers from -1024 to 1024
    as themselves, any other value as its IEEE bits."""
    import struct as _struct
    t = text.strip().rstrip("fF")
    try:
        v = float(t)
    except ValueError:
        raise GenError("%s: DEFAULT(%s) of a float column must be a number" % (where, text.strip()))
    f32 = _struct.unpack("<f", _struct.pack("<f", v))[0]
    if f32 == int(f32) and -1024 <= f32 <= 1024:
        return "%d" % int(f32)
    bits = _struct.unpack("<i", _struct.pack("<f", v))[0]
    return "(intptr_t)0x%08x /* %s */" % (bits & 0xFFFFFFFF, text.strip())


def ast_size_override(words):
    """The element size an integer type word among the annotations gives, or None."""
    for w, arg in words:
        if arg is None and AST_TYPE_OVERRIDES.get(w):
            return AST_TYPE_OVERRIDES[w]
    return None


def ast_format_word(words):
    """The format number and display flags as one C expression (each a word of
    its own enum, so combined as unsigned words)."""
    names = ["TOK_" + (f if f.startswith("FORMAT_UI_") else "FORMAT_" + f) for f in words]
    if len(names) < 2:
        return names[0] if names else "0"
    return " | ".join("(uint32_t)" + n for n in names)


def ast_resolve(st, mem, ctx):
    """One member -> list of row dicts (the row, then its alias rows), or [] when left out."""
    vocab = ast_vocabulary()
    where = mem["where"]
    words = mem["words"]
    seen = set()
    for w, _ in words:
        if w in seen:
            raise GenError("%s: %s is given twice" % (where, w))
        seen.add(w)
    ann = dict(words)
    if "NO_AST" in ann:
        if len(words) > 1:
            raise GenError("%s: NO_AST leaves the member out; it takes no other annotation" % where)
        return []
    if mem.get("skip"):
        return []
    if mem.get("ignore"):
        return [dict(name=word, type=mem["ignore_type"], offset="0", param="0", subtable="NULL", format="0", fmtstring=None,
                     member=None, kind="IGNORE", latebind=None, struct_ref=None, enum_ref=None)
                for word in mem["ignore"]]
    if mem.get("error"):
        raise GenError("%s: %s (member %s of %s; AST(NO_AST) leaves it out)"
                       % (where, mem["error"], mem.get("name") or "?", st["name"]))
    S = st["name"]
    name = mem["name"]
    base, stars, array, bits = mem["base"], mem["stars"], mem["array"], mem["bits"]
    member_expr = "((%s *)0)->%s" % (S, name)
    kind = None          # type word
    storage = []         # TOK_ storage flags
    param = "0"
    subtable = "NULL"
    elem_size = None
    struct_ref = None    # (name, table symbol) of a sub-struct
    enum_ref = None
    latebind = None
    if bits is not None:
        if stars or array or not (base in AST_C_INTS or base == "bool"):
            raise GenError("%s: bit field %s must be an integer or bool" % (where, name))
        if not 1 <= bits <= 32:
            raise GenError("%s: bit field %s is %d bits wide; a bit field lies inside one 32-bit word" % (where, name, bits))
        if base == "bool" and bits != 1:
            raise GenError("%s: bool bit field %s must be one bit wide" % (where, name))
        kind = "BIT"
        mem["bit_value"] = ("1" if base == "bool" else "0x%x" % ((1 << bits) - 1)) if base in AST_C_UNSIGNED else "-1"
    elif base in AST_C_ROTATIONS and not stars and not array:
        kind, n = AST_C_ROTATIONS[base]
        storage = ["FIXED_ARRAY"]
        param = "(intptr_t)(sizeof(%s) / sizeof(float))" % member_expr
        ctx["asserts"].append("static_assert(sizeof(%s) == %d * sizeof(float), \"%s.%s: %d floats\");"
                              % (member_expr, n, S, name, n))
    elif base in ("float", "F32") and array and not stars and ("QUATPYR" in ann or "MATPYR" in ann):
        # a rotation kept as a plain float array
        kind = "QUATPYR" if "QUATPYR" in ann else "MATPYR"
        storage = ["FIXED_ARRAY"]
        param = "(intptr_t)(sizeof(%s) / sizeof(float))" % member_expr
        if kind == "QUATPYR":
            ctx["asserts"].append("static_assert(sizeof(%s) == 4 * sizeof(float), \"%s.%s: QUATPYR holds 4 floats\");"
                                  % (member_expr, S, name))
        else:
            ctx["asserts"].append("static_assert(sizeof(%s) >= 9 * sizeof(float) && sizeof(%s) %% (3 * sizeof(float)) == 0,"
                                  " \"%s.%s: MATPYR holds rows of 3 floats, at least 3\");" % (member_expr, member_expr, S, name))
    elif base in AST_C_HANDLES and not array and stars <= 1:
        # handle types are pointers already: the column is indirect
        kind = AST_C_HANDLES[base]
        storage = ["EARRAY", "INDIRECT"] if stars else ["INDIRECT"]
    elif base == "StructFunctionCall" and stars == 2 and not array:
        kind = "FUNCTIONCALL"
        storage = ["EARRAY", "INDIRECT"]
    elif base == "char" and (array or stars):
        kind = "STRING"
        if array and stars:
            raise GenError("%s: no field type for an array of text pointers (use char **)" % where)
        if array:
            param = "(intptr_t)sizeof(%s)" % member_expr
        elif stars == 2:
            storage = ["EARRAY", "INDIRECT"]
        elif stars == 1:
            storage = ["INDIRECT"]
        else:
            raise GenError("%s: no field type for %s with %d '*'" % (where, name, stars))
    elif base in AST_C_INTS or base in ("float", "F32", "bool") or base in ctx["enums"] or "STATICDEFINELIST" in ann \
            or (base not in ctx["structs"] and ast_size_override(words)):
        if base in AST_C_INTS:
            kind, elem_size = AST_C_INTS[base]
        elif base in ("float", "F32"):
            kind, elem_size = "F32", 4
        elif base == "bool":
            kind, elem_size = "BOOL", 1
        else:
            # an enum of the unit, or a type the generator does not know that
            # an annotation declares an integer (its size is checked)
            size = ast_size_override(words) or 4
            kind, elem_size = {1: "U8", 2: "INT16", 4: "INT", 8: "INT64"}[size], size
            if base in ctx["enums"]:
                enum_ref = base
                subtable = "%sEnum" % base
            else:
                elem = member_expr + ("[0]" if array else "")
                elem = "*" + elem if stars == 1 else elem
                ctx["asserts"].append("static_assert(sizeof(%s) == %d, \"%s.%s: a %d-byte integer\");"
                                      % (elem, size, S, name, size))
        if array:
            storage = ["FIXED_ARRAY"]
            param = "(intptr_t)(sizeof(%s) / sizeof(%s[0]))" % (member_expr, member_expr)
        elif stars == 1:
            storage = ["EARRAY"]
        elif stars:
            raise GenError("%s: no field type for %s with %d '*'" % (where, name, stars))
    elif base == "MultiVal":
        kind = "MULTIVAL"
        if array:
            storage = ["FIXED_ARRAY"]
            param = "(intptr_t)(sizeof(%s) / sizeof(%s[0]))" % (member_expr, member_expr)
        elif stars == 1:
            storage = ["EARRAY"]
        elif stars == 2:
            storage = ["EARRAY", "INDIRECT"]
    elif IDENT_RE.fullmatch(base or ""):
        # a sub-struct
        if array:
            raise GenError("%s: no field type for a fixed array of structs (%s); use %s **" % (where, name, base))
        if stars > 2:
            raise GenError("%s: no field type for %s with %d '*'" % (where, name, stars))
        storage = [[], ["INDIRECT"], ["EARRAY", "INDIRECT"]][stars]
        if "LATEBIND" in ann:
            if stars not in (1, 2):
                raise GenError("%s: LATEBIND is for an optional sub-struct (%s *) or a list of them (%s **)"
                               % (where, base, base))
            a = ann["LATEBIND"]
            latebind = ast_text_arg(a, where, "LATEBIND") if a is not None else base
            kind = "STRUCT"
        else:
            known = ctx["structs"].get(base)
            if "SUBTABLE" in ann:
                subtable = ast_text_arg(ann["SUBTABLE"], where, "SUBTABLE")
                if not IDENT_RE.fullmatch(subtable):
                    raise GenError("%s: SUBTABLE(table) names a field table" % where)
                kind = "STRUCT"
            elif known:
                struct_ref = base
                if known.get("poly_rows") and (stars or "POLYMORPH" in ann):
                    # a parent reached through a pointer (or marked POLYMORPH)
                    # holds one of its children
                    kind = "POLYMORPH"
                    subtable = "polyTable_%s" % base
                else:
                    kind = "STRUCT"
                    subtable = "parse_%s" % base
            else:
                raise GenError("%s: no field type for member %s of type %s (not an AUTO_STRUCT or AUTO_ENUM of the unit;"
                               " SUBTABLE(table), STATICDEFINELIST(list), LATEBIND or NO_AST)" % (where, name, base))
            if kind == "POLYMORPH" and stars:
                param = "0"
            else:
                param = "(intptr_t)sizeof(%s)" % base
    else:
        raise GenError("%s: no field type for member %s of type %r" % (where, name, base))

    flags = []
    fmt = []
    fmtstring = None
    precision = None
    names = [name]
    default = None
    ref_dict = False
    for w, arg in words:
        if w in vocab["flags"] and arg is None:
            if w == "USEDFIELD":
                raise GenError("%s: USEDFIELD(size member) names the int that records the bits' size" % where)
            if w in AST_FLAGS_NOT_ANNOTATED:
                raise GenError("%s: %s comes from the C declaration, not from an annotation" % (where, w))
            flags.append(w)
        elif w in vocab["formats"] and arg is None:
            if any(f in vocab["formats"] for f in fmt):
                raise GenError("%s: %s: a column has one format" % (where, w))
            fmt.append(w)
        elif w in vocab["ui"] and arg is None:
            fmt.append(w)
        elif w in ("QUATPYR", "MATPYR") and arg is None:
            if kind != w:
                raise GenError("%s: %s is for a float fixed array (member %s)" % (where, w, name))
        elif w == "USEDFIELD" and arg is not None:
            size_member = ast_text_arg(arg, where, w)
            sm = next((m for m in st["members"] if m.get("name") == size_member), None)
            if not IDENT_RE.fullmatch(size_member) or sm is None or sm.get("skip") or sm.get("stars") or sm.get("array") \
                    or sm.get("bits") is not None or AST_C_INTS.get(sm.get("base"), (None, 0))[1] != 4:
                raise GenError("%s: USEDFIELD(%s): the size must be a 32-bit integer member of %s" % (where, size_member, S))
            if not (kind == "INT" and storage == ["EARRAY"]):
                raise GenError("%s: USEDFIELD is for a pointer to the 32-bit words of the bits (U32 *%s)" % (where, name))
            # a row without a value type of its own (the table check accepts
            # any storage there); the token store reads it as a pointer
            kind, storage = "IGNORE", ["INDIRECT"]
            flags.append("USEDFIELD")
            param = "(intptr_t)offsetof(%s, %s)" % (S, size_member)
        elif w in AST_TYPE_OVERRIDES and arg is None:
            need = AST_TYPE_OVERRIDES[w]
            if kind == "STRING" and w in ("FILENAME", "CURRENTFILE"):
                kind = w
            elif need is not None and elem_size == need and kind in ("U8", "INT16", "INT", "INT64", "BOOL"):
                kind = w
            else:
                raise GenError("%s: %s does not fit member %s (%s)" % (where, w, name, base))
        elif w == "NAME":
            if arg is None:
                raise GenError("%s: NAME(name[, alias ...]) expected" % where)
            names = [unquote(a, where) if a.startswith('"') else a for a in (x.strip() for x in split_top(arg))]
            if not names or any(not n for n in names):
                raise GenError("%s: NAME(name[, alias ...]) expected, got %r" % (where, arg))
        elif w == "DEFAULT":
            if arg is None or not arg.strip():
                raise GenError("%s: DEFAULT(value) expected" % where)
            default = arg.strip()
        elif w == "NUM_ELEMENTS":
            if "FIXED_ARRAY" not in storage:
                raise GenError("%s: NUM_ELEMENTS is for a fixed array" % where)
            n = ast_int_arg(arg, where, w, 1, 1 << 30)
            ctx["asserts"].append("static_assert(%d == sizeof(%s) / sizeof(%s[0]), \"%s.%s: NUM_ELEMENTS(%d)\");"
                                  % (n, member_expr, member_expr, S, name, n))
            param = "%d" % n
        elif w == "STRING_LENGTH":
            if not (kind in ("STRING", "FILENAME") and array):
                raise GenError("%s: STRING_LENGTH is for a char[N] member" % where)
            n = ast_int_arg(arg, where, w, 1, 1 << 30)
            ctx["asserts"].append("static_assert(%d == sizeof(%s), \"%s.%s: STRING_LENGTH(%d)\");"
                                  % (n, member_expr, S, name, n))
            param = "%d" % n
        elif w == "STATICDEFINELIST":
            lst = ast_text_arg(arg, where, w)
            if not IDENT_RE.fullmatch(lst):
                raise GenError("%s: STATICDEFINELIST(list) names an enum list" % where)
            subtable = lst
            enum_ref = lst[:-4] if lst.endswith("Enum") and lst[:-4] in ctx["enums"] else None
        elif w == "DICTIONARYNAME":
            ref_dict = True
            subtable = "(void *)%s" % c_string(ast_text_arg(arg, where, w))
        elif w == "UNOWNED" and arg is None:
            # the struct points at what others own: no plan, copy or writer
            # touches it
            if "INDIRECT" not in storage and "EARRAY" not in storage:
                raise GenError("%s: UNOWNED is for a pointer or a list (member %s)" % (where, name))
            flags.append(w)
        elif w == "SUBTABLE" or w == "LATEBIND":
            pass
        elif w == "POLYMORPH" and arg is None:
            if kind != "POLYMORPH" or stars:
                raise GenError("%s: POLYMORPH embeds a polymorph parent (a struct with POLYPARENTTYPE)" % where)
        elif w == "FORMATSTRING":
            fmtstring = ast_text_arg(arg, where, w)
        elif w == "FLOAT_ROUNDING":
            r = ast_text_arg(arg, where, w)
            if r not in vocab["rounding"]:
                raise GenError("%s: FLOAT_ROUNDING(%s): one of %s" % (where, r, ", ".join(sorted(vocab["rounding"]))))
            if kind not in ("F32", "QUATPYR", "MATPYR"):
                raise GenError("%s: FLOAT_ROUNDING is for a float column" % where)
            precision = "TOK_PRECISION(FLOAT_%s)" % r
        elif w == "MINBITS":
            n = ast_int_arg(arg, where, w, 1, 255)
            if kind in ("F32", "QUATPYR", "MATPYR"):
                raise GenError("%s: MINBITS is for an integer column (a float takes FLOAT_ROUNDING)" % where)
            precision = "TOK_PRECISION(%d)" % n
        else:
            raise GenError("%s: unknown annotation %s%s on member %s" % (where, w, "(...)" if arg is not None else "", name))

    macro, mask = vocab["types"][kind]
    cls = 1
    if "FIXED_ARRAY" in storage:
        cls = 2
    elif "EARRAY" in storage:
        cls = 4
    if "INDIRECT" in storage:
        cls <<= 3
    if not mask & cls and "USEDFIELD" not in flags:
        raise GenError("%s: member %s: type %s has no %s form" % (where, name, kind, {
            1: "direct", 2: "fixed-array", 4: "array", 8: "pointer", 32: "pointer-array"}[cls]))
    if kind == "REFERENCE":
        if not ref_dict:
            raise GenError("%s: reference %s names its dictionary: DICTIONARYNAME(name)" % (where, name))
    elif "DICTIONARYNAME" in ann and not (kind in ("STRING", "FILENAME") and "GLOBAL_NAME" in flags):
        raise GenError("%s: DICTIONARYNAME is for a GLOBAL_NAME text column or a reference" % where)
    if "UNOWNED" in flags:
        clash = [f for f in ("KEY", "STRUCTPARAM", "REQUIRED") if f in flags] + (["DEFAULT"] if default is not None else [])
        if clash:
            raise GenError("%s: UNOWNED and %s: an unowned column is neither read nor initialised (member %s)"
                           % (where, clash[0], name))
    if default is not None:
        if cls != 1 and not (cls == 8 and kind in ("STRING", "FILENAME", "REFERENCE")):
            raise GenError("%s: DEFAULT is for a single value (member %s)" % (where, name))
        if kind == "REFERENCE":
            if cls != 8:
                raise GenError("%s: DEFAULT is for a single value (member %s)" % (where, name))
            param = "(intptr_t)%s" % c_string(unquote(default, where))
        elif kind in ("STRING", "FILENAME"):
            if cls == 1:
                raise GenError("%s: an embedded text buffer takes its default through SPECIAL_DEFAULT" % where)
            param = "(intptr_t)%s" % c_string(unquote(default, where))
        elif kind == "F32":
            param = ast_float_param(default, where)
        elif kind in ("BIT", "STRUCT", "POLYMORPH", "MULTIVAL", "CURRENTFILE", "QUATPYR", "MATPYR", "FUNCTIONCALL",
                      "STASHTABLE"):
            raise GenError("%s: DEFAULT is not available on a %s column" % (where, kind.lower()))
        else:
            param = "(intptr_t)(%s)" % default
    type_parts = [macro] + ["TOK_" + s for s in storage] + ["TOK_" + f for f in flags]
    if precision:
        type_parts.append(precision)
    if latebind:
        subtable, param = "NULL", "0"
    row = dict(name=names[0], type=" | ".join(type_parts), offset="0" if kind == "BIT" else "offsetof(%s, %s)" % (S, name),
               param=param, subtable=subtable, format=ast_format_word(fmt),
               fmtstring=fmtstring, member=name, kind=kind, latebind=latebind, struct_ref=struct_ref, enum_ref=enum_ref)
    rows = [row]
    for alias in names[1:]:
        a = dict(row)
        a["name"] = alias
        a["alias"] = True
        a["latebind"] = None
        a["type"] = " | ".join([p for p in type_parts if p[4:] not in AST_FLAGS_ONCE] + ["TOK_REDUNDANTNAME"])
        rows.append(a)
    return rows


def ast_flat_embed(st, mem, structs):
    """AST(EMBEDDED_FLAT) on an embedded struct member: a marker row of the
    member's name, then the struct's own rows at their places inside this
    one (the struct must be marked earlier in the unit). None otherwise."""
    words = dict(mem.get("words") or [])
    if "EMBEDDED_FLAT" not in words:
        return None
    where = mem["where"]
    if len(words) > 1:
        raise GenError("%s: EMBEDDED_FLAT takes no other annotation" % where)
    inner = structs.get(mem.get("base"))
    if mem.get("stars") or mem.get("array") or mem.get("bits") is not None or not inner:
        raise GenError("%s: EMBEDDED_FLAT is for an embedded struct marked in the unit (member %s)"
                       % (where, mem.get("name")))
    if "rows" not in inner:
        raise GenError("%s: EMBEDDED_FLAT: %s must be marked before %s" % (where, inner["name"], st["name"]))
    S, T, name = st["name"], inner["name"], mem["name"]
    rows = [dict(name=name, type="TOK_IGNORE | TOK_FLATEMBED", offset="offsetof(%s, %s)" % (S, name), param="0",
                 subtable="NULL", format="0", fmtstring=None, member=name, kind="IGNORE", latebind=None,
                 struct_ref=None, enum_ref=None)]
    prefix = "offsetof(%s, " % T
    for r in inner["rows"]:
        if r["kind"] == "IGNORE" and r["member"] is None:
            continue  # the struct's dropped words stay its own
        if r["kind"] == "BIT" or r.get("latebind") or not r["offset"].startswith(prefix):
            raise GenError("%s: EMBEDDED_FLAT: column %s of %s cannot be embedded flat" % (where, r["name"], T))
        c = dict(r)
        c["offset"] = "offsetof(%s, %s.%s" % (S, name, r["offset"][len(prefix):])
        c["member"] = name
        rows.append(c)
    return rows


def ast_each_embed(st, mem, structs):
    """AST(EMBED_EACH(T, n)) on a fixed array member of n elements: one
    embedded struct row of T per element, named member_0 .. member_<n-1>, at
    the element's place (T marked in the unit, of the element's size: a
    char * array can be read as a struct of one text). None otherwise."""
    words = dict(mem.get("words") or [])
    if "EMBED_EACH" not in words:
        return None
    where = mem["where"]
    if len(words) > 1:
        raise GenError("%s: EMBED_EACH takes no other annotation" % where)
    parts = [a.strip() for a in split_top(words["EMBED_EACH"] or "")]
    if len(parts) != 2 or not IDENT_RE.fullmatch(parts[0]) or parts[0] not in structs:
        raise GenError("%s: EMBED_EACH(T, count) expected, T marked in the unit" % where)
    if not mem.get("array") or mem.get("bits") is not None:
        raise GenError("%s: EMBED_EACH is for a fixed array member (%s)" % (where, mem.get("name")))
    T, n = parts[0], ast_int_arg(parts[1], where, "EMBED_EACH", 1, 4096)
    S, name = st["name"], mem["name"]
    elem = "((%s *)0)->%s[0]" % (S, name)
    st.setdefault("each_asserts", []).extend([
        "static_assert(%d == sizeof(((%s *)0)->%s) / sizeof(%s), \"%s.%s: EMBED_EACH count %d\");"
        % (n, S, name, elem, S, name, n),
        "static_assert(sizeof(%s) == sizeof(%s), \"%s.%s: EMBED_EACH element size\");" % (T, elem, S, name)])
    return [dict(name="%s_%d" % (name, i), type="TOK_STRUCT_X",
                 offset="offsetof(%s, %s) + %d * sizeof(%s)" % (S, name, i, elem),
                 param="(intptr_t)sizeof(%s)" % T, subtable="parse_%s" % T, format="0", fmtstring=None,
                 member=name, kind="STRUCT", latebind=None, struct_ref=T, enum_ref=None) for i in range(n)]


def ast_check(coll, enums):
    """Resolves every struct of the unit; returns (structs by name, fixups)."""
    structs = {}
    for st in coll["structs"]:
        p = structs.get(st["name"])
        if p:
            raise GenError("%s: struct %s is already marked at %s" % (st["where"], st["name"], p["where"]))
        structs[st["name"]] = st
    stems = {}
    for st in coll["structs"]:
        s = ast_stem(st["file"])
        if stems.setdefault(s, st["file"]) != st["file"]:
            raise GenError("%s: %s and %s would share the generated files %s.*" % (st["where"], st["file"], stems[s], s))
    for st in coll["structs"]:
        st["poly_rows"] = 0
        st["poly_parent"] = None
        st["end"] = "}"
        st["fmtstring"] = None
        st["header"] = None
        st["commands"] = []
        seen = set()
        for w, arg in st["words"]:
            if w == "COMMAND":
                # COMMAND(name, "command text"): a row that names a command
                parts = [a.strip() for a in split_top(arg)] if arg is not None else []
                if len(parts) != 2 or not parts[0] or not parts[1]:
                    raise GenError("%s: COMMAND(name, \"command text\") expected" % st["where"])
                cname = unquote(parts[0], st["where"]) if parts[0].startswith('"') else parts[0]
                ctext = unquote(parts[1], st["where"]) if parts[1].startswith('"') else parts[1]
                if not cname or not ctext:
                    raise GenError("%s: COMMAND(name, \"command text\") expected" % st["where"])
                st["commands"].append((cname, ctext))
                continue
            if w in seen:
                raise GenError("%s: %s is given twice" % (st["where"], w))
            seen.add(w)
            if w == "POLYPARENTTYPE":
                st["poly_rows"] = ast_int_arg(arg, st["where"], w, 1, 4096)
            elif w == "POLYCHILDTYPE":
                st["poly_parent"] = ast_text_arg(arg, st["where"], w)
            elif w == "END":
                st["end"] = ast_text_arg(arg, st["where"], w)
            elif w == "FORMATSTRING":
                st["fmtstring"] = ast_text_arg(arg, st["where"], w)
            elif w == "HEADER":
                st["header"] = ast_text_arg(arg, st["where"], w)
            else:
                raise GenError("%s: unknown annotation %s of AUTO_STRUCT (a struct takes %s)"
                               % (st["where"], w, ", ".join(sorted(AST_STRUCT_WORDS))))
    for st in coll["structs"]:
        if st["poly_parent"]:
            p = structs.get(st["poly_parent"])
            if not p or not p["poly_rows"]:
                raise GenError("%s: POLYCHILDTYPE(%s): no struct of that name with POLYPARENTTYPE is marked in the unit"
                               % (st["where"], st["poly_parent"]))
    for st in coll["structs"]:
        ctx = dict(structs=structs, enums=enums, asserts=[])
        rows = []
        names = {}
        for mem in st["members"]:
            for r in ast_flat_embed(st, mem, structs) or ast_each_embed(st, mem, structs) or ast_resolve(st, mem, ctx):
                k = r["name"].lower()
                if k in names:
                    raise GenError("%s: field name %s is already used by %s" % (mem["where"], r["name"], names[k]))
                names[k] = r["member"] or mem["form"]
                rows.append(r)
        if sum(1 for r in rows if "TOK_USEDFIELD" in r["type"].split(" | ")) > 1:
            raise GenError("%s: %s has two USEDFIELD members; a table has one" % (st["where"], st["name"]))
        for cname, ctext in st["commands"]:
            k = cname.lower()
            if k in names:
                raise GenError("%s: COMMAND(%s): field name %s is already used by %s" % (st["where"], cname, cname, names[k]))
            names[k] = cname
            # no storage: the row's param is the command's text
            rows.append(dict(name=cname, type="TOK_COMMAND", offset="0", param="(intptr_t)%s" % c_string(ctext),
                             subtable="NULL", format="0", fmtstring=None, member=None, kind="COMMAND",
                             latebind=None, struct_ref=None, enum_ref=None))
        st["rows"] = rows
        st["asserts"] = ctx["asserts"] + st.pop("each_asserts", [])
        first = 2 if st["end"] == "}" else 1
        for i, r in enumerate(rows):
            r["column"] = first + i
    for f in coll["fixups"]:
        if f["struct"] not in structs:
            raise GenError("%s: AUTO_FIXUPFUNC(%s, %s): no AUTO_STRUCT %s in the unit" % (f["where"], f["fn"], f["struct"], f["struct"]))
    seenf = {}
    for f in coll["fixups"]:
        if f["struct"] in seenf:
            raise GenError("%s: %s already has the fixup function %s (%s)" % (f["where"], f["struct"], seenf[f["struct"]]["fn"], seenf[f["struct"]]["where"]))
        seenf[f["struct"]] = f
    return structs, sorted(coll["fixups"], key=lambda f: bkey(f["struct"]))


def ast_row(name, type_, offset, param, subtable, fmt, fmtstring):
    return "\t{%s, %s, %s, %s, %s, %s, %s}," % (c_string(name), type_, offset, param, subtable, fmt, c_string(fmtstring))


def generate_struct_files(structs, enum_files, source_dir, out_dir):
    """{file name: text} of the unit's field tables, one pair per declaring file."""
    files = {}
    for st in structs.values():
        files.setdefault(st["file"], []).append(st)
    out = {}
    for rel in sorted(files, key=bkey):
        sts = sorted(files[rel], key=lambda s: s["line"])
        stem = ast_stem(rel)
        h = []
        w = h.append
        w("// Generated by tools/autogen/hkautogen.py from the AUTO_STRUCT markers of %s." % rel)
        w("// Do not edit: change the markers and rebuild.")
        w("#pragma once")
        w("")
        w('#include "parsetable.h"')
        w("")
        w("#ifdef __cplusplus")
        w('extern "C" {')
        w("#endif")
        w("")
        for st in sts:
            w("extern ParseTable parse_%s[];" % st["name"])
            if st["poly_rows"]:
                w("extern ParseTable polyTable_%s[]; // %d rows for the polymorph children" % (st["name"], st["poly_rows"]))
            w("void Struct_%s_AutoGen(void);" % st["name"])
            if any(r["latebind"] for r in st["rows"]):
                w("void StructLateBind_%s_AutoGen(void);" % st["name"])
        w("")
        w("#ifdef __cplusplus")
        w("}")
        w("#endif")
        out[stem + ".h"] = "\n".join(h) + "\n"

        c = []
        w = c.append
        w("// Generated by tools/autogen/hkautogen.py from the AUTO_STRUCT markers of %s." % rel)
        w("// Do not edit: change the markers and rebuild.")
        if rel.endswith(".h"):
            w('#include "%s"' % os.path.relpath(os.path.join(source_dir, rel), out_dir).replace(os.sep, "/"))
        else:
            w("// Included at the end of %s, where the structs are declared." % os.path.basename(rel))
        w('#include "%s.h"' % stem)
        incs = set()
        for st in sts:
            for r in st["rows"]:
                ref = r["struct_ref"]
                if ref and structs[ref]["file"] != rel:
                    other = structs[ref]["file"]
                    if not other.endswith(".h"):
                        raise GenError("%s: %s is declared in the source %s; declare it in a header to describe it in %s"
                                       % (st["where"], ref, other, rel))
                    incs.add(os.path.relpath(os.path.join(source_dir, other), out_dir).replace(os.sep, "/"))
                    incs.add(ast_stem(other) + ".h")
                if r["enum_ref"] and r["enum_ref"] in enum_files:
                    incs.add(enum_files[r["enum_ref"]] + ".h")
            if st["poly_parent"] and structs[st["poly_parent"]]["file"] != rel:
                other = structs[st["poly_parent"]]["file"]
                incs.add(ast_stem(other) + ".h")
        for i in sorted(incs, key=bkey):
            w('#include "%s"' % i)
        w('#include "autostruct.h"')
        w('#include "parsetableinfo.h"')
        w("")
        w("#include <stddef.h>")
        w("#include <stdint.h>")
        w("")
        w("// clang-format off")
        for st in sts:
            S = st["name"]
            for a in st["asserts"]:
                w(a)
            w("ParseTable parse_%s[] = { // %s:%d" % (S, rel, st["line"]))
            w(ast_row(S, "TOK_IGNORE | TOK_PARSETABLE_INFO", "sizeof(%s)" % S, "0", "NULL", "0", st["fmtstring"]))
            if st["end"] == "}":
                w(ast_row("{", "TOK_START", "0", "0", "NULL", "0", None))
            for r in st["rows"]:
                w(ast_row(r["name"], r["type"], r["offset"], r["param"], r["subtable"], r["format"], r["fmtstring"]))
            w(ast_row(st["end"], "TOK_END", "0", "0", "NULL", "0", None))
            w(ast_row("", "0", "0", "0", "NULL", "0", None))
            w("};")
            if st["poly_rows"]:
                w("ParseTable polyTable_%s[] = { // free rows for the children, then the end of the space" % S)
                for _ in range(st["poly_rows"]):
                    w(ast_row("", "0", "0", "0", "NULL", "0", None))
                w(ast_row("", "0", "1", "0", "NULL", "0", None))
                w("};")
            w("")
        w("// clang-format on")
        for st in sts:
            S = st["name"]
            w("static char sbStruct_%s_AutoGenDone;" % S)
            w('extern "C" void Struct_%s_AutoGen(void)' % S)
            w("{")
            w("\tif (sbStruct_%s_AutoGenDone)" % S)
            w("\t\treturn;")
            w("\tsbStruct_%s_AutoGenDone = 1;" % S)
            w("\tParserSetTableInfoEx(parse_%s, sizeof(%s), %s, NULL, %s, 5);"
              % (S, S, c_string(S), c_string(st.get("header") or os.path.basename(rel))))
            w("\tautoStructTrace(AUTOSTRUCT_TRACE_TABLE, parse_%s);" % S)
            bitrows = [r for r in st["rows"] if r["kind"] == "BIT"]
            if bitrows:
                w("\t{")
                # Whole words over the struct (a last partial word included:
                # the fixup never searches the buffer's last word), plus that
                # last word for the spill check.
                w("\t\talignas(alignof(%s) > 4 ? alignof(%s) : 4) uint32_t words[(sizeof(%s) + 3) / 4 + 1] = {0};" % (S, S, S))
                w("\t\t%s *s = (%s *)(void *)words;" % (S, S))
                members = []
                for r in bitrows:
                    if r["member"] not in members:
                        members.append(r["member"])
                for m in members:
                    mem = [x for x in st["members"] if x.get("name") == m][0]
                    w("\t\ts->%s = %s;" % (m, mem["bit_value"]))
                    for r in bitrows:
                        if r["member"] == m:
                            w("\t\tautoStructFixupBitfield(words, (int)(sizeof(words) / 4), &parse_%s[%d]);" % (S, r["column"]))
                    w("\t\ts->%s = 0;" % m)
                w("\t}")
            if st["poly_parent"]:
                w("\tautoStructAddToPolyTable(polyTable_%s, %s, parse_%s, (int)sizeof(%s));"
                  % (st["poly_parent"], c_string(S), S, S))
            w("}")
            w("")
            late = [r for r in st["rows"] if r["latebind"]]
            if late:
                w('extern "C" void StructLateBind_%s_AutoGen(void)' % S)
                w("{")
                for r in late:
                    w("\tautoStructLateBindFixup(parse_%s, %d, %s);" % (S, r["column"], c_string(r["latebind"])))
                w("}")
                w("")
        out[stem + ".cpp"] = "\n".join(c).rstrip("\n") + "\n"
    return out


def ast_declarations(items):
    """Declarations the runners of the unit need for its field tables."""
    structs = sorted(items.get("structs", {}).values(), key=lambda s: bkey(s["name"]))
    fixups = items.get("fixups", [])
    if not structs:
        return []
    lines = ["// Field tables and their registrations (autogen/<file>_ast.cpp).",
             '#include "autostruct.h"', '#include "parsetableinfo.h"']
    for st in structs:
        lines.append('extern "C" ParseTable parse_%s[];' % st["name"])
        lines.append('extern "C" void Struct_%s_AutoGen(void);' % st["name"])
        if any(r["latebind"] for r in st["rows"]):
            lines.append('extern "C" void StructLateBind_%s_AutoGen(void);' % st["name"])
    for f in fixups:
        lines.append('extern "C" int autoFixup_%s(void *structptr, int eventType, void *extra); // %s' % (f["struct"], f["file"]))
    lines.append("")
    return lines


def ast_step_items(step, items):
    """Step 2: fixup functions (rank 70), then the tables (rank 90), each in
    byte order of the struct names; step 6: late binding (rank 30)."""
    structs = sorted(items.get("structs", {}).values(), key=lambda s: bkey(s["name"]))
    out = []
    if step == 2:
        for f in items.get("fixups", []):
            out.append((RANK_FIXUPFUNCS, bkey(f["struct"]),
                        "\tParserSetTableFixupFunc(parse_%s, autoFixup_%s); // %s\n\tautoStructTrace(AUTOSTRUCT_TRACE_FIXUPFUNC, parse_%s);"
                        % (f["struct"], f["struct"], f["file"], f["struct"])))
        for st in structs:
            out.append((RANK_STRUCTS, bkey(st["name"]), "\tStruct_%s_AutoGen(); // %s" % (st["name"], st["file"])))
    elif step == 6:
        for st in structs:
            if any(r["latebind"] for r in st["rows"]):
                out.append((RANK_LATEBIND, bkey(st["name"]), "\tStructLateBind_%s_AutoGen(); // %s" % (st["name"], st["file"])))
    return out


# ---- built-in static names of the string cache -------------------------------
#
# The string cache pools names ignoring case and keeps the first form it sees,
# so whichever table registered first decided the case of every later table's
# row of that name, and of every text pooled under it: a new table could
# change the texts others write. The library's own table and field names are
# pooled first, from this list, before anything else. Where tables declare one
# name in several cases the form start-up registration meets first wins (the
# one the pool kept so far), and the fixed names below win over every form.
# Only mixed-case names are listed (the ones canonical case would change);
# all-lower-case names and names already in canonical case keep pooling as
# they do, so the texts the tables write stay as they were.

STATIC_NAMES_FILE = "hearthkit_staticnames.inc"

# Names whose case is fixed whatever the tables declare.
STATIC_NAMES_FIXED = (
    "AccessLevel", "AccountID", "AccountName", "Action", "ActionType", "ActorName",
    "ContainerID", "Currency", "DisplayName", "EmailAddress", "FileName",
    "MapContainerID", "ZoneName",
)
# Names the memory tracker and the budgets book under.
STATIC_NAMES_BUDGETS = (
    "EngineMisc", "EXE", "FileSystem", "FXSystem", "GameSystems", "StartupSize", "SystemReserved",
    "UISystem", "FakeMemoryUsage",
)

HAND_TABLE_RE = re.compile(r"\bParseTable\s+(\w+)\s*\[\s*\]\s*=\s*\{")
HAND_ROW_RE = re.compile(r'\{\s*"((?:[^"\\\n]|\\.)*)"\s*,\s*([^,{}]*),')


def _c_unescape(s):
    out, i = [], 0
    simple = {"n": "\n", "t": "\t", "\\": "\\", '"': '"', "'": "'", "r": "\r", "0": "\0"}
    while i < len(s):
        c = s[i]
        if c == "\\" and i + 1 < len(s):
            i += 1
            out.append(simple.get(s[i], s[i]))
        else:
            out.append(c)
        i += 1
    return "".join(out)


def scan_hand_tables(source_dir):
    """[(name, where)] of the rows of the unit's hand-written field tables
    (ParseTable x[] = {...} with literal rows): the header row's table name
    and every named field row, not the start and end rows."""
    out = []
    for rel, full in unit_sources(source_dir, exts=(".h", ".cpp")):
        raw, text, code = read_source(full)
        if "ParseTable" not in code:
            continue
        for m in HAND_TABLE_RE.finditer(code):
            end = code.find("};", m.end())
            if end < 0:
                continue
            line = ast_line_of(text, m.start())
            for r in HAND_ROW_RE.finditer(text, m.end(), end):
                name, type_ = _c_unescape(r.group(1)), r.group(2)
                if not name or re.search(r"\bTOK_(START|END)\b", type_):
                    continue
                out.append((name, "%s:%d" % (rel, line)))
    return out


def static_names(structs, hand_rows):
    """(names in their winning case, {lower: forms} of the names declared in
    more than one case). Every marked struct's table name and field names in
    the order start-up step 2 registers them (tables in byte order of their
    names, each table's name, then its rows), then every hand table's in file
    order; the first form met wins, as it would in the pool, if it is mixed
    case; the fixed names win over every form."""
    first, forms = {}, {}

    def see(n):
        if n and n not in ("{", "}", "\n"):
            first.setdefault(n.lower(), n)
            fs = forms.setdefault(n.lower(), [])
            if n not in fs:
                fs.append(n)

    for st in sorted(structs.values(), key=lambda s: bkey(s["name"])):
        see(st["name"])
        for r in st["rows"]:
            see(r["name"])
    for n, _ in hand_rows:
        see(n)
    keep = {k: n for k, n in first.items() if static_name_needs_list(n)}
    for n in STATIC_NAMES_FIXED + STATIC_NAMES_BUDGETS:
        keep[n.lower()] = n
    conflicts = {k: fs for k, fs in forms.items() if len(fs) > 1}
    return [keep[k] for k in sorted(keep, key=bkey)], conflicts


def canonical_case(s):
    """The string cache's canonical case: an ASCII letter at the start or
    after one of " ./:_" upper case, every other ASCII letter lower case."""
    out, start = [], True
    for ch in s:
        if "a" <= ch <= "z" or "A" <= ch <= "Z":
            ch = ch.upper() if start else ch.lower()
        out.append(ch)
        start = ch in " ./:_"
    return "".join(out)


def static_name_needs_list(n):
    """A name in mixed case that canonical case would change (AccountID would
    pool as Accountid): the list keeps it. An all-lower-case name or one
    already in canonical case pools in that form without it."""
    return n != n.lower() and n != canonical_case(n)


def generate_static_names(names, conflicts):
    lines = ["// Generated by tools/autogen/hkautogen.py from the field tables of the library.",
             "// Do not edit: change the tables and rebuild.",
             "// The string cache's built-in static names, pooled first in this case: the",
             "// mixed-case names of the library's field tables and of their fields, and the",
             "// names the memory budgets book under. Declared in more than one case (the",
             "// first form is the one start-up registration meets first):"]
    for key in sorted(conflicts, key=bkey):
        lines.append("//   %s" % " ".join(conflicts[key]))
    lines.append("// clang-format off")
    for n in names:
        lines.append("%s," % c_string(n))
    lines.append("// clang-format on")
    return "\n".join(lines) + "\n"


# ---- memory budget mappings (AUTO_MEMBUDGET) -------------------------------
#
# A source file names the budget module of its allocations once, at file
# scope: AUTO_MEMBUDGET("EngineMisc"); modifiers add keys that are not files
# (thread stacks, pools), with the file's module or one of their own, and
# structs whose allocations use the file's budget:
#   AUTO_MEMBUDGET("EngineMisc") MB_KEY("ThreadStack:conioThread");
#   AUTO_MEMBUDGET("EngineMisc") MB_KEY("Unknown C++", "Unknown") MB_STRUCT(SEdge);
# Step 5 maps every file's key (its name without directories and extension),
# then its extra keys and structs in the order written. Files go in byte order
# of their keys, each key compared as if followed by '_': "ExpressionTokenize"
# before "Expression", "fileutil" before "fileutil_opt".

RANK_BUDGETS = 340           # step 5: after the first group of module set-up
BUDGET_MARKER_RE = re.compile(r"\bAUTO_MEMBUDGET\b")


def budget_key(rel):
    return os.path.splitext(os.path.basename(rel))[0]


def budget_order(key):
    return (key + "_").encode("utf-8")


def scan_budgets(path, rel, out):
    with open(path, "r", encoding="utf-8", errors="replace") as f:
        raw = f.read()
    text = strip_comments_and_directives(raw)
    code = strip_comments_and_directives(raw, blank_strings=True)
    for m in BUDGET_MARKER_RE.finditer(code):
        where = "%s:%d" % (rel, line_of(text, m.start()))
        if rel.endswith(".h"):
            raise GenError("%s: AUTO_MEMBUDGET stands in the module's source file, not a header" % where)
        i = skip_ws(text, m.end())
        if i >= len(text) or text[i] != "(":
            raise GenError('%s: AUTO_MEMBUDGET("Module") expected' % where)
        inner, after = read_parens(text, i, where)
        args = split_top(inner)
        if len(args) != 1 or not args[0].startswith('"'):
            raise GenError('%s: AUTO_MEMBUDGET("Module") expected' % where)
        module = unquote(args[0], where)
        if not module:
            raise GenError("%s: AUTO_MEMBUDGET names an empty module" % where)
        mods, _ = read_marker_mods(text, after, where, "MB_", "AUTO_MEMBUDGET")
        extras = []
        for name, arg in mods:
            margs = split_top(arg) if arg is not None else []
            if name == "MB_KEY" and 1 <= len(margs) <= 2 and all(a.startswith('"') for a in margs):
                key = unquote(margs[0], where)
                extras.append(("key", key, unquote(margs[1], where) if len(margs) == 2 else module))
            elif name == "MB_STRUCT" and len(margs) == 1 and IDENT_RE.fullmatch(margs[0]):
                extras.append(("struct", margs[0], None))
            elif name in ("MB_KEY", "MB_STRUCT"):
                raise GenError('%s: %s expected' % (where, 'MB_KEY("key"[, "Module"])' if name == "MB_KEY"
                                                      else "MB_STRUCT(StructName)"))
            else:
                raise GenError("%s: unknown modifier %s of AUTO_MEMBUDGET" % (where, name))
        prev = out.get(rel)
        if prev:
            raise GenError("%s: the file already names its budget at line %d" % (where, prev["line"]))
        out[rel] = dict(file=rel, key=budget_key(rel), module=module, extras=extras, line=line_of(text, m.start()))


def collect_budgets(source_dir):
    """The marked files of the unit, in registration order."""
    out = {}
    for rel, full in unit_sources(source_dir):
        scan_budgets(full, rel, out)
    files = sorted(out.values(), key=lambda b: (budget_order(b["key"]), bkey(b["file"])))
    seen = {}
    for b in files:
        keys = [b["key"]] + [k for kind, k, _ in b["extras"] if kind == "key"]
        for k in keys:
            p = seen.get(k.lower())
            if p:
                raise GenError("%s:%d: budget key %s is already mapped by %s" % (b["file"], b["line"], k, p))
            seen[k.lower()] = b["file"]
    return files


def budget_mappings(files):
    """[(kind, key or struct, module or file key)] in registration order."""
    out = []
    for b in files:
        out.append(("file", b["key"], b["module"]))
        for kind, k, mod in b["extras"]:
            out.append(("file", k, mod) if kind == "key" else ("struct", k, b["key"]))
    return out


def budget_step_items(step, files):
    if step != 5 or not files:
        return []
    code = []
    for kind, k, v in budget_mappings(files):
        if kind == "file":
            code.append("\tmemBudgetAddMapping(%s, %s);" % (c_string(k), c_string(v)))
        else:
            code.append("\tmemBudgetAddStructMappingIfNew(%s, %s);" % (c_string(k), c_string(v)))
    return [(RANK_BUDGETS, b"", "\n".join(code))]


def list_unbudgeted(source_dir, files):
    marked = {b["file"] for b in files}
    rels = [rel for rel, _ in unit_sources(source_dir, exts=(".c", ".cpp"))]
    for rel in sorted(rels, key=bkey):
        if rel not in marked:
            print(rel)
    return 0


# ---- named floats (AUTO_FLOAT) -----------------------------------------------
#
# "AUTO_FLOAT(var, Name, default);" after a float variable at file scope of a
# source files the variable under the name "Name" with its default value
# (AutoFloatRegister, through the thunk autoFloat_Name that the marker
# defines). Step 5 registers them after the named-float table, in byte order
# of the names.

RANK_FLOATS = 455            # step 5: right after the named-float table (450)
FLOAT_MARKER_RE = re.compile(r"\bAUTO_FLOAT\b")


def scan_floats(path, rel, out):
    with open(path, "r", encoding="utf-8", errors="replace") as f:
        raw = f.read()
    text = strip_comments_and_directives(raw)
    code = strip_comments_and_directives(raw, blank_strings=True)
    for m in FLOAT_MARKER_RE.finditer(code):
        where = "%s:%d" % (rel, line_of(text, m.start()))
        i = skip_ws(text, m.end())
        if i >= len(text) or text[i] != "(":
            continue  # the word itself, not a marker use
        if rel.endswith(".h"):
            raise GenError("%s: AUTO_FLOAT stands in the module's source file, not a header" % where)
        inner, after = read_parens(text, i, where)
        args = split_top(inner)
        if len(args) != 3 or not args[0] or not IDENT_RE.fullmatch(args[1]) or not args[2]:
            raise GenError("%s: AUTO_FLOAT(variable, Name, default) expected" % where)
        j = skip_ws(text, after)
        if j >= len(text) or text[j] != ";":
            raise GenError("%s: AUTO_FLOAT(...) must end with ';'" % where)
        out.append(dict(name=args[1], file=rel, line=line_of(text, m.start()), where=where))


def collect_floats(source_dir):
    out = []
    for rel, full in unit_sources(source_dir):
        scan_floats(full, rel, out)
    seen = {}
    for f in out:
        p = seen.get(f["name"].lower())
        if p:
            raise GenError("%s: AUTO_FLOAT name overlap: %s (also at %s)" % (f["where"], f["name"], p["where"]))
        seen[f["name"].lower()] = f
    return sorted(out, key=lambda f: bkey(f["name"]))


def float_declarations(floats):
    if not floats:
        return []
    lines = ["// Named-float registrations that the AUTO_FLOAT markers define."]
    for f in floats:
        lines.append('extern "C" void autoFloat_%s(void); // %s' % (f["name"], f["file"]))
    lines.append("")
    return lines


def float_step_items(step, floats):
    if step != 5:
        return []
    return [(RANK_FLOATS, bkey(f["name"]), "\tautoFloat_%s(); // %s" % (f["name"], f["file"])) for f in floats]


# ---- registration trace ------------------------------------------------------
#
# Before each registration of a step the runner notes it (unit, step, module,
# name) through autoRunTraceRegistration, so tests compare the order of every
# registration with the step lists. The module is the marked function's
# source file without directories and extension; generated groups are named
# with a leading '*'.

TRACE_RULES = [
    (re.compile(r"^\tautoRun\d_(\w+)\(\); // (\S+)"), lambda m: (os.path.splitext(os.path.basename(m.group(2)))[0], m.group(1))),
    (re.compile(r"^\tEnum_(\w+)_AutoGen\(\);"), lambda m: ("*enums", m.group(1))),
    (re.compile(r"^\tStruct_(\w+)_AutoGen\(\);"), lambda m: ("*structs", m.group(1))),
    (re.compile(r"^\tStructLateBind_(\w+)_AutoGen\(\);"), lambda m: ("*latebind", m.group(1))),
    (re.compile(r"^\tParserSetTableFixupFunc\(parse_(\w+),"), lambda m: ("*fixups", m.group(1))),
    (re.compile(r"^\tautoCmdVarBind_(\w+)\(\);"), lambda m: ("*binders", m.group(1))),
    (re.compile(r"^\tcmdSetArgEnum\(&sCmds?_(\w+?)(?:\[0\])?, "), lambda m: ("*statusflags", m.group(1))),
    (re.compile(r"^\t(\w+AutoBindArgEnums_\w+)\(\);"), lambda m: ("*statusflags", m.group(1))),
    (re.compile(r"^\t(\w+)AutoRegisterCommands\(\);"), lambda m: ("*commands", m.group(1) + "AutoRegisterCommands")),
    (re.compile(r"^\texprRegisterFunctionArray\("), lambda m: ("*exprfuncs", "exprRegisterFunctionArray")),
    (re.compile(r"^\tsLateLinkTable\.fn_"), lambda m: ("*latelink", "defaults")),
    (re.compile(r"^\tlateLinkCheckArgString\("), lambda m: ("*latelink", "checks")),
    (re.compile(r"^\tmemBudgetAdd"), lambda m: ("*budgets", "mappings")),
    (re.compile(r"^\tautoFloat_(\w+)\(\);"), lambda m: ("*floats", m.group(1))),
    (re.compile(r"^\tif \(gBuildRevision <"), lambda m: ("*revision", "RegisterSVNBranch")),
]


def registration_trace(unit_letter, step, code):
    """The trace call that goes before one registration's code."""
    for rx, fn in TRACE_RULES:
        m = rx.search(code)
        if m:
            module, name = fn(m)
            break
    else:
        m = re.search(r"([A-Za-z_]\w*)\s*\(", code)
        module, name = "*other", m.group(1) if m else ""
    return "\tautoRunTraceRegistration('%s', %d, %s, %s);" % (unit_letter, step, c_string(module), c_string(name))


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--unit", required=True)
    ap.add_argument("--source-dir", required=True)
    ap.add_argument("--out-dir", required=True)
    ap.add_argument("--prefix")
    ap.add_argument("--below")
    ap.add_argument("--revision", type=int)
    ap.add_argument("--library")
    ap.add_argument("--branch", help="path of the unit's branch URL after the server")
    ap.add_argument("--program", action="store_true")
    ap.add_argument("--trace")
    ap.add_argument("--check", action="store_true", help="only compare; exit 1 when stale")
    ap.add_argument("--stamp", help="file touched after a successful run")
    ap.add_argument("--list-unbudgeted", action="store_true",
                    help="print the unit's source files without AUTO_MEMBUDGET and stop")
    a = ap.parse_args(argv)

    cfg = dict(UNITS.get(a.unit, dict(prefix=a.unit[:1].lower() + a.unit[1:], below="hearthkit",
                                      revision=164283, library=a.unit, program=True, trace="P")))
    for k in ("prefix", "below", "revision", "library", "trace"):
        v = getattr(a, k)
        if v is not None:
            cfg[k] = None if v == "" else v
    if a.program:
        cfg["program"] = True
    if a.branch:
        cfg["branch"] = a.branch
    else:
        cfg["branch"] = {"Hearthkit": "libs/Hearthkit/Hearthkit", "Prismkit": "libs/Prismkit/Prismkit",
                         "reporter": "utilities/VeldaneError/VeldaneError"}.get(a.unit, "%s/%s" % (a.unit, a.unit))

    _SOURCE_CACHE.clear()
    try:
        items = collect(a.source_dir)
        items["latelinks"] = latelink_check(collect_latelinks(a.source_dir))
        items["budgets"] = collect_budgets(a.source_dir)
        items["floats"] = collect_floats(a.source_dir)
        if a.list_unbudgeted:
            return list_unbudgeted(a.source_dir, items["budgets"])
        outputs = generate_enum_files(cfg, items, a.source_dir, a.out_dir)
        items["structs"], items["fixups"] = ast_check(collect_structs(a.source_dir), {e["name"] for e in items["enums"]})
        outputs.update(generate_struct_files(items["structs"], {e["name"]: enum_stem(e["file"]) for e in items["enums"]},
                                             a.source_dir, a.out_dir))
        outputs["%s_autorun.cpp" % cfg["prefix"].lower()] = generate(a.unit, cfg, items)
        if a.unit == "Hearthkit":
            outputs[STATIC_NAMES_FILE] = generate_static_names(*static_names(items["structs"],
                                                                              scan_hand_tables(a.source_dir)))
        outputs.update(items.get("cmd_files", {}))
    except GenError as e:
        sys.stderr.write("hkautogen: error: %s\n" % e)
        return 2
    # Enum files of headers that no longer declare a marked enum go away.
    stale = []
    if os.path.isdir(a.out_dir):
        for n in sorted(os.listdir(a.out_dir)):
            if (re.search(r"(_h_enums|_ast)\.(h|cpp)$", n) or re.search(r"_cmds_\w+\.cpp$", n)) and n not in outputs:
                stale.append(os.path.join(a.out_dir, n))
    changed = []
    for name in sorted(outputs, key=bkey):
        out = os.path.join(a.out_dir, name)
        old = None
        if os.path.exists(out):
            with open(out, "rb") as f:
                old = f.read()
        new = outputs[name].encode("utf-8")
        if old != new:
            changed.append((out, new))
    if a.check:
        for out, _ in changed:
            sys.stderr.write("hkautogen: %s is not up to date with the markers of %s\n" % (out, a.source_dir))
        for out in stale:
            sys.stderr.write("hkautogen: %s is left from a file without marked enums or structs\n" % out)
        return 1 if changed or stale else 0
    for out, new in changed:
        os.makedirs(a.out_dir, exist_ok=True)
        tmp = out + ".tmp"
        with open(tmp, "wb") as f:
            f.write(new)
        os.replace(tmp, out)
    for out in stale:
        os.remove(out)
    if a.stamp:
        with open(a.stamp, "w") as f:
            f.write("")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
