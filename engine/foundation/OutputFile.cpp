#include "foundation/OutputFile.h"

#include "foundation/FileFunctions.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

AutoPtr<OutputFile> OutputFile::OpenForWriting(const KString& path, bool append) {
    std::string bytes;
    if (!HostPathBytes(path, bytes)) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    // O_NONBLOCK keeps a FIFO from blocking the open; such a file is refused right after.
    const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : 0);
    bool created = true;
    int fd = ::open(bytes.c_str(), flags | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::open(bytes.c_str(), flags);
    }
    if (fd < 0) {
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* stream = ::fdopen(fd, append ? "ab" : "wb");
    if (stream == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    return std::make_unique<OutputFile>(Key(), stream, info, created);
}

OutputFile::OutputFile(Key, FILE* stream, const struct stat& identity, bool created)
    : KStdioFile(stream), identity_(identity), created_(created) {}

OutputFile::~OutputFile() {
    // KFile leaves a stream it did not open itself to its owner.
    if (GetHandle() != nullptr) {
        Close();
    }
}

bool OutputFile::Truncate() {
    FILE* stream = GetHandle();
    if (stream == nullptr || !Flush()) {
        return false;
    }
    return ::ftruncate(::fileno(stream), 0) == 0 && Seek(0, 0) == 0;
}

bool OutputFile::IsSameFile(const KString& path) const {
    struct stat other {};
    return GetHandle() != nullptr && StatPath(path, &other) == 0 &&
           other.st_dev == identity_.st_dev && other.st_ino == identity_.st_ino;
}
