#pragma once
// Opening an address in the program the desktop chose for it (the browser
// for a web address).

#include <expected>
#include <string>
#include <string_view>

namespace quorvane_lib::shell {

// Starts the desktop's default program for the address's scheme. The
// program keeps the creation mask this process started with, not the
// private one it runs under (tracker_core::file::keep_new_files_private):
// files the user makes in a browser started from here are theirs to share.
// The error text when no program could be started.
std::expected<void, std::string> open_uri(std::string_view uri);

}  // namespace quorvane_lib::shell
