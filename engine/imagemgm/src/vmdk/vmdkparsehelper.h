// SPDX-License-Identifier: GPL-2.0-or-later
// The character-level tokenizer of the descriptor reader, and the reads of
// one key's value (junction, value, conversion) on top of it.
//
// It keeps no position of its own: the caller holds the current character
// and every operation works on it and reads on. Every operation answers 0
// (also when the stream ended: AtEnd() then tells that the current
// character is no character), the stream's read error, or
// VIM_E_INVALID_IMAGE for a line longer than kVmdkMaxLine characters: the
// text is outside data, and that bound keeps a read of a huge text without
// line ends from being one endless line.
//
// The per-key reads tell whether the value was valid and fill their output
// whether or not it was, as the reader stores it: what an error is, and
// whether it ends the read, is the reader's to decide.
#pragma once
#include <cstdint>

#include "engine/imagemgm/src/base/imbase.h"
#include "engine/imagemgm/src/base/imfilestream.h"
#include "prim/guid.h"

namespace VIM {

// Buffer sizes of a term or header value, and of a file name (the string
// holding one is a character longer, for its terminator).
inline constexpr uint32_t kVmdkTermSize = 260;
inline constexpr uint32_t kVmdkNameSize = 270;

class ParseHelper : public ImBase {
 public:
  // lineEnds: the line-end convention (VMDK_DEFAULT_LINE_ENDS). report:
  // an over-long line is logged as a format error.
  ParseHelper(OMVL::CMemoryManager* mm, OMVL::CLog* log, ImFileStream* stream, uint32_t lineEnds,
              bool report);

  // ---- Characters ----
  // Reads the next character into c (the first one on the first call).
  uint32_t Next(char& c);
  // The stream reported its end: c holds no character.
  bool AtEnd() const { return m_eos; }
  // c is the line end, or the second character of a two-character line
  // end right after its first.
  bool AtLineEnd(char c) const {
    return !m_eos && (c == m_lineEnd || (c == m_crlf2 && m_havePrev && m_prev == m_crlf1));
  }
  bool IsBlank(char c) const { return !m_eos && c == m_blank; }
  bool Is(char c, char what) const { return !m_eos && c == what; }

  // ---- Tokens ----
  // Skips blanks, counting them.
  uint32_t SkipSpaces(char& c, uint32_t& count);
  // A term into buffer (at most size characters): up to the line end, a
  // blank or '='.
  uint32_t ReadTerm(char& c, char* buffer, uint32_t size, uint32_t& length);
  // Blanks, the '=' sign (passed over whether or not it is one), blanks;
  // the blanks on either side are counted.
  uint32_t SkipJunction(char& c, uint32_t& before, uint32_t& after, bool& equals);
  // A value into buffer (at most size characters, not terminated): quoted
  // to the next double quote, else to a blank; always to the line end.
  uint32_t ReadVal(char& c, char* buffer, uint32_t size, bool& open, bool& close, uint32_t& length);
  // Passes the rest of the line and its line end and reads the first
  // character of the next line; stops early, on the line, once the
  // stream position reaches stopAt. passed: the characters passed.
  uint32_t SkipLast(char& c, uint32_t& passed, uint64_t stopAt = UINT64_MAX);

  // ---- One key's value (after the key's term) ----
  // An optional '-' and decimal digits up to the first non-digit; a
  // negative value reads as 0, one that cannot be read as 0xFFFF. Valid:
  // '=', unquoted, not empty, digits read.
  uint32_t ReadVersion(char& c, uint32_t& version, bool& valid);
  // 1 to 8 hexadecimal digits, the whole value, balanced quotes;
  // 0xFFFFFFFF when invalid.
  uint32_t ReadCID(char& c, uint32_t& cid, bool& valid);
  // A name quoted on both sides into name (kVmdkNameSize + 1 bytes,
  // terminated), kept even when invalid.
  uint32_t ReadFileName(char& c, char* name, uint32_t& length, bool& valid);
  // One of the create-type words, balanced quotes; 0 when not a word.
  uint32_t ReadCreateType(char& c, uint32_t& type, bool& valid);
  // A value that begins with an adapter word, balanced quotes; 0 when none.
  uint32_t ReadAdapterType(char& c, uint32_t& type, bool& valid);
  // Decimal digits fitting 32 bits, the whole value (empty reads as 0),
  // balanced quotes; 0 when invalid.
  uint32_t ReadDecimalDword(char& c, uint32_t& value, bool& valid);
  // The 8-4-4-4-12 form, exactly 36 characters, balanced quotes. A value
  // of 36 characters or more is converted over its first 36 (a group cut
  // short leaves the rest to the next); a shorter one leaves it zero.
  uint32_t ReadUuid(char& c, _GUID& uuid, bool& valid);
  // Sixteen two-digit bytes in storage order, one every third character,
  // exactly 47 characters, balanced quotes. A value of 36 characters or
  // more is converted as far as it goes; a shorter one leaves it zero.
  uint32_t ReadEsxUuid(char& c, _GUID& uuid, bool& valid);

  // Whether a term is an access word, and which (VMDKExtAccessType).
  static bool CheckExtentAccess(const char* term, uint32_t length, uint32_t& access);

 private:
  // The junction and, only after '=', the value.
  uint32_t KeyValue(char& c, char* buffer, uint32_t size, bool& equals, bool& open, bool& close,
                    uint32_t& length);

  ImFileStream* m_stream;
  char m_lineEnd, m_blank, m_crlf1, m_crlf2;
  bool m_report;
  bool m_started = false;  // a character has been read
  bool m_eos = false;
  bool m_havePrev = false;  // m_prev holds the character before the current one
  char m_prev = 0;
  uint32_t m_lineChars = 0;  // characters of the current line so far
  char m_value[kVmdkTermSize];
};

}  // namespace VIM
