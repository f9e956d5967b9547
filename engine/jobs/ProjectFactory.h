// The project factory behind the project-creating call: one project object per project type.
#pragma once

#include "foundation/AutoPtr.h"
#include "jobs/IProject.h"

#include <cstdint>

class CallBacks;

namespace Projects {

// A new project of that EProjectType bound to the hub, or null: for a value outside 0 to 10, for
// a type this engine has no project for, when memory runs out or when a constructor throws.
// Never throws.
AutoPtr<IProject> CreateProjectOfType(std::int32_t type, CallBacks* hub) noexcept;

} // namespace Projects
