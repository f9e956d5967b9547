// labels: tsan
// The audio player library as the engine uses it: loaded by file name, all six names resolved,
// files decoded into CD audio and checked against sox, lame and mpg123.
#include "KivPlayerU32.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <future>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using namespace testsupport;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::uint32_t kWaitMs = 120000;

// The library stays loaded for the whole run, as it does in the engine.
struct PlayerLibrary {
    void* module = nullptr;
    KivPlayMp3Fn play = nullptr;
    KivStopPlayMp3Fn stop = nullptr;
    KivFreePlayHandleFn free = nullptr;
    KivWaitPlayMp3Fn wait = nullptr;
    KivGetPlayerTimeFn time = nullptr;
    KivGetMp3InfoFn info = nullptr;

    PlayerLibrary() {
        module = dlopen(TESSARY_BIN_DIR "/KivPlayerU32.so", RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            return;
        }
        play = reinterpret_cast<KivPlayMp3Fn>(dlsym(module, "PlayMp3"));
        stop = reinterpret_cast<KivStopPlayMp3Fn>(dlsym(module, "StopPlayMp3"));
        free = reinterpret_cast<KivFreePlayHandleFn>(dlsym(module, "FreePlayHandle"));
        wait = reinterpret_cast<KivWaitPlayMp3Fn>(dlsym(module, "WaitPlayMp3"));
        time = reinterpret_cast<KivGetPlayerTimeFn>(dlsym(module, "GetPlayerTime"));
        info = reinterpret_cast<KivGetMp3InfoFn>(dlsym(module, "GetMp3Info"));
    }
    bool Complete() const { return play && stop && free && wait && time && info; }
};

const PlayerLibrary& Lib() {
    static const PlayerLibrary library;
    return library;
}

std::u16string Wide(const fs::path& path) {
    return path.u16string();
}

// What a playback handed to its callback.
struct Recording {
    std::vector<std::uint8_t> bytes;
    std::string calls; // 's' start, 'd' data, 'e' end, '?' anything else
    bool oddSizes = false;
};

std::int32_t Record(void* object, std::int32_t type, std::intptr_t kind, std::intptr_t value) {
    auto& r = *static_cast<Recording*>(object);
    if (type == KIV_PLAY_DATA) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(kind);
        r.bytes.insert(r.bytes.end(), data, data + value);
        r.oddSizes = r.oddSizes || value <= 0 || value % 4 != 0;
        r.calls += 'd';
    } else if (type == KIV_PLAY_NOTICE && kind == KIV_NOTICE_START && value == 0) {
        r.calls += 's';
    } else if (type == KIV_PLAY_NOTICE && kind == KIV_NOTICE_END && value == 0) {
        r.calls += 'e';
    } else {
        r.calls += '?';
    }
    return 0;
}

struct Decoded {
    bool ok = false;
    std::vector<std::uint8_t> bytes;
    std::uint32_t positionMs = 0;
};

// Plays the file into a callback to its end, as the engine's decoder does.
Decoded Decode(const fs::path& file) {
    Decoded out;
    Recording rec;
    KivPlayHandle handle = 0;
    const std::u16string path = Wide(file);
    if (Lib().play(path.c_str(), &rec, &handle, &Record, 0) == 0) {
        EXPECT_EQ(handle, 0u);
        return out;
    }
    EXPECT_NE(handle, 0u);
    EXPECT_NE(Lib().wait(handle, kWaitMs), 0) << "the playback did not end";
    EXPECT_NE(Lib().time(handle, &out.positionMs), 0);
    EXPECT_NE(Lib().stop(handle), 0);
    EXPECT_NE(Lib().free(handle), 0);
    EXPECT_EQ(rec.calls.front(), 's');
    EXPECT_EQ(rec.calls.back(), 'e');
    EXPECT_EQ(rec.calls.find_first_not_of('d', 1), rec.calls.size() - 1) << rec.calls;
    EXPECT_FALSE(rec.oddSizes);
    out.ok = true;
    out.bytes = std::move(rec.bytes);
    return out;
}

std::vector<std::int16_t> Samples(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

bool Info(const fs::path& file, KivMp3Info& info) {
    const std::u16string path = Wide(file);
    return Lib().info(path.c_str(), &info) != 0;
}

// The length in seconds that soxi reads from the file.
double SoxiSeconds(const TempDir& dir, const fs::path& file) {
    const fs::path out = dir / "soxi.txt";
    if (testsupport::Run("soxi -D '" + file.string() + "' > '" + out.string() + "'") != 0) {
        return -1.0;
    }
    const auto text = ReadAll(out);
    return std::stod(std::string(text.begin(), text.end()));
}

// Root mean square of one channel of interleaved stereo, frames [from, to).
double Rms(const std::vector<std::int16_t>& stereo, int channel, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        const double s = stereo[2 * i + static_cast<std::size_t>(channel)];
        sum += s * s;
    }
    return std::sqrt(sum / static_cast<double>(to - from));
}

std::size_t SignChanges(const std::vector<std::int16_t>& stereo, std::size_t from, std::size_t to) {
    std::size_t changes = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        changes += (stereo[2 * i] >= 0) != (stereo[2 * i - 2] >= 0) ? 1 : 0;
    }
    return changes;
}

class Player : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Lib().Complete())
            << "KivPlayerU32.so or one of its six names is missing: " << dlerror();
    }
    static void NeedTools(std::initializer_list<const char*> tools) {
        for (const char* tool : tools) {
            if (!HaveTool(tool)) {
                GTEST_SKIP() << tool << " is not installed";
            }
        }
    }
    // A sine made by sox (no dither, so that silence stays silent).
    fs::path Sox(const std::string& name, const std::string& format, const std::string& effects) {
        const fs::path file = dir_ / name;
        EXPECT_EQ(testsupport::Run("sox -D -n " + format + " '" + file.string() + "' " + effects),
                  0);
        return file;
    }
    TempDir dir_;
};

TEST_F(Player, CdWaveComesOutAsSoxReadsIt) {
    NeedTools({"sox", "soxi"});
    // Different tones left and right, so that swapped channels show.
    const fs::path wave =
        Sox("cd.wav", "-r 44100 -c 2 -b 16", "synth 3.3 sine 440 sine 660 vol 0.5");
    ASSERT_EQ(
        testsupport::Run("sox '" + wave.string() + "' -t raw '" + (dir_ / "cd.raw").string() + "'"),
        0);

    const Decoded decoded = Decode(wave);
    ASSERT_TRUE(decoded.ok);
    EXPECT_TRUE(decoded.bytes == ReadAll(dir_ / "cd.raw")) << "not bit-exact";
    EXPECT_EQ(decoded.positionMs, 3300u);

    KivMp3Info info{};
    ASSERT_TRUE(Info(wave, info));
    EXPECT_EQ(info.sampleRate, 44100);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.frames, 145530);
    EXPECT_EQ(info.playSeconds, 4); // rounded up: the whole sound fits
    EXPECT_DOUBLE_EQ(info.lengthSeconds, SoxiSeconds(dir_, wave));
    EXPECT_NEAR(info.bitRate, 1411, 2);
}

// Each MP3 is decoded as mpg123 decodes it: same length and alignment (the encoder's delay and
// padding removed when the file says them), samples within one step (decoders round apart).
TEST_F(Player, Mp3ComesOutAsMpg123ReadsIt) {
    NeedTools({"sox", "soxi", "lame", "mpg123"});
    const fs::path stereo = Sox("st.wav", "-r 44100 -c 2 -b 16", "synth 2.5 sine 1000 sine 1500");
    const fs::path mono = Sox("mono.wav", "-r 44100 -c 1 -b 16", "synth 2.5 sine 800 vol 0.7");
    struct Case {
        const char* name;
        fs::path source;
        const char* lameOptions;
        bool knowsItsLength; // a header names the length and the encoder's delay and padding
    };
    const Case cases[] = {
        {"cbr", stereo, "-b 192", true},
        {"vbr", stereo, "-V 2", true},
        {"mono", mono, "-V 4", true},
        // Without the header the length is found by reading; a variable bit rate makes an
        // estimate from the first frame come out short.
        {"vbr-without-header", stereo, "-t -V 0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path mp3 = dir_ / (std::string(c.name) + ".mp3");
        const fs::path raw = dir_ / (std::string(c.name) + ".raw");
        ASSERT_EQ(testsupport::Run(std::string("lame --quiet ") + c.lameOptions + " '" +
                                   c.source.string() + "' '" + mp3.string() + "'"),
                  0);
        ASSERT_EQ(testsupport::Run("mpg123 -q --stereo -s '" + mp3.string() + "' > '" +
                                   raw.string() + "'"),
                  0);

        const Decoded decoded = Decode(mp3);
        ASSERT_TRUE(decoded.ok);
        const auto ours = Samples(decoded.bytes);
        const auto theirs = Samples(ReadAll(raw));
        ASSERT_EQ(ours.size(), theirs.size());
        int worst = 0;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            worst = std::max(worst, std::abs(ours[i] - theirs[i]));
        }
        EXPECT_LE(worst, 1);

        KivMp3Info info{};
        ASSERT_TRUE(Info(mp3, info));
        EXPECT_EQ(info.sampleRate, 44100);
        EXPECT_EQ(info.frames, static_cast<std::int64_t>(ours.size() / 2));
        EXPECT_DOUBLE_EQ(info.lengthSeconds, static_cast<double>(ours.size() / 2) / 44100.0);
        EXPECT_EQ(info.playSeconds, static_cast<std::int32_t>(std::ceil(info.lengthSeconds)));
        if (c.knowsItsLength) {
            EXPECT_DOUBLE_EQ(info.lengthSeconds, SoxiSeconds(dir_, c.source));
        }
    }
}

TEST_F(Player, OtherRatesAndChannelsBecomeCdAudio) {
    NeedTools({"sox", "soxi"});
    // Half a second of silence, 1.5 s of 1 kHz, half a second of silence, at 22050 Hz mono.
    const fs::path mono =
        Sox("m22.wav", "-r 22050 -c 1 -b 16", "synth 1.5 sine 1000 vol 0.5 pad 0.5 0.5");
    const Decoded decoded = Decode(mono);
    ASSERT_TRUE(decoded.ok);
    const auto out = Samples(decoded.bytes);
    const std::size_t frames = out.size() / 2;
    EXPECT_NEAR(static_cast<double>(frames), 2.5 * 44100, 4);
    ASSERT_GE(frames, 110000u);
    for (std::size_t i = 0; i < frames; ++i) {
        ASSERT_EQ(out[2 * i], out[2 * i + 1]) << "mono must reach both sides, frame " << i;
    }
    const std::size_t margin = 441; // 10 ms around the edges, for the resampler's ringing
    EXPECT_LT(Rms(out, 0, 0, 22050 - margin), 2.0);
    EXPECT_NEAR(Rms(out, 0, 22050 + margin, 88200 - margin), 0.5 * 32768 / std::sqrt(2.0), 300);
    EXPECT_LT(Rms(out, 0, 88200 + margin, frames), 2.0);
    // 1 kHz: two sign changes a millisecond.
    EXPECT_NEAR(static_cast<double>(SignChanges(out, 22050, 88200)), 3000, 10);

    KivMp3Info info{};
    ASSERT_TRUE(Info(mono, info));
    EXPECT_EQ(info.sampleRate, 22050);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.playSeconds, 3);
    EXPECT_DOUBLE_EQ(info.lengthSeconds, SoxiSeconds(dir_, mono));

    // 5.1 at 48 kHz with a tone on front left only: it stays on the left.
    const fs::path surround =
        Sox("s48.wav", "-r 48000 -c 6 -b 16", "synth 1 sine 1000 vol 0.5 remix 1 0 0 0 0 0");
    const Decoded mixed = Decode(surround);
    ASSERT_TRUE(mixed.ok);
    const auto mix = Samples(mixed.bytes);
    const std::size_t mixFrames = mix.size() / 2;
    EXPECT_NEAR(static_cast<double>(mixFrames), 44100, 4);
    ASSERT_GE(mixFrames, 44000u);
    EXPECT_GT(Rms(mix, 0, margin, mixFrames - margin), 2000.0);
    EXPECT_EQ(Rms(mix, 1, 0, mixFrames), 0.0);
}

TEST_F(Player, BadInputAnswersZero) {
    NeedTools({"sox"});
    const fs::path wave = Sox("ok.wav", "-r 44100 -c 2 -b 16", "synth 1 sine 440 vol 0.5");
    const auto bytes = ReadAll(wave);
    WriteAll(dir_ / "header.wav", {bytes.begin(), bytes.begin() + 30});
    WriteAll(dir_ / "empty.wav", {});
    WriteAll(dir_ / "text.wav", {'n', 'o', 't', ' ', 's', 'o', 'u', 'n', 'd', '\n'});
    fs::create_directory(dir_ / "folder.wav");
    ASSERT_EQ(mkfifo((dir_ / "fifo.wav").c_str(), 0600), 0); // must not block the caller

    const std::u16string loneSurrogate = u"/tmp/\xD800.wav";
    std::vector<std::pair<std::string, std::u16string>> paths = {{"lone surrogate", loneSurrogate},
                                                                 {"empty path", u""}};
    for (const char* name :
         {"missing.wav", "header.wav", "empty.wav", "text.wav", "folder.wav", "fifo.wav"}) {
        paths.emplace_back(name, Wide(dir_ / name));
    }
    for (const auto& [what, path] : paths) {
        SCOPED_TRACE(what);
        Recording rec;
        KivPlayHandle handle = 99;
        EXPECT_EQ(Lib().play(path.c_str(), &rec, &handle, &Record, 0), 0);
        EXPECT_EQ(handle, 0u);
        EXPECT_TRUE(rec.calls.empty());
        KivMp3Info info;
        std::memset(&info, 0xAB, sizeof info);
        EXPECT_EQ(Lib().info(path.c_str(), &info), 0);
        const KivMp3Info zero{};
        EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);
    }

    // Null arguments, and handles that are 0 or unknown.
    const std::u16string good = Wide(wave);
    Recording rec;
    KivPlayHandle handle = 99;
    KivMp3Info info{};
    std::uint32_t ms = 0;
    EXPECT_EQ(Lib().play(nullptr, &rec, &handle, &Record, 0), 0);
    EXPECT_EQ(Lib().play(good.c_str(), &rec, nullptr, &Record, 0), 0);
    EXPECT_EQ(Lib().play(good.c_str(), &rec, &handle, nullptr, 0), 0);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(Lib().info(nullptr, &info), 0);
    EXPECT_EQ(Lib().info(good.c_str(), nullptr), 0);
    for (KivPlayHandle h : {KivPlayHandle{0}, KivPlayHandle{123456}}) {
        EXPECT_EQ(Lib().stop(h), 0);
        EXPECT_EQ(Lib().free(h), 0);
        EXPECT_EQ(Lib().wait(h, 0), 0);
        EXPECT_EQ(Lib().time(h, &ms), 0);
    }
    EXPECT_TRUE(rec.calls.empty());
}

// A file cut short in its sound plays what is there; its length is what is there.
TEST_F(Player, WaveCutInItsDataPlaysWhatIsThere) {
    NeedTools({"sox"});
    const fs::path wave = Sox("cut.wav", "-r 44100 -c 2 -b 16", "synth 1 sine 440 vol 0.5");
    ASSERT_EQ(testsupport::Run("sox '" + wave.string() + "' -t raw '" +
                               (dir_ / "cut.raw").string() + "'"),
              0);
    const auto whole = ReadAll(wave);
    const auto raw = ReadAll(dir_ / "cut.raw");
    const std::size_t header = whole.size() - raw.size();
    const std::size_t kept = 40000;
    WriteAll(dir_ / "short.wav", {whole.begin(), whole.begin() + header + kept + 3});

    const Decoded decoded = Decode(dir_ / "short.wav");
    ASSERT_TRUE(decoded.ok);
    EXPECT_TRUE(decoded.bytes == std::vector<std::uint8_t>(raw.begin(), raw.begin() + kept));
    KivMp3Info info{};
    ASSERT_TRUE(Info(dir_ / "short.wav", info));
    EXPECT_EQ(info.frames, static_cast<std::int64_t>(kept / 4));
}

// This machine and CI have no sound device; a machine with one plays, and is stopped here.
TEST_F(Player, PlainPlaybackFailsCleanlyWithoutDevice) {
    NeedTools({"sox"});
    const fs::path wave = Sox("plain.wav", "-r 44100 -c 2 -b 16", "synth 1 sine 440 vol 0.1");
    const std::u16string path = Wide(wave);
    KivPlayHandle handle = 99;
    if (Lib().play(path.c_str(), nullptr, &handle, nullptr, 1) == 0) {
        EXPECT_EQ(handle, 0u);
        return;
    }
    EXPECT_NE(handle, 0u);
    EXPECT_NE(Lib().stop(handle), 0);
    EXPECT_NE(Lib().free(handle), 0);
}

// The callback blocks, as the engine's decoder does while it waits for a free chunk; the stop
// comes in the middle of a long file.
struct Blocking {
    std::mutex mutex;
    std::condition_variable changed;
    int chunks = 0;
    bool blocked = false;
    bool release = false;
    std::atomic<bool> stopReturned{false};
    std::atomic<int> lateCalls{0};
    std::atomic<std::size_t> bytes{0};
    std::string calls;
};

std::int32_t BlockOnThirdChunk(void* object, std::int32_t type, std::intptr_t kind,
                               std::intptr_t value) {
    auto& b = *static_cast<Blocking*>(object);
    if (b.stopReturned) {
        ++b.lateCalls;
    }
    std::unique_lock lock(b.mutex);
    b.calls += type == KIV_PLAY_DATA ? 'd' : (kind == KIV_NOTICE_END ? 'e' : 's');
    if (type == KIV_PLAY_DATA) {
        b.bytes += static_cast<std::size_t>(value);
        if (++b.chunks == 3) {
            b.blocked = true;
            b.changed.notify_all();
            b.changed.wait_for(lock, 30s, [&] { return b.release; });
        }
    }
    return 0;
}

TEST_F(Player, StopWhileTheCallbackBlocks) {
    NeedTools({"sox"});
    const fs::path wave = Sox("long.wav", "-r 44100 -c 2 -b 16", "synth 60 sine 440 vol 0.5");
    const std::u16string path = Wide(wave);
    Blocking b;
    KivPlayHandle handle = 0;
    ASSERT_NE(Lib().play(path.c_str(), &b, &handle, &BlockOnThirdChunk, 0), 0);
    {
        std::unique_lock lock(b.mutex);
        ASSERT_TRUE(b.changed.wait_for(lock, 30s, [&] { return b.blocked; }));
    }
    auto stopped = std::async(std::launch::async, [&] {
        Lib().stop(handle);
        b.stopReturned = true;
    });
    // The stop waits for the callback to return, then for the thread to end.
    EXPECT_EQ(stopped.wait_for(100ms), std::future_status::timeout);
    {
        std::lock_guard lock(b.mutex);
        b.release = true;
    }
    b.changed.notify_all();
    ASSERT_EQ(stopped.wait_for(30s), std::future_status::ready) << "the stop did not return";
    EXPECT_NE(Lib().free(handle), 0);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(b.lateCalls, 0);
    EXPECT_LT(b.bytes, 60u * 44100 * 4 / 2);
    std::lock_guard lock(b.mutex);
    EXPECT_EQ(b.calls.front(), 's');
    EXPECT_EQ(b.calls.back(), 'e');
}

// A callback that stops and frees its own playback: neither call waits for itself.
struct SelfStopping {
    KivPlayHandle handle = 0;
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    int chunks = 0;
};

std::int32_t StopMyself(void* object, std::int32_t type, std::intptr_t kind, std::intptr_t) {
    auto& s = *static_cast<SelfStopping*>(object);
    if (type == KIV_PLAY_DATA && ++s.chunks == 2) {
        Lib().stop(s.handle);
        Lib().free(s.handle);
        EXPECT_EQ(Lib().wait(s.handle, 0), 0);
    }
    if (type == KIV_PLAY_NOTICE && kind == KIV_NOTICE_END) {
        std::lock_guard lock(s.mutex);
        s.ended = true;
        s.changed.notify_all();
    }
    return 0;
}

TEST_F(Player, CallbackMayStopItsOwnPlayback) {
    NeedTools({"sox"});
    const fs::path wave = Sox("self.wav", "-r 44100 -c 2 -b 16", "synth 10 sine 440 vol 0.5");
    const std::u16string path = Wide(wave);
    SelfStopping s;
    ASSERT_NE(Lib().play(path.c_str(), &s, &s.handle, &StopMyself, 0), 0);
    std::unique_lock lock(s.mutex);
    ASSERT_TRUE(s.changed.wait_for(lock, 30s, [&] { return s.ended; }));
    EXPECT_EQ(s.chunks, 2);
}

} // namespace
