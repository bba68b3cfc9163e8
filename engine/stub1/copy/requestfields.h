// SPDX-License-Identifier: GPL-2.0-or-later
// The fields of a copy request as the file-system library takes them:
// folders, and the lists of the request's tail.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace copyrequest {

// Null for the whole volume (an empty field or "/": *whole set), else the
// field's UTF-8 text as UTF-16. False for a field without its end or text
// that is not UTF-8.
bool FolderArgument(const char (&field)[1024], std::u16string* out, bool* whole);

// One list of the request's tail (a multi-string), ended inside what is
// read even when its bytes lack their own end: a list is read up to its
// empty string.
std::vector<char> RequestList(const char* at, uint32_t length);

}  // namespace copyrequest
