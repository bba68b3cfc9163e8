// SPDX-License-Identifier: GPL-2.0-or-later
// Writing t_Layout as layout.ini.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mirel/errorcodes.h"
#include "mirel/settings/layoutini.h"
#include "mirel/settings/layoutkeys.h"

namespace {

void WriteChoice(const LayoutChoice& c, uint32_t value, char* out, size_t size) {
  const char* word = c.writeElse;
  for (uint32_t i = 0; i < c.writeCount; ++i)
    if (c.write[i].value == value) {
      word = c.write[i].word;
      break;
    }
  std::snprintf(out, size, "%s", word);
}

// Only a hot-processing mode that uses the temporary drive writes it.
void WriteDriveLetter(const LayoutField& f, const t_Layout* layout, char* out, size_t size) {
  const uint32_t hot = layout->flagBits(LF_HOT_PROCESSING, 3);
  if (hot >= 4 && hot <= 6)
    std::snprintf(out, size, "\"%c\"", static_cast<char>('C' + GetLayoutNumber(layout, f.at)));
  else
    std::snprintf(out, size, "\"\"");
}

void WriteField(const LayoutField& f, t_Layout* layout, char* out, size_t size) {
  switch (f.kind) {
    case LayoutValueKind::OnOff:
      std::snprintf(out, size, "%s", get_on_off(GetLayoutNumber(layout, f.at)));
      break;
    case LayoutValueKind::Number:
      put_layout_value(out, size, GetLayoutNumber(layout, f.at), f.writeFallback);
      break;
    case LayoutValueKind::Text: {
      char* text = LayoutText(layout, f.at);
      if (f.fillOnWrite && text[0] == '\0') {
        std::memset(text, 0, f.at.size);
        std::strncpy(text, f.fillOnWrite, f.at.size - 1u);
      }
      put_layout_string(out, size, text, f.at.size, f.fallback);
      break;
    }
    case LayoutValueKind::Choice:
      WriteChoice(*f.choice, GetLayoutNumber(layout, f.at), out, size);
      break;
    case LayoutValueKind::DriveLetter:
      WriteDriveLetter(f, layout, out, size);
      break;
    case LayoutValueKind::Password:
      ScrambleLayoutPassword(out, size, LayoutText(layout, f.at), f.at.size);
      break;
  }
}

// The engine runs as root: the file is never written through a link,
// is created readable by its owner only, and must be a regular file.
FILE* CreateLayoutFile(const char* path) {
  const int fd =
      ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  FILE* f = ::fdopen(fd, "w");
  if (!f) ::close(fd);
  return f;
}

}  // namespace

extern "C" uint32_t AddToLayoutList(__layout_list** head, int32_t key, t_Layout* layout) {
  if (!head || !layout) return JRV_E_BAD_PARAMETER;
  const LayoutField* f = FindLayoutField(key);
  if (!f) return JRV_E_BAD_PARAMETER;
  __layout_list* node = *head;
  while (node && node->key != key) node = node->next;
  if (!node) {
    node = static_cast<__layout_list*>(std::calloc(1, sizeof(__layout_list)));
    if (!node) return JRV_E_NO_MEMORY;
    node->next = *head;
    *head = node;
  }
  node->key = key;
  std::memset(node->value, 0, sizeof(node->value));
  WriteField(*f, layout, node->value, sizeof(node->value));
  return JRV_OK;
}

extern "C" uint32_t DumpLayoutList(FILE* file, const __layout_list* list) {
  if (!file || !list) return JRV_E_BAD_PARAMETER;
  for (const __layout_list* n = list; n; n = n->next)
    if (std::fprintf(file, "%s = %s\n", get_next_layout_item_by_key(n->key), n->value) < 0)
      return JRV_E_FILE_IO;
  return JRV_OK;
}

extern "C" uint32_t SaveLayoutIni(const char* path, t_Layout* layout) {
  if (!path || !layout) return JRV_E_BAD_PARAMETER;
  __layout_list* list = nullptr;
  uint32_t st = JRV_OK;
  for (int32_t key = LAYOUT_KEY_FIRST; st == JRV_OK && key <= LAYOUT_KEY_LAST; ++key)
    if (key != LK_FLUSH_LOGS_AFTER_EACH_OPERATION) st = AddToLayoutList(&list, key, layout);
  if (st == JRV_OK) {
    FILE* f = CreateLayoutFile(path);
    if (!f) {
      st = JRV_E_FILE_IO;
    } else {
      st = DumpLayoutList(f, list);
      // A write that fails only when the buffer is flushed is a failure too.
      if (std::fclose(f) != 0 && st == JRV_OK) st = JRV_E_FILE_IO;
    }
  }
  FreeLayoutList(&list);
  return st;
}
