#!/usr/bin/env python3
"""Fails when a source of the tree includes <filesystem> or names
std::filesystem.

Under winelib the header is compiled with Windows path semantics against the
POSIX i386 libstdc++: every path reaches the library as "/", and remove_all
of any path deletes the host's root directory. Files go through the x_f
layer and directories through Win32 instead.

  nofilesystem.py <dir>...   scan the directories; exit 1 and list each hit
"""

import os
import re
import sys

SOURCE_EXTENSIONS = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".hxx",
                     ".inl", ".ipp", ".tcc")
# Directories that hold no project sources: version control, build trees
# (recognised by their CMake cache) and Wine prefixes.
SKIP_DIRS = {".git", "__pycache__", "wineprefix"}

INCLUDE_RE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*[<"][ \t]*(?:experimental/)?filesystem[ \t]*[>"]',
                        re.MULTILINE)
NAME_RE = re.compile(r'\bstd[ \t]*::[ \t]*(?:experimental[ \t]*::[ \t]*)?filesystem\b')


def strip_comments_and_literals(text):
    """Blanks comments and string/character literals, keeping line breaks and
    the text of #include lines, so that hits keep their line numbers."""
    out = []
    i, n = 0, len(text)
    line_start = True
    in_include = False
    while i < n:
        c = text[i]
        if c == "\n":
            out.append(c)
            i += 1
            line_start = True
            in_include = False
            continue
        if line_start and c in " \t":
            out.append(c)
            i += 1
            continue
        if line_start and c == "#":
            m = re.match(r'#[ \t]*include\b', text[i:])
            in_include = m is not None
        line_start = False
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            i = j
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:j]))
            i = j
            continue
        if in_include:
            out.append(c)
            i += 1
            continue
        m = re.match(r'(?:u8|u|U|L)?R"([^()\\ ]{0,16})\(', text[i:])
        if m and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            end = text.find(")" + m.group(1) + '"', i + m.end())
            end = n if end < 0 else end + len(m.group(1)) + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:end]))
            i = end
            continue
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(" " * (j - i))
            i = j
            continue
        out.append(c)
        i += 1
    return "".join(out)


def scan_text(text):
    """(line, what) for every include of the header and every use of the name."""
    if "filesystem" not in text:
        return []
    clean = strip_comments_and_literals(text)
    hits = []
    for m in INCLUDE_RE.finditer(clean):
        hits.append((clean.count("\n", 0, m.start()) + 1, "includes <filesystem>"))
    for m in NAME_RE.finditer(clean):
        hits.append((clean.count("\n", 0, m.start()) + 1, "names std::filesystem"))
    return sorted(hits)


def source_files(root):
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames
                             if d not in SKIP_DIRS
                             and not os.path.exists(os.path.join(dirpath, d, "CMakeCache.txt")))
        for f in sorted(filenames):
            if f.endswith(SOURCE_EXTENSIONS):
                yield os.path.join(dirpath, f)


def scan(roots):
    hits = []
    for root in roots:
        for path in source_files(root):
            with open(path, encoding="utf-8", errors="replace") as fh:
                for line, what in scan_text(fh.read()):
                    hits.append((path, line, what))
    return hits


def main(argv):
    if not argv:
        sys.stderr.write(__doc__)
        return 2
    for root in argv:
        if not os.path.isdir(root):
            sys.stderr.write("nofilesystem: error: no such directory: %s\n" % root)
            return 2
    hits = scan(argv)
    for path, line, what in hits:
        sys.stderr.write("nofilesystem: error: %s:%d: %s (banned: use the x_f layer and Win32 calls)\n"
                         % (path, line, what))
    return 1 if hits else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
