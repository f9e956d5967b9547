// The reference-counted driver that finds drives and makes device objects for them.
#pragma once

#include "drives/DeviceRecord.h"
#include "foundation/AutoPtr.h"
#include "foundation/KString.h"

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace DrvLib {

class MMDevice;

// A driver lives while someone holds a reference: the device selection holds one and every
// device it made holds one, so devices may outlive the selection's interest in the driver.
// Devices are used on job threads while the selection keeps its reference on another, so the
// count is atomic; everything else is used by one thread at a time.
class Driver {
public:
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // Finds the drives again; the records of an earlier enumeration are dropped.
    virtual bool Enumerate() = 0;
    virtual int Count() const = 0;
    // index must be below Count (else KException 4).
    virtual DeviceRecord GetDeviceRecord(int index) const = 0;
    // A new device for drive index, or null when it cannot be opened. The caller owns it.
    virtual AutoPtr<MMDevice> CreateDevice(int index) = 0;
    virtual void NoOp4() {}
    // The driver's name for a device it made ("X:"); empty for any other device.
    virtual KString GetDeviceName(const MMDevice& device) const = 0;
    // A value of the driver's own kind.
    virtual std::int32_t GetDriverValue() const = 0;

    // The value the creator gave.
    std::int32_t GetCreationValue() const { return creationValue_; }

    // Adds a reference; the new count.
    std::int32_t AddRef();
    // Drops a reference and deletes the driver with the last one; the new count (0 then).
    std::int32_t Release();

protected:
    explicit Driver(std::int32_t creationValue) : creationValue_(creationValue) {}
    virtual ~Driver() = default;

private:
    std::atomic<std::int32_t> references_{1};
    std::int32_t creationValue_;
};

// Holds one reference on a driver: copying adds one, destruction releases it.
template <class T = Driver>
class DriverRef {
public:
    DriverRef() = default;
    // Takes over a reference the caller holds (a new driver's first one).
    static DriverRef Adopt(T* driver) {
        DriverRef ref;
        ref.driver_ = driver;
        return ref;
    }
    // Adds a reference of its own.
    explicit DriverRef(T* driver) : driver_(driver) {
        if (driver_ != nullptr) {
            driver_->AddRef();
        }
    }
    DriverRef(const DriverRef& other) : DriverRef(other.driver_) {}
    // A reference of a derived driver's holder, as its base.
    template <class U>
    requires std::is_convertible_v<U*, T*> DriverRef(const DriverRef<U>& other)
        : DriverRef(other.Get()) {}
    DriverRef(DriverRef&& other) noexcept : driver_(std::exchange(other.driver_, nullptr)) {}
    DriverRef& operator=(DriverRef other) noexcept {
        std::swap(driver_, other.driver_);
        return *this;
    }
    ~DriverRef() { Reset(); }

    void Reset() {
        if (T* driver = std::exchange(driver_, nullptr)) {
            driver->Release();
        }
    }

    T* Get() const { return driver_; }
    T* operator->() const { return driver_; }
    T& operator*() const { return *driver_; }
    explicit operator bool() const { return driver_ != nullptr; }

private:
    T* driver_ = nullptr;
};

} // namespace DrvLib
