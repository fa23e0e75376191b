#include "apps/desktop/app/menu/menu.h"

namespace quorvane_lib::menu {

std::string mnemonic_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

}  // namespace quorvane_lib::menu
