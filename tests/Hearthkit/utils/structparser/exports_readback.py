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


def mysql_to_sqlite(text):
    """The dump's MySQL forms that SQLite spells differently."""
    out = text.replace(") ENGINE MyISAM;", ");")
    return out


def check_sql(folder):
    path = os.path.join(folder, "sql_hostile.sql")
    if not os.path.exists(path):
        print("sql: no dump")
        return False
    with open(path, "rb") as f:
        script = f.read().decode("utf-8")
    db = sqlite3.connect(":memory:")
    try:
        db.executescript(mysql_to_sqlite(script))
    except sqlite3.Error as e:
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
