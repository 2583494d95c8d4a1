#!/usr/bin/env python3
"""Self-check of the include-rule check: a small tree that follows the
layering passes, each kind of wrong include fails with its offence, and an
exemption allows one include of one source file and nothing else.
Runs on the host (python3 test_hkincludes.py)."""

import contextlib
import io
import os
import re
import shutil
import sys
import tempfile
import unittest
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import hkincludes  # noqa: E402

# A tree that follows the rule: floor, a container, a service on it, the
# network layers above, a program on top, and one listed upward include.
GOOD = {
    'libs/Hearthkit/utils/floor/superassert.h': '#pragma once\n',
    'libs/Hearthkit/utils/floor/superassert.cpp': '#include "superassert.h"\n#include "error.h"\n',
    'libs/Hearthkit/components/floor/memtrack.h': '#pragma once\n#include <stddef.h>\n',
    'libs/Hearthkit/components/floor/memtrack.cpp': '#include "memtrack.h"\n#include "superassert.h"\n',
    'libs/Hearthkit/utils/errors/error.h': '#pragma once\n',
    'libs/Hearthkit/utils/errors/error.cpp': '#include "error.h"\n#include "memtrack.h"\n',
    'libs/Hearthkit/components/containers/earray.h': '#pragma once\n#include "memtrack.h"\n',
    'libs/Hearthkit/components/containers/earray.cpp': '#include "earray.h"\n#include "error.h"\n',
    'libs/Hearthkit/utils/structparser/textparser.h': '#pragma once\n#include "earray.h"\n',
    'libs/Hearthkit/utils/structparser/textparser.cpp': '/* #include "packet.h" */\n#include "textparser.h"\n',
    'libs/Hearthkit/network/crypt.h': '#pragma once\n',
    'libs/Hearthkit/network/crypt.cpp': '#include "crypt.h"\n#include "textparser.h"\n',
    'libs/Hearthkit/net/packet.h': '#pragma once\n#include "crypt.h"\n',
    'libs/Hearthkit/net/link.h': '#pragma once\n',
    'libs/Hearthkit/utils/text/leaf.h': '#pragma once\n',
    'libs/Hearthkit/autogen/hearthkit_autorun.cpp': '#include "packet.h"\n#include "superassert.h"\n',
    'utilities/Prog/Prog.cpp': '#include "packet.h"\n#include "earray.h"\n',
    'tests/Hearthkit/x_test.cpp': '#include "packet.h"\n',
}


# The floor reports through the error layer, which allocates: superassert ->
# error -> memtrack -> superassert, a cycle of 3 counting every include.
GOOD_UPWARD = {('superassert.cpp', 'error.h'): 'reports'}

# The container's source reaches the service above it through one listed
# include: earray -> textparser -> earray, a second cycle, of 2.
STRUCT_ARRAYS = {'libs/Hearthkit/components/containers/earray.cpp': '#include "earray.h"\n#include "textparser.h"\n'}
STRUCT_ARRAYS_UPWARD = {**GOOD_UPWARD, **{('earray.cpp', 'textparser.h'): 'struct arrays'}}


class IncludeRule(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix='hkincludes_')

    def tearDown(self):
        shutil.rmtree(self.root)

    def write(self, files):
        for rel, text in files.items():
            path = os.path.join(self.root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'w') as f:
                f.write(text)

    def main(self):
        # The command line on the fixture tree, with the fixture's exemptions
        # and ceiling in place of the repository's.
        with mock.patch.object(hkincludes, 'UPWARD', GOOD_UPWARD), \
                mock.patch.object(hkincludes, 'CYCLE_CEILING', 3), \
                contextlib.redirect_stdout(io.StringIO()) as out:
            rc = hkincludes.main(['--root', self.root])
        return rc, out.getvalue()

    def offences(self, extra=None, upward=None, ceiling=3):
        return self.run_check(extra, upward, ceiling)[0]

    def run_check(self, extra=None, upward=None, ceiling=3):
        files = dict(GOOD)
        files.update(extra or {})
        self.write(files)
        return hkincludes.check(self.root, upward=upward or GOOD_UPWARD, ceiling=ceiling)

    def test_following_tree_passes(self):
        self.assertEqual(self.offences(), [])
        self.assertEqual(self.main()[0], 0)

    def test_each_wrong_include_fails(self):
        cases = [
            ('a core module includes a higher folder',
             {'libs/Hearthkit/components/containers/earray.cpp': '#include "earray.h"\n#include "link.h"\n'},
             'libs/Hearthkit/components/containers/earray.cpp:2: earray (components/) includes link (net/), a higher folder'),
            ('a sub-folder of the core includes a higher folder',
             {'libs/Hearthkit/utils/structparser/textparser.cpp': '#include "textparser.h"\n#include "link.h"\n'},
             'libs/Hearthkit/utils/structparser/textparser.cpp:2: textparser (utils/) includes link (net/), '
             'a higher folder'),
            ('network/ includes net/',
             {'libs/Hearthkit/network/crypt.cpp': '#include "crypt.h"\n#include "link.h"\n'},
             'libs/Hearthkit/network/crypt.cpp:2: crypt (network/) includes link (net/), a higher folder'),
            ('the floor includes a container',
             {'libs/Hearthkit/components/floor/memtrack.cpp': '#include "memtrack.h"\n  #  include "leaf.h"\n'},
             'libs/Hearthkit/components/floor/memtrack.cpp:2: floor module memtrack includes leaf, which is not in the floor'),
            ('a container includes a service that includes it',
             {'libs/Hearthkit/components/containers/eset.h': '#pragma once\n#include "textparser.h"\n',
              'libs/Hearthkit/utils/structparser/textparser.h': '#pragma once\n#include "earray.h"\n#include "eset.h"\n'},
             'include cycle among 2 modules: eset -> textparser (libs/Hearthkit/components/containers/eset.h:2); '
             'textparser -> eset (libs/Hearthkit/utils/structparser/textparser.h:3)'),
            ('a new module closes a cycle through three',
             {'libs/Hearthkit/utils/structparser/newmod.h': '#pragma once\n#include "textparser.h"\n',
              'libs/Hearthkit/components/containers/earray.cpp': '#include "earray.h"\n#include "newmod.h"\n'},
             'include cycle among 3 modules: earray -> newmod (libs/Hearthkit/components/containers/earray.cpp:2); '
             'newmod -> textparser (libs/Hearthkit/utils/structparser/newmod.h:2); '
             'textparser -> earray (libs/Hearthkit/utils/structparser/textparser.h:2)'),
        ]
        for what, extra, offence in cases:
            with self.subTest(what):
                self.assertEqual(self.offences(extra), [offence])
                self.assertEqual(self.main()[0], 1)

    def test_files_of_the_core_live_in_unique_names_in_sub_folders(self):
        cases = [
            ('a module straight in utils/',
             {'libs/Hearthkit/utils/flat.h': '#pragma once\n'},
             ['libs/Hearthkit/utils/flat.h: the files of utils/ live in its sub-folders (CONVENTIONS.md, "Layout")']),
            ('a second header of the same name in another sub-folder',
             {'libs/Hearthkit/utils/commands/earray.h': '#pragma once\n'},
             ['libs/Hearthkit/components/containers/earray.h and libs/Hearthkit/utils/commands/earray.h share the '
              'file name earray.h; headers are included by bare name, so a name is used once']),
        ]
        for what, extra, offences in cases:
            with self.subTest(what):
                shutil.rmtree(self.root)
                os.makedirs(self.root)
                self.assertEqual(self.offences(extra), offences)

    def test_new_modules_that_follow_the_layering_pass(self):
        extra = {
            'libs/Hearthkit/components/containers/newcontainer.h': '#pragma once\n#include "earray.h"\n',
            'libs/Hearthkit/components/containers/newcontainer.cpp': '#include "newcontainer.h"\n#include "error.h"\n',
            'libs/Hearthkit/utils/commands/newservice.cpp': '#include "textparser.h"\n#include "newcontainer.h"\n',
            'libs/Hearthkit/net/newlink.cpp': '#include "packet.h"\n#include "newcontainer.h"\n',
        }
        self.assertEqual(self.offences(extra), [])

    def test_commented_and_system_includes_do_not_count(self):
        extra = {'libs/Hearthkit/components/containers/earray.cpp':
                 '#include "earray.h"\n#include <packet.h>\n// #include "packet.h"\n/*\n#include "packet.h"\n*/\n'}
        self.assertEqual(self.offences(extra), [])

    def test_a_listed_include_allows_that_include_only(self):
        offences, notes, figures = self.run_check(STRUCT_ARRAYS, STRUCT_ARRAYS_UPWARD, ceiling=4)
        self.assertEqual(offences, [])
        self.assertEqual(figures, {'largest_cycle': 3, 'exemptions': 2})
        self.assertEqual(notes, ['the largest cycle has 3 modules, below the ceiling of 4: lower CYCLE_CEILING to 3'])

    def test_exemptions_never_cover_a_header_or_a_missing_include(self):
        cases = [
            ('a header includes upward through an exempted pair',
             {**STRUCT_ARRAYS, **{'libs/Hearthkit/components/containers/earray.h': '#pragma once\n#include "textparser.h"\n'}},
             STRUCT_ARRAYS_UPWARD,
             ['include cycle among 2 modules: earray -> textparser (libs/Hearthkit/components/containers/earray.h:2); '
              'textparser -> earray (libs/Hearthkit/utils/structparser/textparser.h:2)']),
            ('a floor header includes upward through an exempted pair',
             {'libs/Hearthkit/utils/floor/superassert.h': '#pragma once\n#include "error.h"\n'},
             GOOD_UPWARD,
             ['libs/Hearthkit/utils/floor/superassert.h:2: floor module superassert includes error, '
              'which is not in the floor',
              'include cycle among 3 modules: error -> memtrack (libs/Hearthkit/utils/errors/error.cpp:2); '
              'memtrack -> superassert (libs/Hearthkit/components/floor/memtrack.cpp:2); '
              'superassert -> error (libs/Hearthkit/utils/floor/superassert.h:2)']),
            ('an exemption names a header',
             {'libs/Hearthkit/components/containers/earray.h': '#pragma once\n#include "textparser.h"\n'},
             {**GOOD_UPWARD, **{('earray.h', 'textparser.h'): 'struct arrays'}},
             ['exemption earray.h -> textparser.h names a header; headers get no exemption (move the include '
              'into the source file or declare what the header needs)',
              'include cycle among 2 modules: earray -> textparser (libs/Hearthkit/components/containers/earray.h:2); '
              'textparser -> earray (libs/Hearthkit/utils/structparser/textparser.h:2)']),
            ('an exemption whose include is gone',
             {}, STRUCT_ARRAYS_UPWARD,
             ['exemption earray.cpp -> textparser.h: earray.cpp no longer includes textparser.h; delete the entry']),
            ('an exemption whose file is gone',
             {}, {**GOOD_UPWARD, **{('eset.cpp', 'textparser.h'): 'sets'}},
             ['exemption eset.cpp -> textparser.h: the file is gone and no longer includes textparser.h; '
              'delete the entry']),
        ]
        for what, extra, upward, offences in cases:
            with self.subTest(what):
                self.assertEqual(self.offences(extra, upward), offences)

    def test_the_largest_cycle_counts_listed_includes_and_may_not_grow(self):
        offences, notes, figures = self.run_check(STRUCT_ARRAYS, STRUCT_ARRAYS_UPWARD, ceiling=2)
        self.assertEqual(figures['largest_cycle'], 3)
        self.assertEqual(offences, ['counting every include, the largest cycle has 3 modules, more than the ceiling '
                                    'of 2 (CYCLE_CEILING): an exempted include closed a larger cycle'])
        self.assertEqual(notes, [])

    def test_the_output_names_the_figures(self):
        self.write(GOOD)
        self.assertEqual(self.main(), (0, 'hkincludes: counting every include, the largest cycle has 3 modules '
                                          '(ceiling 3); 1 exemptions\nhkincludes: the includes follow the layering\n'))

    def test_an_entry_whose_include_no_longer_needs_it_fails(self):
        # The parser's header stops including the arrays: earray ->
        # textparser closes no cycle and points no higher, so its entry goes.
        plain = {**STRUCT_ARRAYS, 'libs/Hearthkit/utils/structparser/textparser.h': '#pragma once\n'}
        self.assertEqual(self.offences(plain, STRUCT_ARRAYS_UPWARD), [
            'exemption earray.cpp -> textparser.h: the include points to no higher folder and closes no cycle; '
            'delete the entry'])
        # Two listed includes that close a cycle only together both stay
        # needed, and so does a floor module's include of a module above it
        # that closes no cycle.
        pair = {**plain, 'libs/Hearthkit/utils/structparser/textparser.cpp': '#include "textparser.h"\n#include "earray.h"\n'}
        self.assertEqual(self.offences(pair, {**STRUCT_ARRAYS_UPWARD, ('textparser.cpp', 'earray.h'): 'back'}, 4), [])
        self.assertEqual(self.offences({'libs/Hearthkit/utils/errors/error.cpp': '#include "error.h"\n'}), [])

    def test_the_cycle_listing_names_each_cycle_and_the_includes_that_close_it(self):
        files = dict(GOOD)
        files.update(STRUCT_ARRAYS)
        self.write(files)
        self.assertEqual(hkincludes.cycle_listing(self.root, STRUCT_ARRAYS_UPWARD), [
            'cycle of 3 modules: error memtrack superassert',
            '  error -> memtrack (libs/Hearthkit/utils/errors/error.cpp:2)',
            '  memtrack -> superassert (libs/Hearthkit/components/floor/memtrack.cpp:2)',
            '  superassert -> error (libs/Hearthkit/utils/floor/superassert.cpp:2) exempted',
            'cycle of 2 modules: earray textparser',
            '  earray -> textparser (libs/Hearthkit/components/containers/earray.cpp:2) exempted',
            '  textparser -> earray (libs/Hearthkit/utils/structparser/textparser.h:2)',
        ])
        # Without the exemption the include still closes the cycle (and is
        # listed, unmarked); a tree without cycles lists nothing.
        self.assertIn('  earray -> textparser (libs/Hearthkit/components/containers/earray.cpp:2)',
                      hkincludes.cycle_listing(self.root, GOOD_UPWARD))
        shutil.rmtree(self.root)
        os.makedirs(self.root)
        self.write({k: v for k, v in GOOD.items() if k != 'libs/Hearthkit/utils/floor/superassert.cpp'})
        self.assertEqual(hkincludes.cycle_listing(self.root, {}), [])

    def test_the_repository_entries_name_source_files(self):
        for fname, inc in hkincludes.UPWARD:
            with self.subTest(fname=fname, inc=inc):
                self.assertTrue(fname.endswith(('.c', '.cpp')), fname)
                self.assertTrue(inc.endswith(('.h', '.hpp', '.inc')), inc)

    def test_listed_upward_calls_are_written_down(self):
        # Every exception of the checker stands (as a pair of modules) in the
        # table of CONVENTIONS.md.
        with open(os.path.join(HERE, '..', '..', 'CONVENTIONS.md'), encoding='utf-8') as f:
            text = f.read()
        section = text.split('## Layering', 1)[1].split('\n## ', 1)[0]
        rows = set()
        for line in section.split('\n'):
            cells = [c.strip() for c in line.strip().strip('|').split('|')]
            if len(cells) == 3 and cells[0].startswith('`'):
                for a in re.findall(r'`(\w+)`', cells[0]):
                    for b in re.findall(r'`(\w+)`', cells[1]):
                        rows.add((a, b))
        pairs = {(hkincludes.stem_of(f), hkincludes.stem_of(i)) for f, i in hkincludes.UPWARD}
        self.assertEqual(sorted(pairs ^ rows), [])


if __name__ == '__main__':
    unittest.main()
