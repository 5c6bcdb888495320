// Bounded texts. Every text value of the system has a bound (255 characters
// unless stated otherwise); a longer value is cut at its end. All
// assignments to bounded fields go through Bounded() so no bound can be
// forgotten.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovak {

constexpr size_t kMaxText = 255;

inline std::string Bounded(std::string_view text, size_t bound = kMaxText) {
  return std::string(text.substr(0, bound));
}

}  // namespace tovak
