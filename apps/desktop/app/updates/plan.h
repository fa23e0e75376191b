#pragma once
// The decisions about update packages that need no application state: how a
// version text reads as three numbers, how a kept package file is named,
// written, found again after a restart and tidied away, whether the signed
// details of an offer name the offered version, and whether a package's
// minisign signature holds under the app's update key. The records of the
// kept package and of the last launched install live here too.
//
// Every function is a plain function of its arguments and the file system:
// none takes a lock, touches the store or logs. The update task decides what
// to do with the answers.

#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tracker-core/json_fwd.h"

namespace quorvane_lib::updates::plan {

namespace json = tracker_core::json;

// The largest package the app keeps, restores or verifies. A package is held
// whole in memory to be checked and may wait there when no file can take it,
// so an offer of any size must not be taken at its word; the packages the app
// ships are a small fraction of this.
inline constexpr std::uint64_t MAX_PACKAGE_BYTES = 256ull * 1024 * 1024;

// The package kept as a file, so that it outlives a restart. Kept under the
// meta key "updateKept".
struct Kept {
  std::string version;
  std::string signature;  // exactly as the offer gave it
  std::string file;       // the kept file name, without folder
  std::int64_t since_ms = 0;

  friend bool operator==(const Kept&, const Kept&) = default;
};

// The last install that was launched. Kept under the meta key
// "updateAttempt".
struct Attempt {
  std::string from;         // the version that ran when the install was launched
  std::string to;           // the version being installed
  std::uint32_t count = 0;  // launches in a row from "from" to "to"; 1 for the first
  std::int64_t last_ms = 0;

  // The record of a launch from one version to another at a time: one more
  // launch in a row when the previous record names the same two versions,
  // else the first. The count stops at its largest value.
  static Attempt next(const std::optional<Attempt>& previous, std::string_view from, std::string_view to,
                      std::int64_t at_ms);

  friend bool operator==(const Attempt&, const Attempt&) = default;
};

// Every key is required; unknown keys are skipped.
bool read_json(json::Value v, Kept& out, std::string& err);
bool read_json(json::Value v, Attempt& out, std::string& err);
// {"version","signature","file","sinceMs"}
void to_json(json::Out& out, const Kept& kept);
// {"from","to","count","lastMs"}
void to_json(json::Out& out, const Attempt& attempt);

// A version's major, minor and patch numbers, compared in that order.
struct Numbers {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;

  friend auto operator<=>(const Numbers&, const Numbers&) = default;
};

// The three numbers of a version text; a pre-release or build suffix (from
// the first "-" or "+") is ignored. Nothing unless exactly three runs of ASCII
// digits joined by "." remain, each fitting 64 bits (leading zeros allowed).
std::optional<Numbers> numbers(std::string_view version);

// The version with every character dropped that is not an ASCII letter or
// digit, ".", "-" or "+": safe inside a file name.
std::string file_name(std::string_view version);
// "Quorvane-" + file_name(version) + ".update".
std::string kept_file_name(std::string_view version);

// The kept file to install, when the record names a file of its own version
// that is newer than the running one, exists as a regular file (a link to one
// counts) and is no larger than MAX_PACKAGE_BYTES. Tidies the folder in every
// case, keeping only that file.
std::optional<std::filesystem::path> kept_file(const std::filesystem::path& folder, const std::optional<Kept>& kept,
                                               std::string_view running_version);

// Writes a package as the kept file of its version, durably and whole
// (file::replace_atomically), over any earlier one; then tidies the rest of
// the folder away. The folder and the file are the user's alone. On a
// failure, the system's error text; the files kept before stay as they were.
std::expected<std::filesystem::path, std::string> write(const std::filesystem::path& folder, std::string_view version,
                                                        std::string_view bytes);

// Removes every regular file in the folder except the one named keep. Folders,
// links and anything unreadable stay; never fails.
void tidy(const std::filesystem::path& folder, std::optional<std::string_view> keep);

// Nothing when the signed details of a signature (its trusted comment's
// "version:" or "file:" field) name the offered version, else why not, as a
// short lower-case clause.
std::optional<std::string> signed_version_problem(std::string_view signature, std::string_view offered_version);

// Nothing when the package's minisign signature (either algorithm) holds
// under the update key, else why not, as a short lower-case clause. The key
// and the signature are Base64 of the texts of a minisign public-key file
// and signature file.
std::optional<std::string> verified(std::string_view bytes, std::string_view signature, std::string_view update_key);

}  // namespace quorvane_lib::updates::plan
