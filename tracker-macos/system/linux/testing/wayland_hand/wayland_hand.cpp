// A person's hand on a Wayland desktop, for the tests on real compositors:
// `wayland_hand move SECONDS` moves the pointer a pixel to and fro every
// 50 ms for that long, never pausing, through the compositor's virtual
// pointer (wlroots) or its fake input (KWin, with its permission checks
// off); `wayland_hand inhibit` shows a small window that holds an idle
// inhibitor, as a video player does, and says "inhibiting" once the
// compositor has it, until it is ended.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fake-input-client-protocol.h"
#include "tracker-macos/system/linux/testing/steady_hand.h"
#include "idle-inhibit-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace {

struct Globals {
  wl_seat* seat = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* wm_base = nullptr;
  zwp_idle_inhibit_manager_v1* inhibit = nullptr;
  zwlr_virtual_pointer_manager_v1* pointers = nullptr;
  org_kde_kwin_fake_input* fake_input = nullptr;
};

template <typename T>
T* bind(wl_registry* registry, std::uint32_t name, const wl_interface& interface, std::uint32_t version) {
  return static_cast<T*>(wl_registry_bind(registry, name, &interface, version));
}

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
  auto& g = *static_cast<Globals*>(data);
  const std::string offered(interface);
  if (offered == wl_seat_interface.name && g.seat == nullptr) g.seat = bind<wl_seat>(registry, name, wl_seat_interface, 1);
  if (offered == wl_compositor_interface.name) g.compositor = bind<wl_compositor>(registry, name, wl_compositor_interface, 1);
  if (offered == wl_shm_interface.name) g.shm = bind<wl_shm>(registry, name, wl_shm_interface, 1);
  if (offered == xdg_wm_base_interface.name) g.wm_base = bind<xdg_wm_base>(registry, name, xdg_wm_base_interface, 1);
  if (offered == zwp_idle_inhibit_manager_v1_interface.name)
    g.inhibit = bind<zwp_idle_inhibit_manager_v1>(registry, name, zwp_idle_inhibit_manager_v1_interface, 1);
  if (offered == zwlr_virtual_pointer_manager_v1_interface.name)
    g.pointers = bind<zwlr_virtual_pointer_manager_v1>(registry, name, zwlr_virtual_pointer_manager_v1_interface, 1);
  if (offered == org_kde_kwin_fake_input_interface.name && version >= 4)
    g.fake_input = bind<org_kde_kwin_fake_input>(registry, name, org_kde_kwin_fake_input_interface, 4);
}
void global_remove(void*, wl_registry*, std::uint32_t) {}
constexpr wl_registry_listener REGISTRY{global, global_remove};

int move(wl_display* display, const Globals& g, int seconds) {
  zwlr_virtual_pointer_v1* pointer = nullptr;
  if (g.pointers != nullptr) {
    pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(g.pointers, g.seat);
  } else if (g.fake_input != nullptr) {
    org_kde_kwin_fake_input_authenticate(g.fake_input, "wayland_hand", "a test moves the pointer as the person");
  } else {
    std::fprintf(stderr, "wayland_hand: the compositor offers no virtual pointer and no fake input\n");
    return 1;
  }
  const bool moved = tracker_macos::linux_system::testing::steady_hand(std::chrono::seconds(seconds), [&](int step) {
    const wl_fixed_t dx = wl_fixed_from_int(step);
    if (pointer != nullptr) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
      zwlr_virtual_pointer_v1_motion(pointer, static_cast<std::uint32_t>(ms), dx, 0);
      zwlr_virtual_pointer_v1_frame(pointer);
    } else {
      org_kde_kwin_fake_input_pointer_motion(g.fake_input, dx, 0);
    }
    // Taken by the compositor before the next.
    return wl_display_roundtrip(display) >= 0;
  });
  if (pointer != nullptr) zwlr_virtual_pointer_v1_destroy(pointer);
  return moved && wl_display_get_error(display) == 0 ? 0 : 1;
}

// The window: white, 64 × 64, from a shared-memory buffer.
struct Window {
  wl_surface* surface = nullptr;
  xdg_surface* xdg = nullptr;
  xdg_toplevel* toplevel = nullptr;
  bool configured = false;
};

wl_buffer* white_buffer(wl_shm* shm, int size) {
  const int stride = size * 4, bytes = stride * size;
  const int fd = ::memfd_create("wayland_hand", MFD_CLOEXEC);
  if (fd < 0 || ::ftruncate(fd, bytes) != 0) return nullptr;
  void* pixels = ::mmap(nullptr, static_cast<std::size_t>(bytes), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels == MAP_FAILED) return nullptr;
  std::memset(pixels, 0xFF, static_cast<std::size_t>(bytes));
  ::munmap(pixels, static_cast<std::size_t>(bytes));
  wl_shm_pool* pool = wl_shm_create_pool(shm, fd, bytes);
  wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, size, size, stride, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  ::close(fd);
  return buffer;
}

int inhibit(wl_display* display, const Globals& g) {
  if (g.compositor == nullptr || g.shm == nullptr || g.wm_base == nullptr || g.inhibit == nullptr) {
    std::fprintf(stderr, "wayland_hand: the compositor offers no windows or no idle inhibitors\n");
    return 1;
  }
  static constexpr xdg_wm_base_listener PING{
      [](void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); }};
  xdg_wm_base_add_listener(g.wm_base, &PING, nullptr);
  Window w;
  w.surface = wl_compositor_create_surface(g.compositor);
  w.xdg = xdg_wm_base_get_xdg_surface(g.wm_base, w.surface);
  static constexpr xdg_surface_listener CONFIGURE{[](void* data, xdg_surface* xdg, std::uint32_t serial) {
    xdg_surface_ack_configure(xdg, serial);
    static_cast<Window*>(data)->configured = true;
  }};
  xdg_surface_add_listener(w.xdg, &CONFIGURE, &w);
  w.toplevel = xdg_surface_get_toplevel(w.xdg);
  static constexpr xdg_toplevel_listener TOPLEVEL{
      [](void*, xdg_toplevel*, std::int32_t, std::int32_t, wl_array*) {},
      [](void*, xdg_toplevel*) {},
      [](void*, xdg_toplevel*, std::int32_t, std::int32_t) {},
      [](void*, xdg_toplevel*, wl_array*) {},
  };
  xdg_toplevel_add_listener(w.toplevel, &TOPLEVEL, nullptr);
  xdg_toplevel_set_app_id(w.toplevel, "inhibitor");
  xdg_toplevel_set_title(w.toplevel, "Inhibitor");
  wl_surface_commit(w.surface);
  while (!w.configured) {
    if (wl_display_dispatch(display) < 0) return 1;
  }
  wl_buffer* buffer = white_buffer(g.shm, 64);
  if (buffer == nullptr) return 1;
  zwp_idle_inhibit_manager_v1_create_inhibitor(g.inhibit, w.surface);
  wl_surface_attach(w.surface, buffer, 0, 0);
  wl_surface_damage(w.surface, 0, 0, 64, 64);
  wl_surface_commit(w.surface);
  if (wl_display_roundtrip(display) < 0) return 1;
  std::printf("inhibiting\n");
  std::fflush(stdout);
  while (wl_display_dispatch(display) >= 0) {
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool moving = argc == 3 && std::strcmp(argv[1], "move") == 0;
  if (!moving && !(argc == 2 && std::strcmp(argv[1], "inhibit") == 0)) {
    std::fprintf(stderr, "usage: wayland_hand move SECONDS | wayland_hand inhibit\n");
    return 2;
  }
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "wayland_hand: no Wayland display\n");
    return 1;
  }
  Globals globals;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &REGISTRY, &globals);
  wl_display_roundtrip(display);
  const int result = moving ? move(display, globals, std::atoi(argv[2])) : inhibit(display, globals);
  wl_display_disconnect(display);
  return result;
}
