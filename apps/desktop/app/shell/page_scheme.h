#pragma once
// The embedded page, served under the program's own scheme with its
// content-security policy, and the rule that a window's view shows that
// page alone: it neither navigates elsewhere nor opens windows of its own.
// Main thread only; WebKit's headers stay in the .cpp.

#include <string_view>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace quorvane_lib::shell {

// The page's address scheme and host: "quorvane://app/index.html".
inline constexpr std::string_view PAGE_ORIGIN = "quorvane://app";
// Whether the address is one of the embedded page's: the only place a
// window may navigate to.
bool is_page_address(std::string_view uri);

// Serves the embedded files under the page's scheme in the context, which
// treats the scheme as secure and open to CORS.
void serve_page_scheme(WebKitWebContext* context);

// Refuses the view's new windows and every navigation off the page.
void keep_on_page(WebKitWebView* view);

}  // namespace quorvane_lib::shell
