#!/usr/bin/env python3
"""Self-check of the include-rule check: a small tree that follows the
layering passes, and each kind of wrong include fails with its offence.
Runs on the host (python3 test_hkincludes.py)."""

import os
import re
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import hkincludes  # noqa: E402

# A tree that follows the rule: floor, a container, a service on it, the
# network layers above, a program on top, and one listed upward call.
GOOD = {
    'libs/Hearthkit/utils/superassert.h': '#pragma once\n',
    'libs/Hearthkit/utils/superassert.cpp': '#include "superassert.h"\n#include "error.h"\n',
    'libs/Hearthkit/components/memtrack.h': '#pragma once\n#include <stddef.h>\n',
    'libs/Hearthkit/components/memtrack.cpp': '#include "memtrack.h"\n#include "superassert.h"\n',
    'libs/Hearthkit/utils/error.h': '#pragma once\n',
    'libs/Hearthkit/utils/error.cpp': '#include "error.h"\n#include "memtrack.h"\n',
    'libs/Hearthkit/components/earray.h': '#pragma once\n#include "memtrack.h"\n',
    'libs/Hearthkit/components/earray.cpp': '#include "earray.h"\n#include "error.h"\n',
    'libs/Hearthkit/utils/textparser.h': '#pragma once\n#include "earray.h"\n',
    'libs/Hearthkit/utils/textparser.cpp': '/* #include "packet.h" */\n#include "textparser.h"\n',
    'libs/Hearthkit/network/crypt.h': '#pragma once\n',
    'libs/Hearthkit/network/crypt.cpp': '#include "crypt.h"\n#include "textparser.h"\n',
    'libs/Hearthkit/net/packet.h': '#pragma once\n#include "crypt.h"\n',
    'libs/Hearthkit/net/link.h': '#pragma once\n',
    'libs/Hearthkit/utils/leaf.h': '#pragma once\n',
    'libs/Hearthkit/autogen/hearthkit_autorun.cpp': '#include "packet.h"\n#include "superassert.h"\n',
    'utilities/Prog/Prog.cpp': '#include "packet.h"\n#include "earray.h"\n',
    'tests/Hearthkit/x_test.cpp': '#include "packet.h"\n',
}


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

    def offences(self, extra=None):
        files = dict(GOOD)
        files.update(extra or {})
        self.write(files)
        return hkincludes.check(self.root, upward={('superassert', 'error'): 'reports'})[0]

    def test_following_tree_passes(self):
        self.assertEqual(self.offences(), [])
        self.assertEqual(hkincludes.main(['--root', self.root]), 0)

    def test_each_wrong_include_fails(self):
        cases = [
            ('a core module includes a higher folder',
             {'libs/Hearthkit/components/earray.cpp': '#include "earray.h"\n#include "link.h"\n'},
             'libs/Hearthkit/components/earray.cpp:2: earray (components/) includes link (net/), a higher folder'),
            ('network/ includes net/',
             {'libs/Hearthkit/network/crypt.cpp': '#include "crypt.h"\n#include "link.h"\n'},
             'libs/Hearthkit/network/crypt.cpp:2: crypt (network/) includes link (net/), a higher folder'),
            ('the floor includes a container',
             {'libs/Hearthkit/components/memtrack.cpp': '#include "memtrack.h"\n  #  include "leaf.h"\n'},
             'libs/Hearthkit/components/memtrack.cpp:2: floor module memtrack includes leaf, which is not in the floor'),
            ('a container includes a service that includes it',
             {'libs/Hearthkit/components/eset.h': '#pragma once\n#include "textparser.h"\n',
              'libs/Hearthkit/utils/textparser.h': '#pragma once\n#include "earray.h"\n#include "eset.h"\n'},
             'include cycle among 2 modules: eset -> textparser (libs/Hearthkit/components/eset.h:2); '
             'textparser -> eset (libs/Hearthkit/utils/textparser.h:3)'),
            ('a new module closes a cycle through three',
             {'libs/Hearthkit/utils/newmod.h': '#pragma once\n#include "textparser.h"\n',
              'libs/Hearthkit/components/earray.cpp': '#include "earray.h"\n#include "newmod.h"\n'},
             'include cycle among 3 modules: earray -> newmod (libs/Hearthkit/components/earray.cpp:2); '
             'newmod -> textparser (libs/Hearthkit/utils/newmod.h:2); '
             'textparser -> earray (libs/Hearthkit/utils/textparser.h:2)'),
        ]
        for what, extra, offence in cases:
            with self.subTest(what):
                self.assertEqual(self.offences(extra), [offence])
                self.assertEqual(hkincludes.main(['--root', self.root]), 1)

    def test_new_modules_that_follow_the_layering_pass(self):
        extra = {
            'libs/Hearthkit/components/newcontainer.h': '#pragma once\n#include "earray.h"\n',
            'libs/Hearthkit/components/newcontainer.cpp': '#include "newcontainer.h"\n#include "error.h"\n',
            'libs/Hearthkit/utils/newservice.cpp': '#include "textparser.h"\n#include "newcontainer.h"\n',
            'libs/Hearthkit/net/newlink.cpp': '#include "packet.h"\n#include "newcontainer.h"\n',
        }
        self.assertEqual(self.offences(extra), [])

    def test_commented_and_system_includes_do_not_count(self):
        extra = {'libs/Hearthkit/components/earray.cpp':
                 '#include "earray.h"\n#include <packet.h>\n// #include "packet.h"\n/*\n#include "packet.h"\n*/\n'}
        self.assertEqual(self.offences(extra), [])

    def test_listed_upward_calls_are_written_down(self):
        # Every exception of the checker stands in the table of CONVENTIONS.md.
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
        self.assertEqual(sorted(set(hkincludes.UPWARD) ^ rows), [])


if __name__ == '__main__':
    unittest.main()
