#!/usr/bin/env python3
"""Include-rule check: reads the #include "..." lines of the library and the
programs and fails on an edge the layering does not allow (CONVENTIONS.md,
"Layering").

A module is a file stem (earray.h + earray.cpp); module A depends on module B
when a file of A includes B's header. The rule:

1. Folders are ranked; a module never includes a module of a higher folder:
   utils/ and components/ (the core) < network/ < net/ < language/, version/
   < Prismkit < programs (utilities/). Generated files (autogen/) are exempt.
2. The floor modules include only floor modules.
3. The module graph has no cycle.

The upward calls the design needs are listed in UPWARD below; they are
exempt from all three. Prints one line per offence and exits 1 on any.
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
}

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

# The upward calls the design needs: (from, to) -> why. Nothing else may
# point upward or close a cycle.
UPWARD = {
    ('utils_opt', 'crypt'): 'the machine id is the SHA-256 of a secure random number and the machine\'s names',
    ('utils_opt', 'sock'): 'the core affinity from the registry is the sockets layer\'s address affinity',
    ('superassert', 'error'): 'the assert handler reports through the error layer',
    ('superassert', 'errorprint'): 'the assert handler prints its report through the error printer',
    ('superassert', 'file'): 'the assert handler asks the run mode',
    ('superassert', 'logging'): 'a shutdown drains the log writer',
    ('superassert', 'printsink'): 'shutting down writes out the print-copy file',
    ('superassert', 'errorreporterargs'): 'the hand-over to the reporter is written into its argument block',
    ('superassert', 'sysutil'): 'the hand-over names the executable',
    ('superassert', 'GlobalTypes'): 'the hand-over names the program\'s global type',
    ('GlobalTypes', 'cmdparse'): 'setting the product name drops the commands of other products from the registered lists',
    ('GlobalTypes', 'memorybudget'): 'the ContainerRef struct is booked to its file\'s budget',
    ('GlobalTypes', 'parsetableinfo'): 'the ContainerRef pool is attached to its table',
    ('GlobalTypes', 'textparser'): 'container references and their arrays are created and destroyed through the struct calls',
    ('GlobalTypes', 'Message'): 'the product\'s display name is the translated text of its message key',
    ('superassert', 'ContinuousBuilderSupport'): 'a continuous builder\'s reports are server and production reports',
    ('superassert', 'utils'): 'the hand-over names the Windows user',
    ('superassert', 'hearthkit'): 'the hand-over carries the shard info string',
    ('hearthkit', 'cmdparsecommands'): 'the tick runs the per-frame command queue',
    ('cmdparsecommands', 'Message'): 'the command list\'s header is a translated message',
    ('superassert', 'utf8wrappers'): 'the reporter is started through the UTF-8 process wrapper',
    ('memtrack', 'error'): 'the allocator reports a failed allocation and a full site table as errors',
    ('memtrack', 'file'): 'the allocator asks the run mode (fill on free)',
    ('memtrack', 'osutil'): 'the allocator asks the system version (low-fragmentation heap)',
    ('memtrack', 'sysutil2'): 'the allocator switches off the heap debug flags',
    ('memtrack', 'ContinuousBuilderSupport'): 'the allocator asks for the continuous builder (fill on free)',
    ('memtrack', 'memorybudget'): 'the allocator books each new site to its budget',
    ('memtrack', 'timing_profiler'): 'the allocator\'s heap calls are profiler zones',
    ('memtrack', 'faststring'): 'the allocator matches file names through the case-insensitive compares',
    ('memtrack', 'GlobalTypes'): 'the allocator asks the application type (fill on free)',
    ('quickprintf', 'faststring'): 'the engine copies a plain format through the fast string copy',
    ('threadutil', 'AtExit'): 'a thread\'s exit arms the at-exit handling',
    ('AtExit', 'timedcallback'): 'deferred thread-exit calls run at the next tick as timed callbacks',
    ('autorun', 'cmdparse'): 'the start-up runners register the unit\'s commands',
    ('cmdparse', 'cmdline'): 'the registry\'s step-4 start-up function is the early command-line pass',
    ('cmdparse', 'NameList'): 'the registry\'s step-5 start-up function builds the autocompletion name lists',
    ('autorun', 'binning'): 'the early initialisation hands the make-bins option to the bin bookkeeping',
    ('error', 'estring'): 'the error layer formats into an EString',
    ('error', 'utf8wrappers'): 'Windows error texts come from the system through FormatMessage_UTF8',
    ('estring', 'scratchstack'): 'stack strings live on the scratch stack',
    ('earray', 'earraypool'): 'the array start-up sets up its pool',
    ('sysutil', 'hearthkit'): 'the trace hook throttles each trace name with the library\'s event-flood detectors',
    ('stringtable', 'stashtable'): 'an indexed string table finds its strings through a stash table',
    ('stashtable', 'filewrapper'): 'a table dump is written through the x_f layer',
    ('file', 'cmdparse'): 'the run-mode variable\'s change callback is a command callback',
    ('timedcallback', 'cmdread'): 'a timed command callback runs its text through the command parser',
    ('earray', 'cmdparse'): 'the array start-up reads its early option (-PoolEArrays) from the command line',
    ('threadsafememorypool', 'cmdparse'): 'the pools read their early option (-SpecialHeapForTSMPs) from the command line',
    ('file', 'utf8wrappers'): 'file questions and the working directory reach the system through the UTF-8 wrappers',
    ('earray', 'crypt'): 'zipped string arrays are base64 text',
    ('earray', 'zutils'): 'zipped arrays deflate through the per-thread zlib streams',
    ('estringutil', 'crypt'): 'EString base64 forms',
    ('estringutil', 'packet'): 'the EString packet bridges read through the packet layer',
    ('nametable', 'packet'): 'name tables are sent and rebuilt through packets',
    ('timing', 'estring'): 'duration and tick texts are written into EStrings',
    ('timing', 'structdefines'): 'an enum-valued profiler zone is named after the value\'s key in its enum table',
    ('cmdread', 'Message'): 'the unknown-command and usage texts are message keys once the folder-cache mode is chosen',
    ('structdefines', 'Message'): 'an enum key\'s translated name is a message of the "Message" dictionary, translated by the message module',
    ('timing', 'earray'): 'time-axis labels are pushed onto an EArray',
    ('timing', 'filewrapper'): 'a timing history is written through the x_f layer',
    ('memlog', 'winutil'): 'the memory-log dump prints through the debugger-or-console printf, which writes to the memory log',
    ('timing', 'error'): 'an invalid local time is reported as an error',
    ('timing', 'faststring'): 'zone and month names compare through the case-insensitive compares',
    ('stashtable', 'textparser'): 'a table of structs clears and destroys its values through the struct parser',
    ('utf8', 'tokenstore'): 'the struct normaliser reads and sets a struct\'s texts through the token store',
    ('timedcallback', 'textparser'): 'an auto callback clones and destroys its struct arguments through the struct parser',
    ('parsetableinfo', 'tokenstore'): 'the registry reads the storage class of a key column from the token store\'s header',
    ('parsetableinfo', 'textparsercallbacks'): 'the registry checks every row against the per-type table (storage classes, interpretfield)',
    ('parsetableinfo', 'objectpath'): 'clearing a table\'s record drops the compiled object paths rooted at it',
    ('objectpath', 'textparser'): 'a path walked with the create flag initialises the sub-structs it creates through the struct calls',
    ('blockearray', 'textparser'): 'a block array of structs initialises, copies and de-initialises its elements through the struct parser',
    ('byteblock', 'textparser'): 'byte blocks, bits and masked bytes are created and destroyed through their field tables',
    ('textparsercallbacks_struct', 'textparser'): 'the sub-struct rows create, initialise, copy and destroy sub-structs through the struct calls',
    ('textparserformat', 'textparser'): 'the format options take the row type through textparser.h (it lives in parsetable.h, where the include can move)',
    ('timing_profiler', 'locks'): 'the profiler\'s own locks are event critical sections, its thread list a one-word reader/writer lock',
    ('timing_profiler', 'memorypool'): 'zone records come from the "PerformanceInfo" memory pool',
    ('textparsercallbacks_helpers', 'sock'): 'an IP column reads its address text through the sockets layer',
    ('textparsercallbacks_numeric', 'sock'): 'an IP column writes its address text through the sockets layer',
    ('file', 'filewrapper'): 'the EString writer of the data-file opens is an x_f handle',
    ('structdefines', 'crypt'): 'a Define context\'s pairs feed the table checksum\'s running Adler-32',
    ('parsetablecrc', 'crypt'): 'the table layout checksum is the running Adler-32 of the crypto wrappers',
    ('textparsercallbacks_helpers', 'crypt'): 'the field types\' checksum routines feed the running Adler-32 of the crypto wrappers',
    ('earray', 'stashtable'): 'the indexed arrays keep one shared template per table in an address stash table',
    ('earray', 'timing'): 'the template registry\'s lock is entered through the profiled lock wrapper',
    ('earray', 'parsetableinfo'): 'an indexed array reads its key column and key kind from the table registry',
    ('earray', 'structdefines'): 'an enumerated integer key is searched by its enum name first',
    ('earray', 'tokenstore'): 'an indexed array reads an element\'s key through the token store',
    ('earray', 'textparserkeycompare'): 'an indexed array orders and searches its elements with the key comparators',
    ('earray', 'ReferenceSystem'): 'a reference key is ordered by its referent\'s name',
    ('earray', 'parsetable'): 'an indexed array reads its key column\'s row',
    ('earray', 'stringutil'): 'the push-if-possible calls compare the element\'s key text without case',
    ('earray', 'faststring'): 'an integer key given as text is read with the fast 64-bit parse',
    ('earray', 'qsortG'): 'enabling indexing sorts the elements by key',
    ('earray', 'textparser'): 'the struct-array calls create, copy and destroy their elements through the struct parser',
    ('earray', 'structmemory'): 'a struct-array copy allocates missing destination structs through the struct allocator',
    ('earray', 'textparserread'): 'a struct array is read from its text form through the struct text reader',
    ('earray', 'textparserwrite'): 'a struct array is written as text through the struct text writer',
    ('earray', 'textparserclone'): 'appended struct copies are clones',
    ('earray', 'structcompare'): 'struct keys are ordered by StructCompare of the key tables',
}

SOURCE_EXT = ('.h', '.hpp', '.c', '.cpp')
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


def scan(root):
    """Modules and edges of the tree: (module folder, edges), where edges maps
    (from, to) to the first 'file:line' that makes it."""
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
    headers = {}
    for rel, folder in files:
        name = rel.rsplit('/', 1)[1]
        stem = name.rsplit('.', 1)[0]
        module_folder.setdefault(stem, folder)
        if name.endswith(('.h', '.hpp')):
            headers[name] = stem
    edges = {}
    for rel, folder in files:
        stem = rel.rsplit('/', 1)[1].rsplit('.', 1)[0]
        with open(os.path.join(root, rel), encoding='utf-8', errors='replace') as f:
            text = strip_comments(f.read())
        for lineno, line in enumerate(text.split('\n'), 1):
            m = INCLUDE_RE.match(line)
            if not m:
                continue
            target = headers.get(m.group(1).rsplit('/', 1)[-1])
            if target is None or target == stem:
                continue
            edges.setdefault((stem, target), '%s:%d' % (rel, lineno))
    return module_folder, edges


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


def check(root, upward=None):
    """The offences of the tree under root (list of lines), and the notes
    (listed upward calls that no longer exist)."""
    upward = UPWARD if upward is None else upward
    module_folder, edges = scan(root)
    offences = []
    for (a, b), where in sorted(edges.items()):
        if (a, b) in upward:
            continue
        fa, fb = module_folder[a], module_folder[b]
        if RANKS[fb] > RANKS[fa]:
            offences.append('%s: %s (%s/) includes %s (%s/), a higher folder' % (where, a, fa, b, fb))
        elif a in FLOOR and b not in FLOOR:
            offences.append('%s: floor module %s includes %s, which is not in the floor' % (where, a, b))
    kept = {e: w for e, w in edges.items() if e not in upward}
    for size, path in find_cycles(set(module_folder), kept):
        steps = ['%s -> %s (%s)' % (path[i], path[i + 1], kept[(path[i], path[i + 1])])
                 for i in range(len(path) - 1)]
        offences.append('include cycle among %d modules: %s' % (size, '; '.join(steps)))
    notes = ['listed upward call %s -> %s is not used' % e for e in sorted(upward) if e not in edges]
    return offences, notes


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--root', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'),
                    help='the tree to check (default: this repository)')
    args = ap.parse_args(argv)
    offences, notes = check(os.path.abspath(args.root))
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
