#!/usr/bin/env python3
"""Fails when an asserted expression text of the tree differs from its fixed
text only in spacing.

The assertion macros report the expression as written (`assert(a+b)` reports
"a+b"), and the texts passed to HK_CHECK, superassert and friends are quoted
by callers, tests and logs. A formatter run respaces the expression inside
`assert(...)`, which silently changes the reported text. The table of fixed
texts (asserttexts.txt, one text a line) holds the texts as they must read;
every asserted text of the tree that equals one of them once all blanks are
taken out must equal it exactly.

  asserttexts.py --root <tree> [--table <file>]   exit 1 and list each hit
  asserttexts.py --root <tree> --list             print every asserted text
"""

import argparse
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_TABLE = os.path.join(HERE, "asserttexts.txt")
SOURCE_EXTENSIONS = (".c", ".cc", ".cpp", ".h", ".hpp", ".inl")
SCAN_DIRS = ("libs", "utilities")
SKIP_DIRS = {".git", "__pycache__"}

# Macros that quote their first argument as written.
STRINGIZING = {"assert": 0, "assertmsg": 0, "assertmsgf": 0, "devassert": 0, "devassertmsg": 0,
               "devassertmsgf": 0, "HK_CHECK_EXPR": 0}
# Calls that take the expression text as a string literal, by argument index.
LITERAL = {"HK_CHECK": 1, "superassert": 0, "superassertf": 0, "superassertCheckFailed": 0,
           "SUPERASSERT_REPORT_": 0}
IDENT_RE = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
DEFINE_RE = re.compile(r"#[ \t]*define[ \t]+([A-Za-z_][A-Za-z0-9_]*)\(([^)]*)\)((?:[^\n]*\\\n)*[^\n]*)")


def skip_literal(text, i):
    """Index after the string or character literal starting at text[i]."""
    q = text[i]
    j = i + 1
    n = len(text)
    while j < n and text[j] != q and text[j] != "\n":
        j += 2 if text[j] == "\\" else 1
    return min(j + 1, n)


def code_positions(text):
    """Yields (index, char) of code outside comments and literals; comments
    and literals are yielded as one blank (literals as ('"', start, end))."""
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
            yield (i, " ", None)
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
            yield (i, " ", None)
            continue
        if c in "\"'":
            j = skip_literal(text, i)
            prefix_start = i
            yield (prefix_start, c, j)
            i = j
            continue
        yield (i, c, None)
        i += 1


def split_args(text, start):
    """The arguments of the call whose '(' is at text[start]: a list of raw
    argument texts (comments kept) and the index after ')'; None if open."""
    depth = 0
    args = []
    cur_start = start + 1
    for i, c, end in code_positions_from(text, start):
        if end is not None:
            continue
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                args.append(text[cur_start:i])
                return args, i + 1
        elif c == "," and depth == 1:
            args.append(text[cur_start:i])
            cur_start = i + 1
    return None, len(text)


def code_positions_from(text, start):
    for i, c, end in code_positions(text[start:]):
        yield (i + start, c, None if end is None else end + start)


def stringize(arg):
    """The text the preprocessor's # gives for a macro argument: blanks,
    line breaks and comments between tokens become one space; literals stay
    as written."""
    out = []
    pending_space = False
    for i, c, end in code_positions(arg):
        if end is not None:
            if pending_space and out:
                out.append(" ")
            pending_space = False
            out.append(arg[i:end])
            continue
        if c in " \t\r\n\f\v\\":  # a backslash here is a line continuation
            pending_space = True
            continue
        if pending_space and out:
            out.append(" ")
        pending_space = False
        out.append(c)
    return "".join(out)


ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "\\": "\\", "\"": "\"", "'": "'", "0": "\0", "a": "\a",
           "b": "\b", "f": "\f", "v": "\v", "?": "?"}


def literal_value(arg):
    """The value of an argument made only of string literals, else None."""
    s = arg.strip()
    value = []
    i, n = 0, len(s)
    found = False
    while i < n:
        if s[i] in " \t\r\n\\":
            i += 1
            continue
        if s.startswith("//", i):
            j = s.find("\n", i)
            i = n if j < 0 else j
            continue
        if s.startswith("/*", i):
            j = s.find("*/", i + 2)
            i = n if j < 0 else j + 2
            continue
        if s[i] != '"':
            return None
        j = i + 1
        while j < n and s[j] != '"':
            if s[j] == "\\" and j + 1 < n:
                value.append(ESCAPES.get(s[j + 1], s[j + 1]))
                j += 2
            else:
                value.append(s[j])
                j += 1
        found = True
        i = j + 1
    return "".join(value) if found else None


def local_stringizers(text):
    """Function-like macros of a file that pass one parameter, stringized, to
    an assertion: {name: parameter index}."""
    found = {}
    for m in DEFINE_RE.finditer(text):
        params = [p.strip() for p in m.group(2).split(",")]
        body = m.group(3)
        if not re.search(r"\b(HK_CHECK|superassert\w*|assert\w*|devassert\w*)\b", body):
            continue
        for k, p in enumerate(params):
            if p and re.search(r"(?<!#)#\s*" + re.escape(p) + r"\b", body):
                found[m.group(1)] = k
                break
    return found


def line_of(text, index):
    return text.count("\n", 0, index) + 1


def scan_text(text, stringizing=None):
    """[(line, asserted text)] of one source text."""
    stringizing = dict(STRINGIZING if stringizing is None else stringizing)
    stringizing.update(local_stringizers(text))
    hits = []
    prev_ident_end = -1
    positions = list(code_positions(text))
    k = 0
    while k < len(positions):
        i, c, end = positions[k]
        if end is not None or not (c.isalpha() or c == "_"):
            k += 1
            continue
        m = IDENT_RE.match(text, i)
        name = m.group(0)
        j = m.end()
        # skip to the identifier's end in the position list
        while k < len(positions) and positions[k][0] < j:
            k += 1
        if name not in stringizing and name not in LITERAL:
            continue
        # a member call (x.assert) or a definition is no use
        before = text[:i].rstrip()
        if before.endswith(".") or before.endswith("->") or re.search(r"#[ \t]*define[ \t]*$", before):
            continue
        p = j
        while p < len(text) and text[p] in " \t":
            p += 1
        if p >= len(text) or text[p] != "(":
            continue
        args, _ = split_args(text, p)
        if not args:
            continue
        if name in stringizing:
            idx = stringizing[name]
            if idx < len(args):
                hits.append((line_of(text, i), stringize(args[idx])))
        else:
            idx = LITERAL[name]
            if idx < len(args):
                v = literal_value(args[idx])
                if v is not None:
                    hits.append((line_of(text, i), v))
    return hits


def scan_tree(root):
    """[(relative path, line, asserted text)] of the tree's sources."""
    out = []
    for d in SCAN_DIRS:
        top = os.path.join(root, d)
        for dirpath, dirnames, filenames in os.walk(top):
            dirnames[:] = sorted(x for x in dirnames if x not in SKIP_DIRS)
            for f in sorted(filenames):
                if not f.endswith(SOURCE_EXTENSIONS):
                    continue
                path = os.path.join(dirpath, f)
                with open(path, encoding="utf-8", errors="replace") as fh:
                    text = fh.read()
                rel = os.path.relpath(path, root)
                if f == "superassert.h" and rel.replace(os.sep, "/").startswith("libs/Hearthkit/utils/"):
                    continue  # the macros themselves
                for line, t in scan_text(text):
                    out.append((rel, line, t))
    return out


def squeeze(text):
    return re.sub(r"\s+", "", text)


def load_table(path):
    texts = []
    with open(path, encoding="utf-8") as fh:
        for raw in fh:
            line = raw.rstrip("\n")
            if not line or line.startswith("#!"):
                continue
            texts.append(line)
    return texts


def compare(found, table):
    """[(path, line, text, expected)] for every asserted text that matches a
    table text but for its blanks."""
    exact = set(table)
    by_key = {}
    for t in table:
        by_key.setdefault(squeeze(t), []).append(t)
    bad = []
    for path, line, t in found:
        if t in exact:
            continue
        wanted = by_key.get(squeeze(t))
        if wanted:
            bad.append((path, line, t, wanted[0]))
    return bad


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--root", required=True)
    ap.add_argument("--table", default=DEFAULT_TABLE)
    ap.add_argument("--list", action="store_true")
    a = ap.parse_args(argv)
    found = scan_tree(a.root)
    if a.list:
        for path, line, t in found:
            print("%s:%d: %s" % (path, line, t))
        return 0
    bad = compare(found, load_table(a.table))
    for path, line, t, wanted in bad:
        print('%s:%d: asserted text "%s" should read "%s"' % (path, line, t, wanted))
    if bad:
        print("%d asserted text(s) respaced" % len(bad))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
