// labels: tsan
// The binding's engine callbacks: registered once per activation with the component as user
// value; called on another thread, they return at once and the component's thread raises the
// signals in the engine's order. The raw-data request is answered on the calling thread.
#include "BindingTestSupport.h"
#include "KivBurnerSDKMain.h"

#include <QEvent>

#include <cstring>
#include <thread>
#include <vector>

namespace {

using bindingtest::DeliverEvents;

class BindingEvents : public ::testing::Test {
protected:
    BindingEvents() {
        bindingtest::App();
        sdk.SetDLLName(bindingtest::kStub);
        sdk.SetActive(true);
    }

    template <typename Callback>
    Callback Registered(EventKind kind) {
        void* user = nullptr;
        auto callback = stub.Registered<Callback>(kind, &user);
        EXPECT_EQ(user, &sdk);
        return callback;
    }

    // Calls fn on a thread of its own and waits for it: the thread never waits for this one.
    template <typename Fn>
    static void OnEngineThread(Fn fn) {
        std::thread thread(fn);
        thread.join();
    }

    bindingtest::StubEngine stub;
    TKivBurnerSDK sdk;
};

// Counts the queued calls posted to an object.
class PostedCalls : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        count += event->type() == QEvent::MetaCall ? 1 : 0;
        return false;
    }
    int count = 0;
};

TEST_F(BindingEvents, RegistersEighteenCallbacksWithEveryLevelOfInfoText) {
    const EventKind registered[] = {
        EventKind::InfoText,      EventKind::Process,         EventKind::BurnFile,
        EventKind::EraseDone,     EventKind::Finalize,        EventKind::BurnDone,
        EventKind::JobDone,       EventKind::AddFile,         EventKind::CreateDir,
        EventKind::RemoveFile,    EventKind::AudioDecodeDone, EventKind::VideoScanner,
        EventKind::VideoScanDone, EventKind::StartVerify,     EventKind::VerifyFile,
        EventKind::VerifyError,   EventKind::VerifyDone,      EventKind::RAWData,
    };
    for (EventKind kind : registered) {
        SCOPED_TRACE(static_cast<int>(kind));
        EXPECT_NE(Registered<void*>(kind), nullptr);
    }
    EXPECT_EQ(stub.Registered<void*>(EventKind::AudioDecoder), nullptr);
    EXPECT_EQ(stub.InfoTextLevel(), 3);
}

TEST_F(BindingEvents, CallbacksReturnAtOnceAndSignalsKeepTheEnginesOrder) {
    std::vector<std::string> raised;
    QObject::connect(&sdk, &TKivBurnerSDK::OnBurnDone, [&](TKivBurnerSDK* sender, QString e) {
        EXPECT_EQ(sender, &sdk);
        raised.push_back("burn done:" + e.toStdString());
    });
    QObject::connect(&sdk, &TKivBurnerSDK::OnJobDone,
                     [&](TKivBurnerSDK*) { raised.push_back("job done"); });
    QObject::connect(
        &sdk, &TKivBurnerSDK::OnProcess,
        [&](TKivBurnerSDK*, float percent, float buffer, float cache, double bytes, double size) {
            EXPECT_EQ(buffer, 75.5F);
            EXPECT_EQ(cache, 12.25F);
            EXPECT_EQ(bytes, 3e9);
            EXPECT_EQ(size, 4.5e9);
            raised.push_back("process:" + std::to_string(static_cast<int>(percent)));
        });
    auto burnDone = Registered<BurnDoneEventCallback>(EventKind::BurnDone);
    auto jobDone = Registered<JobDoneEventCallback>(EventKind::JobDone);
    auto process = Registered<ProcessEventCallback>(EventKind::Process);

    OnEngineThread([&] {
        process(50.0F, 75.5F, 12.25F, 3e9, 4.5e9, &sdk);
        std::u16string error = u"Write error";
        burnDone(error.c_str(), &sdk);
        // The text belongs to the engine and is gone after the call.
        error.assign(error.size(), u'x');
        burnDone(nullptr, &sdk);
        jobDone(&sdk);
    });
    EXPECT_TRUE(raised.empty()) << "raised on the engine's thread";
    DeliverEvents();
    EXPECT_EQ(raised, (std::vector<std::string>{"process:50", "burn done:Write error",
                                                "burn done:", "job done"}));
}

TEST_F(BindingEvents, TextEventsCarryTheirTexts) {
    QStringList texts;
    QObject::connect(&sdk, &TKivBurnerSDK::OnAddFile,
                     [&](TKivBurnerSDK*, QString path, QString joliet, QString iso, QString udf,
                         double dateTime, double size) {
                         texts << path << joliet << iso << udf;
                         EXPECT_EQ(dateTime, 1.5e9);
                         EXPECT_EQ(size, 2048.0);
                     });
    QObject::connect(&sdk, &TKivBurnerSDK::OnVerifyError,
                     [&](TKivBurnerSDK*, QString file, QString error) { texts << file << error; });
    QObject::connect(&sdk, &TKivBurnerSDK::OnVerifyDone,
                     [&](TKivBurnerSDK*, int errors) { texts << QString::number(errors); });
    QObject::connect(&sdk, &TKivBurnerSDK::OnEraseDone,
                     [&](TKivBurnerSDK*, QString error) { texts << "erase:" + error; });
    auto addFile = Registered<AddFileEventCallback>(EventKind::AddFile);
    auto verifyError = Registered<VerifyErrorEventCallback>(EventKind::VerifyError);
    auto verifyDone = Registered<VerifyDoneEventCallback>(EventKind::VerifyDone);
    auto eraseDone = Registered<EraseDoneEventCallback>(EventKind::EraseDone);
    OnEngineThread([&] {
        addFile(u"\\dir\\Grüße.txt", u"Grüße.txt", u"GRUSSE.TXT", u"Grüße.txt", 1.5e9, 2048.0,
                &sdk);
        verifyError(u"\\a.bin", u"Different data", &sdk);
        verifyDone(1, &sdk);
        eraseDone(nullptr, &sdk);
    });
    DeliverEvents();
    EXPECT_EQ(texts, (QStringList{"\\dir\\Grüße.txt", "Grüße.txt", "GRUSSE.TXT", "Grüße.txt",
                                  "\\a.bin", "Different data", "1", "erase:"}));
}

TEST_F(BindingEvents, InfoTextsAboveTheComponentsLevelAreDropped) {
    std::vector<int> levels;
    QObject::connect(&sdk, &TKivBurnerSDK::OnInfoText,
                     [&](TKivBurnerSDK*, QString text, TInfoTextLevel level) {
                         EXPECT_EQ(text, "line");
                         levels.push_back(level);
                     });
    auto infoText = Registered<InfoTextEventCallback>(EventKind::InfoText);
    for (TInfoTextLevel componentLevel : {ilInfo, ilLowDebug}) {
        sdk.SetInfoTextLevel(componentLevel);
        OnEngineThread([&] {
            for (int level = 0; level <= 3; ++level) {
                infoText(u"line", level, &sdk);
            }
        });
    }
    DeliverEvents();
    EXPECT_EQ(levels, (std::vector<int>{0, 0, 1}));
}

TEST_F(BindingEvents, VideoScanDoneUnpacksTheFormatBlock) {
    tagVideoFormatBlock block{};
    std::uint8_t bytes[sizeof block] = {};
    auto put32 = [&bytes](std::size_t at, std::int32_t v) { std::memcpy(bytes + at, &v, 4); };
    const double fps = 29.97;
    put32(1, 720);
    put32(5, 480);
    put32(9, 8000);
    std::memcpy(bytes + 13, &fps, 8);
    bytes[21] = 2;
    put32(25, 3600);
    std::vector<TVideoFormat> formats;
    QObject::connect(&sdk, &TKivBurnerSDK::OnVideoScanDone,
                     [&](TKivBurnerSDK*, QString file, QString error, int code, TVideoFormat& f) {
                         EXPECT_EQ(file, "a.mpg");
                         EXPECT_EQ(error, "");
                         EXPECT_EQ(code, 0);
                         formats.push_back(f);
                     });
    auto scanDone = Registered<VideoScanDoneEventCallback>(EventKind::VideoScanDone);
    OnEngineThread([&] {
        for (std::uint8_t useable : {1, 2}) {
            bytes[0] = useable;
            std::memcpy(&block, bytes, sizeof block);
            scanDone(u"a.mpg", nullptr, 0, block, &sdk);
        }
    });
    DeliverEvents();
    ASSERT_EQ(formats.size(), 2U);
    EXPECT_TRUE(formats[0].Useable);
    EXPECT_FALSE(formats[1].Useable) << "only 1 means useable";
    EXPECT_EQ(formats[0].Width, 720);
    EXPECT_EQ(formats[0].Height, 480);
    EXPECT_EQ(formats[0].BitRate, 8000);
    EXPECT_EQ(formats[0].FPS, fps);
    EXPECT_EQ(formats[0].AspectRatio, ar16x9Display);
    EXPECT_EQ(formats[0].Playtime, 3600);
}

TEST_F(BindingEvents, RawDataIsAnsweredOnTheCallingThread) {
    auto rawData = Registered<RAWDataEventCallback>(EventKind::RAWData);
    std::uint8_t buffer[16] = {};
    std::int32_t delivered = 0;
    EXPECT_EQ(rawData(100, buffer, 16, &delivered, &sdk), 0) << "no handler";

    std::thread::id handlerThread;
    sdk.SetOnRawData(
        [&](TKivBurnerSDK* sender, int lba, void* data, int size, int& read, int& returnCode) {
            EXPECT_EQ(sender, &sdk);
            EXPECT_EQ(lba, 100);
            EXPECT_EQ(size, 16);
            std::memset(data, 0xAB, 8);
            handlerThread = std::this_thread::get_id();
            read = 8;
            returnCode = 138;
        });
    std::thread::id engineThread;
    std::int32_t result = 0;
    OnEngineThread([&] {
        engineThread = std::this_thread::get_id();
        result = rawData(100, buffer, 16, &delivered, &sdk);
    });
    EXPECT_EQ(result, 138);
    EXPECT_EQ(delivered, 8);
    EXPECT_EQ(buffer[7], 0xAB);
    EXPECT_EQ(handlerThread, engineThread);
}

TEST_F(BindingEvents, UnassignedEventsPostNothing) {
    PostedCalls posted;
    sdk.installEventFilter(&posted);
    auto burnDone = Registered<BurnDoneEventCallback>(EventKind::BurnDone);
    auto verifyFile = Registered<VerifyFileEventCallback>(EventKind::VerifyFile);
    OnEngineThread([&] {
        burnDone(nullptr, &sdk);
        verifyFile(u"a", &sdk);
    });
    DeliverEvents();
    EXPECT_EQ(posted.count, 0);
    QObject::connect(&sdk, &TKivBurnerSDK::OnVerifyFile, [](TKivBurnerSDK*, QString) {});
    OnEngineThread([&] { verifyFile(u"a", &sdk); });
    DeliverEvents();
    EXPECT_EQ(posted.count, 1);
}

TEST(BindingEventsLifetime, EventsQueuedAtDestructionAreDropped) {
    bindingtest::App();
    bindingtest::StubEngine stub;
    int raised = 0;
    QObject receiver;
    {
        TKivBurnerSDK sdk;
        sdk.SetDLLName(bindingtest::kStub);
        sdk.SetActive(true);
        QObject::connect(&sdk, &TKivBurnerSDK::OnJobDone, &receiver,
                         [&](TKivBurnerSDK*) { ++raised; });
        auto jobDone = stub.Registered<JobDoneEventCallback>(EventKind::JobDone);
        std::thread([&] { jobDone(&sdk); }).join();
    }
    DeliverEvents();
    EXPECT_EQ(raised, 0);
}

} // namespace
