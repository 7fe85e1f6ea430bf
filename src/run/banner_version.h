// The banner's second line, which the screen shows and --version prints.
#pragma once

#include <string_view>

namespace nublo {

inline constexpr std::string_view banner_version = "Version 1.0, 10 Dec 93";

}  // namespace nublo
