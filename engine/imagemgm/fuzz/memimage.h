// SPDX-License-Identifier: GPL-2.0-or-later
// What the image library's fuzz targets share: host services that keep an
// input image in memory. Every file opened is a fresh copy of the input
// bytes, files grow to a bound of the target's choosing and nothing new is
// created; the log formats every line, as a real one would, and drops it.
#pragma once
#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_fileio.h"
#include "compat/omvl/services/omvl_services.h"

namespace imagefuzz {

class Memory final : public OMVL::CMemoryManager {
 public:
  void* Malloc(size_t len) override {
    return len > (1ull << 30) ? nullptr : std::malloc(len ? len : 1);
  }
  void Free(void* mem) override { std::free(mem); }
};

// The file's bytes are the input's until the first change: only an input
// that is written is copied.
class MemFile final : public OMVL::IFile {
 public:
  MemFile(std::vector<uint8_t> data, uint64_t maxBytes)
      : m_data(std::move(data)), m_shared(nullptr), m_maxBytes(maxBytes) {}
  MemFile(const std::vector<uint8_t>* shared, uint64_t maxBytes)
      : m_shared(shared), m_maxBytes(maxBytes) {}
  uint32_t Close() override {
    delete this;
    return 0;
  }
  uint32_t Flush() override { return 0; }
  uint32_t GetSize(uint64_t* size) override {
    if (!size) return 1;
    *size = Bytes().size();
    return 0;
  }
  uint32_t SetSize(uint64_t size) override {
    if (size > m_maxBytes) return 1;
    Own().resize(size);
    return 0;
  }
  uint32_t ReadBytes(uint64_t offset, void* buffer, uint32_t length) override {
    const std::vector<uint8_t>& d = Bytes();
    if (offset > d.size() || length > d.size() - offset) return 1;
    std::memcpy(buffer, d.data() + offset, length);
    return 0;
  }
  uint32_t WriteBytes(uint64_t offset, const void* buffer, uint32_t length) override {
    if (offset + length > m_maxBytes) return 1;
    std::vector<uint8_t>& d = Own();
    if (offset + length > d.size()) d.resize(offset + length);
    std::memcpy(d.data() + offset, buffer, length);
    return 0;
  }
  uint32_t GetTimes(uint64_t* a, uint64_t* b, uint64_t* c) override {
    for (uint64_t* t : {a, b, c})
      if (t) *t = 1;
    return 0;
  }

 private:
  const std::vector<uint8_t>& Bytes() const { return m_shared ? *m_shared : m_data; }
  std::vector<uint8_t>& Own() {
    if (m_shared) {
      m_data = *m_shared;
      m_shared = nullptr;
    }
    return m_data;
  }
  std::vector<uint8_t> m_data;
  const std::vector<uint8_t>* m_shared;
  uint64_t m_maxBytes;
};

// Serves a file over one image for every path opened, as the image's
// own code opens its image and any file it names; only imagePath exists,
// and nothing new is made.
class OneImageFileIo : public OMVL::IFileIo {
 public:
  OneImageFileIo(const char* imagePath, uint64_t maxBytes)
      : m_imagePath(imagePath), m_maxBytes(maxBytes) {}
  uint32_t OpenCreate(const char* path, uint32_t, uint32_t disposition,
                      OMVL::IFile** file) override {
    if (!path || !file) return 1;
    if (disposition == OMVL::FILEIO_CREATE) return 1;  // nothing new is made
    *file = NewFile(m_maxBytes);
    return 0;
  }
  uint32_t Delete(const char*) override { return 0; }
  uint32_t Exists(const char* path, int* exists) override {
    *exists = path && std::strcmp(path, m_imagePath) == 0;
    return 0;
  }
  uint32_t MkDir(const char*) override { return 1; }

 protected:
  // A file over the image, of at most maxBytes.
  virtual OMVL::IFile* NewFile(uint64_t maxBytes) = 0;

 private:
  const char* m_imagePath;
  uint64_t m_maxBytes;
};

// Serves image for every path; only imagePath exists.
class MemFileIo final : public OneImageFileIo {
 public:
  MemFileIo(const std::vector<uint8_t>& image, const char* imagePath, uint64_t maxBytes)
      : OneImageFileIo(imagePath, maxBytes), m_image(image) {}

 private:
  OMVL::IFile* NewFile(uint64_t maxBytes) override { return new MemFile(&m_image, maxBytes); }
  const std::vector<uint8_t>& m_image;
};

// A file of any length that holds only the 4 KiB pages written to it;
// every other byte reads zero. Images whose structures lie MiB apart cost
// only their pages, and a copy costs only its pages.
class SparseBytes {
 public:
  static constexpr uint64_t kPage = 4096;
  using Page = std::array<uint8_t, kPage>;

  uint64_t Size() const { return m_size; }
  void SetSize(uint64_t size) {
    // Pages past the new end are dropped, and the tail of the last kept
    // page is cleared, so a later growth reads zeros there.
    m_pages.erase(m_pages.lower_bound((size + kPage - 1) / kPage), m_pages.end());
    if (size % kPage != 0) {
      auto it = m_pages.find(size / kPage);
      if (it != m_pages.end()) {
        // A page shared with a copy is copied before it changes.
        if (it->second.use_count() > 1) it->second = std::make_shared<Page>(*it->second);
        std::memset(it->second->data() + size % kPage, 0, kPage - size % kPage);
      }
    }
    m_size = size;
  }
  void Read(uint64_t offset, uint8_t* out, uint64_t length) const {
    while (length > 0) {
      const uint64_t page = offset / kPage, in = offset % kPage;
      const uint64_t n = std::min(length, kPage - in);
      auto it = m_pages.find(page);
      if (it == m_pages.end())
        std::memset(out, 0, n);
      else
        std::memcpy(out, it->second->data() + in, n);
      out += n;
      offset += n;
      length -= n;
    }
  }
  void Write(uint64_t offset, const uint8_t* from, uint64_t length) {
    m_size = std::max(m_size, offset + length);
    while (length > 0) {
      const uint64_t page = offset / kPage, in = offset % kPage;
      const uint64_t n = std::min(length, kPage - in);
      std::shared_ptr<Page>& p = m_pages[page];
      if (!p)
        p = std::make_shared<Page>(Page{});
      else if (p.use_count() > 1)
        p = std::make_shared<Page>(*p);  // shared with a copy: copied on write
      std::memcpy(p->data() + in, from, n);
      from += n;
      offset += n;
      length -= n;
    }
  }

 private:
  std::map<uint64_t, std::shared_ptr<Page>> m_pages;
  uint64_t m_size = 0;
};

// A file over a copy of sparse bytes (pages shared until written).
class SparseFile final : public OMVL::IFile {
 public:
  SparseFile(const SparseBytes& bytes, uint64_t maxBytes) : m_bytes(bytes), m_maxBytes(maxBytes) {}
  uint32_t Close() override {
    delete this;
    return 0;
  }
  uint32_t Flush() override { return 0; }
  uint32_t GetSize(uint64_t* size) override {
    if (!size) return 1;
    *size = m_bytes.Size();
    return 0;
  }
  uint32_t SetSize(uint64_t size) override {
    if (size > m_maxBytes) return 1;
    m_bytes.SetSize(size);
    return 0;
  }
  uint32_t ReadBytes(uint64_t offset, void* buffer, uint32_t length) override {
    if (offset > m_bytes.Size() || length > m_bytes.Size() - offset) return 1;
    m_bytes.Read(offset, static_cast<uint8_t*>(buffer), length);
    return 0;
  }
  uint32_t WriteBytes(uint64_t offset, const void* buffer, uint32_t length) override {
    if (offset + length > m_maxBytes) return 1;
    m_bytes.Write(offset, static_cast<const uint8_t*>(buffer), length);
    return 0;
  }
  uint32_t GetTimes(uint64_t* a, uint64_t* b, uint64_t* c) override {
    for (uint64_t* t : {a, b, c})
      if (t) *t = 1;
    return 0;
  }

 private:
  SparseBytes m_bytes;
  uint64_t m_maxBytes;
};

// Serves a copy of the sparse image for every path; only imagePath exists.
class SparseFileIo final : public OneImageFileIo {
 public:
  SparseFileIo(const SparseBytes& image, const char* imagePath, uint64_t maxBytes)
      : OneImageFileIo(imagePath, maxBytes), m_image(image) {}

 private:
  OMVL::IFile* NewFile(uint64_t maxBytes) override { return new SparseFile(m_image, maxBytes); }
  const SparseBytes& m_image;
};

class QuietLog final : public OMVL::CLog {
 public:
  void AddError(_GUID, uint32_t, const char*, int32_t, const char*, const void*,
                uint32_t) override {}
  void AddMessage(const char* format, ...) override {
    // Formats every line, as a real log would, to catch bad arguments.
    va_list args;
    va_start(args, format);
    AddVMessage(format, args);
    va_end(args);
  }
  void AddVMessage(const char* format, va_list args) override {
    char text[512];
    vsnprintf(text, sizeof text, format, args);
  }
};

}  // namespace imagefuzz
