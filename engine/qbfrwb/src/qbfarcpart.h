// SPDX-License-Identifier: GPL-2.0-or-later
// QbfPartImpl: one archive opened through the container library as a part.
// The library opens the archive's volume files itself, through ExtFile
// objects the part hands it on request, and reads sectors by the archive's
// own absolute numbers.
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_fileio.h"
#include "compat/omvl/services/omvl_services.h"
#include "engine/qbfrwb/src/qbffilelist.h"
#include "engine/qbfrwb/src/qbfpart.h"
#include "polder/archprms.h"
#include "polder/naapi.h"

namespace QBF {

class QbfPartImpl final : public QbfPart {
 public:
  // A new empty part; null without memory.
  static QbfPartImpl* Create(OMVL::CMemoryManager* mm, OMVL::CLog* log, OMVL::IFileIo* files,
                             PasswordCallback callback, void* context);

  // Opens the archive at `path` once; `password` (14 bytes) may be null.
  uint32_t Open(const char* path, const uint8_t* password, uint32_t flags);
  // The password the archive was opened with (14 bytes).
  const uint8_t* Password() const { return m_password; }

  const polder::IMGHDR* GetHdr() override { return m_header; }
  const char* GetName() override { return m_name; }
  uint32_t GetNumberOfFiles() override;
  const char* GetFileName(uint32_t index) override;
  uint32_t GetFileInfo(uint32_t index, QbfFileInfo* info) override;
  void Destroy() override;
  uint32_t ReadSectors(uint64_t first, void* buffer, uint32_t count) override;
  uint32_t WriteSectors(uint64_t first, const void* buffer, uint32_t count) override;

  // What the container library asks of the opener of an archive.
  static int32_t insertDiskCallback(uint8_t request, void* data, void* context, void** out,
                                    void* extra);

  // The next part while an archive set is being opened.
  QbfPartImpl* next = nullptr;

 private:
  QbfPartImpl(OMVL::CMemoryManager* mm, OMVL::CLog* log, OMVL::IFileIo* files,
              PasswordCallback callback, void* context)
      : m_mm(mm), m_log(log), m_files(files), m_callback(callback), m_context(context) {}
  ~QbfPartImpl() override;

  static int32_t AskPassword(char* password, int32_t ask, void* context);
  int32_t Answer(uint8_t request, void** out);
  uint32_t SplitPath(const char* path);
  uint32_t OpenArchive(const char* path);
  uint32_t Reason(uint32_t status) const;

  OMVL::CMemoryManager* m_mm;
  OMVL::CLog* m_log;
  OMVL::IFileIo* m_files;
  uint32_t m_flags = 0;
  PasswordCallback m_callback;
  void* m_context;
  uint8_t m_password[polder::kPasswordBytes] = {};
  char* m_name = nullptr;
  char* m_folder = nullptr;
  NAHANDLE m_handle = nullptr;
  polder::IMGHDR* m_header = nullptr;
  // The sectors of the volume or disk the archive was made of, as its
  // header describes them; 0 where it does not say.
  uint64_t m_volumeSectors = 0;
  FileList* m_volumes = nullptr;
  // The request the part last refused, whose refusal the library reports
  // as a break by the user.
  uint8_t m_refused = 0;
  bool m_hasRefused = false;
};

}  // namespace QBF
