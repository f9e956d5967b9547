// Free functions for host files and folders: existence, wildcard search, path parts, folders,
// and the engine's short sleep.
#pragma once

#include "foundation/KString.h"

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <vector>

// The full paths FindFiles found.
using FileList = std::vector<KString>;

// The UTF-8 form of a host path for the system's calls. False (out untouched) for an empty path
// or one of PATH_MAX bytes or more, which the system would refuse anyway.
bool HostPathBytes(const KString& path, std::string& out);

// stat of the path: 0 on success, -1 on failure, for an empty path or one too long.
int StatPath(const KString& path, struct stat* info = nullptr);

// True when stat of the path succeeds.
bool FileExists(KString path);
// True when the path is a folder (an empty one too). With asFolder, trailing '/' characters are
// dropped first ("/" stays itself).
bool FolderExists(KString path, bool asFolder);

// Expands a pattern whose name part (after the last '/') may hold '*' and '?'; every other
// character, '[' and '\' among them, stands for itself, and the folder part is taken as it is.
// Each entry but "." and ".." that matches becomes the pattern's folder part (up to and
// including its last '/') followed by its name; the list is sorted by name. Returns 0 when
// something matched ("*" matches an empty folder's own "." entry, so an existing folder always
// succeeds), 1 when nothing matched or the folder cannot be read; the list is replaced either way.
int FindFiles(const KString& pattern, FileList& list);
// Empties the list.
void FreeFileList(FileList& list);

// The text up to and including the last '/'; empty without one.
KString GetDirectoryPart(const KString& path);
// The text after the last '/'; the whole text without one.
KString GetFileNamePart(const KString& path);

// The leading decimal number of the text, as atoi reads it (spaces, a sign, digits; 0 without
// digits); values beyond int saturate.
int KStringToInt(const KString& text);

// mkdir of the path (mode 0777 before the umask): 0 on success, -1 on failure.
int MakeDirectory(const KString& path);

// Sleeps microseconds / 1000 whole milliseconds (so below 1000 it only yields the rest of the
// call). KThread::Sleep goes through it.
void MicroSleep(std::uint64_t microseconds);
