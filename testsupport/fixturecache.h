// SPDX-License-Identifier: GPL-2.0-or-later
// A folder of fixture files made once for every test process of the build
// that asks for it. CTest starts each test case as a process of its own,
// so a fixture made "once per program" was made once per case: disks
// formatted, filled and backed up again for every case of a suite. Here
// the first process to ask makes the folder under a lock in the build
// tree (fixture-cache/folders/<name>/), the others wait for it, and each
// process gets a private copy of it, sparse files kept sparse, which it may
// change as it likes.
//
// The entry's key holds the identity of the running program and of the
// build's shared libraries it has mapped (size and time of each file), so
// a relinked program makes its fixtures anew: what makes them is mostly
// compiled into it. Files the maker reads from outside (scripts, tools)
// are named in `inputs` and join the key the same way.
//
// Files that name their own place (an archive records where its index
// lay) name the maker's folder, which is gone once the entry is in place:
// every process sees the same moved files.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace vxtest {

struct FixtureKey {
  std::string name;                 // a file name: the fixture's folder in the cache
  std::string options;              // what the made files depend on besides the program
  std::vector<std::string> inputs;  // files outside the program the maker reads
};

struct CachedFolder {
  std::string path;   // this process's own copy, made on the first call
  std::string error;  // why there is none ("" when path is set)
};

// Fills the empty folder it is given; "" when done, else why not.
using FolderMaker = std::function<std::string(const std::string& folder)>;

// The folder of `key`, made by `make` when no process of this build made
// it before. A failed make leaves no entry, so the next caller tries again;
// its reason is kept for this process and given by every later call.
const CachedFolder& CachedFixture(const FixtureKey& key, const FolderMaker& make);

// The identity of the running program as the cache keys it (hex digits).
std::string ProgramIdentity();

// Where the cache keeps its entries (the build tree's, unless
// VX_FIXTURE_CACHE names another folder, as the cache's own tests do).
std::string FixtureCacheRoot();

}  // namespace vxtest
