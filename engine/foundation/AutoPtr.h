// The engine's single-owner pointer holder (projects, jobs, tasks, devices, readers, buffers).
#pragma once

#include <memory>

// A std::unique_ptr (T may be an array type for plain buffers) with the engine's names.
// Objects are deleted through their virtual destructor when T has one.
template <class T>
class AutoPtr : public std::unique_ptr<T> {
    using Base = std::unique_ptr<T>;

public:
    using pointer = typename Base::pointer;
    using Base::Base;
    using Base::operator=;
    AutoPtr() = default;
    AutoPtr(Base&& other) noexcept : Base(std::move(other)) {}

    pointer Get() const noexcept { return this->get(); }
    // The caller owns the object now.
    [[nodiscard]] pointer Release() noexcept { return this->release(); }
    // Deletes the held object unless it is the new one itself, then holds the new one.
    void Reset(pointer p = pointer()) noexcept {
        if (p != this->get()) {
            this->reset(p);
        }
    }
};
