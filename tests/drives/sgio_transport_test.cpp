// The SG_IO transport against a sysfs tree in a temporary folder and a stand-in for the kernel.
#include "TestSupport.h"

#include "drives/ScsiCommandClass.h"
#include "drives/SenseCode.h"
#include "drives/SgioTransport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <set>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using DrvLib::DataDirection;
using DrvLib::DriveInfo;
using DrvLib::SenseCode;

// Records what the transport asks of the kernel and answers as the test says.
class FakeCalls final : public DrvLib::SystemCalls {
public:
    struct OpenCall {
        std::string path;
        int flags;
    };

    std::function<int(const std::string& path, int flags)> onOpen;
    std::function<int(sg_io_hdr& request)> onSgIo;
    std::vector<OpenCall> opens;
    std::set<int> openFds;
    std::vector<sg_io_hdr> requests;
    std::vector<std::uint8_t> lastCdb;

    int Open(const char* path, int flags) override {
        opens.push_back({path, flags});
        const int fd = onOpen ? onOpen(path, flags) : nextFd_++;
        if (fd >= 0) {
            EXPECT_TRUE(openFds.insert(fd).second);
        }
        return fd;
    }
    void Close(int fd) override { EXPECT_EQ(openFds.erase(fd), 1u) << "fd " << fd; }
    int SgIo(int fd, sg_io_hdr& request) override {
        EXPECT_TRUE(openFds.contains(fd));
        requests.push_back(request);
        lastCdb.assign(request.cmdp, request.cmdp + request.cmd_len);
        return onSgIo ? onSgIo(request) : 0;
    }

private:
    int nextFd_ = 10;
};

// Lays out what the kernel shows of a drive: the device folder named H:C:T:L with block/srN
// in it, the class link /sys/class/block/srN and srN's device link back to H:C:T:L.
void AddSysfsDrive(const fs::path& sys, const std::string& devicePath, const std::string& node) {
    const fs::path device = sys / "devices" / devicePath;
    const fs::path block = device / "block" / node;
    fs::create_directories(block);
    fs::create_directories(sys / "class" / "block");
    fs::create_directory_symlink(fs::relative(block, sys / "class" / "block"),
                                 sys / "class" / "block" / node);
    fs::create_directory_symlink("../..", block / "device");
}

class SgioTransportTest : public ::testing::Test {
protected:
    DrvLib::SystemRoots Roots() const { return {dir_.Path() / "sys", dir_.Path() / "dev"}; }

    DrvLib::SgioTransport& Transport() {
        if (!transport_) {
            transport_ = std::make_unique<DrvLib::SgioTransport>(Roots(), calls_);
        }
        return *transport_;
    }

    DriveInfo Node(const std::string& node) const {
        DriveInfo info;
        info.name = "D:";
        info.path = KString(std::string_view((Roots().dev / node).string()));
        return info;
    }

    std::unique_ptr<DrvLib::IScsiDrive> OpenSr0() { return Transport().Open(Node("sr0")); }

    testsupport::TempDir dir_;
    std::shared_ptr<FakeCalls> calls_ = std::make_shared<FakeCalls>();
    std::unique_ptr<DrvLib::SgioTransport> transport_;
};

SenseCode Triple(const DrvLib::TransportResult& result) {
    DrvLib::SenseData sense;
    sense.Store(std::span(result.sense).first(result.senseLength));
    return SenseCode::FromSenseData(sense);
}

TEST_F(SgioTransportTest, ListsSrNodesInNumberOrderWithFixedLetters) {
    const std::string ata = "pci0000:00/0000:00:1f.2/ata2/host1/target1:0:0/1:0:0:0";
    AddSysfsDrive(Roots().sys, ata, "sr10");
    AddSysfsDrive(Roots().sys, "pci0000:00/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0", "sr2");
    AddSysfsDrive(Roots().sys, "pci0000:00/virtio1/host0/target0:0:0/0:0:0:0", "sr0");
    AddSysfsDrive(Roots().sys, "pci0000:00/virtio1/host0/target0:0:1/0:0:1:0", "sr23");
    AddSysfsDrive(Roots().sys, "pci0000:00/virtio1/host0/target0:0:2/0:0:2:0", "sr22");
    for (const char* other : {"sda", "sr", "sr01", "sr1x", "loop0"}) {
        fs::create_directory(Roots().sys / "class" / "block" / other);
    }

    const std::vector<DriveInfo> drives = Transport().ListDrives();
    ASSERT_EQ(drives.size(), 4u);
    const std::pair<const char*, const char*> expected[] = {
        {"D:", "sr0"}, {"F:", "sr2"}, {"N:", "sr10"}, {"Z:", "sr22"}};
    for (std::size_t i = 0; i < drives.size(); ++i) {
        const std::string path = (Roots().dev / expected[i].second).string();
        EXPECT_EQ(drives[i].name.Utf8String(), expected[i].first);
        EXPECT_EQ(drives[i].path.Utf8String(), path);
        EXPECT_EQ(drives[i].description.Utf8String(),
                  std::string(expected[i].first) + " (" + path + ")");
    }
}

TEST_F(SgioTransportTest, NoSysfsMeansNoDrives) {
    EXPECT_TRUE(Transport().ListDrives().empty());
}

TEST_F(SgioTransportTest, AddressAndBusTypeComeFromSysfs) {
    struct Case {
        const char* devicePath;
        bool found;
        std::uint8_t adapter, path, target, lun;
        const char* bus;
    };
    const Case cases[] = {
        {"pci0000:00/0000:00:1f.2/ata2/host1/target1:0:0/1:0:0:0", true, 1, 0, 0, 0, "ATAPI"},
        {"pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0", true, 6, 0, 0, 0,
         "USB"},
        {"pci0000:00/0000:05:00.0/fw1/fw1.0/host7/target7:0:3/7:0:3:1", true, 7, 0, 3, 1,
         "IEEE 1394"},
        {"pci0000:00/0000:00:04.0/virtio1/host2/target2:1:4/2:1:4:5", true, 2, 1, 4, 5, "SCSI"},
        // Host numbers grow with every replug; one that no longer fits is no address.
        {"pci0000:00/usb3/3-1/3-1:1.0/host300/target300:0:0/300:0:0:0", false, 0, 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.devicePath);
        const fs::path sys = Roots().sys;
        fs::remove_all(sys);
        AddSysfsDrive(sys, c.devicePath, "sr0");
        const auto drive = OpenSr0();
        ASSERT_NE(drive, nullptr);
        DrvLib::DriveAddress address;
        ASSERT_EQ(drive->GetAddress(address), c.found);
        if (c.found) {
            EXPECT_EQ(+address.adapter, +c.adapter);
            EXPECT_EQ(+address.path, +c.path);
            EXPECT_EQ(+address.target, +c.target);
            EXPECT_EQ(+address.lun, +c.lun);
            EXPECT_EQ(address.busType.Utf8String(), c.bus);
        }
    }
    fs::remove_all(Roots().sys);
    DrvLib::DriveAddress address;
    EXPECT_FALSE(OpenSr0()->GetAddress(address)) << "a node that sysfs does not know";
}

TEST(SysfsAddressText, OnlyFourNumbersUpTo255) {
    for (const char* bad : {"", "1:0:0", "1:0:0:0:0", "256:0:0:0", "01:0:0:0", "a:0:0:0",
                            "1:0:0:", "-1:0:0:0", "1::0:0"}) {
        DrvLib::DriveAddress address;
        EXPECT_FALSE(DrvLib::ParseScsiAddress(bad, address)) << bad;
    }
    DrvLib::DriveAddress address;
    ASSERT_TRUE(DrvLib::ParseScsiAddress("255:3:12:0", address));
    EXPECT_EQ(+address.adapter, 255);
    EXPECT_EQ(+address.path, 3);
    EXPECT_EQ(+address.target, 12);
    EXPECT_EQ(+address.lun, 0);
}

TEST_F(SgioTransportTest, OpensReadWriteNonBlockingAndOnlySrNodes) {
    ASSERT_NE(OpenSr0(), nullptr);
    ASSERT_EQ(calls_->opens.size(), 1u);
    EXPECT_EQ(calls_->opens[0].path, (Roots().dev / "sr0").string());
    EXPECT_EQ(calls_->opens[0].flags & O_ACCMODE, O_RDWR);
    EXPECT_NE(calls_->opens[0].flags & O_NONBLOCK, 0);
    EXPECT_TRUE(calls_->openFds.empty()) << "the handle closes with the drive";

    calls_->opens.clear();
    DriveInfo outside;
    outside.path = KString(std::string_view((Roots().dev / "sda").string()));
    EXPECT_EQ(Transport().Open(outside), nullptr);
    outside.path = "/etc/sr0";
    EXPECT_EQ(Transport().Open(outside), nullptr);
    EXPECT_TRUE(calls_->opens.empty());

    calls_->onOpen = [](const std::string&, int) { return -ENOENT; };
    EXPECT_EQ(OpenSr0(), nullptr);
    EXPECT_EQ(calls_->opens.size(), 1u) << "no read-only try for a missing node";
}

TEST_F(SgioTransportTest, ReadOnlyFallbackRefusesWriteClassCommands) {
    calls_->onOpen = [](const std::string&, int flags) {
        return (flags & O_ACCMODE) == O_RDWR ? -EACCES : 20;
    };
    const auto drive = OpenSr0();
    ASSERT_NE(drive, nullptr);
    ASSERT_EQ(calls_->opens.size(), 2u);
    EXPECT_EQ(calls_->opens[1].flags & O_ACCMODE, O_RDONLY);
    EXPECT_NE(calls_->opens[1].flags & O_NONBLOCK, 0);

    std::array<std::uint8_t, 36> answer{};
    const std::uint8_t inquiry[] = {0x12, 0, 0, 0, 36, 0};
    EXPECT_TRUE(drive->Execute(inquiry, answer, DataDirection::FromDrive, 10s).Succeeded());

    std::array<std::uint8_t, 2048> sector{};
    const std::uint8_t write10[] = {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    const std::uint8_t close[] = {0x5B, 0, 2, 0, 0, 0, 0, 0, 0, 0};
    const std::uint8_t modeSelect[] = {0x55, 0x10, 0, 0, 0, 0, 0, 0, 8, 0};
    for (const auto cdb :
         {std::span<const std::uint8_t>(write10), std::span<const std::uint8_t>(close),
          std::span<const std::uint8_t>(modeSelect)}) {
        const DrvLib::TransportResult result = drive->Execute(
            cdb, cdb[0] == 0x5B ? std::span<std::uint8_t>() : sector, DataDirection::ToDrive, 10s);
        EXPECT_FALSE(result.Succeeded());
        EXPECT_FALSE(result.transportOk);
        EXPECT_EQ(result.systemError, EACCES);
        EXPECT_EQ(Triple(result), SenseCode(0x05, 0x27, 0x00));
    }
    EXPECT_EQ(calls_->requests.size(), 1u) << "only INQUIRY reached the drive";
}

TEST_F(SgioTransportTest, SendsTheBlockWithItsDirectionAndTimeOutFloor) {
    const auto drive = OpenSr0();
    ASSERT_NE(drive, nullptr);
    struct Case {
        std::vector<std::uint8_t> cdb;
        DataDirection direction;
        std::size_t bufferSize;
        std::chrono::milliseconds requested;
        int sgDirection;
        unsigned sentLength;
        unsigned sentTimeout;
    };
    const Case cases[] = {
        {{0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0},
         DataDirection::ToDrive,
         2048,
         10s,
         SG_DXFER_TO_DEV,
         2048,
         120000},
        {{0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, DataDirection::None, 0, 5s, SG_DXFER_NONE, 0, 120000},
        {{0x5B, 1, 2, 0, 0, 0, 0, 0, 0, 0}, DataDirection::None, 0, 1ms, SG_DXFER_NONE, 0, 120000},
        {{0x04, 0x11, 0, 0, 0, 0}, DataDirection::ToDrive, 12, 10s, SG_DXFER_TO_DEV, 12, 120000},
        {{0xA1, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         DataDirection::None,
         0,
         4800s,
         SG_DXFER_NONE,
         0,
         4800000},
        {{0x28, 0, 0, 0, 0, 16, 0, 0, 1, 0},
         DataDirection::FromDrive,
         2048,
         10s,
         SG_DXFER_FROM_DEV,
         2048,
         10000},
        {{0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0},
         DataDirection::ToDrive,
         60,
         10s,
         SG_DXFER_TO_DEV,
         60,
         10000},
        // A direction without a buffer, or a buffer without a direction, moves nothing.
        {{0x00, 0, 0, 0, 0, 0}, DataDirection::FromDrive, 0, 5s, SG_DXFER_NONE, 0, 5000},
        {{0x00, 0, 0, 0, 0, 0}, DataDirection::None, 8, 5s, SG_DXFER_NONE, 0, 5000},
        {{0x8A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0},
         DataDirection::ToDrive,
         2048,
         10s,
         SG_DXFER_TO_DEV,
         2048,
         120000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "opcode " << std::hex << +c.cdb[0]);
        std::vector<std::uint8_t> buffer(c.bufferSize);
        ASSERT_TRUE(drive->Execute(c.cdb, buffer, c.direction, c.requested).Succeeded());
        const sg_io_hdr& sent = calls_->requests.back();
        EXPECT_EQ(sent.interface_id, 'S');
        EXPECT_EQ(calls_->lastCdb, c.cdb);
        EXPECT_EQ(sent.dxfer_direction, c.sgDirection);
        EXPECT_EQ(sent.dxfer_len, c.sentLength);
        EXPECT_EQ(sent.dxferp, c.sentLength > 0 ? buffer.data() : nullptr);
        EXPECT_EQ(sent.timeout, c.sentTimeout);
        EXPECT_EQ(sent.mx_sb_len, 32);
    }

    const std::size_t sent = calls_->requests.size();
    for (const std::size_t length : {0u, 5u, 17u}) {
        const std::vector<std::uint8_t> cdb(length);
        const DrvLib::TransportResult result = drive->Execute(cdb, {}, DataDirection::None, 5s);
        EXPECT_EQ(result.systemError, EINVAL);
        EXPECT_EQ(Triple(result), SenseCode(0x05, 0x24, 0x00));
    }
    EXPECT_EQ(calls_->requests.size(), sent);
}

TEST(ScsiCommandClass, SlowClassesAndWriteAccess) {
    using DrvLib::CommandClass;
    EXPECT_EQ(DrvLib::ClassifyCommand(0x2A), CommandClass::Write);
    EXPECT_EQ(DrvLib::ClassifyCommand(0x5D), CommandClass::RecordingSetup);
    EXPECT_EQ(DrvLib::ClassifyCommand(0x1B), CommandClass::Other) << "eject works read-only";
    EXPECT_TRUE(DrvLib::NeedsWriteAccess(CommandClass::RecordingSetup));
    EXPECT_FALSE(DrvLib::NeedsWriteAccess(CommandClass::Other));
    EXPECT_EQ(DrvLib::CommandTimeout(CommandClass::Close, 200s), 200s) << "a floor, not a cap";
    EXPECT_EQ(DrvLib::CommandTimeout(CommandClass::RecordingSetup, 30s), 30s);
}

TEST_F(SgioTransportTest, ClassifiesWhatTheKernelAnswers) {
    const auto drive = OpenSr0();
    ASSERT_NE(drive, nullptr);
    // Fixed-format sense 05/24/00 as a drive returns it.
    const std::vector<std::uint8_t> invalidField = {0x70, 0, 0x05, 0,    0, 0, 0, 10, 0,
                                                    0,    0, 0,    0x24, 0, 0, 0, 0,  0};
    struct Case {
        const char* what;
        int callResult;
        std::uint8_t status;
        std::uint16_t host;
        std::uint16_t driver;
        std::vector<std::uint8_t> driveSense;
        bool succeeded;
        SenseCode sense;
        std::uint8_t senseLength;
    };
    const Case cases[] = {
        {"good", 0, 0, 0, 0, {}, true, {}, 0},
        {"good, the driver's sense flag alone", 0, 0, 0, 0x08, {}, true, {}, 0},
        {"check condition keeps the drive's sense",
         0,
         0x02,
         0,
         0x08,
         invalidField,
         false,
         {0x05, 0x24, 0x00},
         18},
        {"check condition without sense", 0, 0x02, 0, 0x08, {}, false, {0x0B, 0x08, 0x00}, 18},
        {"busy", 0, 0x08, 0, 0, {}, false, {0x02, 0x04, 0x00}, 18},
        {"host adapter error", 0, 0, 0x07, 0, {}, false, {0x0B, 0x08, 0x00}, 18},
        {"host time-out", 0, 0, 0x03, 0, {}, false, {0x0B, 0x08, 0x01}, 18},
        {"driver time-out", 0, 0, 0, 0x06, {}, false, {0x0B, 0x08, 0x01}, 18},
        {"driver error with a suggestion", 0, 0, 0, 0x14, {}, false, {0x0B, 0x08, 0x00}, 18},
        {"host error keeps sense the drive did give",
         0,
         0x02,
         0x07,
         0x08,
         invalidField,
         false,
         {0x05, 0x24, 0x00},
         18},
        {"more sense than asked for",
         0,
         0x02,
         0,
         0x08,
         std::vector<std::uint8_t>(40, 0x70),
         false,
         {0x70, 0x70, 0x70},
         32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        calls_->onSgIo = [&c](sg_io_hdr& request) {
            request.status = c.status;
            request.host_status = c.host;
            request.driver_status = c.driver;
            std::copy_n(c.driveSense.begin(), std::min<std::size_t>(c.driveSense.size(), 32),
                        request.sbp);
            request.sb_len_wr = static_cast<unsigned char>(c.driveSense.size());
            return c.callResult;
        };
        std::array<std::uint8_t, 8> buffer{};
        const std::uint8_t readCapacity[] = {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        const DrvLib::TransportResult result =
            drive->Execute(readCapacity, buffer, DataDirection::FromDrive, 10s);
        EXPECT_EQ(result.Succeeded(), c.succeeded);
        EXPECT_TRUE(result.transportOk);
        EXPECT_EQ(result.scsiStatus, c.status);
        EXPECT_EQ(result.senseLength, c.senseLength);
        EXPECT_EQ(Triple(result), c.sense);
    }

    calls_->onSgIo = [](sg_io_hdr&) { return -EIO; };
    const std::uint8_t testUnitReady[6] = {};
    const DrvLib::TransportResult failed =
        drive->Execute(testUnitReady, {}, DataDirection::None, 5s);
    EXPECT_FALSE(failed.transportOk);
    EXPECT_FALSE(failed.Succeeded());
    EXPECT_EQ(failed.systemError, EIO);
    EXPECT_EQ(Triple(failed), SenseCode(0x0B, 0x08, 0x00));
}

TEST_F(SgioTransportTest, ResidualIsKeptWithinTheBuffer) {
    const auto drive = OpenSr0();
    ASSERT_NE(drive, nullptr);
    std::array<std::uint8_t, 56> buffer{};
    const std::uint8_t inquiry[] = {0x12, 0, 0, 0, 56, 0};
    for (const auto& [resid, expected] : {std::pair{20, 20u}, {-4, 0u}, {1000, 56u}}) {
        calls_->onSgIo = [resid](sg_io_hdr& request) {
            request.resid = resid;
            return 0;
        };
        EXPECT_EQ(drive->Execute(inquiry, buffer, DataDirection::FromDrive, 10s).residual,
                  expected);
    }
}

TEST_F(SgioTransportTest, NotificationOffHoldsAnExclusiveHandleUntilSwitchedOn) {
    const std::string node = (Roots().dev / "sr0").string();
    const auto exclusiveOpens = [&] {
        return std::count_if(calls_->opens.begin(), calls_->opens.end(), [&](const auto& call) {
            return call.path == node && (call.flags & O_EXCL) != 0;
        });
    };
    {
        const auto drive = OpenSr0();
        ASSERT_NE(drive, nullptr);
        EXPECT_TRUE(drive->SetMediaChangeNotification(false));
        EXPECT_TRUE(drive->SetMediaChangeNotification(false));
    }
    EXPECT_EQ(exclusiveOpens(), 1);
    EXPECT_EQ(calls_->openFds.size(), 1u) << "held after the drive object is gone";

    // A later drive object reaches the same hold; commands still go through its own handle.
    const auto drive = OpenSr0();
    ASSERT_NE(drive, nullptr);
    const std::uint8_t testUnitReady[6] = {};
    EXPECT_TRUE(drive->Execute(testUnitReady, {}, DataDirection::None, 5s).Succeeded());
    EXPECT_TRUE(drive->SetMediaChangeNotification(true));
    EXPECT_EQ(calls_->openFds.size(), 1u) << "only the command handle is left";
    EXPECT_TRUE(drive->SetMediaChangeNotification(true));

    // Someone else holds the drive (a mount, another burner): refused.
    calls_->onOpen = [](const std::string&, int flags) { return (flags & O_EXCL) ? -EBUSY : 40; };
    EXPECT_FALSE(drive->SetMediaChangeNotification(false));
    calls_->onOpen = nullptr;

    EXPECT_TRUE(drive->SetMediaChangeNotification(false));
    EXPECT_EQ(calls_->openFds.size(), 2u);
    transport_.reset();
    EXPECT_EQ(calls_->openFds.size(), 2u) << "the drive keeps its transport's holds";
}

TEST_F(SgioTransportTest, HoldsCloseWithTheLastOwner) {
    {
        const auto drive = OpenSr0();
        ASSERT_NE(drive, nullptr);
        EXPECT_TRUE(drive->SetMediaChangeNotification(false));
    }
    transport_.reset();
    EXPECT_TRUE(calls_->openFds.empty());
}

} // namespace
