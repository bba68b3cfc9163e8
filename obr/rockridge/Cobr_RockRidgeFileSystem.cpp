// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/rockridge/Cobr_RockRidgeFileSystem.h"

#include "obr/os/obri_Trace.h"

// Builds an ISO 9660 file system whose root and further nodes are Rock Ridge nodes. The base
// constructor runs first; when create is 1, its root is then replaced by one marked for the
// protocol entries, and the data sections are set up again. CreateRockRidgeTreeNode makes the
// other nodes and refuses to once m_InitStatus holds an error.
Cobr_RockRidgeFileSystem::Cobr_RockRidgeFileSystem(int level2,
                                                   const _OBR_ISO9660_DATE_TIME* rootDate,
                                                   int create, OBR_CRITICAL_CALLBACK callback)
    : Cobr_ISO9660FileSystem(level2, rootDate, 0, callback) {
  if (create != 1) return;
  delete m_Root;
  auto* root =
      new Cobr_RockRidgeTreeNode(this, 1, 0, nullptr, rootDate, "\x01", "", nullptr, nullptr);
  m_Root = root;
  if (!m_Root) {
    if (!m_InitStatus) m_InitStatus = OBR_STATUS_NO_MEMORY;
    return;
  }
  // Marking the root enlarges the records it reports, so it comes before InitDataSections.
  root->PutProtocolEntries();
  // An earlier error is kept; the root's status counts only when there is none.
  if (!m_InitStatus) m_InitStatus = m_Root->GetInitStatus();
  InitDataSections();
}

int Cobr_RockRidgeFileSystem::CreateRockRidgeTreeNode(
    int isDirectory, int hidden, Cobr_ContentReader* reader, const _OBR_ISO9660_DATE_TIME* date,
    const char* identifier, const char* alternateName, const uint8_t* px, const uint8_t* further,
    Cobr_RockRidgeTreeNode** out) {
  if (!out) {
    obri_TraceLine(
        "\nCobr_RockRidgeFileSystem::CreateRockRidgeTreeNode(): EXITing with failure, invalid "
        "p__PPCobr_RockRidgeTreeNode__Result, status %ld ( 0x%X ), pointer %p\n",
        OBR_STATUS_ARGS(m_InitStatus), static_cast<void*>(out));
    delete reader;  // the builder takes the reader at the call
    return OBR_STATUS_BAD_BUFFER;
  }
  *out = nullptr;
  // No node exists yet to own the reader, so this path deletes it itself.
  if (m_InitStatus) {
    obri_TraceLine(
        "\nCobr_RockRidgeFileSystem::CreateRockRidgeTreeNode(): EXITing with failure, was not "
        "initialized properly, status %ld ( 0x%X ), pointer %p\n",
        OBR_STATUS_ARGS(m_InitStatus), static_cast<void*>(out));
    delete reader;
    return m_InitStatus;
  }
  auto* node = new Cobr_RockRidgeTreeNode(this, isDirectory, hidden, reader, date, identifier,
                                          alternateName, px, further);
  if (!node) {
    obri_TraceLine(
        "\nCobr_RockRidgeFileSystem::CreateRockRidgeTreeNode(): EXITing with failure, new "
        "Cobr_RockRidgeTreeNode( %p, %d, %d, %p, %p ) failed, pointer %p\n",
        static_cast<void*>(this), isDirectory, hidden, static_cast<void*>(reader),
        static_cast<const void*>(date), static_cast<void*>(out));
    delete reader;
    return OBR_STATUS_NO_MEMORY;
  }
  // The constructor reports failure only through its init status, so a node must be checked before
  // it is handed out.
  const int status = node->GetInitStatus();
  if (status) {
    obri_TraceLine(
        "\nCobr_RockRidgeFileSystem::CreateRockRidgeTreeNode(): EXITing with failure, "
        "GetInitStatus() failed, status %ld ( 0x%X ), pointer %p\n",
        OBR_STATUS_ARGS(status), static_cast<void*>(out));
    delete node;  // takes the reader with it
    // Here *out is still null, so the caller never sees the deleted node.
    return status;
  }
  *out = node;
  return 0;
}
