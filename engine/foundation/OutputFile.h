// Host files the user named as outputs: opened without following a symlink, regular files only.
#pragma once

#include "foundation/AutoPtr.h"
#include "foundation/KFile.h"
#include "foundation/KString.h"

#include <cstdio>
#include <sys/stat.h>

// Opening never follows a symlink at the path's last part and never opens anything but a
// regular file (a folder, a device or a FIFO is refused without blocking), and it does not
// truncate: a caller that replaces the file checks it first (IsSameFile) and then empties it
// (Truncate). A missing file is created with mode 0666 less the umask.
//
// Writes are binary. The object closes its file when it goes; Close reports whether everything
// reached the file.
class OutputFile : public KStdioFile {
public:
    // The file for writing, at its end when append is set; null, with errno set, when it cannot
    // be opened or is not a regular file.
    static AutoPtr<OutputFile> OpenForWriting(const KString& path, bool append);

    // Only OpenForWriting makes one.
    class Key {
        friend class OutputFile;
        Key() = default;
    };
    OutputFile(Key, FILE* stream, const struct stat& identity, bool created);
    ~OutputFile() override;

    // Empties the open file and goes to its start; false when that fails.
    bool Truncate();
    // True when this open made the file.
    bool Created() const { return created_; }
    // True when the open file and the file at path (followed through symlinks) are one file.
    bool IsSameFile(const KString& path) const;

private:
    struct stat identity_ {};
    bool created_ = false;
};
