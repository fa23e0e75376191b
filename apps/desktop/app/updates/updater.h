#pragma once
// The self-updater: the network and platform half of updating. It asks the
// service's update endpoint whether a newer version exists, downloads the
// offered package with progress, installs package bytes in place of the
// running program and restarts it. The update task (task.h) decides when;
// tests give it a scripted updater.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tracker-core/json_fwd.h"

namespace quorvane_lib {
class ShellPort;
}
namespace quorvane_lib::api {
class Api;
}

namespace quorvane_lib::updates {

// An update the service offers: a version newer than the running one.
struct Offer {
  std::string version;
  std::optional<std::string> notes;
  std::string signature;  // Base64 of a minisign signature file
  std::string url;        // where the package is; always HTTPS

  friend bool operator==(const Offer&, const Offer&) = default;
};

struct CheckError {
  enum class Kind : std::uint8_t {
    Off,       // no check could be made (the endpoint's address is unusable), or
               // nothing could install (the program's folder can't be written)
    Failed,    // the check was made and failed (network, time-out, cut answer)
    Unusable,  // the endpoint answered with an offer that can't be read or has no version number
  };
  Kind kind = Kind::Failed;
  std::string text;
};

// One piece of a download arrived; size: the total the server announced. A
// piece of 0 bytes now and then while nothing arrives, so a stalled download
// still shows how far it got.
using Progress = std::function<void(std::uint64_t piece, std::optional<std::uint64_t> size)>;

class Updater {
 public:
  virtual ~Updater() = default;
  // One check of the endpoint: an offer newer than the running version, or
  // nothing. Off without asking when nothing could install.
  virtual std::expected<std::optional<Offer>, CheckError> check(std::chrono::milliseconds timeout) = 0;
  // The offer's package bytes, unverified; at most plan::MAX_PACKAGE_BYTES.
  virtual std::expected<std::string, std::string> download(const Offer& offer, std::chrono::milliseconds timeout,
                                                           const Progress& progress) = 0;
  // Why the package can never run on this system (a program for another
  // processor, say); none when it can, or when that can't be told.
  virtual std::optional<std::string> cannot_run(std::string_view bytes) const = 0;
  // Puts verified package bytes in place of the installed program, from its
  // next start on.
  virtual std::expected<void, std::string> install(std::string_view bytes) = 0;
  // Ends the program and starts the installed one.
  virtual void restart() = 0;
};

// The update endpoint under the service's origin; the self-updater fills
// the three placeholders in.
inline constexpr std::string_view ENDPOINT_PATH = "/api/app/update/{{target}}/{{arch}}/{{current_version}}";

// The endpoint's address with its placeholders filled in.
std::string endpoint_address(std::string_view origin, std::string_view target, std::string_view arch,
                             std::string_view version);

// Whether a version is newer than another in semantic-version order (a
// pre-release ranks below its release); none when either is not a
// semantic version.
std::optional<bool> newer(std::string_view version, std::string_view than);

// The endpoint's answer to a check: "version", "url" and "signature" texts,
// "notes" optional; the package must be fetched over HTTPS.
bool read_json(tracker_core::json::Value v, Offer& out, std::string& err);

// The updater of this platform: checks and downloads through the app's
// HTTPS client, installs by placing the new version beside the running
// executable, restarts through the shell (see self_update.h).
class PlatformUpdater final : public Updater {
 public:
  // The client and the shell outlive the updater.
  PlatformUpdater(const api::Api& api, ShellPort& shell, std::string running_version);

  std::expected<std::optional<Offer>, CheckError> check(std::chrono::milliseconds timeout) override;
  std::expected<std::string, std::string> download(const Offer& offer, std::chrono::milliseconds timeout,
                                                   const Progress& progress) override;
  std::optional<std::string> cannot_run(std::string_view bytes) const override;
  std::expected<void, std::string> install(std::string_view bytes) override;
  void restart() override;

 private:
  const api::Api& api_;
  ShellPort& shell_;
  std::string running_version_;
  std::optional<std::filesystem::path> installed_;  // the program the last install placed a new version beside
};

}  // namespace quorvane_lib::updates
