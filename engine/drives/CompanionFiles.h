// Finds the files an image names beside itself: its companion files (".cue", ".ccd", ".mds")
// and the data files of a CUE sheet.
#pragma once

#include "foundation/KString.h"

#include <optional>

namespace DrvLib {

// The text after the last '.' of the path's file name; empty when the file name has no '.'
// (a '.' in a folder name does not count).
KString FileNameExtension(const KString& path);
// True when the path's file name holds a '.'.
bool HasFileNameExtension(const KString& path);
// The path up to, not including, the last '.' of its file name; the whole path without one.
KString PathWithoutExtension(const KString& path);

// The file the image-file drive opens for a selected image: a path whose extension is "cue"
// (any case) stands for the BIN beside its sheet, the same path with "bin" after the last '.'.
// Any other path is its own.
KString ImageFilePathFor(const KString& path);

// A name taken from an image or sheet may only reach below its folder: false for an empty
// name, an absolute one ('/' or '\' first, or a drive letter such as "C:") and one with a ".."
// part. '/' and '\' both separate parts.
bool IsSafeRelativeName(const KString& name);

// The host path of a regular file named relative to folder ("" is the current folder, else it
// ends in '/'): the exact spelling when it exists, else, part by part, the first entry in
// name order whose name matches ignoring case. Nothing for an unsafe name or when no file
// matches.
std::optional<KString> FindFileInFolder(const KString& folder, const KString& name);

// FindFileInFolder for the companion file of an image: the image's base path followed by
// extension (".cue"), in the image's own folder.
std::optional<KString> FindCompanionFile(const KString& imagePath, const char* extension);

} // namespace DrvLib
