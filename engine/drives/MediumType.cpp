#include "drives/MediumType.h"

#include "api/CallEnums.h"
#include "foundation/KException.h"

namespace DrvLib {
namespace {

// The call interface passes the engine's codes on unchanged; both must agree where it has names.
constexpr bool Agrees(EMediumType value, MediumCode code) {
    return static_cast<std::int32_t>(value) == static_cast<std::int32_t>(code);
}
static_assert(Agrees(MTYPE_UNKNOWN, MediumCode::Unknown));
static_assert(Agrees(MTYPE_CD_ROM, MediumCode::CdRom));
static_assert(Agrees(MTYPE_CD_R, MediumCode::CdR));
static_assert(Agrees(MTYPE_CD_RW, MediumCode::CdRw));
static_assert(Agrees(MTYPE_DVD_ROM, MediumCode::DvdRom));
static_assert(Agrees(MTYPE_DVD_R, MediumCode::DvdR));
static_assert(Agrees(MTYPE_DVD_RAM, MediumCode::DvdRam));
static_assert(Agrees(MTYPE_DVD_RW_RO, MediumCode::DvdRwRestrictedOverwrite));
static_assert(Agrees(MTYPE_DVD_RW, MediumCode::DvdRw));
static_assert(Agrees(MTYPE_DVD_RW_SR, MediumCode::DvdRwSequential));
static_assert(Agrees(MTYPE_DVD_PLUSRW, MediumCode::DvdPlusRw));
static_assert(Agrees(MTYPE_DVD_PLUSR, MediumCode::DvdPlusR));
static_assert(Agrees(MTYPE_DDCD_ROM, MediumCode::DdcdRom));
static_assert(Agrees(MTYPE_DDCD_R, MediumCode::DdcdR));
static_assert(Agrees(MTYPE_DDCD_RW, MediumCode::DdcdRw));
static_assert(Agrees(MTYPE_DVD_RDL_PLUS, MediumCode::DvdPlusRDl));
static_assert(Agrees(MTYPE_DVD_RWDL_PLUS, MediumCode::DvdPlusRwDl));
static_assert(Agrees(MTYPE_DVD_MRDL, MediumCode::DvdRDl));
static_assert(Agrees(MTYPE_BLURAY_R, MediumCode::BdR));
static_assert(Agrees(MTYPE_BLURAY_RE, MediumCode::BdRe));
static_assert(Agrees(MTYPE_BLURAY_ROM, MediumCode::BdRom));

static_assert(ProfileToMediumType.back().profile == 0 &&
              ProfileToMediumType.back().code == MediumCode::Unknown);

} // namespace

KString MediumType::Name() const {
    CheckOrThrow(code_ < kMediumCodeCount, "Invalid medium type");
    return KString(MediumTypeNames[code_]);
}

} // namespace DrvLib
