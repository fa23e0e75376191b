// Starting the service's program as a child process.

#include "tools/fake-service/fake_service.h"
#include "tracker-core/testing/child.h"

namespace fake_service {
namespace {

using tracker_core::testing::Child;
using tracker_core::testing::ChildOptions;
using tracker_core::testing::Collect;

constexpr std::string_view LISTENING = "Fake service listening on ";

}  // namespace

std::expected<std::unique_ptr<ChildService>, std::string> ChildService::start(const std::string& program_path,
                                                                              const std::string& ca_file) {
  std::unique_ptr<ChildService> child(new ChildService());
  // Its errors go where this process's go.
  child->process_ = std::make_unique<Child>(std::vector<std::string>{program_path, "--port", "0", "--ca-file", ca_file},
                                            ChildOptions{.collect = Collect::Output, .log = std::nullopt});
  if (!child->process_->started()) return std::unexpected("Couldn't start " + program_path);
  const auto line = child->process_->wait_line(LISTENING);
  if (!line) return std::unexpected("The service didn't say where it listens: " + child->process_->output());
  child->origin_ = line->substr(LISTENING.size());
  return child;
}

// The child ends the service: SIGTERM, and SIGKILL should it hang.
ChildService::~ChildService() = default;

}  // namespace fake_service
