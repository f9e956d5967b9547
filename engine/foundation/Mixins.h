// Base classes that say how a class may be used: not copied, or deleted through its base.
#pragma once

// Forbids copying and assignment of the classes that derive from it (locks, events, the ring
// buffer, the event hub, the engine object).
class NonCopyableMix {
protected:
    NonCopyableMix() = default;
    ~NonCopyableMix() = default;

public:
    NonCopyableMix(const NonCopyableMix&) = delete;
    NonCopyableMix& operator=(const NonCopyableMix&) = delete;
};

// A virtual destructor and nothing else: interfaces whose objects are deleted through them.
class PolymorphicMix {
public:
    virtual ~PolymorphicMix() = default;

protected:
    PolymorphicMix() = default;
    PolymorphicMix(const PolymorphicMix&) = default;
    PolymorphicMix& operator=(const PolymorphicMix&) = default;
};
