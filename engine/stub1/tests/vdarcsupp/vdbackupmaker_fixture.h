// SPDX-License-Identifier: GPL-2.0-or-later
// Real backups as fixtures: action 833 run by the engine over copies of the
// source disks (vdbackup_fixture.h), made into a folder of the build's
// fixture cache once (testsupport/fixturecache.h) and copied by each test
// process that reads them. A maker gives "" when the backup is made, else
// why not, so that a failed one leaves no entry behind.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/stub1/tests/stubact_fixture.h"
#include "engine/stub1/tests/vdarcsupp/vdbackup_fixture.h"
#include "testsupport/command.h"
#include "testsupport/fixturecache.h"

namespace vdbackuptest {

// One backup of whole disks: its name, container kind and how many of the
// engine's first disks it holds.
struct BackupSpec {
  const char* name;
  uint32_t type;
  uint32_t disks;
};

class BackupMakingTest : public vxstub::EngineTest {
 protected:
  // The engine started on `disks` (images joined by ':') with `flags`,
  // each backup of `specs` planned and applied into `folder`, the engine
  // stopped.
  std::string BackUpInto(const std::string& disks, const std::string& folder,
                         const std::vector<BackupSpec>& specs, uint32_t flags = 0) {
    if (Start(disks, flags) != 0) return "the engine did not start on " + disks;
    std::string error;
    for (const BackupSpec& b : specs) {
      std::vector<uint64_t> handles;
      for (uint32_t i = 0; i < b.disks; ++i) handles.push_back(Disk(i));
      auto request = Request(folder, b.name, b.type, handles);
      const uint64_t step = OpenStep();
      uint32_t rc = stubAct(step, kBackup, request.data(), static_cast<uint32_t>(request.size()));
      if (rc == 0) rc = stubAct(step, kApply, nullptr, 0);
      if (rc != 0) {
        error = std::string("the backup ") + b.name + " failed: " + std::to_string(rc);
        break;
      }
    }
    stubDone();
    return error;
  }

  // A copy of each source image (SourceDisks' file names: "mbr.img",
  // "gpt.img", "small.img") into `dir` as "src-<name>"; the images joined
  // by ':' as Start takes them, or "" with *error set.
  static std::string SourceCopies(const std::string& dir, const std::vector<std::string>& names,
                                  std::string* error) {
    const Sources& sources = SourceDisks();
    *error = sources.error;
    if (!error->empty()) return "";
    std::string command = "true", disks;
    for (const std::string& name : names) {
      std::string copy = dir;
      copy.append("/src-").append(name);
      command +=
          " && cp --sparse=always " + ShellQuote(sources.dir + "/" + name) + " " + ShellQuote(copy);
      disks += (disks.empty() ? "" : ":") + copy;
    }
    *error = Made(command);
    return error->empty() ? disks : "";
  }

  // Into dir/arcs: the backups of `specs`, made by the engine over fresh
  // copies of the source images `names` (removed again after).
  std::string BackUpSources(const std::string& dir, const std::vector<std::string>& names,
                            const std::vector<BackupSpec>& specs, uint32_t flags = 0) {
    std::string error;
    const std::string disks = SourceCopies(dir, names, &error);
    if (!error.empty()) return error;
    error = Made("mkdir -p " + ShellQuote(dir + "/arcs"));
    if (error.empty()) error = BackUpInto(disks, dir + "/arcs", specs, flags);
    if (error.empty()) error = Made("rm -f " + ShellQuote(dir) + "/src-*");
    return error;
  }

  // The backups of `specs` over the source images `names`, made once for
  // the build under the fixture name `name`: this process's copy, whose
  // arcs/<backup>/ hold them.
  const vxtest::CachedFolder& CachedBackups(const std::string& name,
                                            const std::vector<std::string>& names,
                                            const std::vector<BackupSpec>& specs,
                                            uint32_t flags = 0) {
    std::string options = std::to_string(flags);
    for (const std::string& n : names) options += " " + n;
    for (const BackupSpec& b : specs)
      options +=
          std::string(" ") + b.name + ":" + std::to_string(b.type) + ":" + std::to_string(b.disks);
    return vxtest::CachedFixture({name, options, {}}, [&](const std::string& dir) {
      return BackUpSources(dir, names, specs, flags);
    });
  }
};

}  // namespace vdbackuptest
