#!/usr/bin/env python3
"""Include-rule check: reads the #include "..." lines of the library and the
programs and fails on an include the layering does not allow (CONVENTIONS.md,
"Layering").

A module is a file stem (earray.h + earray.cpp); module A depends on module B
when a file of A includes a file of B. The rule:

1. Folders are ranked; a module never includes a module of a higher folder:
   utils/ and components/ (the core) < network/ < net/ < language/, version/
   < Prismkit < programs (utilities/). Generated files (autogen/) are exempt.
   The sub-folders of utils/ and components/ are one level with their top
   folder; every file there lives in a sub-folder. Headers are included by
   bare name, so a file name is used once in the tree.
2. The floor modules include only floor modules.
3. The module graph has no cycle.

The upward includes the design needs are listed in UPWARD below, each as one
source file and the one include it may make; they are exempt from all three.
Headers get no exemption. Counting every include (the listed ones too), the
largest cycle may not grow above CYCLE_CEILING. Prints that figure, the
number of exemptions and one line per offence, and exits 1 on any offence.
"""

import argparse
import os
import re
import sys

# The floor: what everything may include and what includes nothing above it.
FLOOR = {
    'intrinsics',    # compiler constructs
    'superassert',   # the assert handler and HK_CHECK
    'threadutil',    # once guards, thread-local slots, thread ids
    'quickprintf',   # the printf engine
    'crtprintf',     # the runtime-compatible formatter
    'memtrack',      # the tracked allocator
    'autorun',       # the start-up markers
    'latelink',      # the overridable-function marker and signature check
    'errorprint',    # the report texts of the assert and error layers
    'floorhooks',    # the floor's upward calls (a table the layers above fill)
    'floorhooksdefaults',  # the table's floor defaults
    'faststring',    # the text compares, the bounded copy and the number parsers
}

# Folders whose files live in sub-folders (one per subsystem).
SPLIT = ('components', 'utils')

# Folder ranks (a module may include modules of its own rank or below).
RANKS = {
    'components': 0,
    'utils': 0,
    'network': 1,
    'net': 2,
    'language': 3,
    'version': 3,
    'Prismkit': 4,
    'programs': 5,
}

# The upward includes the design needs, one entry per include:
# (file, include) -> why. The file is named by its file name (names are unique
# in the tree) and is a .c/.cpp: a header never includes upward, so a header
# named here is an offence, as is an entry whose include is not there.
# Nothing else may point upward or close a cycle.
UPWARD = {
    ('error.cpp', 'estring.h'): 'the error layer formats into an EString',
    ('stringtable.cpp', 'stashtable.h'): 'an indexed string table finds its strings through a stash table',
    ('nametable.cpp', 'packet.h'): 'name tables are sent and rebuilt through packets',
    ('objectpath.cpp', 'textparser.h'): 'a path walked with the create flag initialises the sub-structs it creates through the struct calls',
    ('byteblock.cpp', 'textparser.h'): 'byte blocks, bits and masked bytes are created and destroyed through their field tables',
    ('timing_profiler.cpp', 'eventlocks.h'): "the profiler's own locks are event critical sections, its thread list a one-word reader/writer lock (the event locks time their waits in the profiler's zones)",
    ('textparsercallbacks_helpers.cpp', 'sock.h'): 'an IP column reads its address text through the sockets layer',
    ('textparsercallbacks_numeric.cpp', 'sock.h'): 'an IP column writes its address text through the sockets layer',

}

# The largest include cycle counting every include (the listed ones too) may
# not grow above this; lower it as cycles are cut.
CYCLE_CEILING = 3

SOURCE_EXT = ('.h', '.hpp', '.c', '.cpp', '.inc')
HEADER_EXT = ('.h', '.hpp', '.inc')
INCLUDE_RE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(rel):
    """The ranked folder of a file, by its path relative to the tree root;
    None when the file is not checked."""
    parts = rel.split('/')
    if 'autogen' in parts:
        return None
    if parts[:2] == ['libs', 'Hearthkit'] and len(parts) >= 4:
        return parts[2] if parts[2] in RANKS else None
    if parts[:2] == ['libs', 'Prismkit']:
        return 'Prismkit'
    if parts[0] == 'utilities':
        return 'programs'
    return None


def strip_comments(text):
    """The text without /* */ comments (line comments cannot hide a leading
    #include)."""
    return re.sub(r'/\*.*?\*/', lambda m: '\n' * m.group(0).count('\n'), text, flags=re.S)


def stem_of(name):
    return name.rsplit('/', 1)[-1].rsplit('.', 1)[0]


def scan(root):
    """Modules and includes of the tree: (module folder, file names, includes),
    where file names maps each checked file name to its path and includes is a
    list of (path, line, file name, included name, from module, to module) for
    every include of another module's file."""
    files = []
    for sub in ('libs', 'utilities'):
        base = os.path.join(root, sub)
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames.sort()
            for name in sorted(filenames):
                if not name.endswith(SOURCE_EXT) or name.endswith(('_test.cpp', '_bench.cpp')):
                    continue
                rel = os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, '/')
                folder = folder_of(rel)
                if folder is not None:
                    files.append((rel, folder))
    module_folder = {}
    names = {}
    clashes = []
    for rel, folder in files:
        name = rel.rsplit('/', 1)[1]
        module_folder.setdefault(stem_of(name), folder)
        if name in names:
            clashes.append((name, names[name], rel))
        names.setdefault(name, rel)
    includes = []
    for rel, folder in files:
        name = rel.rsplit('/', 1)[1]
        stem = stem_of(name)
        with open(os.path.join(root, rel), encoding='utf-8', errors='replace') as f:
            text = strip_comments(f.read())
        for lineno, line in enumerate(text.split('\n'), 1):
            m = INCLUDE_RE.match(line)
            if not m:
                continue
            included = m.group(1).rsplit('/', 1)[-1]
            if included not in names:
                continue
            target = stem_of(included)
            if target == stem:
                continue
            includes.append((rel, lineno, name, included, stem, target))
    return module_folder, names, includes, clashes


def find_cycles(nodes, edges):
    """One cycle (list of modules, first repeated last) per strongly connected
    component of more than one module."""
    succ = {n: [] for n in nodes}
    for a, b in sorted(edges):
        succ[a].append(b)
    index, low, stack, on, comps = {}, {}, [], set(), []
    counter = [0]

    def connect(v):
        # Iterative Tarjan: deep include chains must not hit Python's recursion limit.
        work = [(v, 0)]
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        while work:
            node, i = work[-1]
            if i < len(succ[node]):
                work[-1] = (node, i + 1)
                w = succ[node][i]
                if w not in index:
                    index[w] = low[w] = counter[0]
                    counter[0] += 1
                    stack.append(w)
                    on.add(w)
                    work.append((w, 0))
                elif w in on:
                    low[node] = min(low[node], index[w])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                comp = []
                while True:
                    w = stack.pop()
                    on.discard(w)
                    comp.append(w)
                    if w == node:
                        break
                if len(comp) > 1:
                    comps.append(set(comp))

    for n in sorted(nodes):
        if n not in index:
            connect(n)
    cycles = []
    for comp in comps:
        start = min(comp)
        # Shortest way back to start inside the component.
        prev = {start: None}
        queue = [start]
        found = None
        while queue and found is None:
            nxt = []
            for v in queue:
                for w in succ[v]:
                    if w not in comp:
                        continue
                    if w == start:
                        found = v
                        break
                    if w not in prev:
                        prev[w] = v
                        nxt.append(w)
                if found is not None:
                    break
            queue = nxt
        path = [start]
        v = found
        while v is not None and v != start:
            path.append(v)
            v = prev[v]
        path.append(start)
        path = [path[0]] + path[1:-1][::-1] + [start]
        cycles.append((len(comp), path))
    return sorted(cycles, key=lambda c: c[1])


def largest_cycle(nodes, edges):
    """The size of the largest strongly connected component (1 when there is
    no cycle)."""
    return max([size for size, _ in find_cycles(nodes, edges)] + [1])


def cycle_listing(root, upward=None):
    """Lines naming every cycle counting every include, largest first: one
    line per component (its size and modules), then one per include inside
    it (from, to, the first file and line, "exempted" for a listed one), so a
    cut can be chosen from what closes the cycle."""
    upward = UPWARD if upward is None else upward
    module_folder, _, includes, _ = scan(root)
    every = {}
    exempted = set()
    for rel, lineno, fname, inc, a, b in includes:
        every.setdefault((a, b), '%s:%d' % (rel, lineno))
        if (fname, inc) in upward and not fname.endswith(HEADER_EXT):
            exempted.add((a, b))
    succ = {}
    for a, b in every:
        succ.setdefault(a, set()).add(b)
    comps = []
    for size, path in find_cycles(set(module_folder), every):
        # The component of the cycle: what its first module reaches and is
        # reached from.
        start = path[0]
        comp = {m for m in _reaches(succ, start) if start in _reaches(succ, m)}
        comps.append(comp)
    lines = []
    for comp in sorted(comps, key=lambda c: (-len(c), sorted(c))):
        lines.append('cycle of %d modules: %s' % (len(comp), ' '.join(sorted(comp))))
        for (a, b), where in sorted(every.items()):
            if a in comp and b in comp:
                lines.append('  %s -> %s (%s)%s' % (a, b, where, ' exempted' if (a, b) in exempted else ''))
    return lines


def _reaches(succ, start, skip=None):
    """The modules start reaches (itself included), never through the edge
    skip."""
    seen = {start}
    todo = [start]
    while todo:
        v = todo.pop()
        for w in succ.get(v, ()):
            if (v, w) != skip and w not in seen:
                seen.add(w)
                todo.append(w)
    return seen


def check(root, upward=None, ceiling=None):
    """The offences of the tree under root (list of lines), the notes and the
    figures {'largest_cycle', 'exemptions'}."""
    upward = UPWARD if upward is None else upward
    ceiling = CYCLE_CEILING if ceiling is None else ceiling
    module_folder, names, includes, clashes = scan(root)
    offences = []
    for name, first, other in clashes:
        offences.append('%s and %s share the file name %s; headers are included by bare name, so a name is '
                        'used once' % (first, other, name))
    for name, rel in sorted(names.items()):
        parts = rel.split('/')
        if parts[:2] == ['libs', 'Hearthkit'] and parts[2] in SPLIT and len(parts) == 4:
            offences.append('%s: the files of %s/ live in its sub-folders (CONVENTIONS.md, "Layout")'
                            % (rel, parts[2]))
    for fname, inc in sorted(upward):
        if fname.endswith(HEADER_EXT):
            offences.append('exemption %s -> %s names a header; headers get no exemption (move the include '
                            'into the source file or declare what the header needs)' % (fname, inc))
    used = set()
    pair_of = {}
    kept = {}
    every = {}
    for rel, lineno, fname, inc, a, b in includes:
        where = '%s:%d' % (rel, lineno)
        every.setdefault((a, b), where)
        key = (fname, inc)
        if key in upward and not fname.endswith(HEADER_EXT):
            used.add(key)
            pair_of[key] = (a, b)
            continue
        kept.setdefault((a, b), where)
        fa, fb = module_folder[a], module_folder[b]
        if RANKS[fb] > RANKS[fa]:
            offences.append('%s: %s (%s/) includes %s (%s/), a higher folder' % (where, a, fa, b, fb))
        elif a in FLOOR and b not in FLOOR:
            offences.append('%s: floor module %s includes %s, which is not in the floor' % (where, a, b))
    for key in sorted(upward):
        if key not in used and not key[0].endswith(HEADER_EXT):
            offences.append('exemption %s -> %s: %s no longer includes %s; delete the entry'
                            % (key[0], key[1], key[0] if key[0] in names else 'the file is gone and', key[1]))
    # An entry is needed while its include points to a higher folder, leaves
    # the floor or closes a cycle counting every other include; one that does
    # none of these goes (entries flagged together can go together, since
    # none of them closes a cycle even with the others in place).
    succ = {}
    for a, b in every:
        succ.setdefault(a, set()).add(b)
    for key in sorted(used):
        a, b = pair_of[key]
        fa, fb = module_folder[a], module_folder[b]
        if RANKS[fb] > RANKS[fa] or (a in FLOOR and b not in FLOOR):
            continue
        if a in _reaches(succ, b, skip=(a, b)):
            continue
        offences.append('exemption %s -> %s: the include points to no higher folder and closes no cycle; '
                        'delete the entry' % key)
    for size, path in find_cycles(set(module_folder), kept):
        steps = ['%s -> %s (%s)' % (path[i], path[i + 1], kept[(path[i], path[i + 1])])
                 for i in range(len(path) - 1)]
        offences.append('include cycle among %d modules: %s' % (size, '; '.join(steps)))
    largest = largest_cycle(set(module_folder), every)
    notes = []
    if largest > ceiling:
        offences.append('counting every include, the largest cycle has %d modules, more than the ceiling of %d '
                        '(CYCLE_CEILING): an exempted include closed a larger cycle' % (largest, ceiling))
    elif largest < ceiling:
        notes.append('the largest cycle has %d modules, below the ceiling of %d: lower CYCLE_CEILING to %d'
                     % (largest, ceiling, largest))
    figures = {'largest_cycle': largest, 'exemptions': len(upward)}
    return offences, notes, figures


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--root', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'),
                    help='the tree to check (default: this repository)')
    ap.add_argument('--cycles', action='store_true',
                    help='list every cycle counting every include (modules and the includes inside it)')
    args = ap.parse_args(argv)
    if args.cycles:
        for line in cycle_listing(os.path.abspath(args.root)):
            print(line)
        return 0
    offences, notes, figures = check(os.path.abspath(args.root))
    print('hkincludes: counting every include, the largest cycle has %d modules (ceiling %d); %d exemptions'
          % (figures['largest_cycle'], CYCLE_CEILING, figures['exemptions']))
    for n in notes:
        print('hkincludes: note: ' + n)
    for o in offences:
        print('hkincludes: error: ' + o)
    if offences:
        print('hkincludes: %d offence(s); the rule is in CONVENTIONS.md, "Layering"' % len(offences))
        return 1
    print('hkincludes: the includes follow the layering')
    return 0


if __name__ == '__main__':
    sys.exit(main())
