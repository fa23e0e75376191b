// quorvane-fake-service: the service's API on 127.0.0.1 with a demo account,
// for running the app on this machine.
//
//   quorvane-fake-service --ca-file PATH [--port N] [--demo-world]
//
// Writes the certificate authority the app must trust to PATH (give it to
// the app as QUORVANE_EXTRA_CA), prints the address and the demo account
// and runs until interrupted.

#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "tools/fake-service/fake_service.h"
#include "tools/fake-service/state.h"

namespace {

int usage() {
  std::cerr << "usage: quorvane-fake-service --ca-file PATH [--port N] [--demo-world]\n"
               "  --ca-file PATH  where to write the certificate authority to trust (PEM)\n"
               "  --port N        port on 127.0.0.1 (default: one the system chooses)\n"
               "  --demo-world    a schedule, a project with a space and a client, a task and a star\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string ca_file;
  std::uint16_t port = 0;
  bool demo_world = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--ca-file" && i + 1 < argc) {
      ca_file = argv[++i];
    } else if (arg == "--demo-world") {
      demo_world = true;
    } else if (arg == "--port" && i + 1 < argc) {
      const char* text = argv[++i];
      const auto [end, ec] = std::from_chars(text, text + std::strlen(text), port);
      if (ec != std::errc() || *end != '\0') return usage();
    } else {
      return usage();
    }
  }
  if (ca_file.empty()) return usage();

  // Block the stop signals before any thread starts, then wait for one.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  auto service = fake_service::FakeService::start(port);
  if (!service) {
    std::cerr << "quorvane-fake-service: " << service.error() << "\n";
    return 1;
  }
  (*service)->with([&](fake_service::State& s) {
    fake_service::add_demo(s);
    if (demo_world) fake_service::add_demo_world(s, s.now_ms());
  });
  {
    std::ofstream out(ca_file, std::ios::binary | std::ios::trunc);
    out << (*service)->ca_pem();
    if (!out.flush()) {
      std::cerr << "quorvane-fake-service: couldn't write " << ca_file << "\n";
      return 1;
    }
  }
  std::cout << "Fake service listening on " << (*service)->origin() << "\n"
            << "Trust its certificate with QUORVANE_EXTRA_CA=" << ca_file << "\n"
            << "Demo account: " << fake_service::DEMO_EMAIL << "  password: " << fake_service::DEMO_PASSWORD << "\n"
            << "With a second factor: " << fake_service::DEMO_CODE_EMAIL << "  password: " << fake_service::DEMO_PASSWORD
            << "  code: " << fake_service::DEMO_CODE << "\n"
            << std::flush;

  int received = 0;
  sigwait(&stop, &received);
  return 0;
}
