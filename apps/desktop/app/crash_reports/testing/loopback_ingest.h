#pragma once
// A stand-in for the error-reporting service: HTTPS on 127.0.0.1 with a
// certificate made for this run, keeping every request it receives.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvane_lib::crash_reports::testing {

struct Received {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

class LoopbackIngest {
 public:
  // Writes the certificate that clients must trust into `folder`.
  explicit LoopbackIngest(const std::filesystem::path& folder);
  ~LoopbackIngest();
  LoopbackIngest(const LoopbackIngest&) = delete;
  LoopbackIngest& operator=(const LoopbackIngest&) = delete;

  int port() const;
  const std::filesystem::path& ca_file() const;
  // The status every later request is answered with (200 at first).
  void answer_with(int status);
  std::vector<Received> received() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane_lib::crash_reports::testing
