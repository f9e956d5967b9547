// The pass-through driver and device over a fake transport: enumeration, addresses, command
// results, handles, references, notification and details.
#include "FakePhysicalDevice.h"
#include "api/CallRecords.h"
#include "drives/SPTIDriver.h"
#include "foundation/KException.h"

#include <gtest/gtest.h>
#include <optional>

namespace {

using DrvLib::DataDirection;
using DrvLib::DriveAddress;
using DrvLib::DriveInfo;
using DrvLib::TransportResult;
using fake::Bytes;

struct Sent {
    std::string drive;
    Bytes cdb;
    std::size_t size;
    DataDirection direction;
    std::chrono::milliseconds timeout;
};

// What the test sees of the transport and its drives.
struct World {
    int opens = 0;
    int closes = 0;
    bool transportGone = false;
    std::vector<Sent> sent;
    std::vector<bool> notifications;
    // Answers every command after INQUIRY; GOOD without data by default.
    std::function<TransportResult(const Sent&, std::span<std::uint8_t>)> answer;
};

struct DrivePlan {
    std::string name;
    bool opens = true;
    bool answersInquiry = true;
    std::optional<DriveAddress> address;
};

TransportResult Good() {
    TransportResult result;
    result.transportOk = true;
    return result;
}

TransportResult Check(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
    TransportResult result;
    result.transportOk = true;
    result.scsiStatus = 0x02;
    result.senseLength = 18;
    result.sense[0] = 0x70;
    result.sense[2] = key;
    result.sense[7] = 10;
    result.sense[12] = asc;
    result.sense[13] = ascq;
    result.sense[17] = 0x5A;
    return result;
}

class FakeDrive final : public DrvLib::IScsiDrive {
public:
    FakeDrive(World& world, DrivePlan plan) : world_(world), plan_(std::move(plan)) {
        ++world_.opens;
    }
    ~FakeDrive() override { ++world_.closes; }

    TransportResult Execute(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> buffer,
                            DataDirection direction, std::chrono::milliseconds timeout) override {
        Sent sent{plan_.name, Bytes(cdb.begin(), cdb.end()), buffer.size(), direction, timeout};
        world_.sent.push_back(sent);
        if (cdb[0] == 0x12 && plan_.answersInquiry) {
            Bytes inquiry(36, ' ');
            inquiry[0] = 0x05;
            inquiry[4] = 31;
            const std::string identity =
                "TESSARY FAKE " + plan_.name.substr(0, 1) + "          1.00";
            std::copy(identity.begin(), identity.end(), inquiry.begin() + 8);
            std::copy(inquiry.begin(), inquiry.end(), buffer.begin());
            TransportResult result = Good();
            result.residual = static_cast<std::uint32_t>(buffer.size() - inquiry.size());
            return result;
        }
        if (cdb[0] == 0x12) {
            return Check(0x05, 0x20, 0x00);
        }
        return world_.answer ? world_.answer(sent, buffer) : Good();
    }
    bool GetAddress(DriveAddress& address) override {
        if (!plan_.address) {
            return false;
        }
        address = *plan_.address;
        return true;
    }
    bool SetMediaChangeNotification(bool enable) override {
        world_.notifications.push_back(enable);
        return true;
    }

private:
    World& world_;
    DrivePlan plan_;
};

class FakeTransport final : public DrvLib::IScsiTransport {
public:
    FakeTransport(World& world, std::vector<DrivePlan>& plans) : world_(world), plans_(plans) {}
    ~FakeTransport() override { world_.transportGone = true; }

    std::vector<DriveInfo> ListDrives() override {
        std::vector<DriveInfo> list;
        for (const DrivePlan& plan : plans_) {
            DriveInfo info;
            info.name = KString(plan.name.c_str());
            info.path = KString(("/dev/fake-" + plan.name).c_str());
            list.push_back(info);
        }
        return list;
    }
    std::unique_ptr<DrvLib::IScsiDrive> Open(const DriveInfo& drive) override {
        for (const DrivePlan& plan : plans_) {
            if (drive.name == plan.name.c_str() && plan.opens) {
                return std::make_unique<FakeDrive>(world_, plan);
            }
        }
        return nullptr;
    }

private:
    World& world_;
    std::vector<DrivePlan>& plans_;
};

DriveAddress Address(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun,
                     const char16_t* bus) {
    DriveAddress address;
    address.adapter = adapter;
    address.target = target;
    address.lun = lun;
    address.busType = KString(bus);
    return address;
}

struct Computer {
    World world;
    std::vector<DrivePlan> plans;
    DrvLib::DriverRef<DrvLib::SPTIDriver> driver;

    explicit Computer(std::vector<DrivePlan> drives) : plans(std::move(drives)) {
        driver = DrvLib::SPTIDriver::Create(7, std::make_unique<FakeTransport>(world, plans));
    }
    AutoPtr<DrvLib::MMDevice> Device(int index) {
        EXPECT_TRUE(driver->Enumerate());
        return driver->CreateDevice(index);
    }
};

TEST(SPTIDriver, NoDrivesGiveAnEmptyList) {
    Computer pc({});
    EXPECT_TRUE(pc.driver->Enumerate());
    EXPECT_EQ(pc.driver->Count(), 0);
    EXPECT_EQ(pc.driver->GetCreationValue(), 7);
    EXPECT_EQ(pc.driver->GetDriverValue(), 0);
    EXPECT_EQ(pc.driver->CreateDevice(0), nullptr);
    EXPECT_THROW(pc.driver->GetDeviceRecord(0), KException);

    // A holder of the base counts as one more reference.
    DrvLib::DriverRef<DrvLib::Driver> base = pc.driver;
    EXPECT_EQ(base->AddRef(), 3);
    EXPECT_EQ(base->Release(), 2);
    base.Reset();
    EXPECT_FALSE(pc.world.transportGone);
    pc.driver.Reset();
    EXPECT_TRUE(pc.world.transportGone);
}

TEST(SPTIDriver, EnumerationListsDrivesThatOpenAndAnswerInquiry) {
    Computer pc({
        {"D:", true, true, Address(1, 2, 3, u"USB")},
        {"E:", true, true, std::nullopt},
        {"F:", true, false, Address(0, 0, 0, u"SCSI")},
        {"G:", false, true, Address(0, 1, 0, u"SCSI")},
        {"H:", true, true, std::nullopt},
    });
    for (int round = 0; round < 2; ++round) {
        pc.world.sent.clear();
        ASSERT_TRUE(pc.driver->Enumerate());
        ASSERT_EQ(pc.driver->Count(), 3);
        const DrvLib::DeviceRecord d = pc.driver->GetDeviceRecord(0);
        const DrvLib::DeviceRecord e = pc.driver->GetDeviceRecord(1);
        const DrvLib::DeviceRecord h = pc.driver->GetDeviceRecord(2);
        EXPECT_EQ(d.name, "D:");
        EXPECT_EQ(std::string(d.vendor), "TESSARY ");
        EXPECT_EQ(std::string(d.product), "FAKE D          ");
        EXPECT_EQ(std::string(d.revision), "1.00");
        EXPECT_EQ(d.Describe(), "D: [1:2:3] TESSARY  FAKE D           1.00");
        EXPECT_EQ(d.inquiry[0], 0x05);
        EXPECT_EQ(d.inquiry[36], 0);
        // Drives whose address cannot be asked count up among themselves.
        EXPECT_EQ(e.name, "E:");
        EXPECT_EQ(+e.adapter, 255);
        EXPECT_EQ(+e.target, 0);
        EXPECT_EQ(+e.logicalUnit, 0);
        EXPECT_EQ(h.name, "H:");
        EXPECT_EQ(+h.adapter, 255);
        EXPECT_EQ(+h.target, 1);
        EXPECT_EQ(+h.logicalUnit, 0);
    }
    ASSERT_EQ(pc.world.sent.size(), 4u);
    for (const Sent& inquiry : pc.world.sent) {
        EXPECT_EQ(inquiry.cdb, (Bytes{0x12, 0, 0, 0, 0x38, 0}));
        EXPECT_EQ(inquiry.size, 56u);
        EXPECT_EQ(inquiry.direction, DataDirection::FromDrive);
        EXPECT_EQ(inquiry.timeout, std::chrono::milliseconds(5000));
    }
    EXPECT_EQ(pc.world.opens, pc.world.closes);
}

TEST(SPTIDevice, CommandsReachTheDriveWithTheirDataAndTimeOuts) {
    Computer pc({{"E:", true, true, Address(0, 1, 0, u"ATAPI")}});
    AutoPtr<DrvLib::MMDevice> device = pc.Device(0);
    ASSERT_NE(device, nullptr);
    pc.world.sent.clear();

    Bytes data(4096, 0x11);
    ASSERT_TRUE(device->TestUnitReady(3000));
    ASSERT_TRUE(device->Write10(0, 2, DrvLib::ByteBuffer(data.data(), 4096)));
    ASSERT_EQ(pc.world.sent.size(), 2u);
    EXPECT_EQ(pc.world.sent[0].cdb.size(), 6u);
    EXPECT_EQ(pc.world.sent[0].direction, DataDirection::None);
    EXPECT_EQ(pc.world.sent[0].timeout, std::chrono::milliseconds(3000));
    EXPECT_EQ(pc.world.sent[1].cdb.size(), 12u);
    EXPECT_EQ(pc.world.sent[1].direction, DataDirection::ToDrive);
    EXPECT_EQ(pc.world.sent[1].size, 4096u);
    EXPECT_EQ(pc.world.sent[1].timeout, std::chrono::milliseconds(120000));
    EXPECT_EQ(device->GetLastStatus(), (DrvLib::CommandStatus{1, 0, 0}));
    EXPECT_EQ(device->GetLastSense().Asc(), 0);
    EXPECT_EQ(device->GetShortName(), "E:");
    EXPECT_EQ(device->GetNameFromDriver(), "E:");
    EXPECT_EQ(device->GetDriver(), pc.driver.Get());
}

TEST(SPTIDevice, FailedCommandsKeepTheDrivesSenseAndStatus) {
    Computer pc({{"E:", true, true, Address(0, 1, 0, u"ATAPI")}});
    AutoPtr<DrvLib::MMDevice> device = pc.Device(0);
    ASSERT_NE(device, nullptr);
    pc.world.answer = [](const Sent&, std::span<std::uint8_t>) { return Check(0x05, 0x24, 0x00); };
    fake::ClearLog();
    EXPECT_FALSE(device->TestUnitReady(5000));
    EXPECT_EQ(device->GetLastStatus(), (DrvLib::CommandStatus{4, 0, 2}));
    const DrvLib::SenseData& sense = device->GetLastSense();
    EXPECT_EQ(sense.bytes[0], 0x70);
    EXPECT_EQ(sense.bytes[12], 0x24);
    EXPECT_EQ(sense.bytes[17], 0x5A);
    EXPECT_EQ(sense.bytes[32], 0);
    EXPECT_EQ(DrvLib::GetDeviceErrorCode(*device), 285);
    EXPECT_EQ(fake::LogLines(), (std::vector<std::string>{"PhysicalDevice(E: TESSARY  FAKE "
                                                          "E)::TestUnitReady failed : 05/24/00"}));

    // A command that never reached the drive: the transport's own sense, status 0.
    pc.world.answer = [](const Sent&, std::span<std::uint8_t>) {
        TransportResult result = Check(0x0B, 0x08, 0x00);
        result.transportOk = false;
        result.scsiStatus = 0;
        return result;
    };
    EXPECT_FALSE(device->TestUnitReady(5000));
    EXPECT_EQ(device->GetLastStatus(), (DrvLib::CommandStatus{4, 0, 0}));
    EXPECT_EQ(device->GetLastSense().bytes[12], 0x08);

    // Busy.
    pc.world.answer = [](const Sent&, std::span<std::uint8_t>) {
        TransportResult result = Good();
        result.scsiStatus = 0x08;
        return result;
    };
    EXPECT_FALSE(device->TestUnitReady(5000));
    EXPECT_TRUE(device->GetLastStatus().IsBusy());

    pc.world.answer = nullptr;
    EXPECT_TRUE(device->TestUnitReady(5000));
    EXPECT_EQ(device->GetLastStatus(), (DrvLib::CommandStatus{1, 0, 0}));
    EXPECT_EQ(device->GetLastSense().bytes[12], 0);
}

TEST(SPTIDevice, CloseAfterCommandOpensAndClosesTheDriveForEachCommand) {
    Computer pc({{"E:", true, true, Address(0, 1, 0, u"ATAPI")}});
    AutoPtr<DrvLib::MMDevice> device = pc.Device(0);
    ASSERT_NE(device, nullptr);
    const int opens = pc.world.opens;
    const int closes = pc.world.closes;
    ASSERT_TRUE(device->TestUnitReady(5000));
    ASSERT_TRUE(device->TestUnitReady(5000));
    EXPECT_EQ(pc.world.opens, opens);

    device->SetCloseAfterCommand(true);
    EXPECT_EQ(pc.world.closes, closes + 1);
    ASSERT_TRUE(device->TestUnitReady(5000));
    ASSERT_TRUE(device->TestUnitReady(5000));
    EXPECT_EQ(pc.world.opens, opens + 2);
    EXPECT_EQ(pc.world.closes, closes + 3);

    device->SetCloseAfterCommand(false);
    ASSERT_TRUE(device->TestUnitReady(5000));
    ASSERT_TRUE(device->TestUnitReady(5000));
    EXPECT_EQ(pc.world.opens, opens + 3);
    EXPECT_EQ(pc.world.closes, closes + 3);

    // A drive that no longer opens: the command fails and the last result stays.
    device->SetCloseAfterCommand(true);
    pc.world.answer = [](const Sent&, std::span<std::uint8_t>) { return Check(0x02, 0x3A, 0x00); };
    EXPECT_FALSE(device->TestUnitReady(5000));
    pc.plans[0].opens = false;
    EXPECT_FALSE(device->TestUnitReady(5000));
    EXPECT_EQ(device->GetLastSense().bytes[12], 0x3A);
    EXPECT_EQ(device->GetLastStatus(), (DrvLib::CommandStatus{4, 0, 2}));
    EXPECT_EQ(pc.driver->CreateDevice(0), nullptr);
}

TEST(SPTIDevice, DevicesHoldTheirDriver) {
    Computer pc({{"E:", true, true, Address(0, 1, 0, u"ATAPI")}});
    AutoPtr<DrvLib::MMDevice> device = pc.Device(0);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(pc.driver->AddRef(), 3);
    EXPECT_EQ(pc.driver->Release(), 2);

    fake::Device other;
    EXPECT_EQ(pc.driver->GetDeviceName(other), KString());
    EXPECT_EQ(pc.driver->GetDeviceName(*device), "E:");

    // The device keeps the driver and its transport after the selection lets go.
    pc.driver.Reset();
    EXPECT_FALSE(pc.world.transportGone);
    EXPECT_TRUE(device->TestUnitReady(5000));
    device.reset();
    EXPECT_TRUE(pc.world.transportGone);
}

TEST(SPTIDevice, MediaChangeNotificationGoesThroughTheDrive) {
    Computer pc({{"E:", true, true, Address(0, 1, 0, u"ATAPI")}});
    AutoPtr<DrvLib::MMDevice> device = pc.Device(0);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->EnableMediaChangeNotification(false));
    device->SetCloseAfterCommand(true);
    const int opens = pc.world.opens;
    EXPECT_TRUE(device->EnableMediaChangeNotification(true));
    EXPECT_EQ(pc.world.opens, opens + 1);
    EXPECT_EQ(pc.world.opens, pc.world.closes);
    EXPECT_EQ(pc.world.notifications, (std::vector<bool>{false, true}));
}

TEST(SPTIDevice, DetailsNameTheBusWhenTheyCouldBeRead) {
    Computer pc({{"E:", true, true, Address(0, 1, 0, u"USB")}, {"F:", true, true, std::nullopt}});
    bool errorPage = true;
    pc.world.answer = [&](const Sent& sent, std::span<std::uint8_t> buffer) {
        if (sent.cdb[0] == 0x5A && (sent.cdb[2] & 0x3F) == 0x01) {
            if (!errorPage) {
                return Check(0x05, 0x24, 0x00);
            }
            const Bytes page = {0, 18, 0, 0, 0, 0, 0, 0, 0x01, 10, 0, 5};
            std::copy(page.begin(), page.end(), buffer.begin());
        }
        return Good();
    };
    for (const int index : {0, 1}) {
        AutoPtr<DrvLib::MMDevice> device = pc.Device(index);
        ASSERT_NE(device, nullptr);
        for (const bool readable : {true, false}) {
            errorPage = readable;
            tagExtendedDeviceInformation details{};
            SetRecordText(details.ConnectionInterface, u"before");
            EXPECT_TRUE(device->GetDeviceDetails(details));
            const bool named = readable && index == 0;
            EXPECT_EQ(RecordText(details.ConnectionInterface), named ? u"USB" : u"before");
            EXPECT_EQ(RecordText(details.Name).substr(0, 7), u"TESSARY");
        }
    }
}

} // namespace
