// labels: tsan
#include "foundation/KLogger.h"
#include "foundation/KThread.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

std::tm At140309() {
    std::tm t{};
    t.tm_hour = 14;
    t.tm_min = 3;
    t.tm_sec = 9;
    return t;
}

std::vector<std::uint8_t> Utf16Le(std::u16string_view text) {
    std::vector<std::uint8_t> bytes;
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
}

class Worker : public KThread {
public:
    explicit Worker(std::function<void()> body) : body_(std::move(body)) {}
    void Run() override { body_(); }

private:
    std::function<void()> body_;
};

// Runs body on a thread of its own; true when it finished within 10 s. A thread that did not is
// left behind (it is blocked for good, which is the fault being shown).
bool FinishesOnAnotherThread(std::function<void()> body) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([body = std::move(body), done] {
        body();
        done->store(true);
    }).detach();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done->load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done->load();
}

TEST(Logger, LayoutIsExactToTheByte) {
    KLogger log;
    log.SetClock(&At140309);
    log.Line(u"abc");
    {
        KLogGroup group(log, u"G");
        log.Line(u"x");
        KLogGroup inner(log, u"H");
        log.Line(u"y");
    }
    const std::uint8_t three[] = {0x01, 0xAB, 0xFF};
    log.HexDump(u"three", three, sizeof three);
    std::uint8_t seventeen[17];
    for (int i = 0; i < 17; ++i) {
        seventeen[i] = static_cast<std::uint8_t>(i * 0x11);
    }
    log.HexDump(u"seventeen", seventeen, sizeof seventeen);
    log.HexDump(u"none", seventeen, 0);
    log.Log(u"text", u"a : b");
    log.Log(u"double", 0.5);
    log.Log(u"int", -7);
    log.Format(u"%ls has %d%%", u"disc", 42);
    log.Format("narrow %s=%d", "n", 5);

    const std::u16string expected = u"14:03:09 abc\r\n"
                                    u"14:03:09 G\r\n"
                                    u"\tx\r\n"
                                    u"\tH\r\n"
                                    u"\t\ty\r\n"
                                    u"14:03:09 three\r\n"
                                    u"\t01ABFF\r\n"
                                    u"14:03:09 seventeen\r\n"
                                    u"\t00112233445566778899AABBCCDDEEFF\r\n"
                                    u"\t10\r\n"
                                    u"14:03:09 none\r\n"
                                    u"14:03:09 text : a : b\r\n"
                                    u"14:03:09 double : 0.500000\r\n"
                                    u"14:03:09 int : -7\r\n"
                                    u"14:03:09 disc has 42%\r\n"
                                    u"14:03:09 narrow n=5\r\n";
    EXPECT_EQ(log.Text(), expected);

    testsupport::TempDir dir;
    ASSERT_EQ(log.SaveToFile(KString((dir / "engine.log").c_str())), 0);
    EXPECT_EQ(testsupport::ReadAll(dir / "engine.log"), Utf16Le(expected));
}

TEST(Logger, SavedOneLineLogIs28Bytes) {
    KLogger log;
    log.SetClock(&At140309);
    log.Line(u"abc");
    testsupport::TempDir dir;
    ASSERT_EQ(log.SaveToFile(KString((dir / "a.log").c_str())), 0);
    const auto bytes = testsupport::ReadAll(dir / "a.log");
    ASSERT_EQ(bytes.size(), 28u);
    EXPECT_EQ(bytes[0], '1'); // no byte-order mark
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[24], '\r');
    EXPECT_EQ(bytes[26], '\n');
}

TEST(Logger, SaveToFileCodesKeepTheLog) {
    KLogger log;
    log.Line(u"kept");
    const std::u16string before = log.Text();
    testsupport::TempDir dir;
    EXPECT_EQ(log.SaveToFile(KString((dir / "missing" / "a.log").c_str())), 139);
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_EQ(log.SaveToFile(KString("/dev/full")), 3);
    }
    EXPECT_EQ(log.SaveToFile(KString((dir / "a.log").c_str())), 0);
    EXPECT_EQ(log.Text(), before);
    log.Clear();
    EXPECT_EQ(log.SaveToFile(KString((dir / "a.log").c_str())), 0);
    EXPECT_TRUE(testsupport::ReadAll(dir / "a.log").empty());
}

TEST(Logger, NarrowTextThatIsNotUtf8KeepsItsLine) {
    KLogger log;
    log.SetClock(&At140309);
    log.Format("vendor %s", "AB\xFF");
    EXPECT_EQ(log.Text(), u"14:03:09 vendor AB\uFFFD\r\n");
}

TEST(Logger, LogPrintfWritesToTheEngineLogger) {
    KLogger* engine = KLogger::Instance();
    ASSERT_EQ(engine, KLogger::Instance());
    engine->SetClock(&At140309);
    engine->Clear();
    LogPrintf("WritePacket (nSize=%d)", 5);
    LogPrintfWithLevel(1, "level %s", "ignored");
    EXPECT_EQ(engine->Text(), u"14:03:09 WritePacket (nSize=5)\r\n14:03:09 level ignored\r\n");
    engine->Clear();
    engine->SetClock(nullptr);
}

TEST(Logger, AnExceptionInsideAGroupReleasesTheLog) {
    KLogger log;
    log.SetClock(&At140309);
    try {
        KLogGroup group(log, u"G");
        log.Line(u"inside");
        throw std::runtime_error("step failed");
    } catch (const std::runtime_error&) {
    }
    // The depth is back at 0: the next line carries the time again.
    log.Line(u"after");
    ASSERT_TRUE(FinishesOnAnotherThread([&log] { log.Line(u"other"); }));
    EXPECT_EQ(log.Text(), u"14:03:09 G\r\n\tinside\r\n14:03:09 after\r\n14:03:09 other\r\n");
}

TEST(Logger, EndGroupOfAThreadWithoutAGroupChangesNothing) {
    KLogger log;
    log.SetClock(&At140309);
    log.EndGroup();
    log.BeginGroup(u"G");
    ASSERT_TRUE(FinishesOnAnotherThread([&log] { log.EndGroup(); }));
    log.Line(u"still inside");
    log.EndGroup();
    log.Line(u"out");
    EXPECT_EQ(log.Text(), u"14:03:09 G\r\n\tstill inside\r\n14:03:09 out\r\n");
}

TEST(Logger, GroupsFromFourThreadsNeverInterleave) {
    constexpr int kThreads = 4;
    constexpr int kGroups = 300;
    constexpr int kLines = 5;
    KLogger log;
    log.SetClock(&At140309);
    std::vector<std::unique_ptr<Worker>> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.push_back(std::make_unique<Worker>([&log, t] {
            const std::u16string tag(1, static_cast<char16_t>(u'A' + t));
            for (int g = 0; g < kGroups; ++g) {
                KLogGroup group(log, tag);
                for (int i = 0; i < kLines; ++i) {
                    log.Format(u"%ls%d", tag, i);
                }
                log.Line(tag); // a top-level line would also be a group of its own
            }
        }));
    }
    for (auto& w : workers) {
        ASSERT_TRUE(w->Start());
    }
    for (auto& w : workers) {
        w->Join();
    }

    const std::u16string text = log.Text();
    std::vector<std::u16string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find(u"\r\n", at);
        ASSERT_NE(end, std::u16string::npos);
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kGroups * (kLines + 2)));
    for (std::size_t i = 0; i < lines.size(); i += kLines + 2) {
        ASSERT_EQ(lines[i].substr(0, 9), u"14:03:09 ");
        const char16_t tag = lines[i][9];
        for (int k = 0; k < kLines; ++k) {
            const std::u16string expected = std::u16string(u"\t") + tag + char16_t(u'0' + k);
            ASSERT_EQ(lines[i + 1 + k], expected) << "line " << i + 1 + k;
        }
        ASSERT_EQ(lines[i + 1 + kLines], std::u16string(u"\t") + tag);
    }
}

TEST(SystemInformation, KernelAndProcessorLines) {
    KLogger log;
    log.SetClock(&At140309);
    SystemFacts facts;
    facts.known = true;
    facts.release = "6.1.0-18-amd64";
    facts.version = "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)";
    facts.machine = "x86_64";
    facts.processors = 16;
    LogSystemInformation(log, facts);
    facts.known = false;
    LogSystemInformation(log, facts);
    EXPECT_EQ(log.Text(),
              u"14:03:09 System information\r\n"
              u"\tLinux 6.1.0(18) 6.1.0-18-amd64 #1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 "
              u"(2024-02-01)\r\n"
              u"\tProcessor: 16 CPU(s), architecture: AMD64, processor type: AMD X8664\r\n"
              u"14:03:09 System information\r\n"
              u"\tError getting OS Version\r\n");

    struct Case {
        const char* machine;
        const char* architecture;
        const char* type;
    };
    const Case cases[] = {
        {"x86_64", "AMD64", "AMD X8664"},
        {"i386", "IA32", "386"},
        {"i486", "IA32", "486"},
        {"i586", "IA32", "Pentium"},
        {"i686", "IA32", "Pentium"},
        {"ia64", "IA64", "IA64"},
        {"aarch64", "Unknown architecture", "Unknown processor"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(ArchitectureName(c.machine), c.architecture) << c.machine;
        EXPECT_STREQ(ProcessorTypeName(c.machine), c.type) << c.machine;
    }
}

TEST(SystemInformation, ThisMachine) {
    const SystemFacts facts = ReadSystemFacts();
    ASSERT_TRUE(facts.known);
    EXPECT_GE(facts.processors, 1);
    KLogger log;
    LogSystemInformation(log, facts);
    const std::u16string text = log.Text();
    EXPECT_NE(text.find(u"\r\n\tLinux "), std::u16string::npos);
    EXPECT_NE(text.find(u"\r\n\tProcessor: "), std::u16string::npos);
}

} // namespace
