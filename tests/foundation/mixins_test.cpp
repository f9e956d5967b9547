#include "foundation/Mixins.h"

#include <gtest/gtest.h>
#include <type_traits>

namespace {

class Locked : NonCopyableMix {};
class Interface : public PolymorphicMix {};

TEST(Mixins, NonCopyableForbidsCopies) {
    EXPECT_FALSE(std::is_copy_constructible_v<Locked>);
    EXPECT_FALSE(std::is_copy_assignable_v<Locked>);
    EXPECT_TRUE(std::has_virtual_destructor_v<Interface>);
}

} // namespace
