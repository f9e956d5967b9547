// The SCSI transport of real drives: SG_IO on the /dev/srN nodes that sysfs lists.
#pragma once

#include "drives/ScsiTransport.h"
#include "drives/SysfsDiscovery.h"

#include <memory>
#include <scsi/sg.h>

namespace DrvLib {

// The system calls of the transport, so that tests can stand in for the kernel.
class SystemCalls {
public:
    virtual ~SystemCalls() = default;
    // A file descriptor, or -errno.
    virtual int Open(const char* path, int flags) = 0;
    virtual void Close(int fd) = 0;
    // The SG_IO request on fd: 0, or -errno.
    virtual int SgIo(int fd, sg_io_hdr& request) = 0;
};

// The running system's calls.
std::shared_ptr<SystemCalls> HostSystemCalls();

// Drives open with O_NONBLOCK, read-write, or read-only when the user may not write; a
// write-class command (ScsiCommandClass.h) on a read-only handle is not sent and fails with
// EACCES and the sense 05/27/00 (write protected). Slow commands get their time-out floor.
//
// Switching media-change notification off holds an exclusive (O_EXCL) handle on the drive's
// node, which keeps the desktop's media probing and automounting away, until it is switched on
// again through any drive object of this transport or the transport and its drives are gone.
class SgioTransport final : public IScsiTransport {
public:
    explicit SgioTransport(SystemRoots roots = {},
                           std::shared_ptr<SystemCalls> calls = HostSystemCalls());
    ~SgioTransport() override;
    SgioTransport(const SgioTransport&) = delete;
    SgioTransport& operator=(const SgioTransport&) = delete;

    std::vector<DriveInfo> ListDrives() override;
    // Only <dev>/srN nodes are opened.
    std::unique_ptr<IScsiDrive> Open(const DriveInfo& drive) override;

private:
    class Drive;
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

} // namespace DrvLib
