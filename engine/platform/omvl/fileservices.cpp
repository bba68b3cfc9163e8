// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/omvl/fileservices.h"
#include "engine/api/questioncodes.h"

#include <cstring>
#include <memory>
#include <new>
#include <typeinfo>

#include "compat/omvl/services/omvl_errors.h"
#include "engine/api/objid.h"
#include "engine/api/stubfileinfo.h"
#include "engine/base/enginestate.h"
#include "engine/base/errmap.h"
#include "engine/base/locator.h"
#include "engine/base/partbase.h"
#include "engine/base/stubmanbase.h"
#include "engine/platform/rwblocks/filerwblock_services.h"
#include "mirel/errorcodes.h"
#include "polder/cnafile.h"

namespace {

// Gives the driver library file access by path through a single stateless service object. Each
// path operation has ParsePath choose a CNAFile and produce the path text for it, then uses both
// and releases them. A successful open instead hands the CNAFile to an OMVL_File, which owns it
// until Close. Path operations translate the file layer's codes with MapOMVLError, while an open
// OMVL_File returns them as they come.
OMVL_FileIo g_fileIo;

// Walks the text in place: the driver library calls through here, and no
// exception may reach it.
bool ClimbsOut(const char* path) {
  // Compares whole components, so "a/../b" climbs out but "a/..b" does not. Only '/' separates, so
  // backslashes must be converted before the call.
  for (const char* p = path;;) {
    const char* end = std::strchr(p, '/');
    const size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
    // Tested before the end of the text is, so that a closing ".." as in "a/.." is found too.
    if (n == 2 && p[0] == '.' && p[1] == '.') return true;
    if (!end) return false;
    p = end + 1;
  }
}

// Two leading slashes stand for a network path: the file layer wants them
// as backslashes while it creates, and the text gets them back afterwards.
class UncSwap {
 public:
  explicit UncSwap(char* path) : m_path(path) {
    // The second character is read only when the first is a slash, which keeps an empty text
    // within bounds. The object holds the caller's pointer, so the text must outlive it.
    m_on = path[0] == '/' && path[1] == '/';
    if (m_on) path[0] = path[1] = '\\';
  }
  ~UncSwap() {
    if (m_on) m_path[0] = m_path[1] = '/';
  }
  UncSwap(const UncSwap&) = delete;
  UncSwap& operator=(const UncSwap&) = delete;

 private:
  char* m_path;
  bool m_on;
};

}  // namespace

OMVL::IFileIo* OMVL_GetFileIo() { return &g_fileIo; }

// On failure neither output is written and nothing is left to free, so callers can return the code
// at once. On success the caller owns both the object and the text.
uint32_t OMVL_FileIo::ParsePath(const char* path, int forWriting, CNAFile** file,
                                char** objectPath) {
  if (!path || !file || !objectPath) return OMVL::OMVL_E_BAD_PARAMETER;
  CStubManBase* man = CStubManBase::Root();
  if (!man) return MapOMVLError(OMVL::OMVL_E_BAD_PARAMETER);
  ObjID_tag id{};
  const char* rest = nullptr;
  _NetCredentials* credentials = nullptr;
  uint32_t error = ParseCustomFilePathString(path, &id, &rest, &credentials);
  // Takes ownership before the error check, so credentials are released on every way out,
  // including a failed parse.
  std::unique_ptr<_NetCredentials> ownedCredentials(credentials);
  if (error != 0) return MapOMVLError(error);

  const size_t len = std::strlen(rest ? rest : "");
  char* text = new (std::nothrow) char[len + 1];
  if (!text) return JRV_E_NO_MEMORY;
  std::memcpy(text, rest ? rest : "", len + 1);
  size_t from = 0;
  if (std::strncmp(path, "smb://", 6) == 0) {
    from = 2;
    if (len > 2 && text[0] == '/' && text[1] == '/') text[0] = text[1] = '\\';
  }
  // This has to come before the ClimbsOut check: "a\..\b" is recognised only once it reads
  // "a/../b".
  for (size_t i = from; i < len; ++i)
    if (text[i] == '\\') text[i] = '/';

  CNAFile* object = nullptr;
  CPartitionBase* part = nullptr;
  // An objType of 0 leads to a file outside the model's partitions. A nonzero one that yields no
  // valid partition leaves part null and does not fall back to such a file.
  if (id.objType != 0) {
    part = dynamic_cast<CPartitionBase*>(man->GetObjByID(&id, 1, nullptr));
    if (part && !CPartitionBase::Valid(part)) part = nullptr;
  }
  if (part) {
    // A path inside a volume never leaves that volume.
    if (ClimbsOut(text)) {
      delete[] text;
      return JRV_E_BAD_PARAMETER;
    }
    // Writing tries mode 0 first and falls back to mode 1 if that gives no object; reading goes
    // straight to mode 1.
    if (forWriting) object = CreateJrvOMVLFile(part, 0);
    if (!object) object = CreateJrvOMVLFile(part, 1);
  } else if (id.objType == 0) {
    object = CreateArcFile();
    if (object && credentials && credentials->kind == NETCRED_SHARE)
      object->SmbSetCredentials(credentials->share.userName, credentials->share.password);
  }
  if (!object) {
    // The partition's own last error is preferred; without one, the missing object is reported as
    // lack of memory.
    error = part ? part->GetLastError() : 0;
    if (error == 0) error = JRV_E_NO_MEMORY;
    delete[] text;
    return MapOMVLError(error);
  }
  *file = object;
  *objectPath = text;
  return 0;
}

uint32_t OMVL_FileIo::OpenCreate(const char* path, uint32_t flags, uint32_t disposition,
                                 OMVL::IFile** out) {
  return OpenCreateFor(path, flags, disposition, OMVL::FileAudience::kPrivate, out);
}

uint32_t OMVL_FileIo::OpenCreateFor(const char* path, uint32_t flags, uint32_t disposition,
                                    OMVL::FileAudience audience, OMVL::IFile** out) {
  if (!path || !out) return OMVL::OMVL_E_BAD_PARAMETER;
  CNAFile* file = nullptr;
  char* text = nullptr;
  // Creating counts as writing even when the caller did not set the write flag.
  const bool forWriting = (flags & OMVL::FILEIO_WRITE) || disposition == OMVL::FILEIO_CREATE;
  if (uint32_t rc = ParsePath(path, forWriting, &file, &text)) return rc;
  file->SetAudience(audience == OMVL::FileAudience::kUser ? NAFileAudience::kUser
                                                          : NAFileAudience::kPrivate);
  uint32_t access = 0;
  if (flags & 0x1) access |= 0x80000000u;
  if (flags & 0x2) access |= 0x40000000u;
  // Flag 0x4 wins over 0x8: flags of 0xC give 0x30, and with neither set the value is 0xC0.
  const uint32_t fileFlags = (flags & 0x4) ? 0x30 : (flags & 0x8) ? 0x60 : 0xC0;
  // The two interfaces number these differently: 1 becomes 2, 2 becomes 1, and anything else
  // becomes 0.
  const uint32_t fileDisposition = disposition == 1 ? 2 : disposition == 2 ? 1 : 0;
  // Creation starts with a trial that prepares the directory, opens the file, closes it and
  // deletes it again. Its failures are not returned; the real open below decides the result. The
  // block ends the UncSwap, so that open sees the leading slashes restored.
  if (disposition == OMVL::FILEIO_CREATE) {
    UncSwap swap(text);
    if (file->MakeDirForFile(text) == 0 && file->OpenCreateFile(text, 2, 0xC0000000u, 0) == 0) {
      file->CloseFile();
      file->DeleteFile(text);
    }
  }
  uint32_t rc = MapOMVLError(file->OpenCreateFile(text, fileDisposition, access, fileFlags));
  if (rc != 0) {
    delete file;
  } else {
    // From here the wrapper owns the file object. If the wrapper cannot be allocated, the file
    // object is deleted here and the caller's output stays unset.
    auto* wrapper = new (std::nothrow) OMVL_File(file);
    if (!wrapper) {
      delete file;
      rc = OMVL::OMVL_E_NO_MEMORY;
    } else {
      *out = wrapper;
    }
  }
  delete[] text;
  return rc;
}

uint32_t OMVL_FileIo::Delete(const char* path) {
  if (!path) return OMVL::OMVL_E_BAD_PARAMETER;
  CNAFile* file = nullptr;
  char* text = nullptr;
  if (uint32_t rc = ParsePath(path, 1, &file, &text)) return rc;
  const uint32_t rc = MapOMVLError(file->DeleteFile(text));
  delete file;
  delete[] text;
  return rc;
}

uint32_t OMVL_FileIo::Rename(const char* from, const char* to) {
  if (!from || !to) return OMVL::OMVL_E_BAD_PARAMETER;
  CNAFile* source = nullptr;
  CNAFile* target = nullptr;
  char* fromText = nullptr;
  char* toText = nullptr;
  // All four pointers start as null, so the shared cleanup below also works when either parse
  // fails.
  uint32_t rc = ParsePath(from, 1, &source, &fromText);
  if (rc == 0) rc = ParsePath(to, 1, &target, &toText);
  // Compares the run-time classes of the two objects. The target object serves only for this test,
  // as the source does the renaming with both texts.
  if (rc == 0 && typeid(*source) != typeid(*target)) rc = OMVL::OMVL_E_NOT_SUPPORTED;
  if (rc == 0) rc = MapOMVLError(source->Rename(fromText, toText));
  delete source;
  delete target;
  delete[] fromText;
  delete[] toText;
  return rc;
}

uint32_t OMVL_FileIo::Exists(const char* path, int* exists) {
  if (!path || !exists) return OMVL::OMVL_E_BAD_PARAMETER;
  CNAFile* file = nullptr;
  char* text = nullptr;
  if (uint32_t rc = ParsePath(path, 0, &file, &text)) return rc;
  *exists = 0;
  // A file that cannot be opened for whatever reason is answered as 0 with a success code. Only a
  // failure of ParsePath is returned as an error, and then the output is untouched.
  if (file->OpenCreateFile(text, 1, 0x80000000u, 0x10) == 0) {
    *exists = 1;
    file->CloseFile();
  }
  delete file;
  delete[] text;
  return 0;
}

uint32_t OMVL_FileIo::MkDir(const char* path) {
  if (!path) return OMVL::OMVL_E_BAD_PARAMETER;
  CNAFile* file = nullptr;
  char* text = nullptr;
  if (uint32_t rc = ParsePath(path, 1, &file, &text)) return rc;
  {
    // The inner block restores the slashes before MakeDir runs. The result of MakeDirForFile is
    // ignored, so MakeDir alone decides what is returned.
    UncSwap swap(text);
    file->MakeDirForFile(text);
  }
  const uint32_t rc = MapOMVLError(file->MakeDir(text));
  delete file;
  delete[] text;
  return rc;
}

OMVL_File::~OMVL_File() { delete m_file; }

uint32_t OMVL_File::Close() {
  const uint32_t rc = m_file->CloseFile();
  // The wrapper is gone even when CloseFile failed, so the caller must not touch it again or
  // retry. It must have been made with new.
  delete this;
  return rc;
}

uint32_t OMVL_File::Flush() { return m_file->Flush(); }

void OMVL_File::StartWriteBack(uint64_t offset, uint64_t length) {
  m_file->StartWriteBack(offset, length);
}

uint32_t OMVL_File::GetSize(uint64_t* size) {
  if (!size) return OMVL::OMVL_E_UNDEFINED;
  *size = m_file->GetFileSize();
  return 0;
}

uint32_t OMVL_File::SetSize(uint64_t size) {
  const uint32_t rc = m_file->SetFileSize(size);
  if (rc == JRV_E_NO_SPACE_FOR_DATA || rc == JRV_E_NO_DISK_SPACE) {
    // The caller is told about the full disk, but the answer is ignored: there is no retry and the
    // error is still returned.
    uint32_t word = 3;
    CallCritAns(CRITANS_NO_SPACE, &word);
  }
  return rc;
}

uint32_t OMVL_File::ReadBytes(uint64_t offset, void* buffer, uint32_t length) {
  return m_file->ReadFileEx(buffer, length, offset);
}

uint32_t OMVL_File::WriteBytes(uint64_t offset, const void* buffer, uint32_t length) {
  uint32_t rc = 0;
  // The file is grown before a write past its end. With a size of 4096, writing 200 bytes at 4000
  // first sets the size to 4200. If that fails, nothing is written.
  if (m_file->GetFileSize() < offset + length) rc = m_file->SetFileSize(offset + length);
  if (rc == 0) rc = m_file->WriteFileEx(buffer, length, offset);
  if (rc == JRV_E_NO_SPACE_FOR_DATA || rc == JRV_E_NO_DISK_SPACE) {
    uint32_t word = 3;
    CallCritAns(CRITANS_NO_SPACE, &word);
  }
  return rc;
}

uint32_t OMVL_File::GetTimes(uint64_t* first, uint64_t* second, uint64_t* third) {
  // The last two outputs trade places: the second value of GetFileTimes lands in the caller's
  // third, and its third in the caller's second.
  return m_file->GetFileTimes(first, third, second);
}
