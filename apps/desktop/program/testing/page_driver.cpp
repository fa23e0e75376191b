#include "apps/desktop/program/testing/page_driver.h"

#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "apps/desktop/app/shell/gtk_shell.h"

namespace quorvane_lib::e2e {

namespace {

using Json = nlohmann::json;

// A request is a short line; anything longer is refused rather than kept.
constexpr std::size_t MAX_REQUEST = 1 << 20;

struct Connection {
  shell::GtkShell* shell = nullptr;
  int fd = -1;
  std::string in;
};

void answer(int fd, const std::string& line) {
  const std::string out = line + "\n";
  std::size_t sent = 0;
  while (sent < out.size()) {
    const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

std::string error_line(const std::string& text) { return Json{{"error", text}}.dump(); }

void serve(shell::GtkShell& shell, int fd, const std::string& request) {
  Json r = Json::parse(request, nullptr, false);
  if (!r.is_object() || !r.contains("window") || !r["window"].is_string()) {
    answer(fd, error_line("a request is {\"window\": ..., \"script\": ...}"));
    return;
  }
  const std::string window = r["window"].get<std::string>();
  if (r.value("origin", false)) {
    const auto origin = shell.page_origin(window);
    answer(fd, origin ? Json{{"ok", {origin->first, origin->second}}}.dump() : Json{{"ok", nullptr}}.dump());
    return;
  }
  if (!r.contains("script") || !r["script"].is_string()) {
    answer(fd, error_line("the request has no script"));
    return;
  }
  shell.run_script(window, r["script"].get<std::string>(), [fd](std::expected<std::string, std::string> result) {
    answer(fd, result ? "{\"ok\":" + *result + "}" : error_line(result.error()));
  });
}

gboolean on_readable(gint fd, GIOCondition, gpointer data) {
  auto* c = static_cast<Connection*>(data);
  char buffer[4096];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return G_SOURCE_CONTINUE;
  if (n > 0) c->in.append(buffer, static_cast<std::size_t>(n));
  const auto end = c->in.find('\n');
  if (end == std::string::npos && n > 0 && c->in.size() <= MAX_REQUEST) return G_SOURCE_CONTINUE;
  if (end == std::string::npos) {
    answer(fd, error_line("the request was not one whole line"));
  } else {
    serve(*c->shell, fd, c->in.substr(0, end));
  }
  return G_SOURCE_REMOVE;
}

gboolean on_connection(gint listener, GIOCondition, gpointer data) {
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return G_SOURCE_CONTINUE;
  auto* c = new Connection{static_cast<shell::GtkShell*>(data), fd, {}};
  g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, G_IO_IN, on_readable, c,
                     [](gpointer p) { delete static_cast<Connection*>(p); });
  return G_SOURCE_CONTINUE;
}

}  // namespace

std::expected<void, std::string> start_page_driver(shell::GtkShell& shell, const std::filesystem::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket.string();
  if (path.size() >= sizeof address.sun_path) return std::unexpected("the socket path is too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
    const std::string why = std::strerror(errno);
    ::close(fd);
    return std::unexpected("couldn't listen at " + path + ": " + why);
  }
  g_unix_fd_add(fd, G_IO_IN, on_connection, &shell);
  return {};
}

}  // namespace quorvane_lib::e2e
