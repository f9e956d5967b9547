// Several recorders as one device: commands reach each member in turn until one fails, and
// the group can do what all of its members can.
#include "FakePhysicalDevice.h"
#include "drives/MultiDevice.h"
#include "foundation/KException.h"

#include <gtest/gtest.h>

namespace {

using namespace fake;

// A drive whose capability words, write modes and medium are set by the test.
class Member : public Device {
public:
    Member(const char* name, std::uint32_t word0, std::uint32_t word1, std::uint8_t rawPq,
           DrvLib::MediumCode medium)
        : Device(Record("TESSARY", "FAKE RW", name)), word0_(word0), word1_(word1), rawPq_(rawPq),
          medium_(medium) {}

    bool GetCapabilities(std::uint32_t* w0, std::uint32_t* w1, std::uint32_t m0,
                         std::uint32_t m1) override {
        *w0 = word0_ & m0;
        *w1 = word1_ & m1;
        return true;
    }
    bool GetWriteModes(DrvLib::WriteModeFlags* modes) override {
        modes->SetAll();
        modes->rawPq = rawPq_;
        return true;
    }
    DrvLib::MediumType GetMediumType() override { return medium_; }

private:
    std::uint32_t word0_, word1_;
    std::uint8_t rawPq_;
    DrvLib::MediumType medium_;
};

struct Group {
    Member* d;
    Member* e;
    AutoPtr<DrvLib::MultiDevice> device;
};

Group MakeGroup(DrvLib::MediumCode mediumOfE = DrvLib::MediumCode::CdR) {
    auto d = std::make_unique<Member>("D:", 0x00180003, 0xB8, 1, DrvLib::MediumCode::CdR);
    auto e = std::make_unique<Member>("E:", 0x00080001, 0x38, 0, mediumOfE);
    Group group{d.get(), e.get(), nullptr};
    std::vector<AutoPtr<DrvLib::MMDevice>> members;
    members.emplace_back(std::move(d));
    members.emplace_back(std::move(e));
    group.device = std::make_unique<DrvLib::MultiDevice>(std::move(members));
    return group;
}

TEST(MultiDevice, NamesItsMembersAndSendsEachCommandToAllOfThemInTurn) {
    Group g = MakeGroup();
    EXPECT_EQ(g.device->GetDeviceRecord().name, u"D:\tE:");
    EXPECT_EQ(g.device->GetShortName(), u"D:\tE:");
    EXPECT_EQ(std::string(g.device->GetDeviceRecord().product), "FAKE RW");
    EXPECT_TRUE(g.device->TestUnitReady(5000));
    EXPECT_EQ(g.d->commands.size(), 1u);
    EXPECT_EQ(g.e->commands.size(), 1u);

    // The second member refuses: the first has run the command, the sense is the second's.
    g.e->handler = [](const Command&) { return Reply::Fail(kNotReady); };
    EXPECT_FALSE(g.device->TestUnitReady(5000));
    EXPECT_EQ(g.d->commands.size(), 2u);
    EXPECT_EQ(DrvLib::SenseCode::FromSenseData(g.device->GetLastSense()), kNotReady);
    EXPECT_EQ(g.device->GetLastStatus(), (DrvLib::CommandStatus{4, 0, 2}));

    // The first refuses: the second is not asked.
    g.e->handler = nullptr;
    g.d->handler = [](const Command&) { return Reply::Fail(kInvalidField); };
    EXPECT_FALSE(g.device->LoadMedium(true));
    EXPECT_EQ(g.e->commands.size(), 2u);
    EXPECT_EQ(DrvLib::SenseCode::FromSenseData(g.device->GetLastSense()), kInvalidField);
}

TEST(MultiDevice, CanDoWhatEveryMemberCan) {
    Group g = MakeGroup();
    std::uint32_t w0 = 0, w1 = 0;
    ASSERT_TRUE(g.device->GetCapabilities(&w0, &w1, 0xFFFFFFFF, 0xFFFFFFFF));
    EXPECT_EQ(w0, 0x00080001u);
    EXPECT_EQ(w1, 0x38u);
    ASSERT_TRUE(g.device->GetCapabilities(&w0, &w1, 0x00100000, 0));
    EXPECT_EQ(w0, 0u) << "CD-RW writing is D:'s alone";

    DrvLib::WriteModeFlags modes;
    ASSERT_TRUE(g.device->GetWriteModes(&modes));
    EXPECT_EQ(modes.rawPq, 0);
    EXPECT_EQ(modes.packetMode1, 1);

    EXPECT_EQ(g.device->GetMediumType(), DrvLib::MediumCode::CdR);
    EXPECT_EQ(MakeGroup(DrvLib::MediumCode::CdRw).device->GetMediumType(),
              DrvLib::MediumCode::Unknown)
        << "different media";
}

TEST(MultiDevice, NeedsMembers) {
    EXPECT_THROW(DrvLib::MultiDevice(std::vector<AutoPtr<DrvLib::MMDevice>>{}), KException);
}

} // namespace
