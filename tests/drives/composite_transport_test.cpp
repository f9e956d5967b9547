// Real and emulated drives in one list: order, hiding and where Open goes.
#include "drives/CompositeTransport.h"

#include <gtest/gtest.h>

namespace {

using DrvLib::DriveInfo;

// A transport with a fixed list whose drives remember where they came from.
class ListTransport final : public DrvLib::IScsiTransport {
public:
    class Drive final : public DrvLib::IScsiDrive {
    public:
        explicit Drive(std::string origin) : origin(std::move(origin)) {}
        DrvLib::TransportResult Execute(std::span<const std::uint8_t>, std::span<std::uint8_t>,
                                        DrvLib::DataDirection, std::chrono::milliseconds) override {
            return {};
        }
        bool GetAddress(DrvLib::DriveAddress&) override { return false; }
        bool SetMediaChangeNotification(bool) override { return false; }
        std::string origin;
    };

    ListTransport(std::string origin, std::vector<const char*> names)
        : origin_(std::move(origin)), names_(std::move(names)) {}

    std::vector<DriveInfo> ListDrives() override {
        std::vector<DriveInfo> drives;
        for (const char* name : names_) {
            DriveInfo drive;
            drive.name = name;
            drive.path = KString(std::string_view(origin_));
            drives.push_back(std::move(drive));
        }
        return drives;
    }
    std::unique_ptr<DrvLib::IScsiDrive> Open(const DriveInfo& drive) override {
        for (const char* name : names_) {
            if (drive.name == name) {
                return std::make_unique<Drive>(origin_);
            }
        }
        return nullptr;
    }

private:
    std::string origin_;
    std::vector<const char*> names_;
};

TEST(CompositeTransport, EmulatedDrivesHideRealOnesOfTheSameLetter) {
    DrvLib::CompositeTransport transport(
        std::make_unique<ListTransport>("real", std::vector{"D:", "E:", "G:"}),
        std::make_unique<ListTransport>("emulated", std::vector{"F:", "E:"}));

    const std::vector<DriveInfo> drives = transport.ListDrives();
    const std::pair<const char*, const char*> expected[] = {
        {"D:", "real"}, {"E:", "emulated"}, {"F:", "emulated"}, {"G:", "real"}};
    ASSERT_EQ(drives.size(), std::size(expected));
    for (std::size_t i = 0; i < drives.size(); ++i) {
        EXPECT_EQ(drives[i].name.Utf8String(), expected[i].first);
        EXPECT_EQ(drives[i].path.Utf8String(), expected[i].second);
        const auto drive = transport.Open(drives[i]);
        ASSERT_NE(drive, nullptr);
        EXPECT_EQ(static_cast<ListTransport::Drive&>(*drive).origin, expected[i].second);
    }

    // Open goes by the current lists, also without a ListDrives first.
    DrvLib::CompositeTransport fresh(
        std::make_unique<ListTransport>("real", std::vector{"E:"}),
        std::make_unique<ListTransport>("emulated", std::vector{"E:"}));
    DriveInfo e;
    e.name = "E:";
    const auto drive = fresh.Open(e);
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(static_cast<ListTransport::Drive&>(*drive).origin, "emulated");
    e.name = "Q:";
    EXPECT_EQ(fresh.Open(e), nullptr);
}

} // namespace
