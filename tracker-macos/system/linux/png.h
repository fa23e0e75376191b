#pragma once
// The pictures the desktop hands over (the portal's file, the Shell
// extension's answer) are PNG, and only PNG is read: the image library's
// other readers trust their headers and may reserve gigabytes before the
// size is known.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "tracker-macos/mac_system.h"

namespace tracker_macos::linux_system::png {

// The largest picture read: two 8K screens.
inline constexpr std::uint64_t MOST_PIXELS = 2ULL * 7680ULL * 4320ULL;

// The picture in a PNG file's bytes; why there is none when they are no
// PNG, can't be read, or their header asks for more pixels than any screen
// has (which is seen before any pixel is made).
std::expected<Picture, std::string> picture_of(std::span<const std::uint8_t> bytes);

}  // namespace tracker_macos::linux_system::png
