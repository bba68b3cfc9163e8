// SPDX-License-Identifier: GPL-2.0-or-later
// What the partition-table library offers the layers above it: the tree of
// items it builds from a disk's tables (a disk item per table, a partition
// item per entry) and the manager that holds the tree. Through the items a
// caller checks a table, creates, deletes and grows entries, resizes and
// moves dynamic volumes, and commits the result to the disk; the library
// alone writes the bytes. Its sources' own headers (src/) are private to it.
#pragma once

#include "engine/fdisk/fdiskitem.h"
#include "engine/fdisk/fdiskmanager.h"
#include "engine/fdisk/guid2string.h"
#include "engine/fdisk/itemfaults.h"
#include "engine/fdisk/string2guid.h"
