// What the audio player library's callbacks reach: its data, its notices and its questions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Mp3Lib {

// The status the dispatcher answers for "no" (and the decoder's answer to Query21).
inline constexpr std::int32_t E_FAIL = static_cast<std::int32_t>(0x80004005u);

// Called on the player library's own thread, one call at a time, through
// PlayerLibraryBinding::Dispatch. The object is not deleted through this interface.
class IPlayCallback {
public:
    // Decoded CD audio (16-bit stereo at 44100 Hz); the data is valid during the call only.
    virtual void OnData(const std::uint8_t* data, std::size_t count) = 0;
    virtual void OnStart() = 0;
    // The last call of a playback.
    virtual void OnEnd() = 0;
    virtual void OnPause() = 0;
    // Questions the library may ask, named by the notice kind that carries them.
    virtual bool Query16() = 0;
    virtual bool Query17() = 0;
    virtual bool Query18() = 0;
    virtual std::int32_t Query19() = 0;
    virtual std::int32_t Query21(bool nonNegative) = 0;
    virtual bool Query22() = 0;
    virtual void OnNotify(std::intptr_t kind, std::intptr_t value) = 0;

protected:
    IPlayCallback() = default;
    ~IPlayCallback() = default;
    IPlayCallback(const IPlayCallback&) = default;
    IPlayCallback& operator=(const IPlayCallback&) = default;
};

} // namespace Mp3Lib
