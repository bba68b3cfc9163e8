// SPDX-License-Identifier: GPL-2.0-or-later
// The P2V hardware database: what a virtual machine built from a physical
// Windows system may hold. The engine makes one object at its first call
// and destroys it when it stops; the object reads its file only when a
// query first needs it, so making it never touches the disk.
#pragma once

class CLogFile;

class TwlP2VDB {
 public:
  // Destroys the object and everything it holds.
  virtual void Destroy() = 0;
  // The database file the object reads on first need.
  virtual const char* GetPath() const = 0;

 protected:
  ~TwlP2VDB() = default;
};

// A database over the file at path, with nothing read yet; null when
// memory runs out. log, when given, receives the database's lines.
TwlP2VDB* CreateP2vDbOverXml(const char* path, CLogFile* log);

// The engine's database, null outside a started engine.
extern TwlP2VDB* g_P2VDB;
