#pragma once
// Owns one GObject reference, for the shell's .cpp files (which include the
// toolkit's headers).

#include <glib-object.h>

namespace quorvane_lib::shell {

template <class T>
struct GRef {
  T* p = nullptr;
  GRef() = default;
  explicit GRef(T* adopt) : p(adopt) {}
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  ~GRef() {
    if (p) g_object_unref(p);
  }
};

}  // namespace quorvane_lib::shell
