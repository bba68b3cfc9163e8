// SPDX-License-Identifier: GPL-2.0-or-later
// libobr's image-building functions: create a builder (ISO 9660, Rock
// Ridge), fill its tree, set labels and El Torito boot entries, lay the
// image out and read it block by block. Builders and nodes travel as
// handles (obri_MangleHandle); a node handle stays valid until the node is
// removed or its builder destroyed.
#pragma once
#include <cstdint>

#include "obr/ObrImageRecords.h"
#include "obr/os/OsWrap.h"

extern "C" {

OBR_EXPORT int obrCreateISO9660FileSystem(int level2, _OBR_ISO9660_DATE_TIME* rootDate,
                                          void** fileSystem);
OBR_EXPORT int obrCreateRockRidgeFileSystem(int level2, _OBR_ISO9660_DATE_TIME* rootDate,
                                            void** fileSystem);
OBR_EXPORT int obrCreateJolietFileSystem(int level2, _OBR_ISO9660_DATE_TIME* rootDate,
                                         void** fileSystem);
// UDF builders: `context` must not be null and serves only the trace.
OBR_EXPORT int obrCreateUDFFileSystem(void* context, _OBR_UDF_VERSION version,
                                      const char* volumeIdentifier, _UDF_TIMESTAMP* timeStamp,
                                      void** fileSystem);
// A DVD-Video image: UDF and ISO 9660 over the same file data; its nodes
// take 8-bit names only (the 16-bit adders answer 17).
OBR_EXPORT int obrCreateDVDFileSystem(void* context, _OBR_UDF_VERSION version,
                                      const char* volumeIdentifier, _UDF_TIMESTAMP* timeStamp,
                                      void** fileSystem);
OBR_EXPORT int obrDestroyFileSystem(void** fileSystem);

OBR_EXPORT int obrGetFileSystemRootNode(void* fileSystem, void** node);
OBR_EXPORT int obrGetParent(void* node, void** parent);
OBR_EXPORT int obrGetNodeAttributes(void* node, int* isDirectory);
OBR_EXPORT int obrGetFirstKid(void* node, int* isDirectory, void** kid);
OBR_EXPORT int obrGetNextSibling(void* node, int* isDirectory, void** sibling);

// Files without a source path are virtual: `size` bytes of zeros
// (`size` 2048-byte blocks for the W form).
OBR_EXPORT int obrAddISO9660TreeNode(void* parent, int isDirectory, int hidden,
                                     const char* sourcePath, _OBR_ISO9660_DATE_TIME* date,
                                     const char* name, uint32_t size, void** node);
OBR_EXPORT int obrAddISO9660TreeNodeW(void* parent, int isDirectory, int hidden,
                                      const char16_t* sourcePath, _OBR_ISO9660_DATE_TIME* date,
                                      const char* name, uint32_t size, void** node);
// UDF nodes: 8-bit names become upper-case d-characters, 16-bit names
// keep their case; files without a source path are `size` 2048-byte
// blocks of zeros.
OBR_EXPORT int obrAddUDFTreeNode(void* parent, int isDirectory, int hidden, const char* sourcePath,
                                 _UDF_TIMESTAMP* timeStamp, const char* name, uint32_t size,
                                 void** node);
OBR_EXPORT int obrAddUDFTreeNodeW(void* parent, int isDirectory, int hidden,
                                  const char16_t* sourcePath, _UDF_TIMESTAMP* timeStamp,
                                  const char* name, uint32_t size, void** node);
OBR_EXPORT int obrAddUDFTreeNodeUnicode(void* parent, int isDirectory, int hidden,
                                        const char* sourcePath, _UDF_TIMESTAMP* timeStamp,
                                        const char16_t* name, uint32_t size, void** node);
OBR_EXPORT int obrAddUDFTreeNodeUnicodeW(void* parent, int isDirectory, int hidden,
                                         const char16_t* sourcePath, _UDF_TIMESTAMP* timeStamp,
                                         const char16_t* name, uint32_t size, void** node);
// `identifier` is used as it stands (files with their ";1"); `alternateName`
// is the Rock Ridge name, empty for none; a null `px` selects the default
// PX entry; `further` is one ready-made System Use entry or null.
OBR_EXPORT int obrAddRockRidgeTreeNode(void* parent, int isDirectory, int hidden,
                                       const char* sourcePath, _OBR_ISO9660_DATE_TIME* date,
                                       const char* identifier, const char* alternateName,
                                       uint32_t size, const uint8_t* px, const uint8_t* further,
                                       void** node);
// Joliet nodes: the short name gives the ISO 9660 identifier, the 16-bit
// name the Joliet one; the source path is 16-bit (8-bit for the A form).
OBR_EXPORT int obrAddJolietTreeNode(void* parent, int isDirectory, int hidden,
                                    const char16_t* sourcePath, _OBR_ISO9660_DATE_TIME* date,
                                    const char* shortName, const char16_t* name, uint32_t size,
                                    void** node);
OBR_EXPORT int obrAddJolietTreeNodeA(void* parent, int isDirectory, int hidden,
                                     const char* sourcePath, _OBR_ISO9660_DATE_TIME* date,
                                     const char* shortName, const char16_t* name, uint32_t size,
                                     void** node);
OBR_EXPORT int obrRemoveTreeNode(void** node);

OBR_EXPORT int obrBuildImage(void* fileSystem);
OBR_EXPORT int obrGetImageSizeInLBs(void* fileSystem, int* sizeInLBs);
OBR_EXPORT int obrGetImageData(void* fileSystem, uint32_t lba, void* buffer);
OBR_EXPORT int obrGetImageDataEx(void* fileSystem, uint32_t lba, void* buffer,
                                 _OBR_FILESYSTEM_CURRENT_DATA_INFO* info);
OBR_EXPORT int obrGetFileLocation(void* node, int* lba);
OBR_EXPORT int obrGetFileSizeInLBs(void* node, int* sizeInLBs);
OBR_EXPORT int obrGetNodeDirEntryOffset(void* node, uint32_t* lba, uint32_t* offset);

OBR_EXPORT int obrGetFSVolumeIdentifier(void* fileSystem, char* buffer);
OBR_EXPORT int obrPutFSVolumeIdentifier(void* fileSystem, const char* identifier);
OBR_EXPORT int obrPutFSFirstLBA(void* fileSystem, uint32_t lba);
OBR_EXPORT int obrGetFSFirstLBA(void* fileSystem, int* lba);
OBR_EXPORT int obrPutISO9660Labels(void* fileSystem, const char* system, const char* volumeSet,
                                   const char* publisher, const char* dataPreparer,
                                   const char* application, const char* copyrightFile,
                                   const char* abstractFile, const char* bibliographicFile);
OBR_EXPORT int obrGetISO9660Labels(void* fileSystem, char* system, char* volumeSet, char* publisher,
                                   char* dataPreparer, char* application, char* copyrightFile,
                                   char* abstractFile, char* bibliographicFile);

OBR_EXPORT int obrPutJolietLabels(void* fileSystem, const char16_t* volume,
                                  const char16_t* application, const char16_t* system,
                                  const char16_t* volumeSet, const char16_t* publisher,
                                  const char16_t* dataPreparer, const char16_t* copyrightFile,
                                  const char16_t* abstractFile, const char16_t* bibliographicFile);
OBR_EXPORT int obrGetJolietLabels(void* fileSystem, char16_t* volume, char16_t* application,
                                  char16_t* system, char16_t* volumeSet, char16_t* publisher,
                                  char16_t* dataPreparer, char16_t* copyrightFile,
                                  char16_t* abstractFile, char16_t* bibliographicFile);

OBR_EXPORT int obrGetTreeNodeName(void* node, char16_t* buffer);
OBR_EXPORT int obrSetTreeNodeName(void* node, const char16_t* name);
OBR_EXPORT int obrVerifyName(void* fileSystem, char16_t* name, int isDirectory);
OBR_EXPORT int obrVerifyNameEx(void* fileSystem, const char16_t* name, int isDirectory,
                               char16_t* buffer, uint32_t length);

OBR_EXPORT int obrAddISO9660BootImageFile(void* fileSystem, int bootable, int noEmulation,
                                          uint8_t mediaType, uint16_t loadSegment,
                                          uint16_t sectorCount, void* node);
OBR_EXPORT int obrPutISO9660BootImageFile(void* fileSystem, uint8_t mediaType, uint16_t loadSegment,
                                          uint16_t sectorCount, void* node);
OBR_EXPORT int obrAddISO9660BootSectionHeader(void* fileSystem, int last, uint8_t platform,
                                              uint16_t entryCount);

// Writes the content of a file node to `hostPath`; `callback`, when given,
// is told the blocks done after each run and stops the copy (53) by
// answering non-zero.
typedef int (*OBR_EXTRACT_CALLBACK)(uint32_t blocksDone, int context);
OBR_EXPORT int obrExtractFile(void* node, const char* hostPath, OBR_EXTRACT_CALLBACK callback,
                              int context);

}  // extern "C"
