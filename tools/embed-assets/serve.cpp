// Serves the embedded page on 127.0.0.1 with the content type and
// content-security policy the window shell sends, so a browser can load the
// very bytes and headers the program ships. Prints the port, then serves
// until it is stopped.
//
//   quorvane-serve-page

#include <httplib.h>

#include <iostream>
#include <string>

#include "apps/desktop/app/context/assets.h"
#include "apps/desktop/app/context/config.h"

namespace context = quorvane_lib::context;

int main() {
  httplib::Server server;
  server.Get(".*", [](const httplib::Request& request, httplib::Response& response) {
    const context::EmbeddedAsset* asset = context::find_asset(request.path);
    if (!asset) {
      response.status = 404;
      return;
    }
    auto bytes = context::decompress(*asset);
    if (!bytes) {
      response.status = 500;
      response.set_content(bytes.error(), "text/plain");
      return;
    }
    response.set_header("Content-Security-Policy", context::content_security_policy_for(*asset));
    response.set_content(std::move(*bytes), std::string(asset->content_type));
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::cerr << "quorvane-serve-page: couldn't listen on 127.0.0.1\n";
    return 1;
  }
  std::cout << port << std::endl;
  return server.listen_after_bind() ? 0 : 1;
}
