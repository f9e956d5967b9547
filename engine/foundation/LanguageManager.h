// The text service: message texts by identifier from the client, a language file or the
// built-in English table.
#pragma once

#include "foundation/EventCallbacks.h"
#include "foundation/KConfigContainer.h"
#include "foundation/KCriticalSection.h"
#include "foundation/KString.h"

#include <cstdint>
#include <memory>

// A text comes from the client's provider unless it answers 25, else from the language file
// (key "<language>.ID_<4-digit id>", unless missing, empty or "#####"), else from the built-in
// table; otherwise 25.
//
// Any thread may read texts while a client changes the language or the provider: readers take
// the current state under a short lock and use it without one; a change builds a new state and
// swaps it in. The client's provider is called without any lock held.
class LanguageManager {
public:
    LanguageManager();
    virtual ~LanguageManager() = default;
    LanguageManager(const LanguageManager&) = delete;
    LanguageManager& operator=(const LanguageManager&) = delete;

    // Clears the provider, the language name, the file path and the loaded flag; texts already
    // read from language files stay.
    void Reset();

    void SetTextProvider(TextProviderCallback provider, void* user);
    TextProviderCallback GetTextProvider(void** user) const;

    // Stores the name in every case. An empty file: 7. A file name without '/' is taken from
    // the current working folder (4 when that cannot be read); one with '/' must be a valid
    // path (7 otherwise). The file is then read, adding its texts to those read before; a file
    // that cannot be read leaves the texts to the built-in table. 0.
    std::int32_t SetLanguage(const KString& language, const KString& file);
    std::int32_t GetLanguage(KString& language, KString& file) const;

    // count: in, the buffer's capacity in characters (a null buffer counts as 0); out, the
    // text's length. 0 when the text and its 0 were copied; 26 when they do not fit; 25 when
    // no source knows the identifier (buffer and count untouched); 2 for a null count.
    std::int32_t GetText(std::int32_t id, char16_t* buffer, std::int32_t* count) const;
    // The text, or the empty string when there is none.
    KString GetTextString(std::int32_t id) const;

private:
    struct State {
        TextProviderCallback provider = nullptr;
        void* user = nullptr;
        std::shared_ptr<const KConfigContainer> texts;
        KString language;
        KString file;
        bool loaded = false;
    };

    std::shared_ptr<const State> Current() const;
    // Under changeLock_: a copy of the current state, changed by edit, swapped in.
    template <class Edit>
    void Change(Edit edit);

    static std::int32_t LookupText(const State& state, std::int32_t id, char16_t* buffer,
                                   std::int32_t* count);
    static std::int32_t GetText(const State& state, std::int32_t id, char16_t* buffer,
                                std::int32_t* count);

    // Changes one at a time; the state pointer is swapped under stateLock_ (taken after
    // changeLock_, and nothing is called while it is held).
    mutable KMutex changeLock_;
    mutable KMutex stateLock_;
    std::shared_ptr<const State> state_;
};
