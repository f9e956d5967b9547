// Host files: KFile, a binary file over a buffered C stream with 64-bit positions, and
// KStdioFile, the same file with text output and line input.
#pragma once

#include "foundation/KString.h"
#include "foundation/Mixins.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Modes are the C library's ("rb", "wb", "rb+", "wb+", "rt", ...). A 't' is accepted and
// dropped; a mode without 'b' opens the file in text mode, whose line reads (KStdioFile) drop
// the CR of a CR LF line end. Read and Write move bytes unchanged in either mode, and text is
// written with the line ends the caller puts in. Files are not inherited by child processes.
//
// Output failures are never hidden: once a write, flush or seek on the stream has failed, bytes
// buffered before may be lost, so Write answers 0 from then on and Flush and Close answer false.
//
// Not for concurrent use; one thread at a time.
class KFile : public PolymorphicMix, NonCopyableMix {
public:
    KFile() = default;
    // Wraps a stream that somebody else opened; the destructor leaves it open.
    explicit KFile(FILE* stream);
    KFile(const KString& path, const char* mode);
    ~KFile() override;

    // Lets go of any stream held first (closing an owned one). False at once for a path of
    // PATH_MAX UTF-8 bytes or more; false when the system cannot open the file. A failed Open
    // leaves the object closed with an empty path.
    virtual bool Open(const KString& path, const char* mode);
    // whence 0 from the start, 1 from the position, 2 from the end: 0 on success, -1 otherwise.
    virtual int Seek(std::int64_t offset, int whence);
    int SeekToBegin() { return Seek(0, 0); }
    int SeekToEnd() { return Seek(0, 2); }
    // -1 on error or when closed.
    virtual std::int64_t GetPosition() const;
    // The size of the file including bytes still buffered for it; 0 on error or when closed.
    virtual std::int64_t GetLength();
    // The count transferred; 0 for n = 0, when closed, and for Write after an output failure.
    virtual std::size_t Read(void* buffer, std::size_t n);
    virtual std::size_t Write(const void* buffer, std::size_t n);
    // Closes without reporting anything; the owned flag stays as it was.
    virtual void Discard();
    // False when the buffered bytes could not be written (or an earlier output failed).
    virtual bool Flush();
    // Closes whatever stream is held, owned or not. False when the final flush or the close
    // failed or an earlier output failed; true when nothing was open.
    virtual bool Close();

    FILE* GetHandle() const { return stream_; }
    const KString& GetPath() const { return path_; }
    bool IsTextMode() const { return textMode_; }

protected:
    // Remembers a failure when the stream's error flag is set after an output operation.
    void NoteOutputError();
    // Drops the stream without closing it.
    void Forget();

private:
    FILE* stream_ = nullptr;
    bool owned_ = false;
    bool textMode_ = false;
    bool outputFailed_ = false;
    KString path_;
};

// Text on a KFile. Narrow text is UTF-8; wide text is written as its UTF-8 bytes and read by
// decoding them (invalid sequences become U+FFFD, a 0 byte ends the text).
class KStdioFile : public KFile {
public:
    using KFile::KFile;

    // The character's UTF-8 bytes (a lone surrogate is written as U+FFFD). False on failure.
    virtual bool PutChar(char16_t c);
    virtual bool PutString(const char* text);
    virtual bool PutString(const KString& text);
    // One line of any length into line; the '\n' is removed, and in text mode the '\r' before
    // it. True when anything was read (an empty line too); false at the end of the file. A read
    // error clears the stream's error flag so that the next call can go on.
    virtual bool ReadLine(KString& line);
    // Like fgets: up to count - 1 units and a 0, stopping after '\n'; null when nothing was read.
    // The wide form stores a character only when it fits whole (a pair needs two units), so a
    // count of 3 or more always makes progress. In text mode a CR LF comes back as '\n'.
    virtual char16_t* GetString(char16_t* buffer, int count);
    virtual char* GetString(char* buffer, int count);
};
