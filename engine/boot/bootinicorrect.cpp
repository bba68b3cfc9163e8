// SPDX-License-Identifier: GPL-2.0-or-later
// CBootIniMan: the repair of the model (entries pointed at the Windows
// folders really on the disk, entries added for folders no entry names)
// and the write-back of each changed BOOT.INI.
//
// The model is changed in memory only; CommitChanges loads each file to
// write afresh, walks its lines together with the record and abandons the
// file at the first line that no longer fits the record, so a BOOT.INI
// changed since the scan is never written over.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/base/guarded.h"
#include "engine/boot/bootiniarc.h"
#include "engine/boot/bootiniman.h"
#include "engine/boot/inimanager.h"
#include "engine/boot/winversion.h"

namespace {

// Repairs the in-memory entries and folders, then carries the result into the files. CorrectErrors
// first points wrong entries at folders, then adds entries for folders that still have no
// reference, and calls CommitChanges when something changed or unmatched lines were found. The
// entry flags carry each decision from the repair steps to CommitRecord. CommitRecord pairs
// entries with file lines by position, so entries must stay in file order with new ones at the
// end.
constexpr uint32_t kNone = CMemBufferMan::kNone;
// The bit in changes that tells CorrectErrors an entry was rewritten or added.
constexpr uint16_t kChanged = 0x0002;
constexpr size_t kLineBytes = 1024;
constexpr char kOsSection[] = "operating systems";
constexpr char kLoaderSection[] = "boot loader";

// 64 bytes is the least GetWinDescription accepts. The last argument, 0, leaves service pack text
// out of the descriptions written to a file.
std::string Describe(uint16_t version, int is64) {
  char text[64] = {};
  CBootIniMan::GetWinDescription(version, is64, text, sizeof text, 0);
  return text;
}

std::string VolumeText(uint32_t volume) {
  char text[64] = {};
  std::snprintf(text, sizeof text, " (on Volume %u)", volume);
  return text;
}

}  // namespace

void CBootIniMan::GetWinDescription(uint16_t version, int is64, char* out, uint32_t size,
                                    int servicePack) {
  // A null or short buffer is left untouched, so callers clear theirs first.
  if (!out || size < 64) return;
  const uint16_t upper = VersionUpper(version), edition = VersionEdition(version);
  const uint16_t packs = VersionServicePacks(version);
  std::string text;
  if (edition == kEdition9x) {
    switch (upper) {
      case 0x40:
        text = "Microsoft Win95";
        break;
      case 0x41:
        text = "Microsoft Win98";
        break;
      case 0x49:
        text = "Microsoft WinME";
        break;
      default:
        text = "Microsoft Win9x Unknown";
        break;
    }
    if (servicePack && packs && upper == 0x41) text += " SE";
    if (servicePack && packs && upper == 0x40) text += " OSR 2";
  } else {
    switch (upper) {
      case 0x35:
        text = "Microsoft WinNT 3.51";
        break;
      case 0x40:
        text = "Microsoft WinNT 4.0";
        break;
      case 0x50:
        text = "Microsoft Win2000";
        break;
      case 0x51:
        text = "Microsoft WinXP";
        break;
      case 0x52:
        text = "Microsoft Win2003";
        break;
      case 0x60:
        text = "Microsoft WinVista";
        break;
      case 0x61:
        text = "Microsoft Windows 7";
        break;
      case 0x62:
        text = "Microsoft Windows 8";
        break;
      case 0x63:
        text = "Microsoft Windows 8.1";
        break;
      case 0x64:
        text = "Microsoft Windows 10";
        break;
      default:
        text = "Microsoft WinNT Unknown";
        break;
    }
    // An unknown version gets no suffix. A 64-bit server with upper byte 0x52 and two service
    // packs reads "Microsoft Win2003 x64 Srv (SP 2)" when servicePack is set.
    const bool known = text != "Microsoft WinNT Unknown";
    if (is64 && known && upper >= 0x51) text += " x64";
    if (known && edition == kEditionServer) text += " Srv";
    if (known && servicePack && packs) text += " (SP " + std::to_string(packs) + ")";
  }
  std::snprintf(out, size, "%s", text.c_str());
}

void AddVolumeNumToDescription(uint32_t volume, char* description, uint32_t size) {
  if (!description) return;
  const std::string text = VolumeText(volume);
  const size_t used = std::strlen(description);
  // The strict comparison keeps room for the terminator. " (on Volume 2)" has 14 characters, so in
  // a 64-byte buffer it fits after 49 characters (63 < 64) but not after 50.
  if (used + text.size() < size) std::memcpy(description + used, text.c_str(), text.size() + 1);
}

int CBootIniMan::CorrectErrors() {
  return Guarded(0, 0, [&] {
    // With no correctable folder there is nothing to point entries at, and a commit would delete
    // every unmatched line. Leaving here keeps the files as they are.
    if (CountInstallDirs() == 0) return 0;
    uint16_t changes = 0;
    const uint32_t unmatched = CountUnmatched();
    if (unmatched) CorrectPartitionOrder(changes);
    if (CountLostDirs()) CorrectLostDirs(changes);
    // unmatched dates from before the repair. Even if no entry could be redirected, the commit is
    // needed to delete the lines that stayed unmatched. The steps' own results are not looked at,
    // so changes made before the store filled up are still written.
    if ((changes & kChanged) || unmatched) return CommitChanges() ? 1 : 0;
    return 0;
  });
}

int CBootIniMan::CorrectPartitionOrder(uint16_t& changes) {
  const uint32_t lost = CountLostDirs();
  uint32_t unmatched = 0;
  CountBootInis(unmatched);
  bool everyOwn = true, someWrong = false;
  for (uint32_t d = 0; d < m_store.InstallDirs().size(); ++d) {
    if (!IsCorrectable(m_store.InstallDirs()[d])) continue;
    const uint32_t own = FindBootIniPartition(d);
    bool usable = false;
    if (own != kNone) {
      for (const tbi_BootEntry& e : m_store.BootInis()[own].entries) {
        if (e.flags & BIE_SCSI) continue;
        usable = true;
        if (!(e.flags & BIE_MATCHED)) someWrong = true;
      }
    }
    if (!usable) everyOwn = false;
  }
  if (everyOwn || someWrong) {
    const int r = CorrectPartitionOrder(changes, 1);
    // When every folder has its own file, mode 1 is final, whatever it managed to change.
    if (r == 1 || everyOwn) return r;
  }
  uint32_t notMatched = 0;
  for (const tbi_BootIni& ini : m_store.BootInis())
    for (const tbi_BootEntry& e : ini.entries) notMatched += (e.flags & BIE_MATCHED) ? 0 : 1;
  // unmatched and lost were counted before mode 1 ran, notMatched after it. Repeated lines count
  // once in unmatched, so three equal wrong lines still allow mode 2.
  if (unmatched == 1 && lost <= notMatched) return CorrectPartitionOrder(changes, 2);
  return 0;
}

// Mode 1 repairs each folder in the file on its own partition. Any other mode works on one file,
// the first that holds a wrong entry, and serves only folders without a reference. The result is 1
// when the store is full, otherwise 0, also when the pass stops early.
int CBootIniMan::CorrectPartitionOrder(uint16_t& changes, uint16_t mode) {
  std::vector<tbi_BootIni>& inis = m_store.BootInis();
  auto wrong = [](const tbi_BootEntry& e) { return !(e.flags & (BIE_MATCHED | BIE_SCSI)); };
  uint32_t target = kNone;
  if (mode != 1) {
    for (uint32_t i = 0; i < inis.size() && target == kNone; ++i)
      for (const tbi_BootEntry& e : inis[i].entries)
        if (wrong(e)) {
          target = i;
          break;
        }
    if (target == kNone) return 0;
  }
  for (uint32_t d = 0; d < m_store.InstallDirs().size(); ++d) {
    if (!IsCorrectable(m_store.InstallDirs()[d])) continue;
    if (mode == 1) {
      target = FindBootIniPartition(d);
    } else if (!m_store.InstallDirs()[d].references.empty()) {
      continue;
    }
    // This ends the whole pass, not just this folder; later folders stay as they are.
    if (target == kNone || !LoaderStarts(inis[target], m_store.InstallDirs()[d])) return 0;
    std::vector<tbi_BootEntry>& entries = inis[target].entries;
    uint32_t first = kNone;
    for (uint32_t k = 0; k < entries.size() && first == kNone; ++k)
      if (mode == 1 ? !(entries[k].flags & BIE_SCSI) : wrong(entries[k])) first = k;
    if (first == kNone) continue;
    // This must be a copy: the loop rewrites entries[first] itself, and later lines are compared
    // with its old values. With a reference, the second of two equal lines would no longer match.
    const tbi_BootEntry pattern = entries[first];
    for (uint32_t k = first; k < entries.size(); ++k) {
      tbi_BootEntry& e = entries[k];
      if (e.flags & BIE_SCSI) continue;
      // Mode 2 moves only the lines that repeat the pattern, ignoring case in the directory; mode
      // 1 takes all lines that are not scsi.
      if (mode != 1 && !(e.rdisk == pattern.rdisk && e.partitionNumber == pattern.partitionNumber &&
                         strcasecmp(e.directory, pattern.directory) == 0))
        continue;
      // For a line that already names this folder, the old reference is dropped and added again
      // below, so references do not pile up.
      if (e.flags & BIE_MATCHED) {
        const uint32_t named = FindBootEntryDir(e);
        if (named != kNone) m_store.DeleteDirReference(named, target);
      }
      // The reference comes before the entry's fields are changed, so a full store leaves this
      // entry's text and flags as they were.
      if (!m_store.AddDirReference(d, target)) return 1;
      if (!(e.flags & BIE_MATCHED)) {
        const tbi_InstallDir& dir = m_store.InstallDirs()[d];
        // The model matches folders of this disk only with rdisk 0, so a redirected entry has to
        // use it.
        e.rdisk = 0;
        e.partitionNumber = dir.arcPartition;
        std::memcpy(e.directory, dir.folder, sizeof e.directory);
        // BIE_MATCHED keeps the line from being deleted and BIE_REWRITTEN makes CommitRecord
        // change it. BIE_DEFAULT is kept, which lets the default follow the line.
        e.flags |= BIE_MATCHED | BIE_REWRITTEN;
        changes |= kChanged;
      }
    }
  }
  return 0;
}

int CBootIniMan::CorrectLostDirs(uint16_t& changes) {
  std::vector<tbi_BootIni>& inis = m_store.BootInis();
  // The loop has no step of its own because an addition restarts it at 0. Each addition gives a
  // lost folder a reference, so the restarts end.
  for (uint32_t d = 0; d < m_store.InstallDirs().size();) {
    if (!IsLost(m_store.InstallDirs()[d])) {
      ++d;
      continue;
    }
    const tbi_InstallDir dir = m_store.InstallDirs()[d];
    bool added = false;
    uint32_t referenced = kNone;
    for (uint32_t i = 0; i < inis.size(); ++i) {
      if (!LoaderStarts(inis[i], dir)) continue;
      // One reference is enough to make the folder count as found. Further files that can start it
      // get an entry but no reference.
      if (referenced == kNone) {
        if (!m_store.AddDirReference(d, i)) return 1;
        referenced = i;
      }
      tbi_BootEntry* e = m_store.AddBootEntry(i);
      if (!e) {
        // Takes back the reference just made for this file, so the folder does not count as named
        // by a line that was never added.
        if (referenced == i) m_store.DeleteDirReference(d, i);
        return 1;
      }
      e->rdisk = 0;
      e->partitionNumber = dir.arcPartition;
      e->flags = BIE_MATCHED | BIE_NEW;
      std::memcpy(e->directory, dir.folder, sizeof e->directory);
      changes |= kChanged;
      added = true;
    }
    // The folder is no longer lost: start again from the first one.
    d = added ? 0 : d + 1;
  }
  return 0;
}

int CBootIniMan::CommitChanges() {
  return Guarded(0, 0, [&] {
    int saved = 0;
    for (tbi_BootIni& ini : m_store.BootInis())
      if (CommitRecord(ini)) saved = 1;
    return saved;
  });
}

// 1 when the file was saved.
int CBootIniMan::CommitRecord(tbi_BootIni& ini) {
  // A file whose entries are all matched and neither new nor rewritten is not opened. An scsi line
  // is never matched, so it does open the file, but IsDirty below prevents a save without edits.
  bool walk = false;
  for (const tbi_BootEntry& e : ini.entries)
    walk = walk || !(e.flags & BIE_MATCHED) || (e.flags & (BIE_NEW | BIE_REWRITTEN));
  if (!walk) return 0;
  CIniManager editor;
  if (editor.Init(ini.iniPartition) != 0) return 0;
  std::vector<tbi_BootEntry>& entries = ini.entries;
  size_t k = 0;
  t_EnumValues cursor;
  while (editor.EnumSectionValues(kOsSection, cursor) == 0) {
    ArcPath arc;
    // The same test as in ReadBootIni. Both must skip the same lines, or k would pair entries with
    // the wrong lines.
    if (!ParseArcPath(std::string(cursor.keyStart, cursor.keyLength), &arc) || arc.partition == 0)
      continue;
    // The file has more ARC lines than the record. Returning before SaveFile drops the edits made
    // so far.
    if (k >= entries.size()) return 0;
    tbi_BootEntry& e = entries[k++];
    if (arc.scsi) {
      if (!(e.flags & BIE_SCSI)) return 0;
      continue;
    }
    // A line that exists in the file cannot belong to an entry still waiting to be added.
    if (e.flags & (BIE_SCSI | BIE_NEW)) return 0;
    if (e.flags & BIE_REWRITTEN) {
      const std::string value(cursor.valueStart, cursor.valueLength);
      // Only a quoted description is replaced, and what follows the closing quote is kept: "Old"
      // /fastdetect becomes "Microsoft WinXP (on Volume 2)" /fastdetect.
      const size_t close = value.size() < kLineBytes && !value.empty() && value[0] == '"'
                               ? value.find('"', 1)
                               : std::string::npos;
      if (close != std::string::npos) {
        const uint32_t named = FindBootEntryDir(e);
        std::string text;
        if (named != kNone) {
          const tbi_InstallDir& dir = m_store.InstallDirs()[named];
          text = Describe(dir.windowsVersion, dir.is64) + VolumeText(dir.arcPartition);
        } else {
          text = Describe(0, 0);
        }
        const std::string fresh = "\"" + text + "\"" + value.substr(close + 1);
        // A value that would be too long is left as it was, while the key is still rewritten
        // below; a failed replacement abandons the file.
        if (fresh.size() < kLineBytes && editor.ReplaceSectionValue(cursor, fresh.c_str()) != 0)
          return 0;
      }
      const std::string key = FormatArcPath(e.rdisk, e.partitionNumber, e.directory);
      if (key.size() >= kLineBytes || editor.ReplaceSectionKey(cursor, key.c_str()) != 0) return 0;
    } else if (!(e.flags & (BIE_MATCHED | BIE_OTHER_DISK))) {
      if (editor.DeleteSectionEntry(cursor) != 0) return 0;
    }
  }
  // What is left must be new lines.
  uint32_t written = 0;
  for (; k < entries.size(); ++k) {
    tbi_BootEntry& e = entries[k];
    // An entry read from the file but not met in the walk means the file now has fewer lines than
    // the record.
    if (!(e.flags & BIE_NEW)) return 0;
    const uint32_t named = FindBootEntryDir(e);
    const tbi_InstallDir* dir = named != kNone ? &m_store.InstallDirs()[named] : nullptr;
    std::string description = dir ? Describe(dir->windowsVersion, dir->is64) : Describe(0, 0);
    bool extra = false;
    if (!e.descriptionSuffix.empty()) {
      description += " " + e.descriptionSuffix;
      extra = true;
    }
    if (dir) description += VolumeText(dir->arcPartition);
    std::string options;
    if (!e.kernel.empty()) options = "/kernel=" + e.kernel;
    if (!e.hal.empty()) options += (options.empty() ? "" : " ") + ("/hal=" + e.hal);
    extra = extra || !options.empty();
    const uint16_t upper = dir ? VersionUpper(dir->windowsVersion) : 0;
    // Given no suffix, kernel or hal by the caller, a line for upper bytes 0x50 to 0x52 (Win2000,
    // WinXP and Win2003) gets this option.
    if (!extra && upper >= 0x50 && upper <= 0x52) options = "/fastdetect";
    const std::string key = FormatArcPath(e.rdisk, e.partitionNumber, e.directory);
    const std::string value = "\"" + description + "\"";
    // The three strings are already part of the texts above; they are cleared even if the write
    // below fails.
    e.descriptionSuffix.clear();
    e.kernel.clear();
    e.hal.clear();
    if (key.size() >= kLineBytes || value.size() >= kLineBytes || options.size() >= kLineBytes ||
        editor.WriteString(kOsSection, key.c_str(), value.c_str(),
                           options.empty() ? nullptr : options.c_str(), extra ? 1 : 0) != 0)
      return 0;
    ++written;
  }
  // The default follows its line, or goes to the first line that starts a
  // Windows.
  const tbi_BootEntry* chosen = nullptr;
  bool defaultMatched = false;
  for (const tbi_BootEntry& e : entries) {
    // A default whose line was rewritten must be written again, since it still holds the old key.
    // A matched default that was not rewritten needs no change.
    if ((e.flags & BIE_DEFAULT) && (e.flags & BIE_REWRITTEN) && !chosen) chosen = &e;
    if ((e.flags & BIE_DEFAULT) && (e.flags & BIE_MATCHED)) defaultMatched = true;
  }
  // With no usable default, the first matched line for the file's own partition is preferred, then
  // the first matched line of all. If there is none, the default stays as it is.
  if (!chosen && !defaultMatched) {
    for (const tbi_BootEntry& e : entries)
      if ((e.flags & BIE_MATCHED) && e.partitionNumber == ini.arcPartition && !chosen) chosen = &e;
    for (const tbi_BootEntry& e : entries)
      if ((e.flags & BIE_MATCHED) && !chosen) chosen = &e;
  }
  if (chosen) {
    const std::string key =
        FormatArcPath(chosen->rdisk, chosen->partitionNumber, chosen->directory);
    editor.WriteString(kLoaderSection, "default", key.c_str(), nullptr, 0);
  }
  // With a timeout of 0 the loader starts the default without showing its menu, so the added lines
  // could not be chosen.
  if (written && ini.timeout == 0) {
    ini.timeout = 15;
    editor.WriteString(kLoaderSection, "timeout", "15", nullptr, 0);
  }
  if (!editor.IsDirty()) return 0;
  return editor.SaveFile() == 0 ? 1 : 0;
}
