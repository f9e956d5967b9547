// Binding calls the windows make, called only once the component offers them.
#pragma once

namespace pending {

template <typename C>
bool GetDevices(C& c) {
    if constexpr (requires { c.GetDevices(); }) {
        return c.GetDevices();
    }
    return false;
}
template <typename C>
bool GetDeviceInfo(C& c, int index) {
    if constexpr (requires { c.GetDeviceInfo(index); }) {
        return c.GetDeviceInfo(index);
    }
    return false;
}
template <typename C>
bool UnlockDevice(C& c, int index) {
    if constexpr (requires { c.UnlockDevice(index); }) {
        return c.UnlockDevice(index);
    }
    return false;
}
template <typename C>
bool GetMediumInformation(C& c, int index) {
    if constexpr (requires { c.GetMediumInformation(index); }) {
        return c.GetMediumInformation(index);
    }
    return false;
}
template <typename C>
bool Abort(C& c) {
    if constexpr (requires { c.Abort(); }) {
        return c.Abort();
    }
    return false;
}

} // namespace pending
