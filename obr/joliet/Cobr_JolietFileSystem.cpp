// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/joliet/Cobr_JolietFileSystem.h"

#include <cstring>

#include "obr/image/Cobr_ZeroDataSection.h"
#include "obr/iso9660/Cobr_DirectoriesDataSection.h"
#include "obr/iso9660/Cobr_FilesDataSection.h"
#include "obr/iso9660/Cobr_PathTableDataSection.h"
#include "obr/os/obri_Trace.h"

namespace {

// Sets up an image whose ISO 9660 and Joliet trees share one set of file data, and creates the
// nodes and labels that go into it. The constructor makes the root node first, because the
// sections appended next take either that root or its mirror. Precalculate then lets the base
// class do its work and notes where the Joliet path tables lie, for the descriptor section to
// write out later. Labels are kept in fixed, zero-terminated arrays that the same descriptor
// section reads, so they have to be put before it is prepared.
constexpr uint32_t kJolietSystemAreaLBs = 16;
constexpr int kJolietMaxCheckedName = 107;

uint32_t UnitCount(const char16_t* text) {
  uint32_t n = 0;
  while (text[n]) ++n;
  return n;
}

// A null destination means the caller does not want this label. No size is passed, so any other
// buffer must hold the text and its terminator.
void CopyUnits(char16_t* dst, const char16_t* src) {
  if (!dst) return;
  const uint32_t n = UnitCount(src);
  std::memcpy(dst, src, (n + 1) * sizeof(char16_t));
}

}  // namespace

// Each stage runs only if the one before it succeeded, and m_InitStatus keeps the first failure.
// CreateJolietTreeNode checks that status and refuses to make nodes for a file system that did not
// come up.
Cobr_JolietFileSystem::Cobr_JolietFileSystem(int level2, const _OBR_ISO9660_DATE_TIME* rootDate,
                                             OBR_CRITICAL_CALLBACK callback)
    : Cobr_ISO9660FileSystem(level2, rootDate, 0, callback) {
  if (m_InitStatus) {
    obri_TraceLine(
        "Cobr_JolietFileSystem::Cobr_JolietFileSystem(): EXITing with failure, was not "
        "initialized properly, status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(m_InitStatus));
    return;
  }
  auto* root = new Cobr_JolietTreeNode(this, 1, 0, nullptr, rootDate, "\x01", u"\x0001", 0, 0);
  m_Root = root;
  if (!root || root->GetInitStatus()) {
    m_InitStatus = root ? root->GetInitStatus() : OBR_STATUS_NO_MEMORY;
    obri_TraceLine(
        "Cobr_JolietFileSystem::Cobr_JolietFileSystem(): EXITing with failure, "
        "m__PCobr_BaseTreeNode__Root ( %p ) failed, status %ld ( 0x%X )\n",
        static_cast<void*>(root), OBR_STATUS_ARGS(m_InitStatus));
    return;
  }
  // The constructor took the name as 16-bit text, while the root's identifier is one byte, so it
  // is replaced before any section sees the root.
  root->MakeRootIdentifier();
  // A virtual call made during construction reaches this class's version, even if a further
  // derived class overrides it.
  InitDataSections();
  m_InitStatus = CheckSections();
  if (m_InitStatus)
    obri_TraceLine(
        "Cobr_JolietFileSystem::Cobr_JolietFileSystem(): EXITing with failure, CheckSections() "
        "failed, status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(m_InitStatus));
}

// Needs m_Root to be set, as both trees are reached through it. The mirror feeds the ISO 9660
// directories and path tables, the root itself the Joliet ones. The one files section walks the
// mirror tree, which is why a file's content is not stored twice.
void Cobr_JolietFileSystem::InitDataSections() {
  auto* root = static_cast<Cobr_JolietTreeNode*>(m_Root);
  Cobr_ISO9660TreeNode* mirror = root->GetMirror();
  AppendSection(new Cobr_ZeroDataSection(this, kJolietSystemAreaLBs));
  m_Descriptors = new Cobr_JolietDescriptorsDataSection(this);
  AppendSection(m_Descriptors);
  m_Directories = new Cobr_DirectoriesDataSection(this, mirror, 0);
  AppendSection(m_Directories);
  m_PathTables = new Cobr_PathTableDataSection(this, mirror);
  AppendSection(m_PathTables);
  AppendSection(new Cobr_DirectoriesDataSection(this, root, 0));
  // This pointer is kept because Precalculate asks this section for the size and place of the
  // Joliet tables.
  Joliet = new Cobr_PathTableDataSection(this, root);
  AppendSection(Joliet);
  AppendSection(new Cobr_FilesDataSection(this, mirror));
}

int Cobr_JolietFileSystem::Precalculate() {
  // The base class goes first: the table sizes and first LBAs read below are results of the
  // layout.
  int status = Cobr_ISO9660FileSystem::Precalculate();
  if (status) {
    obri_TraceLine(
        "Cobr_JolietFileSystem::Precalculate(): EXITing with failure, "
        "Cobr_ISO9660FileSystem::Precalculate() failed, status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(status));
    return status;
  }
  if (!Joliet) {
    status = OBR_STATUS_NOT_READY;
    obri_TraceLine(
        "Cobr_JolietFileSystem::Precalculate(): EXITing with failure, "
        "m__PCobr_PathTableDataSection__Joliet ( %p ) failed, status %ld ( 0x%X )\n",
        static_cast<void*>(Joliet), OBR_STATUS_ARGS(status));
    return status;
  }
  m_JolietPathTableSize = Joliet->GetPathTableSizeInUCHARs();
  m_JolietLPathTable = Joliet->GetFirstLBA();
  // The M table follows the L table directly. With the section at LBA 30 and one block per table,
  // L is at 30 and M at 31.
  m_JolietMPathTable = Joliet->GetFirstLBA() + Joliet->GetPathTableSizeInLBs();
  return 0;
}

Cobr_ISO9660TreeNode* Cobr_JolietFileSystem::GetISO9660RootNode() {
  auto* root = static_cast<Cobr_JolietTreeNode*>(m_Root);
  if (!root) {
    obri_TraceLine(
        "Cobr_JolietFileSystem::GetISO9660RootNode(): EXITing with failure, "
        "l__PCobr_JolietTreeNode__Tmp ( %p ) failed, pointer %p\n",
        static_cast<void*>(root), static_cast<void*>(this));
    return nullptr;
  }
  return root->GetMirror();
}

// Works in place, so the name must be writable. A null name is accepted, and the directory flag
// plays no part because the limit is the same for files and directories.
int Cobr_JolietFileSystem::CheckIdentifier(char16_t* name, int) {
  if (!name) return 0;
  // A name of 108 units loses its last one: the zero goes to index 107, leaving units 0 to 106.
  // Cutting first means only the units that are kept get checked.
  if (UnitCount(name) > static_cast<uint32_t>(kJolietMaxCheckedName))
    name[kJolietMaxCheckedName] = 0;
  CheckCCharacters(name);
  return 0;
}

// Every failure returns with the reader disposed of and `*out` untouched, so the caller must not
// use the reader after the call. A node that is made has no parent yet; AddChildNode puts it and
// its mirror into the trees.
int Cobr_JolietFileSystem::CreateJolietTreeNode(int isDirectory, int hidden,
                                                Cobr_ContentReader* reader,
                                                const _OBR_ISO9660_DATE_TIME* date,
                                                const char* shortName, const char16_t* name,
                                                Cobr_JolietTreeNode** out, uint32_t location,
                                                uint32_t size) {
  if (!out) {
    delete reader;
    obri_TraceLine(
        "Cobr_JolietFileSystem::CreateJolietTreeNode(): EXITing with failure, invalid "
        "p__PPCobr_JolietTreeNode__Result, status %ld ( 0x%X ), pointer %p\n",
        OBR_STATUS_ARGS(m_InitStatus), static_cast<void*>(out));
    return OBR_STATUS_BAD_BUFFER;
  }
  if (m_InitStatus) {
    delete reader;
    obri_TraceLine(
        "Cobr_JolietFileSystem::CreateJolietTreeNode(): EXITing with failure, was not initialized "
        "properly, status %ld ( 0x%X ), pointer %p\n",
        OBR_STATUS_ARGS(m_InitStatus), static_cast<void*>(out));
    return m_InitStatus;
  }
  // The ISO 9660 name is shortened here, before the mirror is built from it. A null short name is
  // passed on as an empty one.
  char truncated[64] = {};
  TruncateName(truncated, isDirectory, shortName ? shortName : "");
  auto* node = new Cobr_JolietTreeNode(this, isDirectory, hidden, reader, date, truncated,
                                       name ? name : u"", location, size);
  if (!node) {
    delete reader;
    obri_TraceLine(
        "Cobr_JolietFileSystem::CreateJolietTreeNode(): EXITing with failure, new "
        "Cobr_JolietTreeNode( %p, %ld, %d, %p, %p, %p, %p ) failed, pointer %p\n",
        static_cast<void*>(this), static_cast<long>(isDirectory), hidden,
        static_cast<void*>(reader), static_cast<const void*>(date),
        static_cast<const void*>(shortName), static_cast<const void*>(name),
        static_cast<void*>(out));
    return OBR_STATUS_NO_MEMORY;
  }
  const int status = node->GetInitStatus();
  if (status) {
    obri_TraceLine(
        "Cobr_JolietFileSystem::CreateJolietTreeNode(): EXITing with failure, "
        "l__PCobr_JolietTreeNode__New->GetInitStatus() failed, status %ld ( 0x%X ), pointer %p\n",
        OBR_STATUS_ARGS(status), static_cast<void*>(out));
    delete node;  // its mirror holds the reader
    return status;
  }
  *out = node;
  return 0;
}

// `maxBytes` counts the terminator and must be at least 2. An overlong label is reported through
// the critical callback with its full text and, once that returns, is stored cut rather than
// refused.
void Cobr_JolietFileSystem::CopyJolietIdentifier(char16_t* dst, const char16_t* src, int maxBytes) {
  if (!dst || !src) {
    obri_TraceLine(
        "Cobr_ISO9660FileSystem::CopyIdentifier(): EXITing with failure, p__PUSHORT__Destination ( "
        "%p ), p__PUSHORT__Source ( %p ) failed\n",
        static_cast<void*>(dst), static_cast<const void*>(src));
    return;
  }
  uint32_t n = UnitCount(src);
  // For 32 bytes the limit is 30, so 15 units fit. For the odd 37 it is 35: 17 units take 34 bytes
  // and pass, while 18 take 36 and are cut to 37 / 2 - 1 = 17.
  if (2 * n > static_cast<uint32_t>(maxBytes - 2)) {
    GenerateCriticalException(OBR_CRITICAL_IDENTIFIER_CUT, src);
    obri_TraceLine(
        "Cobr_ISO9660FileSystem::CopyJolietIdentifier(): Identifier %p too long (%ld should be "
        "%ld).\n",
        static_cast<const void*>(src), static_cast<long>(n), static_cast<long>(maxBytes / 2 - 1));
    n = static_cast<uint32_t>(maxBytes / 2 - 1);
  }
  std::memcpy(dst, src, n * sizeof(char16_t));
  dst[n] = 0;
}

// A null argument leaves the stored label as it was, while an empty string clears it. For the
// volume and application labels, clearing brings back the ISO 9660 text in the supplementary
// descriptor. The result is 0 even when a label was cut.
int Cobr_JolietFileSystem::PutJolietLabels(const char16_t* volume, const char16_t* application,
                                           const char16_t* system, const char16_t* volumeSet,
                                           const char16_t* publisher, const char16_t* dataPreparer,
                                           const char16_t* copyrightFile,
                                           const char16_t* abstractFile,
                                           const char16_t* bibliographicFile) {
  struct Label {
    char16_t* field;
    const char16_t* text;
    int maxBytes;
  };
  // The byte limits must match the arrays: 32 is 16 units, 128 is 64, and 37 admits 17 units and a
  // terminator, which fill an array of 18.
  for (const Label& l :
       {Label{m_JolietVolume, volume, 32}, Label{m_JolietApplication, application, 128},
        Label{m_JolietSystem, system, 32}, Label{m_JolietVolumeSet, volumeSet, 128},
        Label{m_JolietPublisher, publisher, 128}, Label{m_JolietDataPreparer, dataPreparer, 128},
        Label{m_JolietCopyrightFile, copyrightFile, 37},
        Label{m_JolietAbstractFile, abstractFile, 37},
        Label{m_JolietBibliographicFile, bibliographicFile, 37}})
    if (l.text) CopyJolietIdentifier(l.field, l.text, l.maxBytes);
  return 0;
}

// Buffers that are not null need room for the whole field: 16 units for volume and system, 18 for
// the three file names and 64 for the others.
int Cobr_JolietFileSystem::GetJolietLabels(char16_t* volume, char16_t* application,
                                           char16_t* system, char16_t* volumeSet,
                                           char16_t* publisher, char16_t* dataPreparer,
                                           char16_t* copyrightFile, char16_t* abstractFile,
                                           char16_t* bibliographicFile) const {
  CopyUnits(volume, m_JolietVolume);
  CopyUnits(application, m_JolietApplication);
  CopyUnits(system, m_JolietSystem);
  CopyUnits(volumeSet, m_JolietVolumeSet);
  CopyUnits(publisher, m_JolietPublisher);
  CopyUnits(dataPreparer, m_JolietDataPreparer);
  CopyUnits(copyrightFile, m_JolietCopyrightFile);
  CopyUnits(abstractFile, m_JolietAbstractFile);
  CopyUnits(bibliographicFile, m_JolietBibliographicFile);
  return 0;
}
