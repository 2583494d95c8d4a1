#!/usr/bin/env python3
"""Reads back, on the host, the export dumps that the winelib struct export
tests leave in their exports folder, and compares them with the values the
tests wrote beside them (one line per row, each value hex-encoded UTF-8,
"-" for empty).

  exports_readback.py <exports folder>

csv_hostile.csv: read with Python's csv module (", " between fields, so
initial spaces are skipped) must give exactly the expected rows.
sql_hostile.sql: loaded into SQLite (sqlite3), every table's rows selected
in order must give exactly the expected rows (sql_hostile.expected: a line
"table <name>" starts each table's rows).
"""

import csv
import os
import sqlite3
import sys


def decode(field):
    return "" if field == "-" else bytes.fromhex(field).decode("utf-8")


def read_expected(path):
    with open(path, "r", encoding="ascii") as f:
        return [line.rstrip("\n").split(" ") for line in f if line.strip()]


def check_csv(folder):
    expected = [[decode(v) for v in row] for row in read_expected(os.path.join(folder, "csv_hostile.expected"))]
    with open(os.path.join(folder, "csv_hostile.csv"), "r", encoding="utf-8", newline="") as f:
        got = list(csv.reader(f, skipinitialspace=True))
    if got != expected:
        for i, (g, e) in enumerate(zip(got, expected)):
            if g != e:
                print("csv row %d: read %r, wrote %r" % (i, g, e))
        if len(got) != len(expected):
            print("csv: read %d rows, wrote %d" % (len(got), len(expected)))
        return False
    print("csv: %d rows read back exactly" % len(got))
    return True


MYSQL_ESCAPES = {"0": "\0", "r": "\r", "n": "\n", "Z": "\x1a", "t": "\t", "b": "\b"}


def statements(text):
    """The dump's statements (comments dropped), split at ';' outside
    literals; MySQL literals may escape with a backslash."""
    out, cur, i, n = [], [], 0, len(text)
    while i < n:
        c = text[i]
        if c == "'":
            j = i + 1
            while j < n and text[j] != "'":
                j += 2 if text[j] == "\\" else 1
            cur.append(text[i:j + 1])
            i = j + 1
        elif c == "`":
            j = text.index("`", i + 1)
            while j + 1 < n and text[j + 1] == "`":
                j = text.index("`", j + 2)
            cur.append(text[i:j + 1])
            i = j + 1
        elif text.startswith("--", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif c == ";":
            s = "".join(cur).strip()
            if s:
                out.append(s)
            cur = []
            i += 1
        else:
            cur.append(c)
            i += 1
    if "".join(cur).strip():
        out.append("".join(cur).strip())
    return out


def tokens(text):
    """Words, numbers, literals (as Python values) and punctuation."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if c.isspace():
            i += 1
        elif c == "'":
            s, j = [], i + 1
            while text[j] != "'":
                if text[j] == "\\":
                    s.append(MYSQL_ESCAPES.get(text[j + 1], text[j + 1]))
                    j += 2
                else:
                    s.append(text[j])
                    j += 1
            out.append(("lit", "".join(s)))
            i = j + 1
        elif c == "`":
            j = i + 1
            s = []
            while True:
                if text[j] == "`" and j + 1 < n and text[j + 1] == "`":
                    s.append("`")
                    j += 2
                elif text[j] == "`":
                    break
                else:
                    s.append(text[j])
                    j += 1
            out.append(("word", "".join(s)))
            i = j + 1
        elif c.isalnum() or c == "_" or (c in "-+." and i + 1 < n and text[i + 1].isdigit()):
            j = i + 1
            while j < n and (text[j].isalnum() or text[j] in "_.+-"):
                j += 1
            w = text[i:j]
            try:
                out.append(("num", int(w)))
            except ValueError:
                try:
                    out.append(("num", float(w)))
                except ValueError:
                    out.append(("word", w))
            i = j
        else:
            out.append(("punct", c))
            i += 1
    return out


def run_insert(db, toks):
    """INSERT INTO t SET a=v, ... and INSERT INTO t [(cols)] VALUES (...), ...
    run with parameters."""
    table = toks[2][1]
    rest = toks[3:]
    if rest[0] == ("word", "SET"):
        cols, vals, k = [], [], 1
        while k < len(rest):
            cols.append(rest[k][1])
            vals.append(rest[k + 2][1])
            k += 4
        db.execute('INSERT INTO "%s" (%s) VALUES (%s)' % (table, ", ".join('"%s"' % c for c in cols),
                                                         ", ".join("?" * len(vals))), vals)
        return
    cols = None
    if rest[0] == ("punct", "("):
        end = rest.index(("punct", ")"))
        cols = [t[1] for t in rest[1:end] if t[0] == "word"]
        rest = rest[end + 1:]
    assert rest[0] == ("word", "VALUES"), rest[0]
    rows, cur = [], None
    for t in rest[1:]:
        if t == ("punct", "("):
            cur = []
        elif t == ("punct", ")"):
            rows.append(cur)
            cur = None
        elif cur is not None and t[0] in ("lit", "num"):
            cur.append(t[1])
    for r in rows:
        target = '"%s"' % table + ("" if cols is None else " (%s)" % ", ".join(cols))
        db.execute("INSERT INTO %s VALUES (%s)" % (target, ", ".join("?" * len(r))), r)


def load_dump(db, text):
    for s in statements(text):
        if s.startswith("INSERT"):
            run_insert(db, tokens(s))
        else:
            # The MySQL forms SQLite spells differently.
            s = s.replace(" ENGINE MyISAM", "").replace(" CHARACTER SET utf8", "").replace(") KEY,", "),")
            db.execute(s)


def check_sql(folder):
    path = os.path.join(folder, "sql_hostile.sql")
    if not os.path.exists(path):
        print("sql: no dump")
        return False
    with open(path, "rb") as f:
        script = f.read().decode("utf-8")
    db = sqlite3.connect(":memory:")
    try:
        load_dump(db, script)
    except (sqlite3.Error, AssertionError, IndexError, ValueError) as e:
        print("sql: the dump does not load: %s" % e)
        return False
    ok = True
    table = None
    expected = {}
    for row in read_expected(os.path.join(folder, "sql_hostile.expected")):
        if row[0] == "table":
            table = row[1]
            expected[table] = {"columns": [decode(v) for v in row[2:]], "rows": []}
        else:
            expected[table]["rows"].append([decode(v) for v in row])
    for name, want in expected.items():
        cols = ", ".join('"%s"' % c for c in want["columns"])
        got = [[("" if v is None else str(v)) for v in r]
               for r in db.execute("SELECT %s FROM \"%s\" ORDER BY rowid" % (cols, name))]
        if got != want["rows"]:
            ok = False
            for i, (g, e) in enumerate(zip(got, want["rows"])):
                if g != e:
                    print("sql %s row %d: read %r, wrote %r" % (name, i, g, e))
            if len(got) != len(want["rows"]):
                print("sql %s: read %d rows, wrote %d" % (name, len(got), len(want["rows"])))
        else:
            print("sql %s: %d rows read back exactly" % (name, len(got)))
    return ok


def main():
    folder = sys.argv[1]
    checks = [check_csv]
    if os.path.exists(os.path.join(folder, "sql_hostile.expected")):
        checks.append(check_sql)
    results = [c(folder) for c in checks]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
