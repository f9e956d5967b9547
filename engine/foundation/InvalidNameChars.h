// The characters that the file-system image builders' name conversion replaces in file names.
#pragma once

#include <string_view>

// Constants: nothing to set up when the engine library loads.
inline constexpr std::u16string_view InvalidNameChars = u"\\/:*?\"<>|";
inline constexpr std::u16string_view InvalidNameChars2 = u"*/:;?\\";
