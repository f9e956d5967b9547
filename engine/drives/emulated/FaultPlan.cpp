#include "drives/emulated/FaultPlan.h"

#include <algorithm>
#include <charconv>
#include <sstream>

namespace DrvLib::Emulated {
namespace {

struct KindName {
    FaultKind kind;
    std::string_view name;
};

constexpr KindName kKinds[] = {
    {FaultKind::Busy, "busy"},
    {FaultKind::NotReady, "not-ready"},
    {FaultKind::WriteError, "write-error"},
    {FaultKind::WriteProtect, "write-protect"},
    {FaultKind::Remove, "remove"},
    {FaultKind::IncompatibleFormat, "incompatible-format"},
    {FaultKind::NoTestWrite, "no-test-write"},
};

template <class T>
bool ParseNumber(std::string_view text, T& value, int base = 10) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    return ec == std::errc() && ptr == end && !text.empty();
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(separator, start), text.size());
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::vector<std::string> Words(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

bool ParseRule(const std::vector<std::string>& words, FaultRule& rule, std::string& error) {
    const auto kind = std::find_if(std::begin(kKinds), std::end(kKinds),
                                   [&](const KindName& k) { return k.name == words[0]; });
    if (kind == std::end(kKinds)) {
        error = "unknown fault \"" + words[0] + "\"";
        return false;
    }
    rule.kind = kind->kind;
    const bool counted = rule.kind == FaultKind::Busy || rule.kind == FaultKind::NotReady ||
                         rule.kind == FaultKind::WriteError;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        const bool hasValue = i + 1 < words.size();
        if (counted && i == 1 && ParseNumber(word, rule.count) && rule.count > 0) {
            continue;
        }
        const bool takesAfter =
            rule.kind != FaultKind::WriteProtect && rule.kind != FaultKind::NoTestWrite;
        if (word == "after" && hasValue && takesAfter && ParseNumber(words[i + 1], rule.after)) {
            ++i;
            continue;
        }
        if (word == "at" && hasValue && rule.kind == FaultKind::WriteError) {
            std::int32_t lba = 0;
            if (ParseNumber(words[i + 1], lba)) {
                rule.lba = lba;
                ++i;
                continue;
            }
        }
        if (word == "on" && hasValue &&
            (rule.kind == FaultKind::Busy || rule.kind == FaultKind::NotReady)) {
            bool ok = true;
            for (std::string_view hex : Split(words[i + 1], ',')) {
                std::uint8_t opcode = 0;
                ok = ok && hex.size() == 2 && ParseNumber(hex, opcode, 16);
                rule.opcodes.push_back(opcode);
            }
            if (ok) {
                ++i;
                continue;
            }
        }
        error = "\"" + word + "\" does not fit the fault \"" + words[0] + "\"";
        return false;
    }
    return true;
}

} // namespace

bool ParseFaults(std::string_view text, std::vector<FaultRule>& rules, std::string& error) {
    rules.clear();
    for (std::string_view item : Split(text, ';')) {
        const std::vector<std::string> words = Words(item);
        if (words.empty()) {
            continue;
        }
        FaultRule rule;
        if (!ParseRule(words, rule, error)) {
            return false;
        }
        rules.push_back(rule);
    }
    return true;
}

FaultPlan::FaultPlan(std::vector<FaultRule> rules) {
    for (FaultRule& rule : rules) {
        armed_.push_back({std::move(rule), 0, 0});
    }
}

bool FaultPlan::Fire(Armed& armed) {
    ++armed.seen;
    if (armed.seen <= armed.rule.after || armed.fired >= armed.rule.count) {
        return false;
    }
    ++armed.fired;
    return true;
}

bool FaultPlan::FireFirst(FaultKind kind, std::uint8_t opcode) {
    bool fired = false;
    for (Armed& armed : armed_) {
        if (armed.rule.kind != kind) {
            continue;
        }
        const auto& opcodes = armed.rule.opcodes;
        if (!opcodes.empty() &&
            std::find(opcodes.begin(), opcodes.end(), opcode) == opcodes.end()) {
            continue;
        }
        // Every matching rule counts the command; the first that is due answers it.
        if (Fire(armed) && !fired) {
            fired = true;
        }
    }
    return fired;
}

bool FaultPlan::Busy(std::uint8_t opcode) {
    return FireFirst(FaultKind::Busy, opcode);
}

bool FaultPlan::NotReady(std::uint8_t opcode) {
    return FireFirst(FaultKind::NotReady, opcode);
}

bool FaultPlan::WriteError(std::int32_t lba, std::uint32_t blocks) {
    bool fired = false;
    for (Armed& armed : armed_) {
        if (armed.rule.kind != FaultKind::WriteError) {
            continue;
        }
        if (armed.rule.lba && (*armed.rule.lba < lba ||
                               std::int64_t{*armed.rule.lba} >= std::int64_t{lba} + blocks)) {
            continue;
        }
        if (Fire(armed) && !fired) {
            fired = true;
        }
    }
    return fired;
}

bool FaultPlan::Remove() {
    bool fired = false;
    for (Armed& armed : armed_) {
        if (armed.rule.kind == FaultKind::Remove && Fire(armed)) {
            fired = true;
        }
    }
    return fired;
}

bool FaultPlan::WriteProtected() const {
    return std::any_of(armed_.begin(), armed_.end(), [](const Armed& armed) {
        return armed.rule.kind == FaultKind::WriteProtect;
    });
}

bool FaultPlan::IncompatibleFormat() {
    bool fired = false;
    for (Armed& armed : armed_) {
        if (armed.rule.kind == FaultKind::IncompatibleFormat && !armed.cleared &&
            ++armed.seen > armed.rule.after) {
            fired = true;
        }
    }
    return fired;
}

void FaultPlan::Formatted() {
    for (Armed& armed : armed_) {
        if (armed.rule.kind == FaultKind::IncompatibleFormat && armed.seen > armed.rule.after) {
            armed.cleared = true;
        }
    }
}

bool FaultPlan::DropsTestWrite() const {
    return std::any_of(armed_.begin(), armed_.end(), [](const Armed& armed) {
        return armed.rule.kind == FaultKind::NoTestWrite;
    });
}

} // namespace DrvLib::Emulated
