#include "jobs/ImportFileTask.h"

#include "drives/MMDevice.h"
#include "foundation/CallBacks.h"
#include "foundation/EErrorCode.h"
#include "foundation/FileFunctions.h"
#include "foundation/RawNameAttribute.h"
#include "jobs/RingProducer.h"
#include "jobs/SessionFileReader.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Projects {

namespace {

// An open descriptor, closed with the holder.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { Close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return fd_; }
    void Reset(int fd) {
        Close();
        fd_ = fd;
    }
    bool IsOpen() const { return fd_ >= 0; }
    // False when the close reported an error (data may not have reached the file).
    bool Close() {
        const bool ok = fd_ < 0 || ::close(fd_) == 0;
        fd_ = -1;
        return ok;
    }

private:
    int fd_;
};

bool WriteAllBytes(int fd, const std::uint8_t* bytes, std::size_t n) {
    while (n > 0) {
        const ssize_t written = ::write(fd, bytes, n);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        n -= static_cast<std::size_t>(written);
    }
    return true;
}

// Reads the file's bytes into the ring and marks it finished; a file that cannot be read whole
// simply ends early, which the consumer sees as missing bytes.
class ImportFileProducer final : public RingProducer {
public:
    ImportFileProducer(DrvLib::MMDevice& device, KCircularBuffer& ring, const FileSys::File& file)
        : RingProducer(ring), device_(device), file_(file) {}

    void Run() override {
        SessionFileReader reader(device_, file_);
        std::vector<std::uint8_t> chunk(SessionFileReader::kChunkBytes);
        for (;;) {
            const std::size_t bytes = reader.ReadNext(chunk.data());
            if (bytes == 0 || !ring_.Write(chunk.data(), bytes)) {
                break;
            }
        }
        ring_.Finish();
    }

private:
    DrvLib::MMDevice& device_;
    const FileSys::File& file_;
};

} // namespace

// A host folder that imported nodes go into, held open so that the names beneath it are
// resolved from it and never through a link that appears on the way.
class ImportFileTask::HostFolder {
public:
    // The user's destination folder.
    explicit HostFolder(const KString& path) {
        std::string bytes;
        if (HostPathBytes(path, bytes)) {
            fd_.Reset(::open(bytes.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
    }
    // A folder beneath parent, created when it is not there; a link of that name is refused.
    HostFolder(const HostFolder& parent, const KString& name) {
        const std::string bytes = name.Utf8String();
        // An existing folder is no failure; whatever else is in the way makes the open fail.
        ::mkdirat(parent.Get(), bytes.c_str(), 0777);
        fd_.Reset(
            ::openat(parent.Get(), bytes.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }

    bool IsOpen() const { return fd_.IsOpen(); }
    int Get() const { return fd_.Get(); }

    // A new file of that name for writing, never through a link. An existing one is replaced
    // only when asked: its name is removed and a new file made. 0 and the descriptor, or 12 for
    // a file that is there already, 7 when it cannot be created.
    std::int32_t CreateFile(const KString& name, bool replace, Descriptor& out) const {
        const std::string bytes = name.Utf8String();
        constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        int fd = ::openat(Get(), bytes.c_str(), kFlags, 0666);
        if (fd < 0 && errno == EEXIST) {
            struct stat info {};
            const bool present = ::fstatat(Get(), bytes.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
            if (!replace || !present || S_ISDIR(info.st_mode)) {
                return present && !S_ISDIR(info.st_mode) ? ERR_SDK_ERROR_FILE_EXISTS
                                                         : ERR_SDK_ERROR_INVALID_PATH;
            }
            if (::unlinkat(Get(), bytes.c_str(), 0) == 0) {
                fd = ::openat(Get(), bytes.c_str(), kFlags, 0666);
            }
        }
        if (fd < 0) {
            return ERR_SDK_ERROR_INVALID_PATH;
        }
        out.Reset(fd);
        return ERR_SDK_ERROR_NO;
    }

private:
    Descriptor fd_;
};

ImportFileTask::ImportFileTask(ImportFileParams params, CallBacks* hub)
    : hub_(hub), params_(std::move(params)) {}

std::int32_t ImportFileTask::Run(DrvLib::MMDevice& device) {
    return CatchToCode(ERR_SDK_ERROR_UNKNOWN, [&]() -> std::int32_t {
        const FileSys::FSObject* node = nullptr;
        const std::int32_t located =
            LocateSessionNode(device, params_.root, params_.path, node, totalBytes_);
        if (located != ERR_SDK_ERROR_NO) {
            return located;
        }
        PostByteProgress(hub_, 0, totalBytes_);
        const HostFolder destination(params_.destination);
        if (!destination.IsOpen()) {
            return ERR_SDK_ERROR_INVALID_PATH;
        }
        return ImportNode(device, *node, destination);
    });
}

std::int32_t ImportFileTask::ImportNode(DrvLib::MMDevice& device, const FileSys::FSObject& node,
                                        const HostFolder& destination) {
    if (const FileSys::File* file = node.AsFile()) {
        return ImportOneFile(device, *file, destination);
    }
    const FileSys::Directory* folder = node.AsDirectory();
    if (folder == nullptr) {
        return ERR_SDK_ERROR_GENERAL;
    }
    // The session's root has no name of its own: its children go into the destination itself.
    std::unique_ptr<HostFolder> own;
    if (folder->GetParent() != nullptr) {
        own = std::make_unique<HostFolder>(destination, HostNameFor(folder->Name()));
        if (!own->IsOpen()) {
            return ERR_SDK_ERROR_INVALID_PATH;
        }
    }
    const HostFolder& target = own ? *own : destination;
    for (const FileSys::FSObject& child : *folder) {
        const std::int32_t code = ImportNode(device, child, target);
        if (code != ERR_SDK_ERROR_NO) {
            return code;
        }
    }
    return ERR_SDK_ERROR_NO;
}

std::int32_t ImportFileTask::ImportOneFile(DrvLib::MMDevice& device, const FileSys::File& file,
                                           const HostFolder& destination) {
    SetMaximumReadSpeed(device);

    KCircularBuffer ring;
    if (!ring.Allocate(kReaderRingBytes)) {
        return ERR_SDK_ERROR_GENERAL;
    }
    ImportFileProducer producer(device, ring, file);
    ProducerHold hold(ring, producer);
    if (!hold.Started()) {
        return ERR_SDK_ERROR_GENERAL;
    }

    Descriptor target;
    const std::int32_t created =
        destination.CreateFile(HostNameFor(file.Name()), params_.replaceExisting, target);
    if (created != ERR_SDK_ERROR_NO) {
        return created;
    }
    if (hub_ != nullptr) {
        hub_->PostBurnFile(file.GetFullPath());
    }

    const std::uint64_t size = file.GetSize();
    std::uint64_t written = 0;
    bool writeFailed = false;
    std::vector<std::uint8_t> piece(SessionFileReader::kChunkBytes);
    for (;;) {
        const std::int64_t got = ring.Read(piece.data(), piece.size(), false);
        if (got == -1) {
            break;
        }
        if (aborted_.load()) {
            ring.Abort();
            break;
        }
        auto bytes = static_cast<std::uint64_t>(got);
        if (written + bytes > size) {
            bytes = size - written;
            ring.Abort();
        }
        if (!WriteAllBytes(target.Get(), piece.data(), static_cast<std::size_t>(bytes))) {
            writeFailed = true;
            ring.Abort();
            break;
        }
        written += bytes;
        bytesDone_ += static_cast<double>(bytes);
        PostByteProgress(hub_, bytesDone_, totalBytes_);
    }
    hold.Stop();
    const bool closed = target.Close();

    if (aborted_.load()) {
        return ERR_SDK_ERROR_ABORTED;
    }
    if (writeFailed || !closed || written < size) {
        return ERR_SDK_ERROR_GENERAL;
    }
    return ERR_SDK_ERROR_NO;
}

AutoPtr<ITask> CreateImportFileTask(ImportFileParams params, CallBacks* hub) {
    return AutoPtr<ITask>(std::make_unique<ImportFileTask>(std::move(params), hub));
}

KString HostNameFor(const KString& name) {
    return FileSys::IsUnsafeName(name.View()) ? FileSys::MakeTreeName(name.View()) : name;
}

} // namespace Projects
