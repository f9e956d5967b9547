// labels: tsan
// Importing and verifying files and folders of sessions that independent tools wrote
// (genisoimage, xorriso, a UDF image filled by the Linux kernel), compared with the sources and
// with xorriso's own extraction; unreadable and missing sectors, host names that must not be
// used as they stand, links and existing files in the way, and abort.
#include "JobEvents.h"
#include "TestDiscDevice.h"
#include "TestSupport.h"

#include "filesys/SessionReader.h"
#include "foundation/FSObject.h"
#include "jobs/ImportFileTask.h"
#include "jobs/VerifyFileTask.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using FileSys::Directory;
using FileSys::File;
using Projects::ImportFileParams;
using Projects::VerifyFileParams;
using testsupport::JobEvent;
using testsupport::JobEvents;
using testsupport::TempDir;
using testsupport::TestDiscDevice;

std::string Quote(const fs::path& path) {
    return "'" + path.string() + "'";
}

std::vector<std::uint8_t> Pattern(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(size);
    for (std::uint8_t& byte : bytes) {
        byte = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

// A source tree with sizes around the sector and the 64 KiB chunk, an empty file, an empty
// folder and nested folders.
void FillTree(const fs::path& root) {
    const std::pair<const char*, std::size_t> files[] = {
        {"empty.bin", 0},          {"one.bin", 1},
        {"f3000.bin", 3000},       {"sub/s2048.bin", 2048},
        {"sub/s65537.bin", 65537}, {"sub/deeper/big.bin", 1048576 + 5},
        {"sub/deeper/t.txt", 17},
    };
    unsigned seed = 1;
    for (const auto& [name, size] : files) {
        fs::create_directories((root / name).parent_path());
        testsupport::WriteAll(root / name, Pattern(size, seed++));
    }
    fs::create_directories(root / "sub" / "void");
}

bool SameTrees(const fs::path& a, const fs::path& b) {
    return testsupport::Run("diff -r " + Quote(a) + " " + Quote(b) + " >/dev/null") == 0;
}

// A session opened straight from an image file with the engine's readers.
struct Session {
    std::unique_ptr<TestDiscDevice> device;
    FileSys::SessionTree tree;

    explicit Session(const fs::path& image) : device(TestDiscDevice::ForFile(image)) {
        if (device) {
            tree = FileSys::OpenSessionTree(*device, 1, FileSys::FileSystemKind::Any);
        }
    }
    const Directory* Root() const { return tree.root.get(); }
};

struct Outcome {
    std::int32_t result = -1;
    std::vector<JobEvent> events;
};

// Runs one task on the device as the job would, with the events it posted.
Outcome RunTask(DrvLib::MMDevice& device,
                const std::function<AutoPtr<Projects::ITask>(CallBacks*)>& make, bool abortFirst) {
    JobEvents events;
    EXPECT_TRUE(events.Started());
    AutoPtr<Projects::ITask> task = make(events.Hub());
    if (abortFirst) {
        task->Abort();
    }
    Outcome outcome;
    outcome.result = task->Run(device);
    outcome.events = events.Drain();
    return outcome;
}

Outcome Import(DrvLib::MMDevice& device, const Directory* root, const std::u16string& path,
               const fs::path& destination, bool replace = false, bool abortFirst = false) {
    ImportFileParams params{root, KString(path), KString(destination.string()), replace, {}};
    return RunTask(
        device, [&](CallBacks* hub) { return Projects::CreateImportFileTask(params, hub); },
        abortFirst);
}

Outcome Verify(DrvLib::MMDevice& device, const Directory* root, const std::u16string& path,
               bool abortFirst = false) {
    VerifyFileParams params{root, KString(path), {}};
    return RunTask(
        device, [&](CallBacks* hub) { return Projects::CreateVerifyFileTask(params, hub); },
        abortFirst);
}

std::vector<JobEvent> OfKind(const std::vector<JobEvent>& events, JobEvent::Kind kind) {
    std::vector<JobEvent> found;
    for (const JobEvent& event : events) {
        if (event.kind == kind) {
            found.push_back(event);
        }
    }
    return found;
}

class ToolImages : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::HaveTool("genisoimage") || !testsupport::HaveTool("xorriso")) {
            GTEST_SKIP() << "genisoimage or xorriso missing";
        }
        FillTree(source_);
    }
    fs::path Genisoimage(const std::string& options = "-R -J") {
        const fs::path image = dir_ / "g.iso";
        EXPECT_EQ(testsupport::Run("genisoimage -quiet " + options + " -o " + Quote(image) + " " +
                                   Quote(source_) + " 2>/dev/null"),
                  0);
        return image;
    }
    fs::path Xorriso() {
        const fs::path image = dir_ / "x.iso";
        EXPECT_EQ(testsupport::Run("xorriso -outdev " + Quote(image) + " -map " + Quote(source_) +
                                   " / >/dev/null 2>&1"),
                  0);
        return image;
    }

    TempDir dir_;
    fs::path source_ = dir_ / "src";
};

TEST_F(ToolImages, FolderImportCopiesEveryFileWithProgressOverTheFolder) {
    for (const fs::path& image : {Genisoimage(), Xorriso()}) {
        SCOPED_TRACE(image.filename().string());
        Session session(image);
        ASSERT_NE(session.Root(), nullptr);
        // Given without a trailing separator: the folder is created beneath it.
        const fs::path out = dir_ / ("out-" + image.stem().string());
        fs::create_directories(out);
        const Outcome outcome = Import(*session.device, session.Root(), u"\\sub", out);
        ASSERT_EQ(outcome.result, 0);
        EXPECT_TRUE(SameTrees(out / "sub", source_ / "sub"));

        const std::vector<JobEvent> files = OfKind(outcome.events, JobEvent::BurnFile);
        ASSERT_EQ(files.size(), 4u);
        EXPECT_EQ(files[0].text, u"\\sub\\deeper\\big.bin");
        const std::vector<JobEvent> progress = OfKind(outcome.events, JobEvent::Process);
        ASSERT_FALSE(progress.empty());
        const double total = 2048 + 65537 + 1048576 + 5 + 17;
        EXPECT_EQ(progress.front().total, total);
        EXPECT_EQ(progress.back().done, total);
        EXPECT_FLOAT_EQ(progress.back().percent, 100);
    }
}

TEST_F(ToolImages, SingleFilesAndMissingPaths) {
    Session session(Genisoimage());
    ASSERT_NE(session.Root(), nullptr);
    const fs::path out = dir_ / "out";
    fs::create_directories(out);
    // 3000 bytes are two sectors on the disc and exactly 3000 bytes on the computer.
    ASSERT_EQ(Import(*session.device, session.Root(), u"\\f3000.bin", out).result, 0);
    EXPECT_EQ(testsupport::ReadAll(out / "f3000.bin"), testsupport::ReadAll(source_ / "f3000.bin"));
    ASSERT_EQ(Import(*session.device, session.Root(), u"\\empty.bin", out / "").result, 0);
    EXPECT_TRUE(fs::is_regular_file(out / "empty.bin"));
    EXPECT_EQ(fs::file_size(out / "empty.bin"), 0u);

    EXPECT_EQ(Import(*session.device, session.Root(), u"\\nothing.bin", out).result, 8);
    EXPECT_EQ(Import(*session.device, nullptr, u"\\one.bin", out).result, 2);
    EXPECT_EQ(Verify(*session.device, session.Root(), u"\\sub\\nothing").result, 8);
    const Outcome noSession = Verify(*session.device, nullptr, u"\\one.bin");
    EXPECT_EQ(noSession.result, 2);
    EXPECT_TRUE(OfKind(noSession.events, JobEvent::VerifyDone).empty());
    // A destination that is not there.
    EXPECT_EQ(Import(*session.device, session.Root(), u"\\one.bin", dir_ / "gone").result, 7);
}

TEST_F(ToolImages, WholeSessionMatchesXorrisosExtraction) {
    // The multi-extent fixture holds a file in several extents; our tree of genisoimage's
    // image must come out as xorriso extracts it, too.
    std::vector<fs::path> images = {Genisoimage()};
    const fs::path multi = testsupport::SharedFixtures() / "external" / "multi_extent_8k.iso";
    if (fs::exists(multi)) {
        images.push_back(multi);
    }
    for (const fs::path& image : images) {
        SCOPED_TRACE(image.filename().string());
        Session session(image);
        ASSERT_NE(session.Root(), nullptr);
        const fs::path ours = dir_ / ("ours-" + image.stem().string());
        const fs::path theirs = dir_ / ("theirs-" + image.stem().string());
        fs::create_directories(ours);
        ASSERT_EQ(Import(*session.device, session.Root(), u"\\", ours).result, 0);
        ASSERT_EQ(testsupport::Run("xorriso -osirrox on -indev " + Quote(image) + " -extract / " +
                                   Quote(theirs) + " >/dev/null 2>&1"),
                  0);
        EXPECT_TRUE(SameTrees(ours, theirs));
    }
}

TEST(FileImport, UdfImageMatchesItsManifest) {
    const fs::path udf = testsupport::SharedFixtures() / "generated" / "udf";
    if (!fs::exists(udf / "udf201-hd.img.xz")) {
        GTEST_SKIP() << "shared fixtures missing: " << udf;
    }
    TempDir dir;
    const fs::path image = dir / "udf201-hd.img";
    ASSERT_EQ(testsupport::Run("xz -dc " + Quote(udf / "udf201-hd.img.xz") + " > " + Quote(image)),
              0);
    Session session(image);
    ASSERT_NE(session.Root(), nullptr);
    ASSERT_EQ(session.tree.kind, FileSys::FileSystemKind::UDF);
    const fs::path out = dir / "out";
    fs::create_directories(out);
    ASSERT_EQ(Import(*session.device, session.Root(), u"\\", out).result, 0);

    // Every file of the manifest, with its size and sha256; every folder.
    const fs::path sums = dir / "sums";
    ASSERT_EQ(testsupport::Run("cd " + Quote(out) +
                               " && find . -type f -print0 | xargs -0 sha256sum > " + Quote(sums)),
              0);
    std::map<std::string, std::string> ours;
    std::ifstream sumLines(sums);
    for (std::string line; std::getline(sumLines, line);) {
        ours[line.substr(line.find("  ./") + 4)] = line.substr(0, 64);
    }
    std::ifstream manifest(udf / "tree.manifest");
    std::size_t files = 0;
    for (std::string line; std::getline(manifest, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        std::string path, size, sha;
        std::getline(fields, path, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, sha, '\t');
        if (path.back() == '/') {
            EXPECT_TRUE(fs::is_directory(out / path)) << path;
            continue;
        }
        ++files;
        // The tree keeps names apart ignoring case, as the engine's callers look them up: a
        // second name that differs only in case is renamed "New_" + name.
        if (ours.count(path) == 0) {
            const std::size_t slash = path.rfind('/') + 1;
            path.insert(slash, "New_");
        }
        EXPECT_EQ(ours[path], sha) << path;
    }
    EXPECT_EQ(files, 74u);
    EXPECT_EQ(ours.size(), files);
}

TEST_F(ToolImages, UnreadableFilesFailTheImportAndAreReportedByVerification) {
    const fs::path image = Genisoimage();
    const File* big = nullptr;
    Session probe(image);
    ASSERT_NE(probe.Root(), nullptr);
    big = probe.Root()->FindByPath(KString(u"\\sub\\deeper\\big.bin"))->AsFile();
    ASSERT_NE(big, nullptr);
    const std::uint32_t first = big->GetStartSector();

    struct Case {
        const char* name;
        std::function<std::unique_ptr<TestDiscDevice>()> device;
        std::uint64_t readable; // bytes of big.bin that can be read
        std::vector<std::u16string> unreadable;
    };
    const Case cases[] = {
        {"a sector that does not read",
         [&] {
             auto device = TestDiscDevice::ForFile(image);
             device->failing.insert(first + 40);
             return device;
         },
         40 * 2048,
         {u"\\sub\\deeper\\big.bin"}},
        // The medium ends inside the file: its sectors lie past the capacity, which the reader
        // refuses as a whole.
        {"an image cut short inside the file",
         [&] {
             const fs::path cut = dir_ / "cut.iso";
             fs::copy_file(image, cut, fs::copy_options::overwrite_existing);
             fs::resize_file(cut, std::uint64_t{first + 100} * 2048);
             return TestDiscDevice::ForFile(cut);
         },
         0,
         // t.txt lies after big.bin, past the end too.
         {u"\\sub\\deeper\\big.bin", u"\\sub\\deeper\\t.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TestDiscDevice> device = c.device();
        const Outcome verified = Verify(*device, probe.Root(), u"\\sub");
        EXPECT_EQ(verified.result, 0);
        const std::vector<JobEvent> errors = OfKind(verified.events, JobEvent::VerifyError);
        ASSERT_EQ(errors.size(), c.unreadable.size());
        for (std::size_t i = 0; i < errors.size(); ++i) {
            EXPECT_EQ(errors[i].text, c.unreadable[i]);
            EXPECT_EQ(errors[i].error, u"Reading error");
        }
        // The files after it are verified all the same.
        const std::vector<JobEvent> files = OfKind(verified.events, JobEvent::VerifyFile);
        EXPECT_EQ(files.size(), 4u);
        const std::vector<JobEvent> done = OfKind(verified.events, JobEvent::VerifyDone);
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].errors, static_cast<std::int32_t>(c.unreadable.size()));

        // The copy stops at the damage and holds what could be read.
        const fs::path out = dir_ / "partial";
        fs::remove_all(out);
        fs::create_directories(out);
        EXPECT_EQ(Import(*device, probe.Root(), u"\\sub\\deeper\\big.bin", out).result, 4);
        std::vector<std::uint8_t> expected = testsupport::ReadAll(source_ / "sub/deeper/big.bin");
        expected.resize(c.readable);
        EXPECT_EQ(testsupport::ReadAll(out / "big.bin"), expected);
    }
}

TEST_F(ToolImages, VerifyingAnEmptyFileAndAWholeSession) {
    Session session(Genisoimage());
    ASSERT_NE(session.Root(), nullptr);
    const Outcome empty = Verify(*session.device, session.Root(), u"\\empty.bin");
    EXPECT_EQ(empty.result, 0);
    const std::vector<JobEvent> files = OfKind(empty.events, JobEvent::VerifyFile);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].text, u"\\empty.bin");
    ASSERT_FALSE(empty.events.empty());
    EXPECT_EQ(empty.events.back().kind, JobEvent::VerifyDone);
    EXPECT_EQ(empty.events.back().errors, 0);
    for (const JobEvent& event : empty.events) {
        EXPECT_TRUE(event.kind == JobEvent::VerifyFile || event.kind == JobEvent::Process ||
                    event.kind == JobEvent::VerifyDone);
    }

    const Outcome whole = Verify(*session.device, session.Root(), u"\\");
    EXPECT_EQ(whole.result, 0);
    EXPECT_EQ(OfKind(whole.events, JobEvent::VerifyFile).size(), 7u);
    EXPECT_TRUE(OfKind(whole.events, JobEvent::VerifyError).empty());
    EXPECT_FLOAT_EQ(OfKind(whole.events, JobEvent::Process).back().percent, 100);
}

TEST_F(ToolImages, AbortEndsBothTasks) {
    Session session(Genisoimage());
    ASSERT_NE(session.Root(), nullptr);
    const fs::path out = dir_ / "out";
    fs::create_directories(out);
    EXPECT_EQ(Import(*session.device, session.Root(), u"\\sub", out, false, true).result, 138);
    // The first file was begun and stays; nothing after it was copied.
    EXPECT_FALSE(fs::exists(out / "sub" / "s2048.bin"));
    const Outcome verified = Verify(*session.device, session.Root(), u"\\sub", true);
    EXPECT_EQ(verified.result, 138);
    const std::vector<JobEvent> done = OfKind(verified.events, JobEvent::VerifyDone);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].errors, 0);
}

TEST_F(ToolImages, LinksAndExistingFilesInTheWay) {
    Session session(Genisoimage());
    ASSERT_NE(session.Root(), nullptr);
    const fs::path out = dir_ / "out";
    const fs::path elsewhere = dir_ / "elsewhere";
    fs::create_directories(out);
    fs::create_directories(elsewhere);

    // A link where the folder would go is not followed.
    fs::create_directory_symlink(elsewhere, out / "sub");
    EXPECT_EQ(Import(*session.device, session.Root(), u"\\sub", out).result, 7);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    fs::remove(out / "sub");

    // An existing file stays unless the user chose to replace it.
    const std::vector<std::uint8_t> mine = {'m', 'i', 'n', 'e'};
    testsupport::WriteAll(out / "one.bin", mine);
    EXPECT_EQ(Import(*session.device, session.Root(), u"\\one.bin", out).result, 12);
    EXPECT_EQ(testsupport::ReadAll(out / "one.bin"), mine);
    EXPECT_EQ(Import(*session.device, session.Root(), u"\\one.bin", out, true).result, 0);
    EXPECT_EQ(testsupport::ReadAll(out / "one.bin"), testsupport::ReadAll(source_ / "one.bin"));

    // A link in a file's place: refused, and replaced as a name when asked, never written
    // through.
    testsupport::WriteAll(elsewhere / "target", mine);
    fs::create_symlink(elsewhere / "target", out / "f3000.bin");
    EXPECT_EQ(Import(*session.device, session.Root(), u"\\f3000.bin", out).result, 12);
    EXPECT_EQ(Import(*session.device, session.Root(), u"\\f3000.bin", out, true).result, 0);
    EXPECT_FALSE(fs::is_symlink(out / "f3000.bin"));
    EXPECT_EQ(testsupport::ReadAll(out / "f3000.bin"), testsupport::ReadAll(source_ / "f3000.bin"));
    EXPECT_EQ(testsupport::ReadAll(elsewhere / "target"), mine);
}

TEST(FileImport, NamesThatCannotBeHostNamesAreEscaped) {
    // A tree whose names came from elsewhere unescaped: each must land inside the destination
    // under its escaped name.
    const std::vector<std::uint8_t> bytes = Pattern(4 * 2048, 7);
    auto device = TestDiscDevice::ForBytes(bytes);
    auto root = Directory::Create(FileTimes(), 0);
    auto folder = Directory::Create(FileTimes(), 0);
    auto nameless = Directory::Create(FileTimes(), 0);
    auto AddFile = [](Directory& parent, const std::u16string& name, std::uint32_t sector) {
        auto file = File::Create(KString(), FileTimes(), 0, 100);
        file->SetStartSector(sector);
        return parent.AddChild(KString(name), std::move(file));
    };
    ASSERT_TRUE(AddFile(*folder, u"..", 0));
    ASSERT_TRUE(AddFile(*folder, u"a/b", 1));
    ASSERT_TRUE(AddFile(*folder, u".", 2));
    ASSERT_TRUE(AddFile(*nameless, u"x", 3));
    ASSERT_TRUE(folder->AddChild(KString(u""), std::move(nameless)));
    ASSERT_TRUE(root->AddChild(KString(u"dir"), std::move(folder)));

    TempDir out;
    ASSERT_EQ(Import(*device, root.get(), u"\\dir", out.Path()).result, 0);
    const fs::path base = out / "dir";
    auto Sector = [&](std::size_t n) {
        return std::vector<std::uint8_t>(bytes.begin() + n * 2048, bytes.begin() + n * 2048 + 100);
    };
    EXPECT_EQ(testsupport::ReadAll(base / "%2E%2E"), Sector(0));
    EXPECT_EQ(testsupport::ReadAll(base / "a%2Fb"), Sector(1));
    EXPECT_EQ(testsupport::ReadAll(base / "%2E"), Sector(2));
    EXPECT_EQ(testsupport::ReadAll(base / "%" / "x"), Sector(3));
    // Nothing else was written, inside the destination or beside it.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::recursive_directory_iterator(out.Path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 6u);
}

} // namespace
