#include "jobs/ITask.h"

#include "foundation/EErrorCode.h"
#include "foundation/LanguageManager.h"

namespace Projects {

KString ResultText(const LanguageManager& texts, std::int32_t code) {
    if (code == ERR_SDK_ERROR_NO) {
        return KString();
    }
    KString text = texts.GetTextString(code);
    if (text.IsEmpty()) {
        text = texts.GetTextString(ERR_SDK_ERROR_GENERAL);
    }
    if (text.IsEmpty()) {
        text = KString::FromFormat(u"Error %d", code);
    }
    return text;
}

} // namespace Projects
