#include "jobs/ProjectFactory.h"

#include "api/CallEnums.h"
#include "jobs/CUEProject.h"
#include "jobs/DataProject.h"

#include <array>
#include <memory>

namespace Projects {

namespace {

using Creator = AutoPtr<IProject> (*)(CallBacks* hub);

template <class Project>
AutoPtr<IProject> Make(CallBacks* hub) {
    return AutoPtr<IProject>(std::make_unique<Project>(hub));
}

// By EProjectType. A null entry is a type without a project in this engine: the factory answers
// null for it, as for an unknown type.
constexpr std::array<Creator, 11> kCreators = {
    &Make<AudioProject>,     // BURNER_AUDIO
    &Make<CUEProject>,       // BURNER_CUE
    &Make<ISOProject>,       // BURNER_DATA
    &Make<VCDProject>,       // BURNER_VCD
    &Make<SVCDProject>,      // BURNER_SVCD
    &Make<DVDVideoProject>,  // BURNER_VIDEODVD
    &Make<UDFProject>,       // BURNER_UDFDVD
    &Make<ISOUDFProject>,    // BURNER_ISOUDF
    &Make<BlurayProject>,    // BURNER_BLURAY
    &Make<MixedModeProject>, // BURNER_MIXEDMODE
    &Make<RAWProject>,       // BURNER_RAW
};

} // namespace

AutoPtr<IProject> CreateProjectOfType(std::int32_t type, CallBacks* hub) noexcept {
    if (type < 0 || static_cast<std::size_t>(type) >= kCreators.size() ||
        kCreators[static_cast<std::size_t>(type)] == nullptr) {
        return {};
    }
    try {
        return kCreators[static_cast<std::size_t>(type)](hub);
    } catch (...) {
        return {};
    }
}

} // namespace Projects
