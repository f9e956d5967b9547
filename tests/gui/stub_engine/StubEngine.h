// The control side of the stub engine library, which the binding tests load in place of the
// engine: it records the calls it gets, answers with results the test sets and hands out the
// callbacks the binding registered, so that a test can fire them from a thread of its own.
#pragma once

#include <cstdint>

extern "C" {

// Forgets every call, result, registration, setting block and project.
void StubEngine_Reset() noexcept;
// The calls since the last reset, one "Name(arguments)" a line.
const char* StubEngine_Calls() noexcept;
// The export of that name answers code from now on (until the next reset).
void StubEngine_SetResult(const char* name, std::int32_t code) noexcept;
// The selected recorders' letters that GetBurnDevice reports.
void StubEngine_SetBurnLetters(const char16_t* letters) noexcept;
// The callback registered for an event kind (EventKind) and its user value; null when none.
void* StubEngine_Callback(std::int32_t kind, void** user) noexcept;
// The level passed with the info-text registration.
std::int32_t StubEngine_InfoTextLevel() noexcept;
}
