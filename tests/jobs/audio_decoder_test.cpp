// labels: tsan
// The binding to the audio player library and the decoder that turns its pushed samples into
// chunks a reader pulls: a stub library that pushes a file's own bytes shows the chunk
// boundaries and the stop, the real library decodes a WAVE that sox made.
#include "TestSupport.h"
#include "foundation/CallBacks.h"
#include "foundation/MessageTable.h"
#include "jobs/Mp3Decoder.h"
#include "jobs/PlayerLibraryBinding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

constexpr std::size_t kChunk = 63504; // 27 audio sectors, as the CUE audio reader asks
const std::string kStub = TESSARY_BINARY_DIR "/tests/stub_player.so";
const std::string kStubMissingExport = TESSARY_BINARY_DIR "/tests/stub_player_missing_export.so";
const std::string kRealPlayer = TESSARY_BIN_DIR "/KivPlayerU32.so";

bool ModuleLoaded(const std::string& file) {
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (module != nullptr) {
        dlclose(module);
    }
    return module != nullptr;
}

// The loaded stub's test counters, through a reference of its own to the module.
class StubControl {
public:
    StubControl() : module_(dlopen(kStub.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
        if (module_ != nullptr) {
            dataCalls_ = reinterpret_cast<Counter>(dlsym(module_, "StubPlayerDataCalls"));
            openHandles_ = reinterpret_cast<Counter>(dlsym(module_, "StubPlayerOpenHandles"));
        }
    }
    ~StubControl() {
        if (module_ != nullptr) {
            dlclose(module_);
        }
    }
    StubControl(const StubControl&) = delete;
    StubControl& operator=(const StubControl&) = delete;

    bool Ready() const { return dataCalls_ != nullptr && openHandles_ != nullptr; }
    std::uint64_t DataCalls() const { return dataCalls_(); }
    std::uint64_t OpenHandles() const { return openHandles_(); }

private:
    using Counter = std::uint64_t (*)();
    void* module_;
    Counter dataCalls_ = nullptr;
    Counter openHandles_ = nullptr;
};

// Bytes that differ from chunk to chunk and within one, so that a misplaced piece shows.
std::vector<std::uint8_t> Pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t x = 12345;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return bytes;
}

KString Host(const fs::path& path) {
    return KString(path.u16string());
}

struct Decoded {
    std::vector<std::size_t> sizes; // what each Read that answered true delivered
    std::vector<std::uint8_t> bytes;
};

// Reads until Read answers false; that last call must deliver nothing.
Decoded ReadToEnd(Mp3Lib::IDecoder& decoder, std::size_t readSize) {
    Decoded out;
    std::vector<std::uint8_t> buffer(readSize);
    std::size_t delivered = 0;
    while (decoder.Read(buffer.data(), readSize, delivered)) {
        out.sizes.push_back(delivered);
        out.bytes.insert(out.bytes.end(), buffer.begin(), buffer.begin() + delivered);
    }
    EXPECT_EQ(delivered, 0u);
    return out;
}

TEST(PlayerLibraryBinding, AvailableOnlyWithAllSixNames) {
    struct Case {
        std::string file;
        bool available;
    };
    const Case cases[] = {
        {kStubMissingExport, false}, // lacks GetPlayerTime, which the engine never calls
        {TESSARY_BINARY_DIR "/tests/no_such_player.so", false},
        {kStub, true},
        {kRealPlayer, true},
    };
    TempDir dir;
    WriteAll(dir / "a.raw", Pattern(4 * 44100));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        PlayerLibraryBinding binding;
        EXPECT_EQ(binding.Load(c.file), c.available);
        EXPECT_EQ(binding.IsAvailable(), c.available);
        EXPECT_EQ(ModuleLoaded(c.file), c.available) << "an incomplete library stays loaded";
        std::int32_t seconds = -1;
        EXPECT_EQ(binding.GetPlayTimeSeconds(Host(dir / "a.raw"), seconds),
                  c.available && c.file == kStub);
        KivPlayHandle handle = 0;
        if (!c.available) {
            EXPECT_EQ(seconds, -1);
            EXPECT_FALSE(binding.PlayFile(Host(dir / "a.raw")));
            EXPECT_FALSE(binding.PlayWithCallback(Host(dir / "a.raw"), nullptr, handle, true));
            EXPECT_FALSE(binding.StopAndFree(handle));
        }
        binding.Unload();
        EXPECT_FALSE(binding.IsAvailable());
        EXPECT_FALSE(ModuleLoaded(c.file));
    }
}

TEST(PlayerLibraryBinding, SearchFindsNoLibraryBesideTheTestProgram) {
    // Neither this program's folder nor the engine's module (this program too) holds one.
    PlayerLibraryBinding binding;
    EXPECT_FALSE(binding.Load());
    EXPECT_FALSE(binding.IsAvailable());
}

TEST(PlayerLibraryBinding, PlayTimesComeFromTheInformationBlock) {
    PlayerLibraryBinding binding;
    ASSERT_TRUE(binding.Load(kStub));
    TempDir dir;
    WriteAll(dir / "a.raw", Pattern(2 * 44100 * 4 + 4)); // two seconds and one frame
    std::int32_t seconds = 0;
    double precise = 0;
    ASSERT_TRUE(binding.GetPlayTimeSeconds(Host(dir / "a.raw"), seconds));
    ASSERT_TRUE(binding.GetPlayTimePrecise(Host(dir / "a.raw"), precise));
    EXPECT_EQ(seconds, 3);
    EXPECT_DOUBLE_EQ(precise, 88201.0 / 44100.0);
    EXPECT_FALSE(binding.GetPlayTimeSeconds(Host(dir / "missing.raw"), seconds));
    EXPECT_FALSE(binding.GetPlayTimePrecise(Host(dir / "missing.raw"), precise));
}

TEST(PlayerLibraryBinding, APlainPlaybackEndsWhenAnotherUseOfTheLibraryBegins) {
    PlayerLibraryBinding binding;
    ASSERT_TRUE(binding.Load(kStub));
    const StubControl stub;
    ASSERT_TRUE(stub.Ready());
    TempDir dir;
    WriteAll(dir / "a.raw", Pattern(4 * 44100));
    const KString file = Host(dir / "a.raw");

    ASSERT_TRUE(binding.PlayFile(file));
    EXPECT_EQ(stub.OpenHandles(), 1u);
    ASSERT_TRUE(binding.PlayFile(file)); // in place of the first
    EXPECT_EQ(stub.OpenHandles(), 1u);
    std::int32_t seconds = 0;
    ASSERT_TRUE(binding.GetPlayTimeSeconds(file, seconds));
    EXPECT_EQ(stub.OpenHandles(), 0u);

    ASSERT_TRUE(binding.PlayFile(file));
    binding.ReleaseCurrentPlay();
    EXPECT_EQ(stub.OpenHandles(), 0u);

    // Unloading ends it too: the library's code must not go while its playback runs.
    ASSERT_TRUE(binding.PlayFile(file));
    binding.Unload();
    EXPECT_EQ(stub.OpenHandles(), 0u);
}

// Records which of its slots the dispatcher reached, and answers as it is told.
class RecordingCallback : public Mp3Lib::IPlayCallback {
public:
    virtual ~RecordingCallback() = default;
    std::string calls;
    bool yes = true;
    std::int32_t value = 0;

    void OnData(const std::uint8_t* data, std::size_t count) override {
        calls += "data " + std::to_string(reinterpret_cast<std::uintptr_t>(data)) + " " +
                 std::to_string(count);
    }
    void OnStart() override { calls += "start"; }
    void OnEnd() override { calls += "end"; }
    void OnPause() override { calls += "pause"; }
    bool Query16() override { return Mark("q16"); }
    bool Query17() override { return Mark("q17"); }
    bool Query18() override { return Mark("q18"); }
    std::int32_t Query19() override {
        calls += "q19";
        return value;
    }
    std::int32_t Query21(bool nonNegative) override {
        calls += nonNegative ? "q21 true" : "q21 false";
        return value;
    }
    bool Query22() override { return Mark("q22"); }
    void OnNotify(std::intptr_t kind, std::intptr_t v) override {
        calls += "notify " + std::to_string(kind) + " " + std::to_string(v);
    }

private:
    bool Mark(const char* name) {
        calls += name;
        return yes;
    }
};

TEST(PlayerLibraryBinding, DispatchReachesTheSlotOfEachTypeAndKind) {
    struct Case {
        std::int32_t type;
        std::intptr_t kind;
        std::intptr_t value;
        bool yes;
        std::int32_t slotValue;
        std::string calls;
        std::int32_t answer;
    };
    const Case cases[] = {
        {0, 4096, 2352, true, 0, "data 4096 2352", 0},
        {0, 4096, 0, true, 0, "", 0},  // nothing to hand on
        {0, 4096, -4, true, 0, "", 0}, // a negative count is no data
        {0, 0, 16, true, 0, "", 0},    // nor is a null pointer
        {1, 0, 0, true, 0, "start", 0},
        {1, 1, 0, true, 0, "end", 0},
        {1, 2, 0, true, 0, "pause", 0},
        {1, 16, 0, true, 0, "q16", 0},
        {1, 17, 0, false, 0, "q17", Mp3Lib::E_FAIL},
        {1, 18, 0, false, 0, "q18", Mp3Lib::E_FAIL},
        {1, 19, 0, true, 42, "q19", 42},
        {1, 21, 0, true, 7, "q21 true", 7},
        {1, 21, -1, true, 7, "q21 false", 7},
        {1, 22, 0, true, 0, "q22", 0},
        {1, 22, 0, false, 0, "q22", Mp3Lib::E_FAIL},
        {1, 20, 0, false, 0, "", 0},
        {3, -5, 9, true, 0, "notify -5 9", 0},
        {2, 1, 0, true, 0, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.kind));
        RecordingCallback callback;
        callback.yes = c.yes;
        callback.value = c.slotValue;
        EXPECT_EQ(PlayerLibraryBinding::Dispatch(&callback, c.type, c.kind, c.value), c.answer);
        EXPECT_EQ(callback.calls, c.calls);
    }
    EXPECT_EQ(PlayerLibraryBinding::Dispatch(nullptr, 1, 1, 0), 0);
    EXPECT_EQ(Mp3Lib::E_FAIL, static_cast<std::int32_t>(0x80004005u));
}

class DecoderWithStub : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(binding_.Load(kStub));
        stub_ = std::make_unique<StubControl>();
        ASSERT_TRUE(stub_->Ready());
    }

    AutoPtr<Mp3Lib::IDecoder> Started(const fs::path& file, CallBacks* hub = nullptr) {
        auto decoder = Mp3Lib::CreateDecoder(hub, binding_);
        EXPECT_TRUE(decoder);
        decoder->SetFileName(Host(file));
        EXPECT_TRUE(decoder->Init(kChunk));
        EXPECT_TRUE(decoder->Start());
        return decoder;
    }

    PlayerLibraryBinding binding_;
    std::unique_ptr<StubControl> stub_;
    TempDir dir_;
};

TEST_F(DecoderWithStub, ChunksFollowTheStreamAndTheLastOneIsShort) {
    const auto stream = Pattern(kChunk * 3 + 100);
    WriteAll(dir_ / "a.raw", stream);
    auto decoder = Started(dir_ / "a.raw");
    const Decoded got = ReadToEnd(*decoder, kChunk);
    EXPECT_EQ(got.sizes, (std::vector<std::size_t>{kChunk, kChunk, kChunk, 100}));
    EXPECT_TRUE(got.bytes == stream);
    // Once finished it stays finished.
    std::uint8_t byte = 0;
    std::size_t delivered = 1;
    EXPECT_FALSE(decoder->Read(&byte, 1, delivered));
    EXPECT_EQ(delivered, 0u);
    decoder->Stop();
    decoder->Free();
    EXPECT_EQ(stub_->OpenHandles(), 0u) << "a playback that ran to its end keeps its handle";
}

TEST_F(DecoderWithStub, ASmallReadTakesPartOfOneChunkAndTheRestComesNext) {
    const auto stream = Pattern(kChunk * 3 + 100);
    WriteAll(dir_ / "a.raw", stream);
    auto decoder = Started(dir_ / "a.raw");
    const Decoded got = ReadToEnd(*decoder, 10000);
    std::vector<std::size_t> expected;
    for (int chunk = 0; chunk < 3; ++chunk) {
        expected.insert(expected.end(), 6, 10000);
        expected.push_back(kChunk - 60000);
    }
    expected.push_back(100);
    EXPECT_EQ(got.sizes, expected);
    EXPECT_TRUE(got.bytes == stream);
    decoder->Stop();
}

TEST_F(DecoderWithStub, StopEndsTheLibrarysWaitForAFreeChunkAndDropsTheRest) {
    const std::uint64_t before = stub_->DataCalls();
    const auto stream = Pattern(kChunk * 40);
    WriteAll(dir_ / "a.raw", stream);
    auto decoder = Started(dir_ / "a.raw");
    // The stub pushes 27 pieces per chunk: after 32 chunks its next piece waits for a free one.
    const std::uint64_t ringFull = 32 * 27;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (stub_->DataCalls() - before < ringFull && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(stub_->DataCalls() - before, ringFull);
    decoder->Stop(); // returns only when the library's thread has left its wait
    EXPECT_EQ(stub_->OpenHandles(), 0u);

    // What was in the ring before the stop is still there; nothing after it.
    const Decoded got = ReadToEnd(*decoder, kChunk);
    EXPECT_EQ(got.sizes, std::vector<std::size_t>(32, kChunk));
    EXPECT_TRUE(std::equal(got.bytes.begin(), got.bytes.end(), stream.begin()));
    decoder->Free();
}

// The hub's InfoText notices, waited for.
struct InfoTexts {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::u16string> texts;

    static void Add(const char16_t* text, std::int32_t level, void* user) {
        auto& self = *static_cast<InfoTexts*>(user);
        std::lock_guard guard(self.lock);
        self.texts.push_back(std::u16string(text) + u" " + (level == 0 ? u"0" : u"?"));
        self.changed.notify_all();
    }
    std::vector<std::u16string> WaitFor(std::size_t count) {
        std::unique_lock guard(lock);
        changed.wait_for(guard, std::chrono::seconds(30), [&] { return texts.size() >= count; });
        return texts;
    }
};

TEST_F(DecoderWithStub, AFileThatCannotPlayIsToldAndReadsNothing) {
    CallBacks hub;
    InfoTexts notices;
    hub.SetInfoTextCallback(&InfoTexts::Add, &notices);
    ASSERT_TRUE(hub.Start());
    const KString missing = Host(dir_ / "missing.wav");
    const std::u16string expected =
        KString::FromFormat(BuiltinMessageText(139), missing).Str() + u" 0";

    PlayerLibraryBinding unloaded;
    for (PlayerLibraryBinding* binding : {&binding_, &unloaded}) {
        auto decoder = Mp3Lib::CreateDecoder(&hub, *binding);
        decoder->SetFileName(missing);
        ASSERT_TRUE(decoder->Init(kChunk));
        ASSERT_TRUE(decoder->Start());
        EXPECT_TRUE(ReadToEnd(*decoder, kChunk).sizes.empty());
        decoder->Stop();
    }
    EXPECT_EQ(notices.WaitFor(2), (std::vector<std::u16string>{expected, expected}));
    hub.Stop();
}

TEST(Decoder, NeverStartedOrUninitialisedReadsNothing) {
    PlayerLibraryBinding binding;
    Mp3Lib::CDecoder uninitialised(nullptr, binding);
    EXPECT_FALSE(uninitialised.Init(0));
    EXPECT_FALSE(uninitialised.Start());
    std::uint8_t byte = 0;
    std::size_t delivered = 1;
    EXPECT_FALSE(uninitialised.Read(&byte, 1, delivered));
    EXPECT_EQ(delivered, 0u);

    Mp3Lib::CDecoder stoppedBeforeStart(nullptr, binding);
    ASSERT_TRUE(stoppedBeforeStart.Init(kChunk));
    stoppedBeforeStart.Stop();
    EXPECT_FALSE(stoppedBeforeStart.Read(&byte, 1, delivered));
}

TEST(Decoder, RealLibraryDeliversTheWavesPcmExactly) {
    if (!HaveTool("sox")) {
        GTEST_SKIP() << "sox is not installed";
    }
    TempDir dir;
    const fs::path wave = dir / "tone.wav";
    // 2.5 s, not a whole number of chunks; different tones left and right.
    ASSERT_EQ(testsupport::Run("sox -D -n -r 44100 -c 2 -b 16 '" + wave.string() +
                               "' synth 2.5 sine 440 sine 660 vol 0.5"),
              0);
    ASSERT_EQ(testsupport::Run("sox '" + wave.string() + "' -t raw '" +
                               (dir / "tone.raw").string() + "'"),
              0);
    const auto pcm = ReadAll(dir / "tone.raw");

    PlayerLibraryBinding binding;
    ASSERT_TRUE(binding.Load(kRealPlayer));
    auto decoder = Mp3Lib::CreateDecoder(nullptr, binding);
    decoder->SetFileName(Host(wave));
    ASSERT_TRUE(decoder->Init(kChunk));
    ASSERT_TRUE(decoder->Start());
    const Decoded got = ReadToEnd(*decoder, kChunk);
    decoder->Stop();
    decoder->Free();
    ASSERT_EQ(got.bytes.size(), pcm.size());
    EXPECT_TRUE(got.bytes == pcm) << "not bit-exact";
    EXPECT_EQ(got.sizes.size(), (pcm.size() + kChunk - 1) / kChunk);
}

} // namespace
