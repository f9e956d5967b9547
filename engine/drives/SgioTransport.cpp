#include "drives/SgioTransport.h"

#include "drives/ScsiCommandClass.h"
#include "drives/SenseCode.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>

namespace DrvLib {
namespace {

namespace fs = std::filesystem;

// Host adapter and driver codes of the SG_IO answer.
constexpr std::uint16_t kHostTimeOut = 0x03;
constexpr std::uint16_t kDriverSenseFlag = 0x08;
constexpr std::uint16_t kDriverCodeMask = 0x0F;
constexpr std::uint16_t kDriverTimeOut = 0x06;
constexpr std::uint8_t kStatusBusy = 0x08;

// Sense for failures the drive gave none for.
constexpr SenseCode kWriteProtected{0x05, 0x27, 0x00};
constexpr SenseCode kCommunicationFailure{0x0B, 0x08, 0x00};
constexpr SenseCode kCommunicationTimeOut{0x0B, 0x08, 0x01};
constexpr SenseCode kNotReady{0x02, 0x04, 0x00};

constexpr std::size_t kMinCdbLength = 6;
constexpr std::size_t kMaxCdbLength = 16;

class HostCalls final : public SystemCalls {
public:
    int Open(const char* path, int flags) override {
        int fd = -1;
        do {
            fd = ::open(path, flags);
        } while (fd < 0 && errno == EINTR);
        return fd >= 0 ? fd : -errno;
    }
    void Close(int fd) override { ::close(fd); }
    int SgIo(int fd, sg_io_hdr& request) override {
        return ::ioctl(fd, SG_IO, &request) == 0 ? 0 : -errno;
    }
};

// An open descriptor, closed with the object.
class FileHandle {
public:
    FileHandle(std::shared_ptr<SystemCalls> calls, int fd) : calls_(std::move(calls)), fd_(fd) {}
    FileHandle(FileHandle&& other) noexcept
        : calls_(std::move(other.calls_)), fd_(std::exchange(other.fd_, -1)) {}
    FileHandle& operator=(FileHandle&&) = delete;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() {
        if (fd_ >= 0) {
            calls_->Close(fd_);
        }
    }

    int Get() const { return fd_; }

private:
    std::shared_ptr<SystemCalls> calls_;
    int fd_;
};

// Fixed-format sense with the triple and nothing else.
void SetSyntheticSense(TransportResult& result, SenseCode code) {
    constexpr std::uint8_t kFixedCurrent = 0x70;
    constexpr std::uint8_t kAdditionalLength = 10;
    result.sense.fill(0);
    result.sense[0] = kFixedCurrent;
    result.sense[2] = code.key;
    result.sense[7] = kAdditionalLength;
    result.sense[12] = code.asc;
    result.sense[13] = code.ascq;
    result.senseLength = 8 + kAdditionalLength;
}

TransportResult NotSent(int systemError, SenseCode sense) {
    TransportResult result;
    result.systemError = systemError;
    SetSyntheticSense(result, sense);
    return result;
}

// What an SG_IO call gave back. The kernel's counts are checked against the buffers they
// describe before they are used.
TransportResult Classify(int callResult, const sg_io_hdr& request,
                         std::span<const std::uint8_t> sense) {
    if (callResult < 0) {
        return NotSent(-callResult, kCommunicationFailure);
    }
    TransportResult result;
    result.transportOk = true;
    result.scsiStatus = request.status;
    result.hostStatus = request.host_status;
    result.driverStatus = static_cast<std::uint16_t>(request.driver_status & ~kDriverSenseFlag);
    result.senseLength = static_cast<std::uint8_t>(
        std::min<std::size_t>({request.sb_len_wr, sense.size(), result.sense.size()}));
    std::copy_n(sense.begin(), result.senseLength, result.sense.begin());
    result.residual =
        request.resid <= 0 ? 0u : std::min(static_cast<unsigned>(request.resid), request.dxfer_len);
    if (result.Succeeded() || result.senseLength > 0) {
        return result;
    }
    if (result.hostStatus == kHostTimeOut ||
        (result.driverStatus & kDriverCodeMask) == kDriverTimeOut) {
        SetSyntheticSense(result, kCommunicationTimeOut);
    } else if (result.hostStatus == 0 && result.driverStatus == 0 &&
               result.scsiStatus == kStatusBusy) {
        SetSyntheticSense(result, kNotReady);
    } else {
        SetSyntheticSense(result, kCommunicationFailure);
    }
    return result;
}

unsigned SgTimeout(std::chrono::milliseconds timeout) {
    // UINT_MAX would mean "no time-out at all".
    constexpr auto kLongest = static_cast<std::chrono::milliseconds::rep>(UINT_MAX - 1);
    return static_cast<unsigned>(
        std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, kLongest));
}

} // namespace

struct SgioTransport::Shared {
    SystemRoots roots;
    std::shared_ptr<SystemCalls> calls;
    std::mutex mutex;
    // Node name to the exclusive handle held while its notification is off.
    std::map<std::string, FileHandle> exclusive;

    bool SetNotification(const std::string& node, bool enable) {
        const std::scoped_lock lock(mutex);
        if (enable) {
            exclusive.erase(node);
            return true;
        }
        if (exclusive.contains(node)) {
            return true;
        }
        const int fd =
            calls->Open((roots.dev / node).c_str(), O_RDONLY | O_NONBLOCK | O_EXCL | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        exclusive.emplace(node, FileHandle(calls, fd));
        return true;
    }
};

class SgioTransport::Drive final : public IScsiDrive {
public:
    Drive(std::shared_ptr<Shared> shared, std::string node, FileHandle handle, bool writable)
        : shared_(std::move(shared)), node_(std::move(node)), handle_(std::move(handle)),
          writable_(writable) {}

    TransportResult Execute(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> buffer,
                            DataDirection direction, std::chrono::milliseconds timeout) override {
        if (cdb.size() < kMinCdbLength || cdb.size() > kMaxCdbLength) {
            return NotSent(EINVAL, SenseCodeConstants::InvalidFieldInCdb);
        }
        const CommandClass commandClass = ClassifyCommand(cdb[0]);
        if (NeedsWriteAccess(commandClass) && !writable_) {
            return NotSent(EACCES, kWriteProtected);
        }
        const bool hasData = direction != DataDirection::None && !buffer.empty();
        if (hasData && buffer.size() > UINT_MAX) {
            return NotSent(EINVAL, SenseCodeConstants::InvalidFieldInCdb);
        }

        std::array<std::uint8_t, kMaxCdbLength> command{};
        std::copy(cdb.begin(), cdb.end(), command.begin());
        std::array<std::uint8_t, 32> sense{};
        sg_io_hdr request{};
        request.interface_id = 'S';
        request.dxfer_direction = !hasData                              ? SG_DXFER_NONE
                                  : direction == DataDirection::ToDrive ? SG_DXFER_TO_DEV
                                                                        : SG_DXFER_FROM_DEV;
        request.cmd_len = static_cast<unsigned char>(cdb.size());
        request.mx_sb_len = static_cast<unsigned char>(sense.size());
        request.dxfer_len = hasData ? static_cast<unsigned>(buffer.size()) : 0u;
        request.dxferp = hasData ? buffer.data() : nullptr;
        request.cmdp = command.data();
        request.sbp = sense.data();
        request.timeout = SgTimeout(CommandTimeout(commandClass, timeout));
        const int callResult = shared_->calls->SgIo(handle_.Get(), request);
        return Classify(callResult, request, sense);
    }

    bool GetAddress(DriveAddress& address) override {
        return ReadSysfsAddress(shared_->roots, node_, address);
    }

    bool SetMediaChangeNotification(bool enable) override {
        return shared_->SetNotification(node_, enable);
    }

private:
    std::shared_ptr<Shared> shared_;
    std::string node_;
    FileHandle handle_;
    bool writable_;
};

SgioTransport::SgioTransport(SystemRoots roots, std::shared_ptr<SystemCalls> calls)
    : shared_(std::make_shared<Shared>()) {
    shared_->roots = std::move(roots);
    shared_->calls = std::move(calls);
}

SgioTransport::~SgioTransport() = default;

std::vector<DriveInfo> SgioTransport::ListDrives() {
    return DiscoverOpticalDrives(shared_->roots);
}

std::unique_ptr<IScsiDrive> SgioTransport::Open(const DriveInfo& drive) {
    const fs::path requested(drive.path.Utf8String());
    const std::string node = requested.filename().string();
    if (!OpticalNodeNumber(node) || requested != shared_->roots.dev / node) {
        return nullptr;
    }
    const std::string path = requested.string();
    constexpr int kCommon = O_NONBLOCK | O_CLOEXEC;
    bool writable = true;
    int fd = shared_->calls->Open(path.c_str(), O_RDWR | kCommon);
    if (fd == -EACCES || fd == -EPERM || fd == -EROFS) {
        writable = false;
        fd = shared_->calls->Open(path.c_str(), O_RDONLY | kCommon);
    }
    if (fd < 0) {
        return nullptr;
    }
    return std::make_unique<Drive>(shared_, node, FileHandle(shared_->calls, fd), writable);
}

std::shared_ptr<SystemCalls> HostSystemCalls() {
    return std::make_shared<HostCalls>();
}

} // namespace DrvLib
