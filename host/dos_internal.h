// Shared pieces of the Linux host implementation.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include <sys/stat.h>
#include <termios.h>

#include "host/dos.h"

namespace fw {

// Folder spellings kept by the case-blind path translation (dos_paths.cpp):
// whether the last translation used one, and forgetting them all.
bool TranslationUsedFolderMemo();
void ForgetFolderSpellings();

bool IsDosName(const std::string& name);
bool DosMaskMatches(const std::string& name, const std::string& mask);
int SearchDirectory(const std::string& pattern, SearchRec& rec);
int NextSearchItem(SearchRec& rec);
uint32_t StampFromTime(time_t t);
time_t TimeFromStamp(uint32_t stamp);
void SaveTerminal(int fd, const struct termios& t);
void ClearSavedTerminal();

// Handles and region locks (dos_locks.cpp). Every handle the host opens is
// noted with its file, so that closing one never drops a lock that another
// handle of the same file holds.
void NoteHandleOpened(int handle, const struct stat& st, bool readOnly);
// An idle handle of the file at hostPath opened the same way, if one is
// kept; it is handed out again instead of opening a new descriptor.
bool TakeIdleHandle(const std::string& hostPath, bool readOnly, int& handle);
int CloseHandle(int handle);
// `shared` takes a read lock, else a write lock.
int LockHandle(int handle, bool unlock, int64_t offset, int64_t length, bool shared);

// Reads through a shared read-only mapping (dos_map.cpp). NoteMappable
// decides at open whether the file's file system keeps a mapping coherent;
// MappedRead serves a read from the mapping (false: read it plainly);
// NoteWritten tells it that the handle wrote up to `end`; ForgetMapping
// drops it before the handle is closed.
void NoteMappable(int handle, const struct stat& st);
bool MappedRead(int handle, int64_t position, void* buffer, uint32_t count);
// Maps the file now when it may be mapped; whether it is.
bool MapForReads(int handle);
void NoteWritten(int handle, int64_t end);
void ForgetMapping(int handle);

}  // namespace fw
