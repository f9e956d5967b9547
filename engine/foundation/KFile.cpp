#include "foundation/KFile.h"

#include "foundation/FileFunctions.h"
#include "foundation/Utf8.h"

#include <cstdlib>
#include <cstring>
#include <stdio_ext.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

static_assert(sizeof(off_t) == 8, "positions past 2 GiB need a 64-bit off_t");

KFile::KFile(FILE* stream) : stream_(stream) {}

KFile::KFile(const KString& path, const char* mode) {
    Open(path, mode);
}

KFile::~KFile() {
    if (stream_ != nullptr && owned_) {
        Close();
    }
}

bool KFile::Open(const KString& path, const char* mode) {
    if (stream_ != nullptr) {
        if (owned_) {
            Close();
        } else {
            Forget();
        }
    }
    owned_ = false;
    textMode_ = false;
    outputFailed_ = false;
    path_ = KString();

    std::string bytes;
    if (mode == nullptr || !HostPathBytes(path, bytes)) {
        return false;
    }
    // The C library knows no 't'; "e" keeps the descriptor out of child processes.
    std::string systemMode;
    for (const char* c = mode; *c != '\0'; ++c) {
        if (*c != 't') {
            systemMode += *c;
        }
    }
    systemMode += 'e';
    path_ = path;
    stream_ = std::fopen(bytes.c_str(), systemMode.c_str());
    if (stream_ == nullptr) {
        Discard();
        return false;
    }
    owned_ = true;
    textMode_ = std::strchr(mode, 'b') == nullptr;
    return true;
}

int KFile::Seek(std::int64_t offset, int whence) {
    if (stream_ == nullptr) {
        return -1;
    }
    int origin = 0;
    switch (whence) {
        case 0:
            origin = SEEK_SET;
            break;
        case 1:
            origin = SEEK_CUR;
            break;
        case 2:
            origin = SEEK_END;
            break;
        default:
            return -1;
    }
    // A seek flushes pending output first; that flush may be where a full disk shows.
    const int rc = fseeko(stream_, static_cast<off_t>(offset), origin);
    NoteOutputError();
    return rc == 0 ? 0 : -1;
}

std::int64_t KFile::GetPosition() const {
    if (stream_ == nullptr) {
        return -1;
    }
    return ftello(stream_);
}

std::int64_t KFile::GetLength() {
    if (stream_ == nullptr) {
        return 0;
    }
    // fstat sees only what reached the system; written bytes still in the buffer count too.
    if (__fpending(stream_) > 0) {
        std::fflush(stream_);
        NoteOutputError();
    }
    struct stat info {};
    if (fstat(fileno(stream_), &info) != 0) {
        return 0;
    }
    return info.st_size;
}

std::size_t KFile::Read(void* buffer, std::size_t n) {
    if (stream_ == nullptr || buffer == nullptr || n == 0) {
        return 0;
    }
    return std::fread(buffer, 1, n, stream_);
}

std::size_t KFile::Write(const void* buffer, std::size_t n) {
    if (stream_ == nullptr || buffer == nullptr || n == 0 || outputFailed_) {
        return 0;
    }
    const std::size_t done = std::fwrite(buffer, 1, n, stream_);
    NoteOutputError();
    // After a failure fwrite may still count bytes it only buffered and then dropped.
    return outputFailed_ ? 0 : done;
}

void KFile::Discard() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
    }
    stream_ = nullptr;
    outputFailed_ = false;
    path_ = KString();
}

bool KFile::Flush() {
    if (stream_ == nullptr) {
        return true;
    }
    const bool flushed = std::fflush(stream_) == 0;
    NoteOutputError();
    return flushed && !outputFailed_;
}

bool KFile::Close() {
    bool ok = true;
    if (stream_ != nullptr) {
        NoteOutputError();
        ok = !outputFailed_;
        if (std::fclose(stream_) != 0) {
            ok = false;
        }
    }
    stream_ = nullptr;
    owned_ = false;
    outputFailed_ = false;
    path_ = KString();
    return ok;
}

void KFile::NoteOutputError() {
    if (stream_ != nullptr && std::ferror(stream_) != 0) {
        outputFailed_ = true;
    }
}

void KFile::Forget() {
    stream_ = nullptr;
    outputFailed_ = false;
    path_ = KString();
}

bool KStdioFile::PutChar(char16_t c) {
    return PutString(KString(c));
}

bool KStdioFile::PutString(const char* text) {
    if (text == nullptr) {
        return false;
    }
    const std::size_t n = std::strlen(text);
    return n == 0 ? GetHandle() != nullptr : Write(text, n) == n;
}

bool KStdioFile::PutString(const KString& text) {
    return PutString(text.GetUtf8());
}

bool KStdioFile::ReadLine(KString& line) {
    FILE* stream = GetHandle();
    if (stream == nullptr) {
        return false;
    }
    char* bytes = nullptr;
    std::size_t size = 0;
    const ssize_t got = getline(&bytes, &size, stream);
    if (got < 0) {
        std::free(bytes);
        if (std::ferror(stream) != 0) {
            std::clearerr(stream);
        }
        return false;
    }
    std::string_view text(bytes, static_cast<std::size_t>(got));
    if (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
        if (IsTextMode() && !text.empty() && text.back() == '\r') {
            text.remove_suffix(1);
        }
    }
    line = KString(Utf8::Decode(text));
    std::free(bytes);
    return true;
}

char* KStdioFile::GetString(char* buffer, int count) {
    FILE* stream = GetHandle();
    if (stream == nullptr || buffer == nullptr || count < 2) {
        return nullptr;
    }
    if (std::fgets(buffer, count, stream) == nullptr) {
        return nullptr;
    }
    if (IsTextMode()) {
        const std::size_t n = std::strlen(buffer);
        if (n >= 2 && buffer[n - 2] == '\r' && buffer[n - 1] == '\n') {
            buffer[n - 2] = '\n';
            buffer[n - 1] = '\0';
        }
    }
    return buffer;
}

char16_t* KStdioFile::GetString(char16_t* buffer, int count) {
    FILE* stream = GetHandle();
    if (stream == nullptr || buffer == nullptr || count < 2) {
        return nullptr;
    }
    const auto room = static_cast<std::size_t>(count - 1);
    std::size_t used = 0;
    bool any = false;
    std::u16string unit;
    while (used < room) {
        int c = std::getc(stream);
        if (c == EOF) {
            break;
        }
        any = true;
        if (c >= 0x80 && room - used < 2) {
            // Too little room to be sure the character fits: leave it for the next call.
            std::ungetc(c, stream);
            break;
        }
        if (IsTextMode() && c == '\r') {
            const int next = std::getc(stream);
            if (next == '\n') {
                c = '\n';
            } else if (next != EOF) {
                std::ungetc(next, stream);
            }
        }
        // One character: the lead byte and the continuation bytes that follow it.
        std::string sequence(1, static_cast<char>(c));
        const int expected = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        for (int i = 0; i < expected; ++i) {
            const int next = std::getc(stream);
            if (next == EOF) {
                break;
            }
            if ((next & 0xC0) != 0x80) {
                std::ungetc(next, stream);
                break;
            }
            sequence += static_cast<char>(next);
        }
        unit.clear();
        Utf8::AppendDecoded(unit, sequence);
        if (unit.empty() || unit[0] == u'\0') {
            break;
        }
        // An invalid sequence may give several U+FFFD; what does not fit is dropped with it.
        for (std::size_t i = 0; i < unit.size() && used < room; ++i) {
            buffer[used++] = unit[i];
        }
        if (c == '\n') {
            break;
        }
    }
    if (!any) {
        if (std::ferror(stream) != 0) {
            std::clearerr(stream);
        }
        return nullptr;
    }
    buffer[used] = u'\0';
    return buffer;
}
