// SPDX-License-Identifier: GPL-2.0-or-later
// libunitext: text conversions around UTF-8 and file access by UTF-8 names.
//
// Every conversion takes (target, source, capacity in target units). A null
// target measures: the result is the number of units the whole text needs.
// With a target, whole characters are written while they fit; the zero
// terminator is added only when the source ends before the capacity is used
// up, and it is never counted. UNITEXT_INVALID (-1) means the source holds
// an invalid sequence (or a character the target encoding lacks); the
// target then holds the characters converted so far, unterminated.
//
// The usual call pattern: measure, allocate measured + 1 units, convert with
// a capacity of measured + 1 and check that the result equals the measure.
#pragma once

#include <dirent.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

// The result of a conversion or a length for an invalid sequence (an int,
// in C as in C++).
#define UNITEXT_INVALID (-1)

// Length in bytes (1 to 4) of the UTF-8 sequence at `s`, 0 for a null
// pointer or at the terminator, UNITEXT_INVALID when the sequence is
// invalid or needs more than `avail` bytes. U+FFFE, U+FFFF, surrogates,
// overlong forms and anything above U+10FFFF are invalid.
int utf8len(const char* s, uint32_t avail);

int utf8stoutf16s(char16_t* dst, const char* src, uint32_t cap);
int utf16stoutf8s(char* dst, const char16_t* src, uint32_t cap);

// The locale's multibyte code is UTF-8 here: both directions are a
// validating copy.
int utf8stombs(char* dst, const char* src, uint32_t cap);
int mbstoutf8s(char* dst, const char* src, uint32_t cap);

// The "DOS code page" is the current locale's multibyte encoding, limited to
// characters of one or two bytes.
int utf8stodoss(char* dst, const char* src, uint32_t cap);
int dosstoutf8s(char* dst, const char* src, uint32_t cap);

// vsnprintf/snprintf over UTF-8 format and arguments; nothing is converted.
int utf8vsnprintf(char* dst, uint32_t size, const char* fmt, va_list ap)
    __attribute__((format(printf, 3, 0)));
int utf8snprintf(char* dst, uint32_t size, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Strings of 32-bit wide characters (one value per code point), compared as
// signed 32-bit numbers.
size_t x_wcslen(const wchar_t* s);
wchar_t* x_wcscpy(wchar_t* dst, const wchar_t* src);
wchar_t* x_wcsncpy(wchar_t* dst, const wchar_t* src, size_t n);
wchar_t* x_wcscat(wchar_t* dst, const wchar_t* src);
int x_wcscmp(const wchar_t* a, const wchar_t* b);
wchar_t* x_wcschr(const wchar_t* s, wchar_t c);
wchar_t* x_wcsrchr(const wchar_t* s, wchar_t c);
wchar_t* x_wcsdup(const wchar_t* s);  // release with free()
wchar_t* x_wcsstr(const wchar_t* s, const wchar_t* t);

// File access by UTF-8 path. Each call returns what its POSIX counterpart
// returns and leaves errno as that call set it.
int utf8_access(const char* path, int mode);
int utf8_creat(const char* path, mode_t mode);
// The mode is read only when `flags` holds O_CREAT; otherwise 0 is passed on.
int utf8_open(const char* path, int flags, ...);
int64_t utf8_lseek64(int fd, int64_t offset, int whence);
ssize_t utf8_read(int fd, void* buf, size_t count);
// Writes until everything is written. A failure after a partial write gives
// the short count; a failure before anything was written gives -1.
ssize_t utf8_write(int fd, const void* data, size_t count);
int utf8_close(int fd);
int utf8_unlink(const char* path);
int utf8_rename(const char* from, const char* to);
int utf8_mkdir(const char* path, mode_t mode);
int utf8_rmdir(const char* path);
int utf8_chdir(const char* path);
// A size of 0 is refused with EINVAL: no buffer is ever allocated here.
char* utf8_getcwd(char* buf, size_t size);
int utf8_remove(const char* path);
int utf8_truncate64(const char* path, int64_t length);
DIR* utf8_opendir(const char* path);
// Entries have the 64-bit inode layout.
struct dirent* utf8_readdir(DIR* dir);
void utf8_rewinddir(DIR* dir);
int utf8_closedir(DIR* dir);

#ifdef __cplusplus
}
#endif
