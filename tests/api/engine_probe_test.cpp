// engine-probe, the command-line client of the flat call interface, end to end on an emulated
// recorder: burn an ISO that genisoimage made, list and extract its files, back it up.
#include "TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace {

const std::string kProbe = TESSARY_BIN_DIR "/engine-probe";

TEST(EngineProbe, BurnListExtractAndBackUp) {
    if (!testsupport::HaveTool("genisoimage") || !testsupport::HaveTool("cmp")) {
        GTEST_SKIP() << "genisoimage or cmp is not installed";
    }
    testsupport::TempDir dir;
    const std::string d = dir.Path().string();
    std::filesystem::create_directories(dir.Path() / "tree" / "docs");
    std::ofstream(dir.Path() / "tree" / "docs" / "notes.txt") << std::string(70000, 'n');
    ASSERT_EQ(testsupport::Run("genisoimage -quiet -r -o " + d + "/disc.iso " + d + "/tree"), 0);
    std::ofstream(dir.Path() / "drives.ini")
        << "[E]\nmedium = DVD+R\nstate = e.state\ncapacity = 4000\n"
        << "[F]\nmedium = CD-R\nstate = f.state\n";
    std::ofstream(dir.Path() / "disc.cue")
        << "FILE \"disc.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n";
    ::setenv("TESSARY_EMULATED_DRIVES", (dir.Path() / "drives.ini").c_str(), 1);

    ASSERT_EQ(testsupport::Run(kProbe + " burn E " + d + "/disc.iso > " + d + "/burn.out"), 0);
    ASSERT_EQ(testsupport::Run(kProbe + " ls E '\\docs' > " + d + "/ls.out"), 0);
    std::ifstream listing(dir.Path() / "ls.out");
    std::string line;
    ASSERT_TRUE(std::getline(listing, line));
    EXPECT_EQ(line, "notes.txt\t70000");

    std::filesystem::create_directory(dir.Path() / "out");
    ASSERT_EQ(testsupport::Run(kProbe + " extract E '\\docs' " + d + "/out > /dev/null"), 0);
    EXPECT_EQ(testsupport::Run("cmp " + d + "/out/docs/notes.txt " + d + "/tree/docs/notes.txt"),
              0);

    ASSERT_EQ(testsupport::Run(kProbe + " image E " + d + "/copy.iso --verify > /dev/null"), 0);
    EXPECT_EQ(testsupport::Run("cmp -n $(stat -c %s " + d + "/disc.iso) " + d + "/copy.iso " + d +
                               "/disc.iso"),
              0);

    // The same image as a CUE sheet, written session at once to the CD-R.
    ASSERT_EQ(testsupport::Run(kProbe + " burn F " + d + "/disc.cue --dao > /dev/null"), 0);
    ASSERT_EQ(testsupport::Run(kProbe + " image F " + d + "/cd.iso > /dev/null"), 0);
    EXPECT_EQ(testsupport::Run("cmp -n $(stat -c %s " + d + "/disc.iso) " + d + "/cd.iso " + d +
                               "/disc.iso"),
              0);

    // A burn onto the finalised disc is refused with the engine's text.
    EXPECT_NE(testsupport::Run(kProbe + " burn E " + d + "/disc.iso 2> " + d + "/err.out"), 0);
    ::unsetenv("TESSARY_EMULATED_DRIVES");
    EXPECT_NE(testsupport::Run(kProbe + " nonsense 2> /dev/null"), 0);
}

} // namespace
