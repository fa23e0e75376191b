#pragma once
// The per-user folders of the program, after the XDG base directories: data
// ($XDG_DATA_HOME), cache ($XDG_CACHE_HOME), state and logs ($XDG_STATE_HOME)
// and the run-time folder ($XDG_RUNTIME_DIR), each with its usual default
// under HOME. A variable that is unset, empty, relative or not UTF-8 is
// ignored, as the XDG rules ask.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvane_lib::folders {

std::filesystem::path data_home();
std::filesystem::path cache_home();
std::filesystem::path state_home();
// None when XDG_RUNTIME_DIR is not usable: it has no default.
std::optional<std::filesystem::path> runtime_home();

// The program's own folders, named by its identifier.
std::filesystem::path data_folder();   // tracker.db
std::filesystem::path cache_folder();  // the web view's cache
std::filesystem::path state_folder();  // crash reports
std::filesystem::path log_folder();    // <state>/logs
// Where the running instance answers a second launch: the run-time folder,
// else the state folder.
std::filesystem::path instance_folder();

// Makes the program's folders (data, cache, state) and closes up what an
// earlier run left in them: every folder 0700, every file the user's alone.
// The texts of what could not be done.
std::vector<std::string> make_private();

}  // namespace quorvane_lib::folders
