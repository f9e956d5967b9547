// Faults an emulated recorder injects into its answers, as the configuration's faults key
// lists them, and the counters that decide when each one fires.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace DrvLib::Emulated {

enum class FaultKind : std::uint8_t {
    Busy,
    NotReady,
    WriteError,
    WriteProtect,
    Remove,
    IncompatibleFormat,
    NoTestWrite,
};

struct FaultRule {
    FaultKind kind = FaultKind::Busy;
    std::uint32_t count = 1;           // answers it gives
    std::uint32_t after = 0;           // matching commands that pass before it fires
    std::vector<std::uint8_t> opcodes; // busy and not-ready: only these commands (empty: all)
    std::optional<std::int32_t> lba;   // write-error: only writes that cover this block
};

// Parses "busy 3 on 2A; not-ready 2; write-error at 100; write-protect; remove after 5;
// incompatible-format after 4; no-test-write".
// False with a reason for text it does not understand.
bool ParseFaults(std::string_view text, std::vector<FaultRule>& rules, std::string& error);

class FaultPlan {
public:
    FaultPlan() = default;
    explicit FaultPlan(std::vector<FaultRule> rules);

    // Each asks whether the fault fires for this command and counts it.
    bool Busy(std::uint8_t opcode);
    bool NotReady(std::uint8_t opcode);
    bool WriteError(std::int32_t lba, std::uint32_t blocks);
    bool Remove();
    bool WriteProtected() const;
    // WRITE finds a format it cannot write, until FORMAT UNIT formats the disc again.
    bool IncompatibleFormat();
    void Formatted();
    // The drive keeps the Test Write bit of page 05h clear.
    bool DropsTestWrite() const;

private:
    struct Armed {
        FaultRule rule;
        std::uint32_t seen = 0;
        std::uint32_t fired = 0;
        bool cleared = false;
    };
    // Counts a matching command; true when the rule fires for it.
    static bool Fire(Armed& armed);
    bool FireFirst(FaultKind kind, std::uint8_t opcode);

    std::vector<Armed> armed_;
};

} // namespace DrvLib::Emulated
