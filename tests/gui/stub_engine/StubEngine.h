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

// The value an export gives in its out argument: name is the export's, or "name:arguments" as
// the call log shows them, which is looked up first. Unset values are 0.
void StubEngine_SetValue(const char* name, double value) noexcept;
// The bytes an export copies into its out record (at most the record's size).
void StubEngine_SetRecord(const char* name, const void* bytes, std::int32_t size) noexcept;
// Copies the last by-value block the export of that name got; answers its size, 0 when none.
std::int32_t StubEngine_Record(const char* name, void* bytes, std::int32_t size) noexcept;
// The device table GetDevices reports: entries separated by '\n'.
void StubEngine_SetDevices(const char16_t* entries) noexcept;
// Appends a directory entry (a tagFileEntry) to the directory of that path, in every session.
void StubEngine_AddDirectoryEntry(const char16_t* directory, const void* entry) noexcept;
// The KB/s values of a speed list ("GetPossibleReadSpeeds" or "GetPossibleBurnSpeeds").
void StubEngine_SetSpeeds(const char* name, const std::int32_t* speeds,
                          std::int32_t count) noexcept;
}
