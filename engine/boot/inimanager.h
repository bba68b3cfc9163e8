// SPDX-License-Identifier: GPL-2.0-or-later
// CIniManager: the text of "/BOOT.INI" of one partition in a fixed buffer
// of 8,192 bytes, read and changed in place (sections, key lines) and
// written back. Bytes the caller does not change stay as they were;
// lines it writes end in CR LF.
//
// The file is replaced through a temporary file and renames on the volume
// (see inimanager.cpp), so that a crash leaves the old text or the new one
// on the volume, and the next load puts the right one back under its name.
#pragma once
#include <cstdint>
#include <memory>

class CPartitionBase;
class CNAFile;
namespace OMVL {
class CRWBlock;
}

// A walk over the key lines of one section, also the handle through which
// the line it stands on is changed. Zero before the first call. Pointers
// point into the editor's text and stay valid until the next change made
// through another cursor.
struct t_EnumValues {
  char* sectionStart = nullptr;  // the section's "["
  char* sectionBody = nullptr;   // the byte after its "]"
  uint32_t sectionLength = 0;    // from sectionStart to the section's end
  char* keyStart = nullptr;
  uint32_t keyLength = 0;  // without the blanks before "="
  char* valueStart = nullptr;
  uint32_t valueLength = 0;
};

class CIniManager {
 public:
  static constexpr uint32_t kCapacity = 8192;

  CIniManager() = default;
  ~CIniManager() = default;
  CIniManager(const CIniManager&) = delete;
  CIniManager& operator=(const CIniManager&) = delete;

  // 0: the file is loaded; 1: no text (no partition, no volume block, no
  // file, a file over 8,192 bytes, a read failure).
  int Init(CPartitionBase* partition);
  // The file object and the path of the file (buffer of 1,024 bytes): 1
  // when a file object was made.
  int CreateIniFile(int viaVolume, OMVL::CRWBlock* volume, char* path, CNAFile** file);

  void FindSection(const char* name, char*& start, char*& body, uint32_t& length);
  void FindValue(char* sectionStart, char* begin, uint32_t sectionLength, const char* key,
                 char*& keyStart, char*& valueStart, uint32_t& valueLength, uint32_t& lineLength);
  void GetString(const char* section, const char* key, char* out, uint32_t outSize,
                 const char* defaultValue);
  // 0 written, 1 not (null arguments, or the text would outgrow the buffer).
  int WriteString(const char* section, const char* key, const char* value, const char* extra,
                  int append);
  static int DoesItEndWithANewLine(const char* text, uint32_t length);
  // 0: the cursor holds the next key line; 1: no line left (cursor zeroed).
  int EnumSectionValues(const char* section, t_EnumValues& cursor);
  int ReplaceSectionKey(t_EnumValues& cursor, const char* key);
  int ReplaceSectionValue(t_EnumValues& cursor, const char* value);
  int DeleteSectionEntry(t_EnumValues& cursor);
  // 0, or an engine error code (the file is then as it was).
  uint32_t SaveFile();
  int IsDirty() const { return m_dirty; }

  // The text as it now stands (length bytes).
  const char* Text() const { return m_text.get(); }
  uint32_t Length() const { return m_length; }

 private:
  // Replaces n bytes at p by the given bytes; false when the text would
  // outgrow the buffer.
  bool Splice(char* p, uint32_t n, const char* bytes, uint32_t count);
  char* End() const { return m_text.get() + m_length; }

  std::unique_ptr<char[]> m_text;
  uint32_t m_capacity = 0;
  uint32_t m_length = 0;
  uint32_t m_fileSize = 0;
  int m_dirty = 0;
  CPartitionBase* m_partition = nullptr;
  int m_viaVolume = 1;
};

// Puts BOOT.INI back under its name after a write that a crash cut short
// and removes what such a write left: with BOOT.INI missing the complete
// new text (or else the old one) becomes BOOT.INI again. Needs a writable
// volume block; 0 or a bridge code.
uint32_t RecoverBootIni(OMVL::CRWBlock* volume);
