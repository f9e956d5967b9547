// labels: tsan
#include "foundation/CallBacks.h"
#include "foundation/KLogger.h"
#include "foundation/KThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 10s;

std::tm At140309() {
    std::tm t{};
    t.tm_hour = 14;
    t.tm_min = 3;
    t.tm_sec = 9;
    return t;
}

std::string Utf8(const char16_t* text) {
    return text ? KString(text).Utf8String() : std::string("null");
}

std::string Num(double v) {
    return KFormat::Narrow("%g", v);
}

// What the callbacks saw, in order, as one text per call.
class Recorder {
public:
    void Add(std::string call) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.push_back(std::move(call));
        }
        changed_.notify_all();
    }
    bool WaitForCount(std::size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kDeadline, [&] { return calls_.size() >= n; });
    }
    bool WaitFor(const std::string& call) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kDeadline, [&] {
            return std::find(calls_.begin(), calls_.end(), call) != calls_.end();
        });
    }
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> calls_;
};

Recorder& R(void* user) {
    return *static_cast<Recorder*>(user);
}

// One recording callback for every delivered kind.
void OnEraseDone(const char16_t* e, void* u) {
    R(u).Add("EraseDone " + Utf8(e));
}
void OnFinalize(void* u) {
    R(u).Add("Finalize");
}
void OnBurnDone(const char16_t* e, void* u) {
    R(u).Add("BurnDone " + Utf8(e));
}
void OnAddFile(const char16_t* a, const char16_t* b, const char16_t* c, const char16_t* d, double t,
               double s, void* u) {
    R(u).Add("AddFile " + Utf8(a) + "|" + Utf8(b) + "|" + Utf8(c) + "|" + Utf8(d) + "|" + Num(t) +
             "|" + Num(s));
}
void OnCreateDir(const char16_t* a, const char16_t* b, const char16_t* c, const char16_t* d,
                 void* u) {
    R(u).Add("CreateDir " + Utf8(a) + "|" + Utf8(b) + "|" + Utf8(c) + "|" + Utf8(d));
}
void OnRemoveFile(const char16_t* a, const char16_t* b, const char16_t* c, void* u) {
    R(u).Add("RemoveFile " + Utf8(a) + "|" + Utf8(b) + "|" + Utf8(c));
}
void OnProcess(float p, float b, float c, double w, double s, void* u) {
    R(u).Add("Process " + Num(p) + " " + Num(b) + " " + Num(c) + " " + Num(w) + " " + Num(s));
}
void OnAudioDecoder(float p, const char16_t* f, std::int32_t t, void* u) {
    R(u).Add("AudioDecoder " + Num(p) + " " + Utf8(f) + " " + std::to_string(t));
}
void OnAudioDecodeDone(const char16_t* f, const char16_t* e, std::int32_t c, void* u) {
    R(u).Add("AudioDecodeDone " + Utf8(f) + "|" + Utf8(e) + "|" + std::to_string(c));
}
void OnVideoScanner(float p, const char16_t* f, void* u) {
    R(u).Add("VideoScanner " + Num(p) + " " + Utf8(f));
}
void OnVideoScanDone(const char16_t* f, const char16_t* e, std::int32_t c, tagVideoFormatBlock b,
                     void* u) {
    const tagVideoFormat v = b.Format;
    R(u).Add("VideoScanDone " + Utf8(f) + "|" + Utf8(e) + "|" + std::to_string(c) + "|" +
             std::to_string(+v.Usable) + " " + std::to_string(+v.Width) + "x" +
             std::to_string(+v.Height) + " " + std::to_string(+v.BitRate) + " " +
             Num(+v.FramesPerSecond) + " " + std::to_string(+v.AspectRatio) + " " +
             std::to_string(+v.PlayTime));
}
void OnStartVerify(void* u) {
    R(u).Add("StartVerify");
}
void OnVerifyFile(const char16_t* f, void* u) {
    R(u).Add("VerifyFile " + Utf8(f));
}
void OnVerifyError(const char16_t* f, const char16_t* e, void* u) {
    R(u).Add("VerifyError " + Utf8(f) + "|" + Utf8(e));
}
void OnVerifyDone(std::int32_t n, void* u) {
    R(u).Add("VerifyDone " + std::to_string(n));
}
void OnJobDone(void* u) {
    R(u).Add("JobDone");
}
void OnBurnFile(const char16_t* f, void* u) {
    R(u).Add("BurnFile " + Utf8(f));
}
void OnInfoText(const char16_t* t, std::int32_t level, void* u) {
    R(u).Add("InfoText " + Utf8(t) + " " + std::to_string(level));
}
std::int32_t OnRawData(std::int32_t, std::uint8_t*, std::int32_t, std::int32_t*, void*) {
    return 0;
}

void RegisterAll(CallBacks& hub, Recorder& r) {
    hub.SetEraseDoneCallback(&OnEraseDone, &r);
    hub.SetFinalizeCallback(&OnFinalize, &r);
    hub.SetBurnDoneCallback(&OnBurnDone, &r);
    hub.SetAddFileCallback(&OnAddFile, &r);
    hub.SetCreateDirCallback(&OnCreateDir, &r);
    hub.SetRemoveFileCallback(&OnRemoveFile, &r);
    hub.SetProcessCallback(&OnProcess, &r);
    hub.SetAudioDecoderCallback(&OnAudioDecoder, &r);
    hub.SetAudioDecodeDoneCallback(&OnAudioDecodeDone, &r);
    hub.SetVideoScannerCallback(&OnVideoScanner, &r);
    hub.SetVideoScanDoneCallback(&OnVideoScanDone, &r);
    hub.SetStartVerifyCallback(&OnStartVerify, &r);
    hub.SetVerifyFileCallback(&OnVerifyFile, &r);
    hub.SetVerifyErrorCallback(&OnVerifyError, &r);
    hub.SetVerifyDoneCallback(&OnVerifyDone, &r);
    hub.SetJobDoneCallback(&OnJobDone, &r);
    hub.SetBurnFileCallback(&OnBurnFile, &r);
    hub.SetRAWDataCallback(&OnRawData, &r);
    hub.SetInfoTextCallback(&OnInfoText, &r);
}

// Posts one event of every queued kind.
void PostEveryQueuedKind(CallBacks& hub) {
    tagVideoFormat scanned;
    scanned.Usable = 1;
    scanned.Width = 720;
    scanned.Height = 576;
    scanned.BitRate = 9800;
    scanned.FramesPerSecond = 25.0;
    scanned.AspectRatio = 2;
    scanned.PlayTime = 61;
    hub.PostEraseDone(KString());
    hub.PostEraseDone(KString(u"erase failed"));
    hub.PostFinalize();
    hub.PostAddFile(KString(u"/a/b.txt"), KString(u"b.txt"), KString(u"B.TXT;1"), KString(u"b.txt"),
                    86400.0, 1234.0);
    hub.PostCreateDir(KString(u"/a/d"), KString(u"dj"), KString(u"DI"), KString(u"du"));
    hub.PostRemoveFile(KString(u"\\a\\b.txt"), KString(u"\\a"), KString(u"b.txt"));
    hub.PostAudioDecodeDone(KString(u"t.wav"), true);
    hub.PostAudioDecodeDone(KString(u"u.mp3"), false);
    hub.PostVideoScanDone(KString(u"v.mpg"), 0, scanned);
    hub.PostVideoScanDone(KString(u"w.mpg"), 23, tagVideoFormat());
    hub.PostStartVerify();
    hub.PostVerifyFile(KString(u"\\x.iso"));
    hub.PostVerifyError(KString(u"\\x.iso"), KString(u"mismatch"));
    hub.PostVerifyDone(3);
    hub.PostBurnFile(KString(u"image.iso"));
    hub.PostInfoText(KString(u"info %s"), 2);
    hub.PostBurnDone(KString());
    hub.PostJobDone();
}

constexpr std::size_t kQueuedKinds = 18;

// The engine log, with a fixed time and emptied, for the life of a test.
class HubTest : public ::testing::Test {
protected:
    void SetUp() override {
        log_->SetClock(&At140309);
        log_->Clear();
    }
    void TearDown() override {
        log_->Clear();
        log_->SetClock(nullptr);
    }
    // Waits until the engine log holds the text.
    bool LogShows(const std::u16string& text) {
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (log_->Text().find(text) == std::u16string::npos) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    KLogger* log_ = KLogger::Instance();
};

TEST_F(HubTest, EveryQueuedKindReachesItsCallbackInOrder) {
    CallBacks hub;
    Recorder r;
    RegisterAll(hub, r);
    PostEveryQueuedKind(hub);
    ASSERT_TRUE(hub.Start());
    ASSERT_TRUE(r.WaitForCount(kQueuedKinds));
    hub.Stop();
    const std::vector<std::string> expected = {
        "EraseDone null",
        "EraseDone erase failed",
        "Finalize",
        "AddFile /a/b.txt|b.txt|B.TXT;1|b.txt|86400|1234",
        "CreateDir /a/d|dj|DI|du",
        "RemoveFile \\a\\b.txt|\\a|b.txt",
        "AudioDecodeDone t.wav|No error occured|0",
        "AudioDecodeDone u.mp3|A general error occured.|4",
        "VideoScanDone v.mpg|No error occured|0|1 720x576 9800 25 2 61",
        "VideoScanDone w.mpg|No medium|23|255 -1x-1 -1 -1 -1 -1",
        "StartVerify",
        "VerifyFile \\x.iso",
        "VerifyError \\x.iso|mismatch",
        "VerifyDone 3",
        "BurnFile image.iso",
        "InfoText info %s 2",
        "BurnDone null",
        "JobDone",
    };
    EXPECT_EQ(r.Calls(), expected);
}

TEST_F(HubTest, DeliveryWritesEachKindsLogEntryEvenWithoutCallbacks) {
    CallBacks hub;
    PostEveryQueuedKind(hub);
    ASSERT_TRUE(hub.Start());
    ASSERT_TRUE(LogShows(u"Burning job is done\r\n"));
    hub.Stop();
    EXPECT_EQ(log_->Text(), u"14:03:09 EraseDone\r\n"
                            u"14:03:09 EraseDone\r\n"
                            u"\tDeletion error : erase failed\r\n"
                            u"14:03:09 Finalize\r\n"
                            u"14:03:09 AddFile : /a/b.txt\r\n"
                            u"14:03:09 Create directory\r\n"
                            u"\tFull name : /a/d\r\n"
                            u"\tUDF name : du\r\n"
                            u"14:03:09 Remove file : \\a\\b.txt\r\n"
                            u"14:03:09 AudioDecodeDone\r\n"
                            u"\tFilename : t.wav\r\n"
                            u"14:03:09 AudioDecodeDone\r\n"
                            u"\tFilename : u.mp3\r\n"
                            u"\tError string : A general error occured.\r\n"
                            u"14:03:09 VideoScanDone\r\n"
                            u"\tFilename : v.mpg\r\n"
                            u"\tVideo width : 720\r\n"
                            u"\tVideo height : 576\r\n"
                            u"\tBitrate : 9800\r\n"
                            u"\tFrame rate : 25.000000\r\n"
                            u"14:03:09 VideoScanDone\r\n"
                            u"\tFilename : w.mpg\r\n"
                            u"\tError : No medium\r\n"
                            u"\tVideo width : -1\r\n"
                            u"\tVideo height : -1\r\n"
                            u"\tBitrate : -1\r\n"
                            u"\tFrame rate : -1.000000\r\n"
                            u"14:03:09 Verification Started\r\n"
                            u"14:03:09 VerifyFile : \\x.iso\r\n"
                            u"14:03:09 VerifyFileError : \\x.iso\r\n"
                            u"\tError : mismatch\r\n"
                            u"14:03:09 VerifyDone\r\n"
                            u"\tErrors : 3\r\n"
                            u"14:03:09 Burning image.iso\r\n"
                            u"14:03:09 info %s\r\n"
                            u"14:03:09 Burn done\r\n"
                            u"14:03:09 Burning job is done\r\n");
}

TEST_F(HubTest, BurnDoneWithAnErrorTextAndBeforeJobDone) {
    CallBacks hub;
    Recorder r;
    hub.SetBurnDoneCallback(&OnBurnDone, &r);
    hub.SetJobDoneCallback(&OnJobDone, &r);
    ASSERT_TRUE(hub.Start());
    hub.PostBurnDone(hub.GetTextString(23));
    hub.PostJobDone();
    ASSERT_TRUE(r.WaitForCount(2));
    hub.Stop();
    EXPECT_EQ(r.Calls(), (std::vector<std::string>{"BurnDone No medium", "JobDone"}));
    EXPECT_EQ(log_->Text(),
              u"14:03:09 Burn done with errors: No medium\r\n14:03:09 Burning job is done\r\n");
}

TEST_F(HubTest, ProcessIsClampedCoalescedAndLoggedOnlyWhenItChanges) {
    CallBacks hub;
    Recorder r;
    hub.PostProcess(0.5f, 0.5f, 0.5f, 1, 2); // no callback: neither kept nor logged
    EXPECT_TRUE(log_->Text().empty());

    hub.SetProcessCallback(&OnProcess, &r);
    hub.SetBurnFileCallback(&OnBurnFile, &r);
    hub.PostProcess(0.25f, 0.25f, 0.25f, 1, 2); // replaced before the first pass
    hub.PostProcess(1.5f, -0.2f, 0.5f, 100, 200);
    const std::u16string logged = log_->Text();
    EXPECT_NE(logged.find(u"14:03:09 Process\r\n"
                          u"\tProgress : 1.000000\r\n"
                          u"\tBuffer usage : 0.000000\r\n"
                          u"\tCache usage : 0.500000\r\n"
                          u"\tBytes written : 100.000000\r\n"
                          u"\tBytes still to be written : 200.000000\r\n"),
              std::u16string::npos);
    hub.PostProcess(1.5f, -0.2f, 0.5f, 100, 200);
    EXPECT_EQ(log_->Text(), logged);

    ASSERT_TRUE(hub.Start());
    ASSERT_TRUE(r.WaitForCount(1));
    // The same values again: nothing pending, so the marker comes right after the first call.
    hub.PostProcess(1.5f, -0.2f, 0.5f, 100, 200);
    hub.PostBurnFile(KString(u"marker"));
    ASSERT_TRUE(r.WaitFor("BurnFile marker"));
    hub.Stop();
    EXPECT_EQ(r.Calls(), (std::vector<std::string>{"Process 100 0 50 100 200", "BurnFile marker"}));
    EXPECT_EQ(log_->Text(), logged + u"14:03:09 Burning marker\r\n");
}

TEST_F(HubTest, VideoScannerPassesMovesOfAtLeastOneHundredth) {
    CallBacks hub;
    Recorder r;
    hub.SetVideoScannerCallback(&OnVideoScanner, &r);
    hub.SetBurnFileCallback(&OnBurnFile, &r);
    ASSERT_TRUE(hub.Start());
    int markers = 0;
    auto step = [&](float percent, const char16_t* file) {
        hub.PostVideoScanner(percent, KString(file));
        const std::string marker = "m" + std::to_string(++markers);
        hub.PostBurnFile(KString(marker));
        return r.WaitFor("BurnFile " + marker);
    };
    ASSERT_TRUE(step(0.5f, u"a.vob"));
    ASSERT_TRUE(step(0.505f, u"a.vob"));
    ASSERT_TRUE(step(0.52f, u"a.vob"));
    ASSERT_TRUE(step(0.505f, u"b.vob"));
    ASSERT_TRUE(step(7.0f, u"b.vob"));
    hub.Stop();
    EXPECT_EQ(r.Calls(), (std::vector<std::string>{
                             "VideoScanner 50 a.vob", "BurnFile m1", "BurnFile m2",
                             "VideoScanner 52 a.vob", "BurnFile m3", "VideoScanner 50.5 b.vob",
                             "BurnFile m4", "VideoScanner 100 b.vob", "BurnFile m5"}));
    EXPECT_NE(log_->Text().find(u"14:03:09 Video scanner\r\n"
                                u"\tScanning progress : 0.520000\r\n"
                                u"\tFilename : a.vob\r\n"),
              std::u16string::npos);
}

TEST_F(HubTest, AudioDecoderIsLoggedWithoutACallbackAndDeliveredTimesOneHundred) {
    CallBacks hub;
    Recorder r;
    hub.PostAudioDecoder(150.0f, KString(u"t.wav"), 1);
    EXPECT_EQ(log_->Text(), u"14:03:09 AudioDecoder\r\n"
                            u"\tDecoding progress : 100.000000\r\n"
                            u"\tFile name : t.wav\r\n"
                            u"\tFile type : 1\r\n");
    hub.SetAudioDecoderCallback(&OnAudioDecoder, &r);
    hub.PostAudioDecoder(42.0f, KString(u"t.wav"), 1);
    ASSERT_TRUE(hub.Start());
    ASSERT_TRUE(r.WaitForCount(1));
    hub.Stop();
    EXPECT_EQ(r.Calls(), (std::vector<std::string>{"AudioDecoder 4200 t.wav 0"}));
}

class Poster : public KThread {
public:
    explicit Poster(std::function<void()> body) : body_(std::move(body)) {}
    void Run() override { body_(); }

private:
    std::function<void()> body_;
};

TEST_F(HubTest, OrderIsKeptUnderFourPostingThreads) {
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    CallBacks hub;
    Recorder r;
    hub.SetBurnFileCallback(&OnBurnFile, &r);
    hub.SetProcessCallback(&OnProcess, &r);
    ASSERT_TRUE(hub.Start());
    std::vector<std::unique_ptr<Poster>> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.push_back(std::make_unique<Poster>([&hub, t] {
            for (int i = 0; i < kEach; ++i) {
                hub.PostBurnFile(KString::FromFormat(u"%d %d", t, i));
                hub.PostProcess(static_cast<float>(i) / kEach, 0, 0, i, kEach);
            }
        }));
    }
    for (auto& p : posters) {
        ASSERT_TRUE(p->Start());
    }
    for (auto& p : posters) {
        p->Join();
    }
    hub.PostBurnFile(KString(u"end"));
    ASSERT_TRUE(r.WaitFor("BurnFile end"));
    hub.Stop();

    int next[kThreads] = {};
    int files = 0;
    for (const std::string& call : r.Calls()) {
        if (call.rfind("BurnFile ", 0) != 0 || call == "BurnFile end") {
            continue;
        }
        int t = 0;
        int i = 0;
        ASSERT_EQ(std::sscanf(call.c_str(), "BurnFile %d %d", &t, &i), 2);
        ASSERT_EQ(i, next[t]) << "thread " << t;
        ++next[t];
        ++files;
    }
    EXPECT_EQ(files, kThreads * kEach);
}

TEST_F(HubTest, CallbacksRunOnTheHubThreadWithoutItsLock) {
    // The engine's lock: a job's end holds it while it posts, and a callback wants it.
    static KCriticalSection engineLock;
    struct Context {
        CallBacks* hub;
        Recorder recorder;
        std::atomic<bool> inCallback{false};
        std::atomic<std::thread::id> thread{};
    } context;
    CallBacks hub;
    context.hub = &hub;
    hub.SetBurnDoneCallback(
        [](const char16_t*, void* u) {
            auto& c = *static_cast<Context*>(u);
            c.thread.store(std::this_thread::get_id());
            c.inCallback.store(true);
            KScopedLock engine(engineLock); // an engine call from the callback
            c.recorder.Add("BurnDone " + c.hub->GetTextString(23).Utf8String());
            c.hub->PostInfoText(KString(u"from the callback"), 0);
        },
        &context);
    hub.SetJobDoneCallback([](void* u) { static_cast<Context*>(u)->recorder.Add("JobDone"); },
                           &context);
    hub.SetInfoTextCallback(
        [](const char16_t* text, std::int32_t, void* u) {
            static_cast<Context*>(u)->recorder.Add("InfoText " + Utf8(text));
        },
        &context);
    ASSERT_TRUE(hub.Start());

    bool sawCallback = false;
    Poster job([&] {
        KScopedLock engine(engineLock);
        hub.PostBurnDone(KString());
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (!context.inCallback.load() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        sawCallback = context.inCallback.load();
        // With the hub's lock held during the callback, this post would wait for good.
        hub.PostJobDone();
    });
    ASSERT_TRUE(job.Start());
    ASSERT_TRUE(job.Join());
    EXPECT_TRUE(sawCallback);
    ASSERT_TRUE(context.recorder.WaitForCount(3));
    hub.Stop();
    EXPECT_EQ(context.recorder.Calls(), (std::vector<std::string>{"BurnDone No medium", "JobDone",
                                                                  "InfoText from the callback"}));
    EXPECT_NE(context.thread.load(), std::this_thread::get_id());
}

TEST_F(HubTest, StopFromACallbackDoesNotWaitForItself) {
    CallBacks hub;
    std::atomic<bool> returned{false};
    struct Context {
        CallBacks* hub;
        std::atomic<bool>* returned;
    } context{&hub, &returned};
    hub.SetJobDoneCallback(
        [](void* u) {
            auto& c = *static_cast<Context*>(u);
            c.hub->Stop();
            c.returned->store(true);
        },
        &context);
    ASSERT_TRUE(hub.Start());
    hub.PostJobDone();
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!returned.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(returned.load());
    hub.Stop(); // joins the thread, which ended after that pass
}

TEST_F(HubTest, ResetCallbacksClearsEveryRegistration) {
    CallBacks hub;
    Recorder r;
    RegisterAll(hub, r);
    auto* big = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x123456789ABCull));
    hub.SetRAWDataCallback(&OnRawData, big);
    void* user = nullptr;
    EXPECT_EQ(hub.GetRAWDataCallback(&user), &OnRawData);
    EXPECT_EQ(user, big);
    EXPECT_EQ(hub.GetJobDoneCallback(&user), &OnJobDone);
    EXPECT_EQ(user, &r);
    hub.SetTextProvider([](std::int32_t, char16_t*, std::int32_t*, void*) { return 0; }, &r);

    hub.ResetCallbacks();
    EXPECT_EQ(hub.GetLogger(), KLogger::Instance());
    EXPECT_EQ(hub.GetTextProvider(&user), nullptr);
    EXPECT_EQ(user, nullptr);
    user = &r;
    EXPECT_EQ(hub.GetEraseDoneCallback(&user), nullptr);
    EXPECT_EQ(user, nullptr);
    EXPECT_EQ(hub.GetFinalizeCallback(), nullptr);
    EXPECT_EQ(hub.GetBurnDoneCallback(), nullptr);
    EXPECT_EQ(hub.GetAddFileCallback(), nullptr);
    EXPECT_EQ(hub.GetCreateDirCallback(), nullptr);
    EXPECT_EQ(hub.GetRemoveFileCallback(), nullptr);
    EXPECT_EQ(hub.GetProcessCallback(), nullptr);
    EXPECT_EQ(hub.GetAudioDecoderCallback(), nullptr);
    EXPECT_EQ(hub.GetAudioDecodeDoneCallback(), nullptr);
    EXPECT_EQ(hub.GetVideoScannerCallback(), nullptr);
    EXPECT_EQ(hub.GetVideoScanDoneCallback(), nullptr);
    EXPECT_EQ(hub.GetStartVerifyCallback(), nullptr);
    EXPECT_EQ(hub.GetVerifyFileCallback(), nullptr);
    EXPECT_EQ(hub.GetVerifyErrorCallback(), nullptr);
    EXPECT_EQ(hub.GetVerifyDoneCallback(), nullptr);
    EXPECT_EQ(hub.GetJobDoneCallback(), nullptr);
    EXPECT_EQ(hub.GetBurnFileCallback(), nullptr);
    EXPECT_EQ(hub.GetRAWDataCallback(), nullptr);
    EXPECT_EQ(hub.GetInfoTextCallback(), nullptr);

    PostEveryQueuedKind(hub);
    hub.PostProcess(0.5f, 0, 0, 1, 2);
    hub.PostVideoScanner(0.5f, KString(u"v"));
    hub.PostAudioDecoder(50, KString(u"a"), 0);
    ASSERT_TRUE(hub.Start());
    ASSERT_TRUE(LogShows(u"Burning job is done\r\n"));
    hub.Stop();
    EXPECT_TRUE(r.Calls().empty());
}

TEST_F(HubTest, ResetCallbacksWaitsForARunningCallback) {
    struct Context {
        std::atomic<bool> entered{false};
        std::atomic<bool> release{false};
        std::atomic<bool> left{false};
    } context;
    CallBacks hub;
    hub.SetJobDoneCallback(
        [](void* u) {
            auto& c = *static_cast<Context*>(u);
            c.entered.store(true);
            const auto deadline = std::chrono::steady_clock::now() + kDeadline;
            while (!c.release.load() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(1ms);
            }
            c.left.store(true);
        },
        &context);
    ASSERT_TRUE(hub.Start());
    hub.PostJobDone();
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!context.entered.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(context.entered.load());
    std::atomic<bool> leftBeforeReset{false};
    Poster client([&] {
        hub.ResetCallbacks();
        leftBeforeReset.store(context.left.load());
    });
    ASSERT_TRUE(client.Start());
    std::this_thread::sleep_for(50ms); // lets a faulty reset return early
    context.release.store(true);
    ASSERT_TRUE(client.Join());
    hub.Stop();
    EXPECT_TRUE(leftBeforeReset.load());
}

TEST_F(HubTest, DebugMessagesKeepTheirTextAsItIs) {
    CallBacks hub;
    DebugMsg(KString(u"100%s done"), 1, &hub);
    DebugMsg(KString(u"ignored"), 51, &hub);
    EXPECT_EQ(log_->Text(), u"14:03:09 DebugMsg:\r\nMsg=100%s done\r\nType=1\r\n"
                            u"14:03:09 100%s done\r\n");
}

} // namespace
