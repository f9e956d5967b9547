// The binding component's life cycle and settings against the stub engine: activation order,
// the failures that keep it inactive, the one-active-instance rule, the inactive checks and the
// settings that act at once while active.
#include "BindingTestSupport.h"
#include "KivBurnerSDKCore.h"
#include "KivBurnerSDKMain.h"

#include <memory>

namespace {

using bindingtest::StubEngine;

class BindingComponent : public ::testing::Test {
protected:
    BindingComponent() {
        bindingtest::App();
        sdk.SetDLLName(bindingtest::kStub);
    }

    // The calls since the last look.
    std::string NewCalls() {
        const std::string all = stub.Calls();
        std::string fresh = all.substr(seen_);
        seen_ = all.size();
        return fresh;
    }

    StubEngine stub;
    TKivBurnerSDK sdk;

private:
    std::size_t seen_ = 0;
};

const char* const kRegistrations = "SetInfoTextEventCallback()\n"
                                   "SetProcessEventCallback()\n"
                                   "SetBurnFileEventCallback()\n"
                                   "SetEraseDoneEventCallback()\n"
                                   "SetFinalizeEventCallback()\n"
                                   "SetBurnDoneEventCallback()\n"
                                   "SetJobDoneEventCallback()\n"
                                   "SetAddFileEventCallback()\n"
                                   "SetCreateDirEventCallback()\n"
                                   "SetRemoveFileEventCallback()\n"
                                   "SetAudioDecodeDoneEventCallback()\n"
                                   "SetVideoScannerEventCallback()\n"
                                   "SetVideoScanDoneEventCallback()\n"
                                   "SetStartVerifyEventCallback()\n"
                                   "SetVerifyFileEventCallback()\n"
                                   "SetVerifyErrorEventCallback()\n"
                                   "SetVerifyDoneEventCallback()\n"
                                   "SetRAWDataEventCallback()\n";

TEST_F(BindingComponent, StartsWithItsDocumentedSettings) {
    EXPECT_FALSE(sdk.Active());
    TKivBurnerSDK fresh;
    EXPECT_EQ(fresh.DLLName(), "KivBurnerMFC.so");
    EXPECT_EQ(fresh.InitASPIType(), atInternal);
    EXPECT_EQ(fresh.InfoTextLevel(), ilInfo);
    EXPECT_EQ(fresh.ProjectType(), ptNone);
    EXPECT_EQ(fresh.SessionToContinue(), -1);
    EXPECT_EQ(fresh.DiskSession(), -1);
    EXPECT_EQ(fresh.LastError(), 0);
    EXPECT_EQ(fresh.BurnDevice(), 0);
    EXPECT_EQ(fresh.ReadDevice(), 0);
    EXPECT_EQ(fresh.DeviceCount(), 0);
}

TEST_F(BindingComponent, ActivationHandsOverEverySettingInOrder) {
    sdk.SetInitASPIType(atWinASPI);
    sdk.SetEnableImageDevice(true);
    sdk.SetTempPath("/tmp/work");
    sdk.SetLanguageFile("/lang/texts.ini");
    sdk.SetLanguage("German");
    sdk.SetProjectType(ptData);
    EXPECT_EQ(NewCalls(), "") << "settings of an inactive component are only stored";

    sdk.SetActive(true);
    ASSERT_TRUE(sdk.Active());
    EXPECT_EQ(sdk.LastError(), 0);
    EXPECT_EQ(NewCalls(), std::string("Initialize(1,1)\n"
                                      "SetTmpPath(/tmp/work)\n"
                                      "SetLanguage(German,/lang/texts.ini)\n"
                                      "EnableImageDevice(1)\n"
                                      "EnableMCNDisabling(1)\n") +
                              kRegistrations +
                              "GetBurnDevice(26)\n"
                              "CreateProject(2,-1)\n"
                              "GetOptions()\nSetOptions()\n"
                              "GetISOInfoEx()\nSetISOInfoEx()\n"
                              "GetBootInfoEx()\nSetBootInfoEx()\n"
                              "GetCompressEncrypt()\nSetCompressEncrypt()\n"
                              "GetUDFOptions()\nSetUDFOptions()\n");

    sdk.SetActive(false);
    EXPECT_FALSE(sdk.Active());
    EXPECT_EQ(NewCalls(), "DeInitialize()\n");
}

TEST_F(BindingComponent, ActivationEndsWithTheProjectsCodeWhateverTheSettingsGot) {
    stub.SetResult("SetTmpPath", 7);
    stub.SetResult("CreateProject", 20);
    sdk.SetProjectType(ptCue);
    sdk.SetActive(true);
    EXPECT_TRUE(sdk.Active());
    EXPECT_EQ(sdk.LastError(), 20);
    EXPECT_EQ(sdk.ProjectType(), ptNone);
    const std::string calls = NewCalls();
    EXPECT_NE(calls.find("CreateProject(1,-1)\nDeleteProject()\n"), std::string::npos) << calls;
}

TEST_F(BindingComponent, FailedActivationsLeaveItInactiveWithTheirCode) {
    struct Case {
        const char* library;
        const char* failingExport;
        int error;
        const char* text;
    };
    const Case cases[] = {
        {"NoSuchEngine.so", nullptr, 4097, "SDK DLL file not found"},
        {"StubEngineWithoutResetCallbacks.so", nullptr, 4098,
         "Structure error in SDK DLL: functions not found"},
        {"StubEngine.so", "Initialize", 23, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        if (c.failingExport != nullptr) {
            stub.SetResult(c.failingExport, c.error);
        }
        sdk.SetDLLName(c.library);
        sdk.SetActive(true);
        EXPECT_FALSE(sdk.Active());
        EXPECT_EQ(sdk.LastError(), c.error);
        EXPECT_EQ(sdk.LastErrorText(), c.text);
    }
    // Once the engine starts, the same component activates.
    stub.SetResult("Initialize", 0);
    sdk.SetActive(true);
    EXPECT_TRUE(sdk.Active());
}

TEST_F(BindingComponent, OnlyOneComponentIsActiveAtATime) {
    TKivBurnerSDK second;
    second.SetDLLName(bindingtest::kStub);
    sdk.SetActive(true);
    ASSERT_TRUE(sdk.Active());
    NewCalls();
    try {
        second.SetActive(true);
        ADD_FAILURE() << "no exception";
    } catch (const EKivBurnerSDK& e) {
        EXPECT_EQ(e.Message(), "Only one instance of TKivBurnerSDK can be active at a time");
    }
    EXPECT_FALSE(second.Active());
    EXPECT_TRUE(sdk.Active());
    EXPECT_EQ(NewCalls(), "") << "the refused activation touched the engine";

    sdk.SetActive(false);
    second.SetActive(true);
    EXPECT_TRUE(second.Active());
}

TEST_F(BindingComponent, DestroyingAnActiveComponentShutsTheEngineDown) {
    auto first = std::make_unique<TKivBurnerSDK>();
    first->SetDLLName(bindingtest::kStub);
    first->SetActive(true);
    ASSERT_TRUE(first->Active());
    first.reset();
    EXPECT_NE(stub.Calls().find("DeInitialize()"), std::string::npos);
    EXPECT_FALSE(KivBurnerSDKCore::IsEngineLoaded());
    sdk.SetActive(true);
    EXPECT_TRUE(sdk.Active());
}

TEST_F(BindingComponent, EngineOperationsOfAnInactiveComponentRaise) {
    try {
        sdk.CheckActive();
        ADD_FAILURE() << "no exception";
    } catch (const EKivBurnerSDK& e) {
        EXPECT_EQ(e.Message(), "Tessary must be Active for this function");
    }
    EXPECT_EQ(sdk.LastError(), 4096);
    EXPECT_EQ(sdk.LastErrorText(), "SDK DLL is not initialized");
    EXPECT_THROW(sdk.SetBurnDevice(2), EKivBurnerSDK);
    EXPECT_EQ(sdk.LastError(), 4096);
    EXPECT_THROW(sdk.SetReadDevice(2), EKivBurnerSDK);
}

TEST_F(BindingComponent, IndexesOutOfBoundsRaiseWhetherActiveOrNot) {
    for (bool active : {false, true}) {
        SCOPED_TRACE(active);
        sdk.SetActive(active);
        for (int index : {0, 27}) {
            try {
                sdk.SetBurnDevice(index);
                ADD_FAILURE() << "no exception";
            } catch (const EKivBurnerSDK& e) {
                EXPECT_EQ(e.Message(), "BurnDevice index out of bounds");
            }
            try {
                sdk.SetReadDevice(index);
                ADD_FAILURE() << "no exception";
            } catch (const EKivBurnerSDK& e) {
                EXPECT_EQ(e.Message(), "ReadDevice index out of bounds");
            }
        }
        try {
            sdk.Devices(1);
            ADD_FAILURE() << "no exception";
        } catch (const EKivBurnerSDK& e) {
            EXPECT_EQ(e.Message(), "Devices index out of bounds");
        }
    }
}

TEST_F(BindingComponent, EngineTextsOfLastErrorOnlyWhileActive) {
    sdk.CheckResult(17);
    EXPECT_EQ(sdk.LastErrorText(), "") << "inactive";
    sdk.SetActive(true);
    sdk.CheckResult(17);
    EXPECT_EQ(sdk.LastErrorText(), "Text 17");
    EXPECT_NE(NewCalls().find("GetText(17)"), std::string::npos);
    sdk.CheckResult(9999);
    EXPECT_EQ(sdk.LastErrorText(), "") << "a text the engine does not know";
}

TEST_F(BindingComponent, UnknownDrivesAreRefusedAndTheChoiceKept) {
    stub.SetBurnLetters(u"EF");
    sdk.SetActive(true);
    EXPECT_EQ(sdk.BurnDeviceCount(), 2);
    EXPECT_EQ(sdk.BurnDevices(1), 0) << "the drives are not in the (unread) device table";
    NewCalls();
    // Before the device table has been read, entry 2 is empty: the engine gets letter 0.
    EXPECT_NO_THROW(sdk.SetBurnDevice(2));
    EXPECT_EQ(sdk.LastError(), 3);
    EXPECT_EQ(sdk.BurnDevice(), 0);
    EXPECT_NO_THROW(sdk.SetReadDevice(2));
    EXPECT_EQ(sdk.LastError(), 3);
    EXPECT_EQ(sdk.ReadDevice(), 0);
    EXPECT_EQ(NewCalls(), "SetBurnDevice(0)\nSetReadDevice(0)\n");
}

TEST_F(BindingComponent, SettingsActAtOnceWhileActive) {
    sdk.SetActive(true);
    NewCalls();

    sdk.SetEnableImageDevice(true);
    sdk.SetEnableImageDevice(true);
    sdk.SetMediaChangeNotification(true);
    EXPECT_EQ(NewCalls(), "EnableImageDevice(1)\nEnableMCNDisabling(0)\n");

    // A folder the engine refuses is not kept.
    sdk.SetTempPath("/tmp/good");
    stub.SetResult("SetTmpPath", 7);
    sdk.SetTempPath("/tmp/bad");
    EXPECT_EQ(sdk.TempPath(), "/tmp/good");
    EXPECT_EQ(sdk.LastError(), 7);
    EXPECT_EQ(NewCalls(), "SetTmpPath(/tmp/good)\nSetTmpPath(/tmp/bad)\n");

    // A new language file empties Language and pushes nothing until Language is set.
    sdk.SetLanguageFile("/lang/a.ini");
    EXPECT_EQ(NewCalls(), "");
    sdk.SetLanguage("French");
    EXPECT_EQ(NewCalls(), "SetLanguage(French,/lang/a.ini)\n");
    sdk.SetLanguageFile("/lang/b.ini");
    EXPECT_EQ(sdk.Language(), "");
}

TEST_F(BindingComponent, ActivationWithoutALanguageLeavesTheEnginesOwn) {
    sdk.SetLanguage("German");
    sdk.SetLanguageFile("/lang/texts.ini");
    EXPECT_EQ(sdk.Language(), "");
    sdk.SetActive(true);
    EXPECT_EQ(NewCalls().find("SetLanguage"), std::string::npos);
}

TEST_F(BindingComponent, ProjectTypeChangesRecreateTheProjectAndPushItsGroups) {
    sdk.SetActive(true);
    EXPECT_NE(NewCalls().find("DeleteProject()\nGetOptions()"), std::string::npos)
        << "ptNone keeps no project";

    sdk.SetProjectType(ptVideoDVD);
    EXPECT_EQ(NewCalls(), "CreateProject(5,-1)\n"
                          "GetOptions()\nSetOptions()\n"
                          "GetCompressEncrypt()\nSetCompressEncrypt()\n"
                          "GetDVDVideoOptions()\nSetDVDVideoOptions()\n"
                          "GetUDFOptions()\nSetUDFOptions()\n");
    EXPECT_EQ(sdk.LastError(), 0);

    // A continued session matters only to a data project.
    sdk.SetProjectType(ptCue);
    NewCalls();
    sdk.SetSessionToContinue(3);
    EXPECT_EQ(NewCalls(), "");
    EXPECT_EQ(sdk.SessionToContinue(), 3);
    sdk.SetProjectType(ptData);
    EXPECT_EQ(NewCalls().substr(0, 20), "CreateProject(2,3)\nG");
    sdk.SetSessionToContinue(-1);
    EXPECT_EQ(NewCalls().substr(0, 21), "CreateProject(2,-1)\nG");

    stub.SetResult("CreateProject", 20);
    sdk.SetProjectType(ptAudio);
    EXPECT_TRUE(sdk.Active());
    EXPECT_EQ(sdk.ProjectType(), ptNone);
    EXPECT_EQ(sdk.LastError(), 20);
}

TEST_F(BindingComponent, StoredSettingsActivateOnceLoaded) {
    sdk.BeginLoading();
    sdk.SetActive(true);
    sdk.SetProjectType(ptData);
    sdk.SetTempPath("/tmp/loaded");
    EXPECT_TRUE(sdk.Active()) << "stored as asked";
    EXPECT_EQ(NewCalls(), "");
    EXPECT_FALSE(KivBurnerSDKCore::IsEngineLoaded());
    sdk.Loaded();
    EXPECT_TRUE(sdk.Active());
    EXPECT_TRUE(KivBurnerSDKCore::IsEngineLoaded());
    const std::string calls = NewCalls();
    EXPECT_NE(calls.find("SetTmpPath(/tmp/loaded)"), std::string::npos);
    EXPECT_NE(calls.find("CreateProject(2,-1)"), std::string::npos);
}

TEST_F(BindingComponent, AnActivationStillToComeReachesNoEngine) {
    sdk.SetActive(true);
    {
        TKivBurnerSDK loading;
        loading.BeginLoading();
        loading.SetActive(true);
        EXPECT_THROW(loading.CheckActive(), EKivBurnerSDK);
        EXPECT_EQ(loading.LastErrorText(), "SDK DLL is not initialized");
    }
    // The component destroyed while loading never held the engine, and left the active one be.
    EXPECT_TRUE(KivBurnerSDKCore::IsEngineLoaded());
    TKivBurnerSDK second;
    second.SetDLLName(bindingtest::kStub);
    EXPECT_THROW(second.SetActive(true), EKivBurnerSDK);
}

TEST_F(BindingComponent, AFailedStoredActivationLeavesItInactive) {
    sdk.SetDLLName("NoSuchEngine.so");
    sdk.BeginLoading();
    sdk.SetActive(true);
    sdk.Loaded();
    EXPECT_FALSE(sdk.Active());
    EXPECT_EQ(sdk.LastError(), 4097);
}

TEST_F(BindingComponent, EachActivationLoadsTheLibraryAfresh) {
    // The stub handle of the fixture keeps StubEngine.so loaded; another file shows the unload.
    const std::string path = bindingtest::kStubFolder + "StubEngineWithoutMediumInformation.so";
    sdk.SetActive(true);
    sdk.SetActive(false);
    EXPECT_FALSE(KivBurnerSDKCore::IsEngineLoaded());
    sdk.SetDLLName("StubEngineWithoutMediumInformation.so");
    sdk.SetActive(true);
    EXPECT_FALSE(sdk.Active()) << "the path then current was loaded";
    EXPECT_EQ(sdk.LastError(), 4098);
    EXPECT_FALSE(bindingtest::IsLoaded(path));
}

} // namespace
