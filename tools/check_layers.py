#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The layer check: every component may depend on, link and include only
components of a lower rank, and only those it declares.

  check_layers.py <source root> <layer map> [--build <folder>] [--jobs <n>]
                  [--print-folder-pending]

The layer map (JSON, written by CMake: cmake/Vantry.cmake) holds the ranks,
bottom first, each a list of component folders of equal rank
(cmake/Ranks.cmake; 'tools/*' ranks every folder one level under tools/
as a component of its own), and every component, test program and fuzz folder with
its folder, what it declares (depends) and, for a shared library, the
components it is made of (parts) and the files it offers outside itself
(offers), and for a component with ranked folders their ranks
(folder_ranks); the private headers a file may still name beside a header
that reaches them (pending_private); and the includes against the folder
ranks still to be moved (folder_pending).

Three checks:
  - Declared dependencies: each must point strictly down the ranks. A test
    program or fuzz folder may also use its own component and that
    component's test code; code that ships may not use test code (tests/,
    fuzz/, testing/ and testsupport/).
  - Includes: what the compiler read for each file. For a file the build
    compiled, its dependency record in Ninja's log (<build>/.ninja_deps);
    for every other file of a component (headers, sources of targets this
    tree does not build), the compiler's preprocessor run on the file alone
    with the flags of the build (<build>/compile_commands.json), its answers
    kept in <build>/layers.cache.json until a file they name changes. So an
    include in angle brackets, through a macro or after a comment counts as
    any other. Every file read must belong to the reading file's component
    or to one it depends on, directly or not; a test program also reads the
    test fixtures of what it depends on. An object of a unity build (one
    translation unit that includes a batch of one target's sources in
    turn) records what all of its sources read: they share one
    component, so the record is checked for all of them at once, and
    only a batch that reads something wrong is taken apart, each source
    through the preprocessor alone, to find the one that includes it.
    A folder a component keeps
    private (its sources' own headers) is read only by the component, its
    tests and its fuzz targets; the others read the headers it offers. A
    shared library that offers only some of its files (offers) holds the
    code above it to those, of its components in the top folders of what
    it offers; tests read the rest. A wrong include is reported where it
    is written: in the file that names it in an include, or else in the
    one that reads it without another file of the tree in between. So a
    private header named directly is refused also where a header that may
    read it reaches it too.
  - Folder ranks: a component may rank its own folders
    (VX_FOLDER_RANKS_<target> in cmake/Ranks.cmake; in the layer map its
    folder_ranks, bottom first, each a list of folders inside it; the
    longest folder listed that holds a file gives the file's rank). A file
    of such a component reads only files of its own folder rank or lower
    ones; its tests and fuzz targets are exempt, and a folder of the
    component (outside those) without a rank is an error. The includes
    still to be moved down are listed as "<file> <header>" pairs, where
    the include is written (VX_FOLDER_RANK_PENDING; folder_pending in the
    map); a pair listed that no longer occurs is an error too, so that the
    list only shrinks. With --print-folder-pending the check prints that
    list as the tree has it now, ready to stand in cmake/Ranks.cmake, and
    fails only on a file it cannot read.

Files outside every component folder (programs not declared as layers)
are not checked, and reading one from a component is an error. Exit status 1 with
one line per error, 0 when everything points down.
"""
import argparse
import concurrent.futures
import json
import os
import re
import shlex
import struct
import subprocess
import sys

SOURCE_SUFFIXES = ('.h', '.hpp', '.cpp', '.c')
HEADER_SUFFIXES = ('.h', '.hpp')
TEST_SEGMENTS = {'tests', 'fuzz', 'testing'}
RANKS_FILE = 'cmake/Ranks.cmake'


# ---- The layer map -------------------------------------------------------

class Layers:
    def __init__(self, data):
        self.ranks = {}
        for index, tier in enumerate(data['ranks']):
            for folder in tier:
                self.ranks[folder] = index
        self.targets = {}
        for layer in data['layers']:
            self.targets[layer['name']] = {
                'folder': layer.get('folder') or None,
                'depends': list(layer.get('depends', [])),
                'parts': list(layer.get('parts', [])),
            }
        # Private folder -> the component folder that keeps it.
        self.private = {}
        for layer in data['layers']:
            for folder in layer.get('private', []):
                self.private[folder] = layer.get('folder') or ''
        self.folders = {}
        for name, t in self.targets.items():
            if t['folder']:
                self.folders.setdefault(t['folder'], []).append(name)
        # (file, private header) pairs whose direct include stays allowed
        # while a header the file may include reaches the same header
        # (cmake/Ranks.cmake, VX_LAYER_PENDING_PRIVATE).
        self.pending_private = {tuple(pair) for pair in data.get('pending_private', [])}
        # A shared library that offers only some of its files outside
        # itself: name -> the files and folders it offers.
        self.offers = {}
        for layer in data['layers']:
            if layer.get('offers'):
                self.offers[layer['name']] = list(layer['offers'])
        # A component that ranks its own folders: its folder -> (its name,
        # {folder inside it: rank}), bottom first (VX_FOLDER_RANKS_<name>).
        self.folder_ranks = {}
        for layer in data['layers']:
            if layer.get('folder_ranks') and layer.get('folder'):
                ranks = {}
                for index, tier in enumerate(layer['folder_ranks']):
                    for inner in tier:
                        ranks[inner] = index
                self.folder_ranks[layer['folder']] = (layer['name'], ranks)
        # (file, header) pairs that read against the folder ranks until the
        # header moves down or the include goes (VX_FOLDER_RANK_PENDING).
        self.folder_pending = {tuple(pair) for pair in data.get('folder_pending', [])}

    def ranked_prefix(self, folder):
        """The component folder of the ranks that holds folder: the longest
        folder listed, or for an entry 'tools/*' the folder of that name
        one level under tools/; a folder listed by name wins over a
        pattern."""
        best, best_key, best_rank = None, None, None
        for ranked, rank in list(self.ranks.items()):
            if ranked.endswith('/*'):
                base = ranked[:-2]
                if not folder.startswith(base + '/'):
                    continue
                found = base + '/' + folder[len(base) + 1:].split('/')[0]
                key = (len(found), 0)
            elif folder == ranked or folder.startswith(ranked + '/'):
                found, key = ranked, (len(ranked), 1)
            else:
                continue
            if best_key is None or key > best_key:
                best, best_key, best_rank = found, key, rank
        if best is not None:
            self.ranks.setdefault(best, best_rank)
        return best

    def rank(self, folder):
        """The rank of the component that holds folder (None: no rank)."""
        prefix = self.ranked_prefix(folder)
        return None if prefix is None else self.ranks[prefix]

    def private_to(self, path):
        """The component folder that keeps path private, or None."""
        for folder, owner in self.private.items():
            if path.startswith(folder + '/'):
                return owner
        return None

    def folder_rank(self, component, path):
        """Where path lies among the ranked folders of its component:
        (rank, ranked folder), the longest folder listed that holds it;
        (None, None) when the component ranks no folders or path is its
        test code; (None, path's folder) when no folder listed holds it."""
        if component not in self.folder_ranks:
            return None, None
        inner = os.path.dirname(path)[len(component) + 1:]
        if any(segment in TEST_SEGMENTS for segment in inner.split('/')):
            return None, None
        _, ranks = self.folder_ranks[component]
        best = None
        for ranked in ranks:
            if (inner == ranked or inner.startswith(ranked + '/')) and (
                    best is None or len(ranked) > len(best)):
                best = ranked
        if best is None:
            return None, os.path.dirname(path)
        return ranks[best], f'{component}/{best}'

    def is_test_code(self, folder):
        if folder == 'testsupport' or folder.startswith('testsupport/'):
            return True
        prefix = self.ranked_prefix(folder) or ''
        rest = folder[len(prefix):].split('/')
        return any(segment in TEST_SEGMENTS for segment in rest)

    def target_folders(self, name):
        """The folders a target stands for: its own, or its parts'."""
        t = self.targets[name]
        if t['folder']:
            return [t['folder']]
        found = []
        for part in t['parts']:
            if part in self.targets:
                found.extend(self.target_folders(part))
        return found

    def declared(self, name):
        """What a target declares, without outside libraries."""
        t = self.targets[name]
        return [d for d in t['depends'] if d in self.targets]

    def sealed(self, name):
        """{folder of a part: the shared library} for every shared library
        that offers only some of its files and that target name uses from
        outside: of the parts that lie in the top folders of what the
        library offers (the engine's, not the lower libraries linked into
        it), name reads only the offered files. Test code reads them all."""
        own = self.targets[name]['folder']
        if not own or self.is_test_code(own):
            return {}
        sealed = {}
        for shared, offered in self.offers.items():
            parts = set(self.target_folders(shared))
            if own in parts or not self.uses(name, shared):
                continue
            tops = {path.split('/')[0] for path in offered}
            for folder in parts:
                if folder.split('/')[0] in tops:
                    sealed[folder] = shared
        return sealed

    def uses(self, name, other):
        """Whether target name depends on other, directly or not."""
        seen, todo = set(), [name]
        while todo:
            t = todo.pop()
            if t in seen or t not in self.targets:
                continue
            seen.add(t)
            if t != name and t == other:
                return True
            todo.extend(self.targets[t]['depends'])
        return False

    def offered(self, shared, path):
        """Whether shared offers the file path outside itself."""
        return any(path == o or path.startswith(o + '/') for o in self.offers[shared])

    def allowed(self, name):
        """The folders a target's files may read: its own and those of
        everything it depends on, directly or not; a shared library counts
        as its parts. A test folder also reads the test fixtures (tests/)
        of what it depends on."""
        own = self.targets[name]['folder']
        is_tests = bool(own) and own.endswith('/tests')
        seen, todo, folders = set(), [name], []
        while todo:
            t = todo.pop(0)
            if t in seen or t not in self.targets:
                continue
            seen.add(t)
            entry = self.targets[t]
            todo.extend(entry['parts'])
            if entry['folder']:
                folders.append(entry['folder'])
                if is_tests and t != name and not entry['folder'].endswith('/tests'):
                    folders.append(entry['folder'] + '/tests')
            todo.extend(entry['depends'])
        return set(folders)


def check_ranks(layers):
    errors = []
    for name in sorted(layers.targets):
        folder = layers.targets[name]['folder']
        if not folder:
            continue
        if layers.ranked_prefix(folder) is None or (
                not layers.is_test_code(folder) and layers.ranked_prefix(folder) != folder):
            errors.append(f'{folder} ({name}) has no rank: list its folder in {RANKS_FILE}')
    if errors:
        return errors
    for name in sorted(layers.targets):
        folder = layers.targets[name]['folder']
        if not folder:
            continue
        rank = layers.rank(folder)
        test = layers.is_test_code(folder)
        for dep in layers.declared(name):
            for dep_folder in layers.target_folders(dep):
                dep_prefix = layers.ranked_prefix(dep_folder)
                if dep_prefix is None:
                    continue  # reported above
                if layers.is_test_code(dep_folder) and not test:
                    errors.append(f'{folder} ({name}) depends on {dep} ({dep_folder}), which is '
                                  f'test code')
                    continue
                if layers.ranks[dep_prefix] < rank:
                    continue
                if test and dep_prefix == layers.ranked_prefix(folder):
                    continue  # a test program of its own component
                errors.append(f'{folder} ({name}) depends on {dep} ({dep_folder}), which is not '
                              f'below it in {RANKS_FILE}')
    return errors


# ---- What the compiler read -----------------------------------------------

def read_ninja_deps(path):
    """Ninja's dependency log: {output: [inputs]}, the last record of each
    output winning. Read only; a record cut short at the end (Ninja may be
    writing) ends the reading."""
    try:
        with open(path, 'rb') as f:
            data = f.read()
    except OSError:
        return {}
    if data[:12] != b'# ninjadeps\n' or len(data) < 16:
        return {}
    version = struct.unpack_from('<i', data, 12)[0]
    if version not in (3, 4):
        return {}
    skip = 3 if version == 4 else 2  # output id and its mtime
    paths, records = [], {}
    pos = 16
    while pos + 4 <= len(data):
        size = struct.unpack_from('<I', data, pos)[0]
        pos += 4
        is_deps = bool(size & 0x80000000)
        size &= 0x7FFFFFFF
        if size < 4 or pos + size > len(data):
            break
        if is_deps:
            ids = struct.unpack_from(f'<{size // 4}i', data, pos)
            records[ids[0]] = ids[skip:]
        else:
            checksum = struct.unpack_from('<I', data, pos + size - 4)[0]
            if (~checksum) & 0xFFFFFFFF != len(paths):
                break
            paths.append(data[pos:pos + size - 4].rstrip(b'\0').decode('utf-8', 'surrogateescape'))
        pos += size
    deps = {}
    for out, ins in records.items():
        if out < len(paths) and all(0 <= i < len(paths) for i in ins):
            deps[paths[out]] = [paths[i] for i in ins]
    return deps


KEEP_JOINED = ('-D', '-U', '-I', '-std=', '-isystem', '-iquote', '-idirafter')
KEEP_WITH_ARGUMENT = ('-D', '-U', '-I', '-isystem', '-iquote', '-idirafter', '-include')


class Compile:
    """One entry of compile_commands.json, reduced to what the
    preprocessor needs."""

    def __init__(self, entry):
        self.directory = entry['directory']
        words = shlex.split(entry['command']) if 'command' in entry else list(entry['arguments'])
        self.compiler = words[0]
        self.flags, self.output = [], None
        i = 1
        while i < len(words):
            w = words[i]
            if w == '-o' and i + 1 < len(words):
                self.output = words[i + 1]
                i += 2
                continue
            if w in KEEP_WITH_ARGUMENT and i + 1 < len(words):
                self.flags += [w, words[i + 1]]
                i += 2
                continue
            if w.startswith(KEEP_JOINED):
                self.flags.append(w)
            i += 1
        self.file = os.path.normpath(os.path.join(self.directory, entry['file']))


def parse_make_rule(text):
    """The prerequisites of a make rule as the preprocessor writes it."""
    text = text.replace('\\\n', ' ')
    _, _, rest = text.partition(': ')
    names, word = [], ''
    i = 0
    while i < len(rest):
        c = rest[i]
        if c == '\\' and i + 1 < len(rest) and rest[i + 1] == ' ':
            word += ' '
            i += 2
            continue
        if c.isspace():
            if word:
                names.append(word)
            word = ''
        else:
            word += c
        i += 1
    if word:
        names.append(word)
    return names


class Tree:
    def __init__(self, root, build, layers):
        self.root = os.path.realpath(root)
        self.build = os.path.realpath(build) if build else None
        self.layers = layers
        self.map_folders = sorted(layers.folders)
        self.owners, self.resolved = {}, {}

    def owner(self, path):
        """The longest component folder that holds path, or None."""
        folder = os.path.dirname(path)
        if folder not in self.owners:
            best = None
            for f in self.map_folders:
                if folder == f or folder.startswith(f + '/'):
                    if best is None or len(f) > len(best):
                        best = f
            self.owners[folder] = best
        return self.owners[folder]

    def in_tree(self, path, base):
        """path as read by the compiler (relative to base) as a path from
        the root, or None when it lies outside the tree or in the build."""
        key = (path, base)
        if key not in self.resolved:
            full = os.path.normpath(os.path.join(base, path))
            rel = os.path.relpath(full, self.root)
            inside = not rel.startswith('..') and not (
                self.build and (full == self.build or full.startswith(self.build + os.sep)))
            self.resolved[key] = rel if inside and os.path.isfile(full) else None
        return self.resolved[key]

    def component_files(self):
        files = []
        for folder in self.map_folders:
            for dirpath, dirnames, filenames in os.walk(os.path.join(self.root, folder)):
                dirnames.sort()
                for filename in sorted(filenames):
                    if filename.endswith(SOURCE_SUFFIXES):
                        rel = os.path.relpath(os.path.join(dirpath, filename), self.root)
                        if self.owner(rel) == folder:
                            files.append(rel)
        return files


UNITY_INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def unity_members(path):
    """The sources a unity batch compiles, as the file CMake writes for it
    names them (absolute paths, in order), or [] for any other file."""
    if not re.search(r'/Unity/unity_[^/]*\.(cxx|c)$', path):
        return []
    members = []
    try:
        with open(path, encoding='utf-8', errors='replace') as f:
            for line in f:
                m = UNITY_INCLUDE.match(line)
                if m:
                    members.append(os.path.normpath(os.path.join(os.path.dirname(path),
                                                                 m.group(1))))
    except OSError:
        return []
    return members


def compiled_reads(tree, compiles, ninja_deps):
    """{file: files of the tree it read} from Ninja's records of the
    objects this build compiled, and the unity batches among them:
    {source: the compile of its batch} for every source of one. Each source
    of a batch is given what the whole batch read."""
    reads, batch_of = {}, {}
    for c in compiles:
        if not c.output:
            continue
        out = os.path.relpath(os.path.join(c.directory, c.output), tree.build)
        inputs = ninja_deps.get(out)
        if inputs is None:
            continue
        members = [m for m in (tree.in_tree(m, tree.root) for m in unity_members(c.file)) if m]
        sources = members or [tree.in_tree(c.file, tree.root)]
        found = set()
        for name in inputs:
            rel = tree.in_tree(name, tree.build)
            if rel:
                found.add(rel)
        for source in sources:
            if source is None:
                continue
            reads.setdefault(source, set()).update(found - {source})
            if members:
                batch_of[source] = c
    return reads, batch_of


class Preprocessor:
    """The compiler's preprocessor over one file alone, its answers kept
    until a file they name changes."""

    def __init__(self, tree, compiles, reads, cache_path, jobs, batch_of=None):
        self.tree = tree
        self.cache_path = cache_path
        self.jobs = jobs
        self.cache = {}
        if cache_path:
            try:
                with open(cache_path, encoding='utf-8') as f:
                    self.cache = json.load(f)
            except (OSError, ValueError):
                self.cache = {}
        # The flags of a file: those of a compile that read it, else of one
        # in its folder, else of any.
        self.by_source = dict(batch_of or {})
        for c in compiles:
            rel = tree.in_tree(c.file, tree.root)
            if rel:
                self.by_source.setdefault(rel, c)
        self.reader_of = {}
        for source, found in reads.items():
            c = self.by_source.get(source)
            if c:
                for name in found:
                    self.reader_of.setdefault(name, c)
        self.by_folder = {}
        for rel, c in self.by_source.items():
            self.by_folder.setdefault(tree.owner(rel), c)
        self.fallback = compiles[0] if compiles else None
        self.mtimes = {}

    def mtime(self, rel):
        if rel not in self.mtimes:
            try:
                self.mtimes[rel] = os.stat(os.path.join(self.tree.root, rel)).st_mtime_ns
            except OSError:
                self.mtimes[rel] = None
        return self.mtimes[rel]

    def command(self, rel):
        c = (self.by_source.get(rel) or self.reader_of.get(rel)
             or self.by_folder.get(self.tree.owner(rel)) or self.fallback)
        if c:
            compiler, flags, directory = c.compiler, c.flags, c.directory
        else:
            compiler, flags, directory = os.environ.get('CXX', 'c++'), [
                '-std=c++20', '-I' + self.tree.root], self.tree.root
        language = 'c' if rel.endswith('.c') else 'c++'
        return [compiler] + flags + ['-x', language, '-MM', '-MG',
                                     os.path.join(self.tree.root, rel)], directory

    def include_folders(self, rel):
        """The folders rel's compile looks up includes in, in order."""
        words, directory = self.command(rel)
        folders, i = [], 1
        while i < len(words):
            w = words[i]
            for option in ('-iquote', '-isystem', '-idirafter', '-I'):
                if w == option and i + 1 < len(words):
                    folders.append(os.path.join(directory, words[i + 1]))
                    i += 1
                    break
                if w.startswith(option) and len(w) > len(option):
                    folders.append(os.path.join(directory, w[len(option):]))
                    break
            i += 1
        return folders

    def fresh(self, rel, key):
        entry = self.cache.get(rel)
        if not entry or entry.get('key') != key:
            return None
        for name in [rel] + entry['reads']:
            t = self.mtime(name)
            if t is None or t > entry['stamp']:
                return None
        return set(entry['reads'])

    def run(self, rel, words, directory):
        stamp = max(self.mtime(rel) or 0, 0)
        run = subprocess.run(words, cwd=directory, capture_output=True, text=True)
        if run.returncode != 0:
            message = (run.stderr.strip().splitlines() or ['no message'])[-1]
            return rel, None, f'{rel}: the preprocessor cannot read it: {message}'
        found = set()
        for name in parse_make_rule(run.stdout):
            inside = self.tree.in_tree(name, directory)
            if inside:
                found.add(inside)
        found.discard(rel)
        return rel, (found, stamp), None

    def reads(self, files):
        """{file: files of the tree it read}, and the errors of files the
        preprocessor could not read."""
        result, todo, errors = {}, [], []
        for rel in files:
            words, directory = self.command(rel)
            key = ' '.join(words)
            known = self.fresh(rel, key)
            if known is not None:
                result[rel] = known
            else:
                todo.append((rel, words, directory, key))
        if todo:
            with concurrent.futures.ThreadPoolExecutor(max_workers=self.jobs) as pool:
                futures = [pool.submit(self.run, rel, words, directory)
                           for rel, words, directory, _ in todo]
                keys = {rel: key for rel, _, _, key in todo}
                for future in futures:
                    rel, answer, error = future.result()
                    if error:
                        errors.append(error)
                        continue
                    found, stamp = answer
                    # The stamp is the newest of the files read as they
                    # were before the run, so a change during it counts.
                    for name in found:
                        stamp = max(stamp, self.mtime(name) or 0)
                    result[rel] = found
                    self.cache[rel] = {'key': keys[rel], 'stamp': stamp, 'reads': sorted(found)}
            self.save()
        return result, errors

    def save(self):
        if not self.cache_path:
            return
        temp = self.cache_path + '.tmp'
        try:
            with open(temp, 'w', encoding='utf-8') as f:
                json.dump(self.cache, f)
            os.replace(temp, self.cache_path)
        except OSError:
            pass  # only a cache


# ---- Checking the reads ---------------------------------------------------

INCLUDE = re.compile(r'^\s*#\s*include\b(.*)$')


def include_line(root, path, target):
    """The line of path whose include names target, or None (a macro)."""
    base = os.path.basename(target)
    try:
        with open(os.path.join(root, path), encoding='utf-8', errors='replace') as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if m and re.search(r'[/"<\s]' + re.escape(base) + r'[">]', m.group(1)):
                    return number
    except OSError:
        pass
    return None


class Wrong:
    """A file read that its reader may not read: the file, its component
    folder, and why: the folder keeping it private, the shared library
    that does not offer it, or the ranked folders of one component, the
    reader's and the higher one of the file (all None: no dependency leads
    there)."""

    def __init__(self, target, owner, keeper=None, sealer=None, above=None):
        self.target, self.owner, self.keeper, self.sealer = target, owner, keeper, sealer
        self.above = above


def wrong_reads(tree, reads):
    """{file: [Wrong]} for every file that reads what it may not."""
    layers = tree.layers
    allowed_of, sealed_of = {}, {}
    wrong = {}
    for path in sorted(reads):
        folder = tree.owner(path)
        if folder is None:
            continue
        if folder not in allowed_of:
            allowed, sealed = set(), {}
            for name in layers.folders[folder]:
                allowed |= layers.allowed(name)
                sealed.update(layers.sealed(name))
            allowed_of[folder], sealed_of[folder] = allowed, sealed
        rank, ranked = layers.folder_rank(folder, path)
        for target in reads[path]:
            target_owner = tree.owner(target)
            if rank is not None and target_owner == folder:
                # Unranked folders are the unranked check's to report.
                target_rank, target_ranked = layers.folder_rank(folder, target)
                if target_rank is not None and target_rank > rank:
                    wrong.setdefault(path, []).append(
                        Wrong(target, target_owner, above=(ranked, target_ranked)))
                continue
            keeper = layers.private_to(target)
            if keeper is not None and folder != keeper and not folder.startswith(keeper + '/'):
                wrong.setdefault(path, []).append(Wrong(target, target_owner, keeper=keeper))
                continue
            sealer = sealed_of[folder].get(target_owner)
            if sealer is not None and not layers.offered(sealer, target):
                wrong.setdefault(path, []).append(Wrong(target, target_owner, sealer=sealer))
                continue
            if target_owner == folder or target_owner in allowed_of[folder]:
                continue
            wrong.setdefault(path, []).append(Wrong(target, target_owner))
    return wrong


MACRO_INCLUDE = re.compile(r'^\s*#\s*include\s*[A-Za-z_]')


def may_include(root, path, target):
    """Whether path names target in an include, or includes through a
    macro."""
    if include_line(root, path, target) is not None:
        return True
    try:
        with open(os.path.join(root, path), encoding='utf-8', errors='replace') as f:
            return any(MACRO_INCLUDE.match(line) for line in f)
    except OSError:
        return True


def batch_suspects(tree, reads, batch_of):
    """The unity batches (ids of their compiles) where a source may read
    something wrong. A wrong file that the batch read only through another
    file of the tree that reads it (a header, checked on its own) clears
    the batch, unless one of its sources names it in an include or
    includes through a macro."""
    members_of = {}
    for path, c in batch_of.items():
        members_of.setdefault(id(c), set()).add(path)
    suspects = set()
    for path, items in wrong_reads(tree, reads).items():
        c = batch_of.get(path)
        if c is None or id(c) in suspects:
            continue
        members = members_of[id(c)]
        for target in (w.target for w in items):
            through = any(target in reads.get(b, ()) for b in reads[path]
                          if b not in members and b != target)
            if not through or any(may_include(tree.root, m, target) for m in members):
                suspects.add(id(c))
                break
    return suspects


NAMED_INCLUDE = re.compile(r'^\s*#\s*include\s*(?:/\*.*?\*/\s*)*([<"])([^">]+)[">]')


def named_includes(root, path, folders):
    """The files of the tree that path names in an include, each looked up
    as the compiler looks it up: a quoted name first beside path, then in
    the include folders (absolute). An include through a macro names
    nothing here."""
    found = set()
    try:
        with open(os.path.join(root, path), encoding='utf-8', errors='replace') as f:
            lines = f.readlines()
    except OSError:
        return found
    for line in lines:
        m = NAMED_INCLUDE.match(line)
        if not m:
            continue
        quoted, name = m.group(1) == '"', m.group(2)
        places = ([os.path.join(root, os.path.dirname(path))] if quoted else []) + list(folders)
        for place in places:
            full = os.path.normpath(os.path.join(place, name))
            if os.path.isfile(full):
                rel = os.path.relpath(full, root)
                if not rel.startswith('..'):
                    found.add(rel)
                break
    return found


def check_reads(tree, reads, include_folders=None, pending_private=(), folder_pending=(),
                against_folders=None):
    """The errors of the reads: each wrong file read is reported in the
    file that names it in an include. A file that reads a wrong one only
    through another file of the tree that reads it is not blamed (the
    nearer one is); one that names it itself is, also when a header it
    includes reaches the same file (a private header named directly beside
    the header its component offers). include_folders(path) gives the
    include folders of path's compile; pending_private holds (file, target)
    pairs whose direct include stays allowed while a header that may read
    target reaches it too; folder_pending (file, target) pairs that read
    against the folder ranks and stay allowed. Every pair reported against
    the folder ranks, pending or not, is added to against_folders."""
    wrong = wrong_reads(tree, reads)
    errors = []
    for path in sorted(wrong):
        folder = tree.owner(path)
        named = None
        for item in sorted(wrong[path], key=lambda w: w.target):
            target, target_owner, keeper = item.target, item.owner, item.keeper
            # Reported where it is written: another file of the tree that
            # path reads and that reads target is nearer, unless path names
            # target too.
            if any(target in reads.get(between, ()) for between in reads[path]
                   if between not in (path, target)):
                if named is None:
                    folders = include_folders(path) if include_folders else [tree.root]
                    named = named_includes(tree.root, path, folders)
                if target not in named or (path, target) in pending_private:
                    continue
            where = target_owner or 'no component'
            number = include_line(tree.root, path, target)
            at = f'{path}:{number}' if number else f'{path} (through a macro)'
            if item.above is not None:
                if against_folders is not None:
                    against_folders.add((path, target))
                if (path, target) in folder_pending:
                    continue
                name = tree.layers.folder_ranks[folder][0]
                errors.append(f'{at}: includes {target}, whose folder {item.above[1]} ranks above '
                              f'{item.above[0]} in VX_FOLDER_RANKS_{name} ({RANKS_FILE}): move '
                              f'what it needs down, or the code up')
                continue
            if keeper is not None:
                errors.append(f'{at}: includes {target}, which {keeper} keeps private: '
                              f'include the headers it offers outside its private folders')
                continue
            if item.sealer is not None:
                offered = ', '.join(tree.layers.offers[item.sealer])
                errors.append(f'{at}: includes {target} ({where}), which {item.sealer} does not '
                              f'offer outside itself: include what it offers ({offered})')
                continue
            errors.append(f'{at}: includes {target} ({where}), which {folder} does not '
                          f'depend on')
    return errors


def check_folders_ranked(tree):
    """A folder of a component that ranks its folders, outside its test
    code, that no folder listed holds: one error each."""
    errors, seen = [], set()
    for path in tree.component_files():
        component = tree.owner(path)
        rank, ranked = tree.layers.folder_rank(component, path)
        if rank is None and ranked is not None and ranked not in seen:
            seen.add(ranked)
            name = tree.layers.folder_ranks[component][0]
            errors.append(f'{ranked} ({name}) has no rank among its folders: list it in '
                          f'VX_FOLDER_RANKS_{name} ({RANKS_FILE})')
    return errors


def stale_folder_pending(pending, against):
    """The pairs listed as pending that no longer read against the folder
    ranks, one error each."""
    return [f'{path}: listed with {target} in VX_FOLDER_RANK_PENDING ({RANKS_FILE}), but no '
            f'longer includes it against the folder ranks: take the pair out of the list'
            for path, target in sorted(set(pending) - set(against))]


def pending_block(against):
    """The list of the pairs that read against the folder ranks, as it
    stands in cmake/Ranks.cmake."""
    pairs = ''.join(f'\n  "{path} {target}"' for path, target in sorted(against))
    return f'set(VX_FOLDER_RANK_PENDING{pairs}\n)\n' if pairs else 'set(VX_FOLDER_RANK_PENDING)\n'


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    parser.add_argument('root')
    parser.add_argument('layer_map')
    parser.add_argument('--build', help='the build folder: compile_commands.json, .ninja_deps')
    parser.add_argument('--jobs', type=int, default=0)
    parser.add_argument('--print-folder-pending', action='store_true',
                        help='print the includes against the folder ranks as '
                        'VX_FOLDER_RANK_PENDING lists them, and check nothing else')
    args = parser.parse_args(argv[1:])
    with open(args.layer_map, encoding='utf-8') as f:
        layers = Layers(json.load(f))

    errors = check_ranks(layers)
    build = args.build or os.path.dirname(os.path.abspath(args.layer_map))
    tree = Tree(args.root, build, layers)
    compiles = []
    try:
        with open(os.path.join(build, 'compile_commands.json'), encoding='utf-8') as f:
            compiles = [Compile(e) for e in json.load(f)]
    except (OSError, ValueError):
        pass
    reads, batch_of = compiled_reads(tree, compiles,
                                     read_ninja_deps(os.path.join(build, '.ninja_deps')))

    # Every other file of a component, and every file of the tree that a
    # checked file read, goes through the preprocessor alone.
    wanted = set(tree.component_files())
    for found in list(reads.values()):
        wanted |= found
    jobs = args.jobs or min(4, len(os.sched_getaffinity(0)))
    preprocessor = Preprocessor(tree, compiles, reads,
                                os.path.join(build, 'layers.cache.json'), jobs, batch_of)
    alone, unreadable = preprocessor.reads(sorted(wanted - set(reads)))
    reads.update(alone)
    # A unity batch that may include something wrong: each of its sources
    # alone, so that the error names the one that includes it.
    suspects = batch_suspects(tree, reads, batch_of)
    if suspects:
        members = sorted(p for p, c in batch_of.items() if id(c) in suspects)
        for path in members:
            del reads[path]
        alone, more = preprocessor.reads(members)
        reads.update(alone)
        unreadable += more
    against = set()
    wrong_includes = check_reads(tree, reads, preprocessor.include_folders,
                                 layers.pending_private, layers.folder_pending, against)
    if args.print_folder_pending:
        for e in unreadable:
            print(e, file=sys.stderr)
        sys.stdout.write(pending_block(against))
        return 1 if unreadable else 0
    errors += unreadable + wrong_includes
    errors += check_folders_ranked(tree)
    errors += stale_folder_pending(layers.folder_pending, against)

    for e in errors:
        print(e, file=sys.stderr)
    if errors:
        print(f'{len(errors)} wrong dependenc{"y" if len(errors) == 1 else "ies"} between the '
              f'layers: declare a dependency (vx_component DEPENDS) only where it points down '
              f'the ranks of {RANKS_FILE}, or move the code', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
