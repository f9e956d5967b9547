// The flat interface header: each function-pointer type matches its export, the name list holds
// every declared export exactly once, and the header serves a loading client (alone and beside
// Qt) and the library's own build, where the exports must stay visible.
#include "api/TessaryApi.h"

#include "TestSupport.h"

#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// A client resolves names into slots of these types; a type that drifted from its declaration
// would call the export with the wrong arguments.
#define TESSARY_CHECK_TYPE(name)                                                                   \
    static_assert(std::is_same_v<decltype(&name), TessaryFn_##name>, #name);
TESSARY_EXPORTS(TESSARY_CHECK_TYPE)
#undef TESSARY_CHECK_TYPE

#define TESSARY_NAME(name) #name,
const std::vector<std::string> kProgramNames = {TESSARY_PROGRAM_EXPORTS(TESSARY_NAME)};
const std::vector<std::string> kOtherNames = {TESSARY_OTHER_EXPORTS(TESSARY_NAME)};
const std::vector<std::string> kAllNames = {TESSARY_EXPORTS(TESSARY_NAME)};
#undef TESSARY_NAME

// Counted from the interface's tables: life cycle and settings 7, texts and language 4, devices
// 27, medium and tracks 9, disc sessions and directories 10, projects and options 26, long
// operations 11, speeds, sectors and the further calls 24, event registration 19, read-back 12,
// ResetCallbacks 1, and the 13 dialog, CD-Text and network-tag exports: 163. The program's
// loader resolves 141 of them; the other 22 are SaveLogToFile, SetGetTextEventCallback, GetASPI,
// GetReadDevice, GetImageFilePath, SaveOptionsToFile, SetOptionsFromFile, SetVCDKeyHandler,
// SetVCDTimeOutHandler, SetAudioDecoderEventCallback and the 12 read-backs.
constexpr std::size_t kExportCount = 163;
constexpr std::size_t kProgramExportCount = 141;

std::set<std::string> Duplicates(const std::vector<std::string>& names) {
    std::set<std::string> seen;
    std::set<std::string> twice;
    for (const std::string& name : names) {
        if (!seen.insert(name).second) {
            twice.insert(name);
        }
    }
    return twice;
}

// The names of the functions the header declares, read from its text.
std::set<std::string> DeclaredExports() {
    std::ifstream in(std::string(TESSARY_SOURCE_DIR) + "/engine/api/TessaryApi.h");
    std::stringstream text;
    text << in.rdbuf();
    const std::string header = text.str();
    const std::regex declaration(R"(TESSARY_EXPORT\s+[\w:]+\s+(\w+)\s*\()");
    std::set<std::string> names;
    for (auto it = std::sregex_iterator(header.begin(), header.end(), declaration);
         it != std::sregex_iterator(); ++it) {
        names.insert((*it)[1].str());
    }
    return names;
}

TEST(FlatInterfaceHeader, NameListHoldsEveryExportOnce) {
    EXPECT_EQ(kAllNames.size(), kExportCount);
    EXPECT_EQ(kProgramNames.size(), kProgramExportCount);
    EXPECT_EQ(kOtherNames.size(), kExportCount - kProgramExportCount);
    EXPECT_TRUE(Duplicates(kAllNames).empty())
        << "listed twice: " << ::testing::PrintToString(Duplicates(kAllNames));

    // A declaration missing from the list would be neither resolved nor checked.
    const std::set<std::string> declared = DeclaredExports();
    const std::set<std::string> listed(kAllNames.begin(), kAllNames.end());
    EXPECT_EQ(declared, listed);
}

// A client's table of entry points filled with dlsym, the way the program's loader uses the list.
constexpr const char* kClientSource = R"(#include "api/TessaryApi.h"
#include <dlfcn.h>
struct EntryPoints {
#define TESSARY_SLOT(name) TessaryFn_##name name = nullptr;
    TESSARY_EXPORTS(TESSARY_SLOT)
#undef TESSARY_SLOT
};
bool Resolve(void* library, EntryPoints& table) {
    bool all = true;
#define TESSARY_RESOLVE(name)                                                  \
    table.name = reinterpret_cast<TessaryFn_##name>(dlsym(library, #name));   \
    all = all && table.name != nullptr;
    TESSARY_EXPORTS(TESSARY_RESOLVE)
#undef TESSARY_RESOLVE
    return all;
}
)";

TEST(FlatInterfaceHeader, BuildsForAClientAloneAndBesideQt) {
    if (!testsupport::HaveTool("g++")) {
        GTEST_SKIP() << "no g++";
    }
    testsupport::TempDir dir;
    const auto alone = dir / "client.cpp";
    std::ofstream(alone) << kClientSource;
    EXPECT_EQ(testsupport::CompileCxx(alone, "-fsyntax-only"), 0);

    if (testsupport::Run("pkg-config --exists Qt6Widgets") != 0) {
        GTEST_SKIP() << "no Qt 6 development files";
    }
    const auto withQt = dir / "qt_client.cpp";
    std::ofstream(withQt) << "#include <QtWidgets>\n" << kClientSource;
    EXPECT_EQ(
        testsupport::CompileCxx(withQt, "-fsyntax-only -fPIC $(pkg-config --cflags Qt6Widgets)"),
        0);
}

// The library builds with hidden visibility: only the engine-build marking keeps an export
// visible, and a client's include marks nothing.
TEST(FlatInterfaceHeader, EngineBuildKeepsExportsVisible) {
    if (!testsupport::HaveTool("g++") || !testsupport::HaveTool("nm")) {
        GTEST_SKIP() << "no g++ or nm";
    }
    testsupport::TempDir dir;
    const auto source = dir / "exports.cpp";
    std::ofstream(source) << "#include \"api/TessaryApi.h\"\n"
                             "EErrorCode Abort() noexcept { return ERR_SDK_ERROR_NO; }\n"
                             "std::int32_t GetMpegCount() noexcept { return 0; }\n";
    struct Case {
        const char* defines;
        int expectedMatches; // grep's status: 0 found, 1 not found
    };
    for (const Case& c : {Case{"-DTESSARY_ENGINE_BUILD", 0}, Case{"", 1}}) {
        const auto library = dir / "exports.so";
        ASSERT_EQ(
            testsupport::CompileCxx(source, std::string("-shared -fPIC -fvisibility=hidden ") +
                                                c.defines + " -o '" + library.string() + "'"),
            0)
            << c.defines;
        for (const char* name : {"Abort", "GetMpegCount"}) {
            EXPECT_EQ(testsupport::Run("nm -D --defined-only '" + library.string() +
                                       "' | grep -qw " + name),
                      c.expectedMatches)
                << name << " with '" << c.defines << "'";
        }
    }
}

} // namespace
