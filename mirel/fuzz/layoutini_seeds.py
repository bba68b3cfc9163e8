#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Seed corpus of the layout.ini fuzz target: every key the reader knows
(taken from mirel/settings/layoutkeys.cpp, so new keys are seeded too) with
values of each kind, and a few files of odd shape.
    mirel/fuzz/layoutini_seeds.py <corpus folder>
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
VALUES = ['on', 'off', '0', '1', '255', '65537', '-1', '+1251', 'Normal', 'fast',
          '"C:\\\\Program Files\\\\x"', '/var/log/vantryx', '"%s"' % ('x' * 300), '',
          '"4a6b"', 'Session', '0x10']


def keys():
    text = open(os.path.join(HERE, '..', 'settings', 'layoutkeys.cpp'), encoding='utf-8').read()
    return re.findall(r'\{LK_[A-Z0-9_]+, "([^"]+)"\}', text)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    names = keys()
    seeds = {}
    # Every key, each with a value of another kind.
    for v, value in enumerate(VALUES):
        seeds['all-%02d' % v] = ''.join('%s = %s\n' % (k, VALUES[(i + v) % len(VALUES)])
                                        for i, k in enumerate(names))
    seeds['odd'] = ('\ufeffCodepage=437\r\n  Codepage  =  850  \n=\nno key line\n'
                    'Codepagex = 1\nManual Track Size = 10\nManual Track Size = 20\n'
                    '[section]\n; comment\n# comment\n' + names[0] + '\n')
    seeds['long-line'] = names[0] + ' = ' + 'y' * 5000 + '\n'
    seeds['no-newline'] = names[-1] + ' = on'
    seeds['password'] = 'SMTP Server password = "0f1e2d3c"\nSMTP Server password = "zz"\n'
    for name, text in seeds.items():
        with open(os.path.join(out, name + '.ini'), 'wb') as f:
            f.write(text.encode('utf-8'))
    return 0


if __name__ == '__main__':
    sys.exit(main())
