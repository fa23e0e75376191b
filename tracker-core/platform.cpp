#include "tracker-core/platform.h"

namespace tracker_core::platform {

std::size_t ForegroundHash::operator()(const Foreground& f) const noexcept {
  std::size_t h = std::hash<std::string>{}(f.app);
  const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(f.site ? std::hash<std::string>{}(*f.site) : 0x51ed27);
  mix(f.site.has_value());
  mix(f.game);
  return h;
}

Sample Platform::sample(std::int64_t now_ms) {
  Sample s;
  s.input = input_detail(now_ms);
  s.locked_or_screen_off = is_locked_or_screen_off();
  s.idle_seconds = idle_seconds();
  if (s.locked_or_screen_off) {
    s.locked = is_locked();
  } else {
    s.foreground = foreground();
  }
  s.microphone_users = microphone_users();
  s.audio_players = audio_players();
  if (!s.locked_or_screen_off) s.elsewhere = elsewhere();
  s.now_ms = now_ms;
  return s;
}

}  // namespace tracker_core::platform
