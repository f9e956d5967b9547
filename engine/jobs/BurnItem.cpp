#include "jobs/BurnItem.h"

#include "foundation/KException.h"

namespace Projects {

AutoPtr<IBurnItem> IBurnItem::Clone() const {
    throw KException(KException::kCheckFailed);
}

} // namespace Projects
