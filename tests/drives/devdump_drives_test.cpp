// devdump's drives and cdb commands against an emulated recorder.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Output {
    int status;
    std::vector<std::string> lines;
};

class DevDumpDrivesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream config(dir_ / "drives.ini");
        config << "[E]\nvendor = TESSARY\nproduct = EMULATED RW\nrevision = 1.00\n"
               << "medium = CD-R\nstate = " << (dir_ / "disc-e.state").string() << "\nspeed = 0\n";
    }

    Output DevDump(const std::string& arguments) const {
        const std::string out = (dir_ / "out.txt").string();
        const int status = testsupport::Run(
            "TESSARY_EMULATED_DRIVES='" + (dir_ / "drives.ini").string() + "' '" + TESSARY_BIN_DIR +
            "/devdump' " + arguments + " >'" + out + "' 2>/dev/null");
        Output result{status, {}};
        std::ifstream in(out);
        for (std::string line; std::getline(in, line);) {
            result.lines.push_back(line);
        }
        return result;
    }

    testsupport::TempDir dir_;
};

TEST_F(DevDumpDrivesTest, DrivesShowsTheEmulatedRecorder) {
    const Output out = DevDump("drives");
    EXPECT_EQ(out.status, 0);
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_EQ(out.lines[0].rfind("E: TESSARY  EMULATED RW      1.00 ", 0), 0u) << out.lines[0];
}

TEST_F(DevDumpDrivesTest, CdbPrintsStatusSenseAndData) {
    const Output inquiry = DevDump("cdb e 120000002400 --in 36");
    EXPECT_EQ(inquiry.status, 0);
    ASSERT_EQ(inquiry.lines.size(), 2u);
    EXPECT_EQ(inquiry.lines[0], "status 00");
    // Peripheral type 5, then "TESSARY " at byte 8.
    EXPECT_EQ(inquiry.lines[1].rfind("data 05", 0), 0u);
    EXPECT_EQ(inquiry.lines[1].substr(5 + 16, 16), "5445535341525920");
    EXPECT_EQ(inquiry.lines[1].size(), 5u + 2 * 36);

    const Output ready = DevDump("cdb E: 000000000000");
    EXPECT_EQ(ready.status, 0);
    EXPECT_EQ(ready.lines, std::vector<std::string>{"status 00"});

    // An operation code no recorder knows: CHECK CONDITION with 05/20/00.
    const Output unknown = DevDump("cdb E FF0000000000");
    EXPECT_NE(unknown.status, 0);
    ASSERT_EQ(unknown.lines.size(), 2u);
    EXPECT_EQ(unknown.lines[0], "status 02");
    const std::string& sense = unknown.lines[1];
    ASSERT_EQ(sense.rfind("sense ", 0), 0u);
    ASSERT_GE(sense.size(), 6u + 28);
    EXPECT_EQ(sense.substr(6 + 2 * 2, 2), "05") << sense;
    EXPECT_EQ(sense.substr(6 + 2 * 12, 4), "2000") << sense;
}

// The byte at an offset of the data line, as a number.
int DataByte(const Output& out, std::size_t at) {
    const std::string& data = out.lines.at(1);
    EXPECT_EQ(data.rfind("data ", 0), 0u) << data;
    return std::stoi(data.substr(5 + 2 * at, 2), nullptr, 16);
}

// Each devdump run is a process of its own: the disc's state carries from one to the next.
TEST_F(DevDumpDrivesTest, FormattingDvdMediaCommandByCommand) {
    const auto configure = [&](const std::string& medium) {
        std::ofstream(dir_ / "drives.ini", std::ios::trunc)
            << "[E]\nmedium = " << medium << "\nstate = " << (dir_ / (medium + ".state")).string()
            << "\ncapacity = 50000\ntime-scale = 0\n";
    };
    const std::string discInfo = "cdb E 51000000000000002200 --in 34";
    const std::string profile = "cdb E 46020000000000000800 --in 8";
    const auto formatList = [&](const std::string& name, std::vector<std::uint8_t> list) {
        const std::filesystem::path path = dir_ / name;
        testsupport::WriteAll(path, list);
        return path.string();
    };

    configure("DVD+RW");
    Output info = DevDump(discInfo);
    ASSERT_EQ(info.status, 0);
    EXPECT_EQ(DataByte(info, 2) & 3, 0) << "blank";
    EXPECT_EQ(DataByte(info, 7) & 3, 0) << "never formatted";
    const std::string plusRw =
        formatList("plus.list", {0, 0x82, 0, 8, 0xFF, 0xFF, 0xFF, 0xFF, 0x26 << 2, 0, 0, 0});
    EXPECT_EQ(DevDump("cdb E 041100000000 --out " + plusRw).lines,
              std::vector<std::string>{"status 00"});
    info = DevDump(discInfo);
    EXPECT_EQ(DataByte(info, 2) & 3, 3) << "written at random";
    EXPECT_EQ(DataByte(info, 7) & 3, 3) << "formatted";
    const Output capacities = DevDump("cdb E 23000000000000010C00 --in 268");
    EXPECT_EQ(DataByte(capacities, 8) & 3, 2) << "READ FORMAT CAPACITIES: formatted";

    configure("DVD-RW");
    EXPECT_EQ(DataByte(DevDump(profile), 7), 0x14);
    const std::string quick =
        formatList("quick.list", {0, 0x82, 0, 8, 0, 0, 0, 0, 0x15 << 2, 0, 0, 16});
    EXPECT_EQ(DevDump("cdb E 041100000000 --out " + quick).status, 0);
    EXPECT_EQ(DataByte(DevDump(profile), 7), 0x13) << "restricted overwrite";
}

TEST_F(DevDumpDrivesTest, CdbRefusesBadArgumentsAndUnknownDrives) {
    EXPECT_EQ(DevDump("cdb Q 000000000000").status, 1);
    for (const char* bad :
         {"cdb E 0000", "cdb E 00000000000G", "cdb E 0000000000000", "cdb E 000000000000 --in many",
          "cdb E 000000000000 --both 1", "cdb EE 000000000000", "cdb"}) {
        EXPECT_EQ(DevDump(bad).status, 2) << bad;
    }
}

} // namespace
