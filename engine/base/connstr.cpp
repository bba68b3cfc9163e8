// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/connstr.h"

#include <strings.h>

#include <cstring>
#include <new>
#include <string>

#include "compat/omvl/services/omvl_services.h"
#include "engine/base/secretmask.h"

namespace {

bool Symbol2Esc(char c, char* letter) {
  switch (c) {
    case ';':
      *letter = 's';
      return true;
    case '=':
      *letter = 'e';
      return true;
    case '@':
      *letter = '@';
      return true;
    case '\\':
      *letter = 'b';
      return true;
    default:
      return false;
  }
}

// Any other letter stands for itself.
bool Esc2Symbol(char letter, char* c) {
  switch (letter) {
    case 's':
      *c = ';';
      return true;
    case 'e':
      *c = '=';
      return true;
    case '@':
      *c = '@';
      return true;
    case 'b':
      *c = '\\';
      return true;
    default:
      *c = letter;
      return false;
  }
}

// len 0: up to the terminating zero. Returns the escaped length; writes
// it when target is not null.
size_t Str2Esc(const char* text, size_t len, char* target) {
  if (!text) return 0;
  if (len == 0) len = std::strlen(text);
  size_t n = 0;
  for (size_t i = 0; i < len; ++i) {
    char letter;
    if (Symbol2Esc(text[i], &letter)) {
      if (target) {
        target[n] = '@';
        target[n + 1] = letter;
      }
      n += 2;
    } else {
      if (target) target[n] = text[i];
      ++n;
    }
  }
  return n;
}

// The reverse of Str2Esc; a '@' at the very end is dropped.
size_t Esc2Str(const char* text, size_t len, char* target) {
  if (!text) return 0;
  if (len == 0) len = std::strlen(text);
  size_t n = 0;
  for (size_t i = 0; i < len; ++i) {
    char c = text[i];
    if (c == '@') {
      if (i + 1 == len) break;
      Esc2Symbol(text[++i], &c);
    }
    if (target) target[n] = c;
    ++n;
  }
  return n;
}

struct ArgElem {
  char* name;
  char* value;  // null for a final item without '='
  ArgElem* next;
};

void FreeElems(OMVL::CMemoryManager* mm, ArgElem* e) {
  while (e) {
    ArgElem* next = e->next;
    if (e->name) mm->Free(e->name);
    if (e->value) mm->Free(e->value);
    mm->Free(e);
    e = next;
  }
}

// The unescaped form of text[0, len) as a new zero-terminated buffer. An
// empty segment stays empty (len 0 must not mean "to the terminator" here).
char* Unescape(OMVL::CMemoryManager* mm, const char* text, size_t len) {
  size_t n = len ? Esc2Str(text, len, nullptr) : 0;
  auto* out = static_cast<char*>(mm->Malloc(n + 1));
  if (!out) return nullptr;
  if (len) Esc2Str(text, len, out);
  out[n] = '\0';
  return out;
}

// Connection strings carry passwords, session cookies and keys; their
// values never reach a log.
bool IsSecretName(const char* name) {
  static const char* const kSecret[] = {"password", "key", "cookie"};
  for (const char* s : kSecret)
    if (strcasecmp(name, s) == 0) return true;
  return false;
}

// The text as it may be logged: the value of every secret item replaced
// by the mask, everything else as it was.
std::string Redacted(const char* text) {
  std::string out;
  const char* p = text;
  while (*p) {
    const char* eq = std::strchr(p, '=');
    if (!eq) {
      out.append(p);
      break;
    }
    std::string name(eq > p ? Esc2Str(p, eq - p, nullptr) : 0, '\0');
    if (eq > p) Esc2Str(p, eq - p, name.data());
    const char* v = eq + 1;
    const char* semi = std::strchr(v, ';');
    const char* vend = semi ? semi : v + std::strlen(v);
    out.append(p, v);
    if (IsSecretName(name.c_str()))
      out.append(kSecretMask);
    else
      out.append(v, vend);
    if (!semi) break;
    out.push_back(';');
    p = semi + 1;
  }
  return out;
}

class ArgListImpl final : public ArgList {
 public:
  ArgListImpl(OMVL::CMemoryManager* mm, OMVL::CLog* log, ArgElem* first)
      : m_mm(mm), m_log(log), m_first(first) {}
  virtual ~ArgListImpl() { FreeElems(m_mm, m_first); }

  void Destroy() override {
    OMVL::CMemoryManager* mm = m_mm;
    this->~ArgListImpl();
    mm->Free(this);
  }

  uint32_t GetNumberOfArgs() override {
    uint32_t n = 0;
    for (ArgElem* e = m_first; e; e = e->next) ++n;
    return n;
  }

  const char* GetArg(const char* name) override {
    if (!name) return nullptr;
    for (ArgElem* e = m_first; e; e = e->next)
      if (std::strcmp(e->name, name) == 0) return e->value;
    return nullptr;
  }

  void GetArg(uint32_t index, const char** name, const char** value) override {
    ArgElem* e = m_first;
    for (uint32_t i = 0; e && i < index; ++i) e = e->next;
    if (!e) return;
    if (name) *name = e->name;
    if (value) *value = e->value;
  }

 private:
  OMVL::CMemoryManager* m_mm;
  [[maybe_unused]] OMVL::CLog* m_log;  // kept for the list's lifetime; the list logs nothing itself
  ArgElem* m_first;
};

ArgList* OutOfMemory(OMVL::CMemoryManager* mm, OMVL::CLog* log, ArgElem* first) {
  if (log) log->AddMessage("Out of memory!");
  FreeElems(mm, first);
  return nullptr;
}

void LogParseString(OMVL::CLog* log, const char* text) {
  if (!text) {
    log->AddMessage("Parse string: %s", "<null>");
    return;
  }
  try {
    log->AddMessage("Parse string: %s", Redacted(text).c_str());
  } catch (const std::bad_alloc&) {
    log->AddMessage("Parse string: %s", kSecretMask);
  }
}

}  // namespace

uint32_t CreateArg(const char* name, const char* value, char* target) {
  size_t n = Str2Esc(name, 0, target);
  if (target) target[n] = '=';
  ++n;
  size_t v = Str2Esc(value, 0, target ? target + n : nullptr);
  n += v;
  if (target) target[n] = ';';
  ++n;
  return static_cast<uint32_t>(n);
}

ArgList* ParseConnectionString(OMVL::CMemoryManager* mm, OMVL::CLog* log, uint32_t flags,
                               const char* text) {
  if (!mm) return nullptr;
  const bool verbose = log && !(flags & CONNSTR_QUIET);
  if (verbose) LogParseString(log, text);

  ArgElem* first = nullptr;
  ArgElem** tail = &first;
  const char* p = text ? text : "";
  for (uint32_t token = 0; *p; ++token) {
    auto* e = static_cast<ArgElem*>(mm->Malloc(sizeof(ArgElem)));
    if (!e) return OutOfMemory(mm, log, first);
    e->name = e->value = nullptr;
    e->next = nullptr;
    *tail = e;
    tail = &e->next;

    // A ';' does not end a name: only '=' or the end of the text does.
    const char* eq = std::strchr(p, '=');
    const char* nameEnd = eq ? eq : p + std::strlen(p);
    e->name = Unescape(mm, p, nameEnd - p);
    if (!e->name) return OutOfMemory(mm, log, first);
    if (!eq) break;

    const char* v = eq + 1;
    const char* semi = std::strchr(v, ';');
    const char* valueEnd = semi ? semi : v + std::strlen(v);
    e->value = Unescape(mm, v, valueEnd - v);
    if (!e->value) return OutOfMemory(mm, log, first);
    if (verbose) {
      log->AddMessage("Token %u", token);
      log->AddMessage("  %s", e->name);
      log->AddMessage("  %s", IsSecretName(e->name) ? kSecretMask : e->value);
    }
    p = semi ? semi + 1 : valueEnd;
  }

  if (verbose) log->AddMessage("Create parser");
  void* mem = mm->Malloc(sizeof(ArgListImpl));
  if (!mem) return OutOfMemory(mm, log, first);
  return new (mem) ArgListImpl(mm, log, first);
}
