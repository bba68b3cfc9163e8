// SPDX-License-Identifier: GPL-2.0-or-later
// CRegNt: one registry hive held whole in memory. It opens and checks the
// hive through its host, finds keys by path and values by name, reads,
// enumerates and changes them, and writes the hive back through the host
// at a flush. A hive is untrusted input: every offset, size, count and
// name length is checked against its cell and its bin before use, so a
// damaged hive fails a call with REG_E_CORRUPTED and never makes the
// engine read or write outside the hive.
//
// Handles: a key handle is the hive offset of the key's "nk" cell (keys
// never move); the null handle names the root. Name and data pointers
// handed out point into the hive's memory and stay valid until the next
// change of the hive or its close.
#pragma once
#include <cstdint>

#include "engine/reg/src/regbytes.h"
#include "engine/reg/src/regformat.h"
#include "engine/reg/src/reghost.h"
#include "engine/reg/src/regnames.h"
#include "engine/reg/src/regstatus.h"

namespace REGNT {

struct RegKeyTag;
using HREGKEY = RegKeyTag*;

// What a check found: bins, keys and values visited, and the data bytes
// of all used cells (each cell's size less its size field).
struct RegStatus {
  uint32_t bins;
  uint32_t keys;
  uint32_t values;
  uint32_t dataBytes;
};

class CRegNt {
 public:
  explicit CRegNt(bool readOnly);
  ~CRegNt();
  CRegNt(const CRegNt&) = delete;
  CRegNt& operator=(const CRegNt&) = delete;

  // Reads and checks the base block and every bin through the host.
  uint32_t Init(RegApi* host);

  uint32_t OpenKey(HREGKEY key, const void* path, bool wide, uint32_t length, HREGKEY* out);
  uint32_t QueryValue(HREGKEY key, const void* name, bool wide, uint32_t length, void** data,
                      uint32_t* size, t_RegType* type);
  // A value of type REG_DWORD and 4 bytes, else REG_E_NOT_FOUND.
  uint32_t GetDWORD(HREGKEY key, const void* name, bool wide, uint32_t length, uint32_t* value);
  uint32_t EnumKey(HREGKEY key, uint32_t index, const void** name, bool* wide, uint32_t* length,
                   HREGKEY* subkey);
  uint32_t EnumValue(HREGKEY key, uint32_t index, const void** name, bool* wide, uint32_t* length,
                     void** data, uint32_t* size, t_RegType* type);
  // The structure check; `deep` walks the key tree as well.
  uint32_t Check(bool deep, RegStatus* status);
  uint32_t Flush();
  // Whether the hive is the SYSTEM hive of a server edition.
  bool IsNTSrv();

  void SetDirty(bool dirty) { m_dirty = dirty; }
  bool IsDirty() const { return m_dirty; }
  bool IsReadOnly() const { return m_readOnly; }
  uint32_t Version() const { return m_header.minor; }
  uint32_t GetFullNameA(HREGKEY key, char* buffer, uint32_t size);
  uint32_t GetFullNameA(HREGKEY key, const void* value, bool wide, uint32_t length, char* buffer,
                        uint32_t size);

  // Changes; each refuses a read-only hive first.
  uint32_t AddKey(HREGKEY parent, const void* name, bool wide, uint32_t length, HREGKEY* out);
  uint32_t SetValue(HREGKEY handle, const void* name, bool wide, uint32_t length, t_RegType type,
                    const void* data, uint32_t size);
  uint32_t DelValue(HREGKEY handle, const void* name, bool wide, uint32_t length);
  uint32_t DelKey(HREGKEY key);

 private:
  struct BinRef {
    uint8_t* mem;     // the bin as in the file, header included
    uint32_t offset;  // hive offset of the bin
    uint32_t size;
  };
  // A used cell: its data and where it lies.
  struct Cell {
    uint8_t* data = nullptr;  // the first byte after the size field
    uint32_t offset = 0;      // hive offset of the size field
    uint32_t size = 0;        // data bytes: the cell's size less 4
  };
  struct LeafHit {
    uint32_t index = 0;
    int compare = -1;  // of the name with the entry at index; 0: found
  };
  struct LeafChoice {
    int selected = -1;      // leaf position in the root index, or -1
    uint32_t position = 0;  // where the selection ended
  };

  // Open.
  uint32_t CheckHeader();
  uint32_t ReadBins();
  uint32_t AppendBin(uint8_t* mem, uint32_t offset, uint32_t size);

  // Cells.
  int FindBin(uint32_t offset) const;
  bool Resolve(uint32_t offset, Cell* cell) const;
  bool ResolveRecord(uint32_t offset, const char (&sig)[3], uint32_t minSize, Cell* cell) const;
  bool ResolveKey(HREGKEY key, Cell* nk) const;
  bool ResolveHandle(HREGKEY key, Cell* nk) const;
  uint32_t Allocate(uint32_t dataBytes, Cell* out, const Cell* existing = nullptr,
                    bool keepContents = false);
  bool FindFreeCell(int bin, uint32_t needed, uint32_t* offset, uint32_t* size) const;
  uint32_t AddBin(uint32_t cellSize);
  uint32_t FreeCell(uint32_t offset);
  void DropEmptyBins();

  // Names.
  static NameRef KeyName(const Cell& nk);
  static NameRef ValueName(const Cell& vk);
  static bool KeyHoldsName(const Cell& nk);
  static bool ValueHoldsName(const Cell& vk);

  // Subkey indexes.
  static uint32_t EntryWidth(const Cell& leaf);
  static bool IsLeaf(const Cell& list);
  static uint32_t ListCount(const Cell& list) { return le::u16(list.data + 2); }
  static bool ListHolds(const Cell& list, uint32_t width);
  static uint32_t EntryOffset(const Cell& list, uint32_t width, uint32_t i) {
    return le::u32(list.data + 4 + size_t{width} * i);
  }
  uint32_t CompareWithEntry(const NameRef& name, const Cell& leaf, uint32_t i, int* result) const;
  uint32_t FindInLeaf(const Cell& leaf, const NameRef& name, LeafHit* hit) const;
  uint32_t FindByHash(const Cell& leaf, const NameRef& name, uint32_t* found) const;
  uint32_t LeafEdgeName(const Cell& leaf, bool last, NameRef* name) const;
  uint32_t SelectLeaf(const Cell& ri, const NameRef& name, LeafChoice* choice) const;
  uint32_t FindSubkey(const Cell& parent, const NameRef& name, uint32_t* found) const;

  // Values.
  uint32_t FindValue(const Cell& nk, const NameRef& name, Cell* vk, uint32_t* index) const;
  uint32_t ValueData(const Cell& vk, bool enumerating, void** data, uint32_t* size,
                     t_RegType* type) const;
  bool IsBigData(uint32_t size, const Cell& dataCell) const;
  uint32_t FreeValueData(const Cell& vk);
  uint32_t WriteValueData(const void* data, uint32_t size, uint32_t* offset);
  uint32_t WriteBigData(const void* data, uint32_t size, uint32_t* offset);
  static uint32_t ValueListRoom(uint32_t count);

  // Changes.
  uint32_t InsertIntoRootIndex(Cell* parent, Cell ri, const NameRef& name, uint32_t keyOffset);
  uint32_t SplitLeaf(Cell* ri, uint32_t position);
  uint32_t InsertIntoLeaf(Cell leaf, const NameRef& name, uint32_t keyOffset, uint32_t* moved);
  uint32_t NewLeaf(uint32_t entries, Cell* leaf);
  uint32_t RemoveFromIndex(Cell* parent, const Cell& key);
  uint32_t ReleaseSecurity(Cell* key);
  uint32_t FreeKeyValues(Cell* key);

  // Check.
  uint32_t ShallowCheck(RegStatus* status, uint8_t* cellStarts = nullptr);
  uint32_t CheckKey(uint32_t offset, uint32_t parent, uint32_t depth, RegStatus* status,
                    uint8_t* visited, uint32_t* nameLength, uint32_t* classLength);
  uint32_t CheckValues(const Cell& nk, RegStatus* status);
  uint32_t CheckValueData(const Cell& vk, uint32_t* dataSize);
  uint32_t CheckSubkeys(const Cell& nk, uint32_t depth, RegStatus* status, uint8_t* visited);
  uint32_t CheckLeaf(const Cell& nk, const Cell& leaf, uint32_t depth, RegStatus* status,
                     uint8_t* visited, uint32_t* count, uint32_t* nameLength,
                     uint32_t* classLength);
  void TypeCheck(uint32_t type, const uint8_t* data, uint32_t size);
  uint32_t NoteSecurityUser(uint32_t security);
  uint32_t CheckSecurityCounts();

  // The stored form of a new name, single bytes where they suffice.
  static uint32_t StoreName(const NameRef& name, uint8_t* target, bool* single);

  // A diagnostic line through the host.
  void Trace(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  void SetHeaderChecksum() { m_header.checksum = RegHeaderCheckSum(m_header); }

  RegApi* m_host = nullptr;
  regf_header m_header{};
  uint32_t m_binCount = 0;
  uint32_t m_binCapacity = 0;
  BinRef* m_bins = nullptr;  // in file order
  bool m_dirty = false;
  bool m_readOnly = false;
  bool m_opened = false;
  bool m_shrunk = false;  // bins dropped since the last write: the file gets shorter
  // During a deep check: one bit per hive byte, set where a used cell
  // starts in the walk of its bin; a reference elsewhere (into the middle
  // of a cell, or past a size of 0) resolves to nothing.
  const uint8_t* m_cellStarts = nullptr;
  // During a deep check: the security record of every key met, to hold
  // each record's count against the keys that use it.
  uint32_t* m_securityUsers = nullptr;
  uint32_t m_securityUserCount = 0;
  uint32_t m_securityUserRoom = 0;
};

// The failure reporter: shows "Registry error" with the code on the host
// and logs the code with the source unit and line; quiet for the two
// not-found codes.
void RegError(uint32_t code, const char* unit, int line);

}  // namespace REGNT
