// The engine library's process-wide objects: what start-up sets up and what shut-down leaves.
#include "api/LibraryState.h"

#include <gtest/gtest.h>

namespace {

// Stands in for an engine object: the holder only keeps the pointer and its delete function.
struct FakeEngine {
    int* deletions;
};

NewSDK::KivBurner* AsEngine(FakeEngine* engine) {
    return reinterpret_cast<NewSDK::KivBurner*>(engine);
}

void DeleteFake(NewSDK::KivBurner* engine) {
    auto* fake = reinterpret_cast<FakeEngine*>(engine);
    ++*fake->deletions;
}

TEST(LibraryState, ShutdownDeletesAnEngineLeftBehindAndEmptiesEverything) {
    LibraryState state;
    state.Startup();
    ASSERT_TRUE(state.IsStarted());
    EXPECT_EQ(state.EngineInstance().GetEngine(), nullptr);
    EXPECT_TRUE(state.GetTmpPath().IsEmpty());
    // This test program has no player library beside it: the engine loads all the same.
    EXPECT_FALSE(state.PlayerLibrary().IsAvailable());

    int deletions = 0;
    FakeEngine first{&deletions};
    FakeEngine second{&deletions};
    state.EngineInstance().Reset(AsEngine(&first), &DeleteFake);
    state.EngineInstance().Reset(AsEngine(&first), &DeleteFake); // the same one: kept
    EXPECT_EQ(deletions, 0);
    state.EngineInstance().Reset(AsEngine(&second), &DeleteFake);
    EXPECT_EQ(deletions, 1);
    EXPECT_EQ(state.EngineInstance().GetEngine(), AsEngine(&second));
    state.SetTmpPath(KString(u"/tmp/burn"));
    EXPECT_EQ(state.GetTmpPath(), u"/tmp/burn");

    state.Shutdown();
    EXPECT_FALSE(state.IsStarted());
    EXPECT_EQ(deletions, 2);
    EXPECT_EQ(state.EngineInstance().GetEngine(), nullptr);
    EXPECT_TRUE(state.GetTmpPath().IsEmpty());
    state.Shutdown(); // once is enough
    EXPECT_EQ(deletions, 2);

    // A new start-up after a shut-down begins from the same empty state.
    state.Startup();
    EXPECT_EQ(state.EngineInstance().GetEngine(), nullptr);
    state.Shutdown();
}

TEST(LibraryState, TheDestructorShutsDown) {
    int deletions = 0;
    FakeEngine engine{&deletions};
    {
        LibraryState state;
        state.Startup();
        state.EngineInstance().Reset(AsEngine(&engine), &DeleteFake);
    }
    EXPECT_EQ(deletions, 1);
}

} // namespace
