// SPDX-License-Identifier: GPL-2.0-or-later
// The archive database file: one header line of the 18 column names, then
// one line per archive row with an ArchiveID. Text columns are written in
// double quotes, integer and GUID columns bare (two quotes when empty);
// nothing inside a value is escaped. Every line ends with a line feed.
//
// Whatever a load took in, a save writes so that it loads again as it was:
// a value is kept as written after its number, so an integer or GUID value
// holding a comma is quoted like text; and the line bound is the longest
// line a save writes (every column full and quoted), so that a line a load
// took in still fits once its bare values are quoted.
//
// The file is outside input. Lines are bounded (kLineRoom bytes), a line is
// split into at most 18 fields, integer and GUID texts are checked by the
// field assignment, and a file that cannot be read to its end is refused:
// the rows read before the bad line stay in memory, and no save replaces
// that file while it stays as it was, so that nothing of it is lost.
//
// A save writes only when the file does not exist or is the very file this
// table last loaded or saved (same modify mark); a file written by someone
// else since, or one this table never read, is left alone.
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/archtable/archlog.h"
#include "engine/archtable/archtable.h"
#include "engine/archtable/tablefile.h"
#include "engine/archtable/wrpcsv.h"

namespace ArchiveDirectory {

namespace {

// Each column at most its value's room, two quotes and a comma or the line
// end; then the terminating zero.
constexpr int kLineRoom = kFieldCount * (CTableField::kMaxValue + 3) + 1;
static_assert(kLineRoom >= 9000, "lines of files written before must still fit");

const char* Text(const char* s) { return s ? s : "(null)"; }

// One column of a line: quoted for text, for empty values and for values
// a bare field would split; bare for the rest, as the file always had them.
// A quote followed by a comma would end a quoted field early, and the file
// has no escape for it: such a quote (only a value set by the program can
// hold one, never one read from the file) is written as an apostrophe, so
// that one value changes rather than the whole file becoming unloadable.
bool WriteValue(CTableFile& filer, int column, const char* value) {
  const bool last = column == kFieldCount - 1;
  const bool quoted =
      getFieldType(column) == FIELD_TEXT || !*value || std::strchr(value, ',') != nullptr;
  char piece[CTableField::kMaxValue + 8];
  std::snprintf(piece, sizeof piece,
                quoted ? (last ? "\"%s\"\n" : "\"%s\",") : (last ? "%s\n" : "%s,"), value);
  if (quoted)
    for (char* p = piece + 1; *p; ++p)
      if (p[0] == '"' && p[1] == ',' && p[2] != 0) *p = '\'';
  return filer.write(piece);
}

}  // namespace

// A damaged file keeps its place: its mark is not taken, and no save may
// replace it while it stays as it is. An empty file holds nothing to lose.
void CArchiveTable::Refuse(CTableFile& filer, uint64_t mark) {
  m_refused = filer.fileSize() > 0;
  m_refusedMark = mark;
  filer.close(nullptr);
}

int CArchiveTable::load() {
  logprintf("\n%s\nArchive DB loading (%s)(%s) ...\n", kArchLogSeparator, Text(m_location),
            Text(m_name));
  const std::unique_ptr<CTableFile> file = MakeTableFile();
  if (!file) return ADB_OPEN_FAILED;
  CTableFile& filer = *file;
  filer.setLocation(m_location, m_locationResolved);
  filer.setName(m_name);
  const int opened = filer.openForRead();
  if (opened != 0) {
    logprintf("Archive DB loading failure (%s)(%s)\n%s\n", Text(m_location), Text(m_name),
              kArchLogSeparator);
    return opened;
  }
  const uint64_t mark = filer.getModifyMark();
  if (m_modifyMark != 0 && m_modifyMark == mark) {
    filer.close(&m_modifyMark);
    return ADB_OK;
  }

  RollbackOpenTransaction();
  m_selection.clean();
  m_rows.clean();

  auto line = std::make_unique<char[]>(kLineRoom);
  filer.readLine(line.get(), kLineRoom);
  if (!line[0]) {
    logprintf("Archive DB loading failure: bad file format (%s)(%s)\n%s\n", Text(m_location),
              Text(m_name), kArchLogSeparator);
    Refuse(filer, mark);
    return ADB_BAD_FORMAT;
  }
  const int csv = wrpCsvCreate(kFieldCount, ",", kLineRoom);
  if (csv < 0) {
    logprintf("Archive DB loading failure: wrpCsvCreate() (%s)(%s)\n%s\n", Text(m_location),
              Text(m_name), kArchLogSeparator);
    filer.close(nullptr);
    return ADB_NO_SPLITTER;
  }

  int result = ADB_OK;
  int columns[kFieldCount] = {};
  int n = 0;
  if (wrpCsvParseString(csv, line.get()) != 0) {
    logprintf("Archive DB loading failure: bad file format - wrpCsvParseString() (%s)(%s)\n%s\n",
              Text(m_location), Text(m_name), kArchLogSeparator);
    result = ADB_BAD_FORMAT;
  } else {
    n = wrpCsvGetNumFields(csv);
    if (n != kFieldCount)
      logprintf("Archive DB loading warning: MaxFields=%d, wrpCsvGetNumFields()=%d (%s)(%s)\n",
                kFieldCount, n, Text(m_location), Text(m_name));
    for (int i = 0; i < n && i < kFieldCount; ++i)
      columns[i] = getFieldIndex(wrpCsvGetField(csv, i));
    result = ReadRows(filer, csv, line.get(), columns, n);
    m_dirty = false;
  }
  wrpCsvDestroy(csv);

  if (result == ADB_OK) {
    logprintf("Archive DB loading success (rows count = %u) (%s)(%s)\n%s\n",
              static_cast<unsigned>(m_rows.size()), Text(m_location), Text(m_name),
              kArchLogSeparator);
    setstr(&m_location, filer.getLocation());
    m_locationResolved = true;
    m_refused = false;
    filer.close(&m_modifyMark);
  } else {
    Refuse(filer, mark);
  }
  return result;
}

int CArchiveTable::ReadRows(CTableFile& filer, int csv, char* line, const int* columns,
                            int fields) {
  while (!filer.atEnd()) {
    filer.readLine(line, kLineRoom);
    if (wrpCsvParseString(csv, line) != 0) {
      logprintf("Archive DB loading failure: bad file format - wrpCsvParseString() (%s)(%s)\n%s\n",
                Text(m_location), Text(m_name), kArchLogSeparator);
      return ADB_BAD_FORMAT;
    }
    if (wrpCsvGetNumFields(csv) != fields) {
      logprintf("Archive DB loading failure: bad file format - wrpCsvGetNumFields() (%s)(%s)\n%s\n",
                Text(m_location), Text(m_name), kArchLogSeparator);
      return ADB_BAD_FORMAT;
    }
    auto it = m_rows.insert(m_rows.end(), CTableRow());
    if (!it.node()) {
      // Without memory for the row the file cannot be taken in whole: it
      // is kept from saves like a damaged one.
      logprintf("Archive DB loading failure: no memory for a row (%s)(%s)\n%s\n", Text(m_location),
                Text(m_name), kArchLogSeparator);
      return ADB_BAD_FORMAT;
    }
    CTableRow& row = *it;
    for (int i = 0; i < fields; ++i)
      if (columns[i] != Unknown) row.field(columns[i]) = wrpCsvGetField(csv, i);
    // A save writes only rows with an archive ID: a row without one would
    // be in the table until the next save dropped it.
    ARC_GUID id;
    if (!row.IsValidImageFields() || !row.fieldAsGUID(ArchiveID, id)) {
      logprintf(
          "Archive DB loading warning: row with incomplete image fields:\n\t%s = %s\n\t%s = "
          "%s\n\t%s = %s\n\t%s = %s\n",
          getFieldName(ArchiveID), row.fieldAsString(ArchiveID), getFieldName(Location),
          row.fieldAsString(Location), getFieldName(ArchiveType), row.fieldAsString(ArchiveType),
          getFieldName(DBVersion), row.fieldAsString(DBVersion));
      m_rows.erase(it);
    }
  }
  return ADB_OK;
}

int CArchiveTable::save() {
  logprintf("\n%s\nArchive DB saving (rows count = %u) (%s)(%s) ...\n", kArchLogSeparator,
            static_cast<unsigned>(m_rows.size()), Text(m_location), Text(m_name));
  const std::unique_ptr<CTableFile> file = MakeTableFile();
  if (!file) return ADB_OPEN_FAILED;
  CTableFile& filer = *file;
  filer.setLocation(m_location, m_locationResolved);
  filer.setName(m_name);

  bool skip = false;
  if (filer.openForRead() == 0) {
    const uint64_t mark = filer.getModifyMark();
    if (m_refused && mark == m_refusedMark) {
      // The damaged file this table refused: left as it is, and its mark
      // is not taken, so that later saves skip it too.
      logprintf("Archive DB file was refused as damaged and is left as it is (%s)(%s)\n",
                Text(m_location), Text(m_name));
      skip = true;
      filer.close(nullptr);
    } else {
      skip = m_modifyMark == 0 || m_modifyMark != mark;
      filer.close(&m_modifyMark);
    }
  }
  if (!skip) {
    const int opened = filer.openForWrite();
    if (opened != 0) {
      logprintf("Archive DB saving failure (%s)(%s)\n%s\n", Text(m_location), Text(m_name),
                kArchLogSeparator);
      return opened;
    }
  }

  m_saving = true;
  const bool committed = CommitOpenTransaction();
  m_selection.clean();

  if (!skip) {
    for (int c = 0; c < kFieldCount; ++c) {
      char piece[64];
      std::snprintf(piece, sizeof piece, c == kFieldCount - 1 ? "\"%s\"\n" : "\"%s\",",
                    getFieldName(c));
      filer.write(piece);
    }
    for (const CTableRow& row : m_rows) {
      ARC_GUID id;
      if (!row.fieldAsGUID(ArchiveID, id)) continue;
      for (int c = 0; c < kFieldCount; ++c) WriteValue(filer, c, row.fieldAsString(c));
    }
    uint64_t mark = 0;
    filer.close(&mark);
    if (filer.lastWriteResult() != 0) {
      // Nothing replaced the database: it stays as it was, the table stays
      // changed.
      m_saving = false;
      logprintf("Archive DB saving failure (%s)(%s)\n%s\n", Text(m_location), Text(m_name),
                kArchLogSeparator);
      if (committed) NotifySubscribers();
      return ADB_OPEN_FAILED;
    }
    m_modifyMark = mark;
  }
  m_saving = false;
  m_dirty = false;
  logprintf("Archive DB saving %s (%s)(%s)\n%s\n", skip ? "skipped" : "success", Text(m_location),
            Text(m_name), kArchLogSeparator);
  setstr(&m_location, filer.getLocation());
  m_locationResolved = true;
  if (committed) NotifySubscribers();
  return ADB_OK;
}

}  // namespace ArchiveDirectory
