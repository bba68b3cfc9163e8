// SPDX-License-Identifier: GPL-2.0-or-later
// What the VHD and VDI tests share: images created through the library with the
// engine's own creator code, qemu-img reading them, patches of image files,
// files cut after a change, and the journal of every change that gives the
// states a stop may leave.
#pragma once
#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/imagemgm/src/vhd/vhdformat.h"
#include "image_test_support.h"
#include "vim_test_support.h"

namespace vimtest {

inline VIM::VimCreationInfo VhdInfo(uint64_t sectors, uint32_t kind,
                                    uint32_t creator = VIM::kVhdOwnCreator) {
  VIM::VimCreationInfo info{};
  info.size = sectors;
  VIM::VhdFormatInfo f{};
  f.kind = kind;
  f.creatorApplication = creator;
  std::memcpy(info.formatInfo.bytes, &f, sizeof f);
  return info;
}

// The host's files, except that after `cut` changes (writes, size changes)
// nothing more reaches any file: a machine that stopped there.
class CutFileIo : public OMVL::IFileIo {
 public:
  explicit CutFileIo(OMVL::IFileIo* io) : m_io(io) {}
  virtual ~CutFileIo() = default;
  uint32_t OpenCreate(const char* path, uint32_t flags, uint32_t disposition,
                      OMVL::IFile** file) override {
    const uint32_t rc = m_io->OpenCreate(path, flags, disposition, file);
    if (rc == 0) *file = new File(*file, this);
    return rc;
  }
  uint32_t Delete(const char* path) override { return m_io->Delete(path); }
  uint32_t Exists(const char* path, int* exists) override { return m_io->Exists(path, exists); }
  uint32_t MkDir(const char* path) override { return m_io->MkDir(path); }
  bool Change() { return ++changes <= cut; }
  uint64_t cut = UINT64_MAX;
  uint64_t changes = 0;
  uint64_t flushes = 0;  // every flush asked, cut or not

 private:
  class File : public OMVL::IFile {
   public:
    File(OMVL::IFile* inner, CutFileIo* io) : m_inner(inner), m_io(io) {}
    virtual ~File() = default;
    uint32_t Close() override {
      const uint32_t rc = m_inner->Close();
      delete this;
      return rc;
    }
    uint32_t Flush() override {
      ++m_io->flushes;
      return m_inner->Flush();
    }
    uint32_t GetSize(uint64_t* s) override { return m_inner->GetSize(s); }
    uint32_t SetSize(uint64_t s) override {
      return m_io->Change() ? m_inner->SetSize(s) : 0xA000010D;
    }
    uint32_t ReadBytes(uint64_t o, void* b, uint32_t n) override {
      return m_inner->ReadBytes(o, b, n);
    }
    uint32_t WriteBytes(uint64_t o, const void* b, uint32_t n) override {
      return m_io->Change() ? m_inner->WriteBytes(o, b, n) : 0xA000010D;
    }
    uint32_t GetTimes(uint64_t* a, uint64_t* b, uint64_t* c) override {
      return m_inner->GetTimes(a, b, c);
    }

   private:
    OMVL::IFile* m_inner;
    CutFileIo* m_io;
  };
  OMVL::IFileIo* m_io;
};

// The host's files, every change (a write or a size change) to them kept
// in order with the flushes between: the states a machine that stopped at
// any point may have left. A flush puts every change before it on the
// disk; a change after the last flush may be there or not, whatever came
// after it.
class JournalFileIo : public OMVL::IFileIo {
 public:
  struct Change {
    std::string path;
    bool resize;  // the file's size set to `offset`; otherwise `data` written there
    uint64_t offset;
    std::vector<uint8_t> data;
  };

  explicit JournalFileIo(OMVL::IFileIo* io) : m_io(io) {}
  virtual ~JournalFileIo() = default;
  uint32_t OpenCreate(const char* path, uint32_t flags, uint32_t disposition,
                      OMVL::IFile** file) override {
    const uint32_t rc = m_io->OpenCreate(path, flags, disposition, file);
    if (rc == 0) *file = new File(*file, this, path);
    return rc;
  }
  uint32_t Delete(const char* path) override { return m_io->Delete(path); }
  uint32_t Exists(const char* path, int* exists) override { return m_io->Exists(path, exists); }
  uint32_t MkDir(const char* path) override { return m_io->MkDir(path); }
  OMVL::IFileIo* Host() const { return m_io; }

  // Calls state(bytes, whole, what) with each content of `path` (which held
  // `before`) that a stop may leave: after every number of changes, and
  // with any one change since the last flush lost. whole: every change is
  // there.
  template <class State>
  void ForEachCrashState(const std::string& path, const std::vector<uint8_t>& before,
                         State&& state) const {
    const size_t total = changes.size();
    // Changes before the last flush that surely came before the stop: one
    // right after the stop's change may not have happened yet.
    size_t durable = 0;
    for (size_t stop = 0; stop <= total; ++stop) {
      for (size_t f : flushes)
        if (f < stop) durable = std::max(durable, f);
      state(Replay(path, before, stop, total), stop == total,
            "stopped after change " + std::to_string(stop) + " of " + std::to_string(total));
      for (size_t lost = durable; lost + 1 < stop; ++lost)
        state(Replay(path, before, stop, lost), false,
              "stopped after change " + std::to_string(stop) + " of " + std::to_string(total) +
                  ", change " + std::to_string(lost) + " lost");
    }
  }

  std::vector<Change> changes;
  std::vector<size_t> flushes;  // the number of changes before each flush

 private:
  std::vector<uint8_t> Replay(const std::string& path, std::vector<uint8_t> bytes, size_t stop,
                              size_t lost) const {
    for (size_t i = 0; i < stop; ++i) {
      const Change& c = changes[i];
      if (i == lost || c.path != path) continue;
      if (c.resize) {
        bytes.resize(c.offset);
        continue;
      }
      if (bytes.size() < c.offset + c.data.size()) bytes.resize(c.offset + c.data.size());
      std::copy(c.data.begin(), c.data.end(), bytes.begin() + static_cast<long>(c.offset));
    }
    return bytes;
  }

  class File : public OMVL::IFile {
   public:
    File(OMVL::IFile* inner, JournalFileIo* io, std::string path)
        : m_inner(inner), m_io(io), m_path(std::move(path)) {}
    virtual ~File() = default;
    uint32_t Close() override {
      const uint32_t rc = m_inner->Close();
      delete this;
      return rc;
    }
    uint32_t Flush() override {
      m_io->flushes.push_back(m_io->changes.size());
      return m_inner->Flush();
    }
    uint32_t GetSize(uint64_t* s) override { return m_inner->GetSize(s); }
    uint32_t SetSize(uint64_t s) override {
      m_io->changes.push_back({m_path, true, s, {}});
      return m_inner->SetSize(s);
    }
    uint32_t ReadBytes(uint64_t o, void* b, uint32_t n) override {
      return m_inner->ReadBytes(o, b, n);
    }
    uint32_t WriteBytes(uint64_t o, const void* b, uint32_t n) override {
      const auto* p = static_cast<const uint8_t*>(b);
      m_io->changes.push_back({m_path, false, o, std::vector<uint8_t>(p, p + n)});
      return m_inner->WriteBytes(o, b, n);
    }
    uint32_t GetTimes(uint64_t* a, uint64_t* b, uint64_t* c) override {
      return m_inner->GetTimes(a, b, c);
    }

   private:
    OMVL::IFile* m_inner;
    JournalFileIo* m_io;
    std::string m_path;
  };
  OMVL::IFileIo* m_io;
};

class VhdTest : public ImageTest {
 public:
  VIM::VimDisk* Create(const std::string& name, uint64_t sectors, uint32_t kind,
                       VIM::VimDisk* parent = nullptr) {
    VIM::VimCreationInfo info = VhdInfo(sectors, kind);
    VIM::VimDisk* disk = nullptr;
    const uint32_t rc = VIM::CreateVimDisk(&param, Path(name).c_str(), nullptr, 0,
                                           VIM::VIM_FORMAT_VHD, 0, &info, parent, &disk);
    EXPECT_EQ(rc, 0u) << name;
    return disk;
  }
  // A write of newData at sector first into the image `name`, put back to
  // `before` first, with nothing reaching the host's files after `cut`
  // changes (counted in io from 0): whether the write finished. rc as for
  // Open: null when the image must open, else where its answer goes.
  // openFlags: those of the writable open; closed, when given: whether the
  // close after the finished write succeeded too.
  bool CutWrite(CutFileIo& io, const std::string& name, const std::vector<uint8_t>& before,
                uint64_t cut, uint64_t first, const std::vector<uint8_t>& newData,
                uint32_t* rc = nullptr, uint32_t openFlags = 0, bool* closed = nullptr) {
    std::ofstream(Path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(before.data()), static_cast<long>(before.size()));
    OMVL::IFileIo* host = param.fileIo;
    io.cut = cut;
    io.changes = 0;
    io.flushes = 0;
    param.fileIo = &io;
    VIM::VimDisk* disk = Open(name, openFlags, rc);
    bool done = false;
    if (closed) *closed = false;
    if (disk) {
      std::vector<uint8_t> data = newData;
      done = disk->Write(first, static_cast<uint32_t>(data.size() / 512), data.data()) == 0;
      const bool closeDone = disk->Close() == 0;
      if (closed) *closed = done && closeDone;
    }
    param.fileIo = host;
    return done;
  }
  // newData written at sector `first` into the image `name`, put back to
  // `before` first, and the image closed, every change going through
  // `journal`; `prepare` (may be empty) gets the disk first. Whether the
  // write and the close succeeded.
  template <class Prepare>
  bool JournalledWrite(JournalFileIo& journal, const std::string& name,
                       const std::vector<uint8_t>& before, uint64_t first,
                       const std::vector<uint8_t>& newData, Prepare&& prepare) {
    std::ofstream(Path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(before.data()), static_cast<long>(before.size()));
    journal.changes.clear();
    journal.flushes.clear();
    OMVL::IFileIo* host = param.fileIo;
    param.fileIo = &journal;
    VIM::VimDisk* disk = Open(name, 0);
    bool done = false;
    if (disk) {
      prepare(disk);
      std::vector<uint8_t> data = newData;
      done = disk->Write(first, static_cast<uint32_t>(data.size() / 512), data.data()) == 0;
      done = disk->Close() == 0 && done;
    }
    param.fileIo = host;
    return done;
  }
  void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(Path(name), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
  }
  // qemu-img's reading of a VHD as it reads any: by its geometry for the
  // creator codes it does not know, by its current size for others.
  std::string QemuVhd(const std::string& name) const {
    return Quote("driver=vpc,file.filename=" + Path(name));
  }
  void ExpectIdentical(const std::string& image, const std::string& raw) {
    int rc = -1;
    const std::string out = QemuImg("compare --image-opts " + QemuVhd(image) + " " +
                                        Quote("driver=raw,file.filename=" + Path(raw)),
                                    &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("Images are identical."), std::string::npos) << out;
  }
  void PatchBe32(const std::string& name, uint64_t at, uint32_t value) {
    uint8_t b[4];
    be::put<uint32_t>(b, value);
    PatchBytes(name, at, b, 4);
  }
  // Puts a structure's checksum right after a patch, so that only the
  // patched field is wrong.
  void Reseal(const std::string& name, uint64_t at, uint32_t length, uint32_t checksumAt) {
    std::vector<uint8_t> all = Bytes(name);
    PatchBe32(name, at + checksumAt, VIM::CalculateChecksum(all.data() + at, length, checksumAt));
  }
};

}  // namespace vimtest
