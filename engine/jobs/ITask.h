// One step of a job and the check that may follow it: what the job thread runs against its device.
#pragma once

#include "foundation/KException.h"
#include "foundation/KString.h"
#include "foundation/Mixins.h"

#include <cstdint>

class LanguageManager;

namespace DrvLib {
class MMDevice;
}

namespace Projects {

// Run is called once, on the job thread. It answers a result code (0 is success) and lets no
// exception out: a task turns its own exceptions into codes (CatchToCode below).
//
// Abort comes from a client thread while Run runs, or before it starts. It only raises the
// task's own abort flag (a std::atomic), which Run polls at its next chunk or packet; most
// tasks then end with 138. The flag is never cleared, so an abort that came before Run is seen
// at the first poll. Abort must not block or call into the engine: the job calls it under its
// own lock.
class ITask : public PolymorphicMix {
public:
    virtual std::int32_t Run(DrvLib::MMDevice& device) = 0;
    // True when the task writes to or erases the medium; asked after every Run.
    virtual bool ChangesMedium() const noexcept = 0;
    // The bytes that weigh the task's share of the job's progress; 0 for tasks that don't record.
    virtual std::uint64_t GetSize() const noexcept = 0;
    virtual void Abort() noexcept = 0;
};

// Checks the medium after a job that changed it. Abort follows the rules of ITask::Abort.
class IVerifier : public PolymorphicMix {
public:
    // True when the medium verified.
    virtual bool Verify(DrvLib::MMDevice& device) = 0;
    virtual void Abort() noexcept = 0;
};

// The exception boundary of a task: body's result, or the code of a KException leaving it, or
// otherCode for any other exception. A KException that carries 0 is a failure all the same and
// gives otherCode, so that a throw is never reported as success.
template <class Body>
std::int32_t CatchToCode(std::int32_t otherCode, Body&& body) noexcept {
    try {
        return body();
    } catch (const KException& e) {
        return e.GetCode() != 0 ? e.GetCode() : otherCode;
    } catch (...) {
        return otherCode;
    }
}

// The text that a done event carries for a result: empty for 0 (success). A failure always has
// a text: one that has none of its own gets the general error's text, else "Error <code>".
KString ResultText(const LanguageManager& texts, std::int32_t code);

} // namespace Projects
