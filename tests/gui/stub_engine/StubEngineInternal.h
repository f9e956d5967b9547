// What the stub engine's sources share inside the library.
#pragma once

#include "foundation/EErrorCode.h"

#include <string>

// Records "name(arguments)" and answers the result the test set for name, else 0.
EErrorCode StubEngineCall(const std::string& name, const std::string& arguments = {});
// ASCII of a UTF-16 text ('?' for the rest); null reads as empty.
std::string StubEngineNarrow(const char16_t* text);
// Forgets the state of the device, session, speed and tag calls.
void StubEngineResetCalls();
