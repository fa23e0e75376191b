#pragma once
// The toolkit's light or dark variant, as the page chose it.

namespace quorvane_lib::shell {

// Has the toolkit prefer its dark variant or not; main thread only, GTK
// started. A choice that changes nothing is not passed on: every set makes
// the toolkit load its whole theme anew.
void prefer_dark_theme(bool dark);

}  // namespace quorvane_lib::shell
