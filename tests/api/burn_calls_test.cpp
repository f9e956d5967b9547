// Burning and erasing through the exports: BurnISO of an ISO that genisoimage made onto
// emulated recorders, read back sector for sector; the medium checks before a burn; the
// automatic quick erase of a rewritable disc; Erase.
// labels: tsan
#include "EngineLibrary.h"
#include "TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using testsupport::EngineLibrary;
using testsupport::ReadFile;
using testsupport::U16;

class BurnCalls : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lib.Loaded());
        if (!testsupport::HaveTool("genisoimage")) {
            GTEST_SKIP() << "genisoimage is not installed";
        }
        ASSERT_TRUE(testsupport::MakeIso(dir.Path(), "first", 'a', 300000));
        ASSERT_TRUE(testsupport::MakeIso(dir.Path(), "second", 'b', 200000));
        ASSERT_EQ(testsupport::InitializeWithDrives(
                      lib, dir.Path(),
                      "[E]\nmedium = CD-RW\nstate = e.state\n"
                      "[F]\nmedium = DVD+R\nstate = f.state\ncapacity = 1000\n",
                      false),
                  0);
        end.Register(lib);
        ASSERT_EQ(lib.SetBurnDevice('E'), 0);
    }
    void TearDown() override { (void)lib.DeInitialize(); }

    std::filesystem::path Iso(const std::string& name) const {
        return dir.Path() / (name + ".iso");
    }

    static tagOptions Options(std::uint8_t autoErase) {
        tagOptions options; // every field not set: the image project's own defaults
        options.EjectAfterBurn = 0;
        options.AutoErase = autoErase;
        return options;
    }

    // The first sectors of the recorder's disc equal the image.
    void ExpectDiscHolds(const std::filesystem::path& image) {
        const std::vector<std::uint8_t> iso = ReadFile(image);
        const auto sectors = static_cast<std::int32_t>(iso.size() / 2048);
        std::vector<std::uint8_t> disc(iso.size());
        ASSERT_EQ(lib.ReadSectors(-1, 0, sectors, IF_ISO, disc.data(),
                                  static_cast<std::int32_t>(disc.size())),
                  0);
        EXPECT_TRUE(disc == iso);
    }

    testsupport::TempDir dir;
    EngineLibrary lib;
    testsupport::JobEnd end;
};

TEST_F(BurnCalls, BurnIsoThenRefuseAFullDiscThenEraseItFirst) {
    ASSERT_EQ(lib.BurnISO(U16(Iso("first")).c_str(), Options(0)), 0);
    end.WaitForSuccess();
    ExpectDiscHolds(Iso("first"));

    // The finalised disc takes nothing more unless it may be erased first.
    EXPECT_EQ(lib.BurnISO(U16(Iso("second")).c_str(), Options(0)), 21);
    char16_t name[8];
    ASSERT_EQ(lib.GetErrorDeviceName(name, 8), 0);
    EXPECT_EQ(std::u16string(name), u"E:");

    ASSERT_EQ(lib.BurnISO(U16(Iso("second")).c_str(), Options(1)), 0);
    end.WaitForSuccess();
    ExpectDiscHolds(Iso("second"));
}

TEST_F(BurnCalls, EraseBlanksTheRewritableDisc) {
    ASSERT_EQ(lib.BurnISO(U16(Iso("first")).c_str(), Options(0)), 0);
    end.WaitForSuccess();
    ASSERT_EQ(lib.Erase(1, 0), 0);
    end.WaitForSuccess();
    tagMediumInformation medium{};
    ASSERT_EQ(lib.GetMediumInformation(-1, &medium), 0);
    EXPECT_EQ(+medium.MediumStatus, 0); // blank
}

TEST_F(BurnCalls, ImageProjectChecksTheMediumFirst) {
    EXPECT_EQ(lib.BurnISO(nullptr, Options(0)), 2);
    EXPECT_EQ(lib.BurnISO(U16(dir.Path() / "missing.iso").c_str(), Options(0)), 8);
    ASSERT_EQ(lib.SetBurnDevice('F'), 0);
    // Disc-at-once writing is for CDs only.
    tagOptions dao = Options(0);
    dao.WriteMethod = 1;
    EXPECT_EQ(lib.BurnISO(U16(Iso("first")).c_str(), dao), 459);
    // 1000 blocks fit the DVD+R of 1000 blocks; one more byte does not.
    const auto exact = dir.Path() / "exact.iso";
    std::ofstream(exact, std::ios::binary) << std::string(1000 * 2048 + 1, 'x');
    EXPECT_EQ(lib.BurnISO(U16(exact).c_str(), Options(0)), 145);
    std::filesystem::resize_file(exact, 1000 * 2048);
    EXPECT_EQ(lib.BurnISO(U16(exact).c_str(), Options(0)), 0);
    end.WaitForSuccess();
}

} // namespace
