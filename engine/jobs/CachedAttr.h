// The file-tree attribute that holds a project file's contents in memory.
#pragma once

#include "foundation/FSObject.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace FileSys {

inline constexpr std::string_view kCachedAttrKind = "CachedAttr";

// A file whose data is burned from memory instead of from its source path.
struct CachedAttr final : ClonableAttribute<CachedAttr> {
    std::vector<std::uint8_t> data;
};

} // namespace FileSys
