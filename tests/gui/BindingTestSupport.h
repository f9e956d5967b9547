// What the binding tests share: the Qt application that carries queued events, and a handle on
// the stub engine library through which a test sets its answers and reads what it was asked.
#pragma once

#include "foundation/EventCallbacks.h"
#include "stub_engine/StubEngine.h"

#include <QCoreApplication>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>

namespace bindingtest {

// The stubs lie beside the test programs, where the component looks for its library.
inline const std::string kStubFolder = TESSARY_BINARY_DIR "/tests/";
inline const char* const kStub = "StubEngine.so";

inline QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "binding_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Raises every event posted so far.
inline void DeliverEvents() {
    QCoreApplication::sendPostedEvents();
}

inline bool IsLoaded(const std::string& path) {
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (module != nullptr) {
        dlclose(module);
    }
    return module != nullptr;
}

// Keeps the stub loaded for the handle's life, so that what it recorded outlives the binding's
// unload; resets the stub on construction.
class StubEngine {
public:
    explicit StubEngine(const std::string& file = kStub)
        : module_(dlopen((kStubFolder + file).c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (module_ == nullptr) {
            ADD_FAILURE() << dlerror();
            return;
        }
        Get<decltype(&StubEngine_Reset)>("StubEngine_Reset")();
    }
    ~StubEngine() {
        if (module_ != nullptr) {
            dlclose(module_);
        }
    }
    StubEngine(const StubEngine&) = delete;
    StubEngine& operator=(const StubEngine&) = delete;

    template <typename Fn>
    Fn Get(const char* name) const {
        return reinterpret_cast<Fn>(dlsym(module_, name));
    }
    std::string Calls() const { return Get<decltype(&StubEngine_Calls)>("StubEngine_Calls")(); }
    void SetResult(const char* name, int code) const {
        Get<decltype(&StubEngine_SetResult)>("StubEngine_SetResult")(name, code);
    }
    void SetBurnLetters(const char16_t* letters) const {
        Get<decltype(&StubEngine_SetBurnLetters)>("StubEngine_SetBurnLetters")(letters);
    }
    void SetValue(const char* name, double value) const {
        Get<decltype(&StubEngine_SetValue)>("StubEngine_SetValue")(name, value);
    }
    template <typename Record>
    void SetRecord(const char* name, const Record& record) const {
        Get<decltype(&StubEngine_SetRecord)>("StubEngine_SetRecord")(
            name, &record, static_cast<std::int32_t>(sizeof record));
    }
    // The last block of that type the export got by value; false when none.
    template <typename Block>
    bool Received(const char* name, Block& block) const {
        return Get<decltype(&StubEngine_Record)>("StubEngine_Record")(
                   name, &block, static_cast<std::int32_t>(sizeof block)) ==
               static_cast<std::int32_t>(sizeof block);
    }
    void SetDevices(const char16_t* entries) const {
        Get<decltype(&StubEngine_SetDevices)>("StubEngine_SetDevices")(entries);
    }
    void AddDirectoryEntry(const char16_t* directory, const void* entry) const {
        Get<decltype(&StubEngine_AddDirectoryEntry)>("StubEngine_AddDirectoryEntry")(directory,
                                                                                     entry);
    }
    void SetSpeeds(const char* name, const std::int32_t* speeds, std::int32_t count) const {
        Get<decltype(&StubEngine_SetSpeeds)>("StubEngine_SetSpeeds")(name, speeds, count);
    }
    int InfoTextLevel() const {
        return Get<decltype(&StubEngine_InfoTextLevel)>("StubEngine_InfoTextLevel")();
    }
    // The callback the binding registered for kind, as its function type, and its user value.
    template <typename Callback>
    Callback Registered(EventKind kind, void** user = nullptr) const {
        void* ignored = nullptr;
        void* fn = Get<decltype(&StubEngine_Callback)>("StubEngine_Callback")(
            static_cast<int>(kind), user != nullptr ? user : &ignored);
        return reinterpret_cast<Callback>(fn);
    }

private:
    void* module_;
};

} // namespace bindingtest
