#include "foundation/LanguageManager.h"

#include "foundation/EErrorCode.h"
#include "foundation/MessageTable.h"
#include "foundation/PathFunctions.h"

#include <climits>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

// The language file's mark of a text not yet translated.
constexpr std::string_view kUntranslated = "#####";

// Longest text that a client provider may announce; anything longer is taken as no text.
constexpr std::int32_t kMaxProviderText = 1 << 24;

std::int32_t CopyText(std::u16string_view text, char16_t* buffer, std::int32_t* count) {
    const auto length = static_cast<std::int32_t>(text.size());
    const std::int32_t capacity = buffer ? *count : 0;
    *count = length;
    if (length >= capacity) {
        return ERR_SDK_ERROR_MORE_SPACE_NEEDED;
    }
    text.copy(buffer, text.size());
    buffer[text.size()] = u'\0';
    return ERR_SDK_ERROR_NO;
}

} // namespace

LanguageManager::LanguageManager() : state_(std::make_shared<const State>()) {}

std::shared_ptr<const LanguageManager::State> LanguageManager::Current() const {
    KScopedLock lock(stateLock_);
    return state_;
}

template <class Edit>
void LanguageManager::Change(Edit edit) {
    KScopedLock change(changeLock_);
    auto next = std::make_shared<State>(*Current());
    edit(*next);
    std::shared_ptr<const State> frozen = std::move(next);
    KScopedLock lock(stateLock_);
    state_.swap(frozen);
}

void LanguageManager::Reset() {
    Change([](State& s) {
        s.provider = nullptr;
        s.user = nullptr;
        s.language = KString();
        s.file = KString();
        s.loaded = false;
    });
}

void LanguageManager::SetTextProvider(TextProviderCallback provider, void* user) {
    Change([&](State& s) {
        s.provider = provider;
        s.user = user;
    });
}

TextProviderCallback LanguageManager::GetTextProvider(void** user) const {
    const auto state = Current();
    if (user) {
        *user = state->user;
    }
    return state->provider;
}

std::int32_t LanguageManager::SetLanguage(const KString& language, const KString& file) {
    std::int32_t result = ERR_SDK_ERROR_NO;
    Change([&](State& s) {
        s.language = language;
        KString path;
        if (file.IsEmpty()) {
            result = ERR_SDK_ERROR_INVALID_PATH;
        } else if (file.Find(u'/') < 0) {
            char folder[PATH_MAX];
            if (getcwd(folder, sizeof folder)) {
                path = KString(folder);
                AddTrailingBackslash(path);
                path += file;
            } else {
                result = ERR_SDK_ERROR_GENERAL;
            }
        } else if (IsValidPath(file, false)) {
            path = file;
        } else {
            result = ERR_SDK_ERROR_INVALID_PATH;
        }
        s.file = path;
        s.loaded = result == ERR_SDK_ERROR_NO;
        if (s.loaded) {
            // Texts of earlier files stay until this one replaces them; a file that cannot
            // be read leaves them as they are.
            auto texts = s.texts ? std::make_shared<KConfigContainer>(*s.texts)
                                 : std::make_shared<KConfigContainer>();
            ReadIniFile(path.Utf8String().c_str(), *texts);
            s.texts = std::move(texts);
        }
    });
    return result;
}

std::int32_t LanguageManager::GetLanguage(KString& language, KString& file) const {
    const auto state = Current();
    language = state->language;
    file = state->file;
    return ERR_SDK_ERROR_NO;
}

std::int32_t LanguageManager::LookupText(const State& state, std::int32_t id, char16_t* buffer,
                                         std::int32_t* count) {
    if (state.loaded && state.texts) {
        const KString key = KString::FromFormat(u"%ls.ID_%04d", state.language, id);
        const std::string* value = state.texts->Find(key.Utf8String());
        if (value && *value != kUntranslated) {
            const KString text{std::string_view(*value)};
            if (!text.IsEmpty()) {
                return CopyText(text.View(), buffer, count);
            }
        }
    }
    const char16_t* builtin = BuiltinMessageText(id);
    if (!builtin) {
        return ERR_SDK_ERROR_UNKNOWN_TEXTID;
    }
    return CopyText(builtin, buffer, count);
}

std::int32_t LanguageManager::GetText(const State& state, std::int32_t id, char16_t* buffer,
                                      std::int32_t* count) {
    if (!count) {
        return ERR_SCSI_ERROR_PARAM_10;
    }
    if (state.provider) {
        const std::int32_t result = state.provider(id, buffer, count, state.user);
        if (result != ERR_SDK_ERROR_UNKNOWN_TEXTID) {
            return result;
        }
    }
    return LookupText(state, id, buffer, count);
}

std::int32_t LanguageManager::GetText(std::int32_t id, char16_t* buffer,
                                      std::int32_t* count) const {
    return GetText(*Current(), id, buffer, count);
}

KString LanguageManager::GetTextString(std::int32_t id) const {
    // One state for both calls, so a language change in between cannot mix two languages.
    const auto state = Current();
    std::int32_t length = 0;
    if (GetText(*state, id, nullptr, &length) == ERR_SDK_ERROR_UNKNOWN_TEXTID || length < 0 ||
        length >= kMaxProviderText) {
        return KString();
    }
    std::vector<char16_t> text(static_cast<std::size_t>(length) + 1);
    std::int32_t capacity = length + 1;
    if (GetText(*state, id, text.data(), &capacity) != ERR_SDK_ERROR_NO) {
        return KString();
    }
    return KString(std::u16string_view(text.data(), text.size()));
}
