#include "apps/desktop/app/shell/page_scheme.h"

#include <webkit2/webkit2.h>

#include <string>
#include <utility>

#include "apps/desktop/app/context/assets.h"
#include "apps/desktop/app/context/config.h"
#include "apps/desktop/app/shell/g_ref.h"
#include "tracker-core/log.h"

namespace quorvane_lib::shell {

namespace {

constexpr std::string_view LOG_TARGET = "quorvane_lib::shell";
constexpr const char* SCHEME = "quorvane";

// The 404 answer: a failed request would reach the page's scripts as a
// load error instead of a missing file.
void answer_missing(WebKitURISchemeRequest* request) {
  GRef<GInputStream> empty(g_memory_input_stream_new());
  GRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(empty.p, 0));
  webkit_uri_scheme_response_set_status(response.p, 404, "Not Found");
  webkit_uri_scheme_request_finish_with_response(request, response.p);
}

// Serves an embedded file, decompressed, with the page's policy.
void serve_page(WebKitURISchemeRequest* request, gpointer) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_page_address(uri)) {
    answer_missing(request);
    return;
  }
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  const context::EmbeddedAsset* asset = context::find_asset(path);
  if (asset == nullptr) {
    answer_missing(request);
    return;
  }
  auto bytes = context::decompress(*asset);
  if (!bytes) {
    tracker_core::log::error(LOG_TARGET, "Couldn't unpack " + path + ": " + bytes.error());
    answer_missing(request);
    return;
  }
  auto* owned = new std::string(std::move(*bytes));
  GBytes* gbytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                              [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(gbytes));
  const auto size = static_cast<gint64>(g_bytes_get_size(gbytes));
  g_bytes_unref(gbytes);
  GRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.p, size));
  webkit_uri_scheme_response_set_status(response.p, 200, "OK");
  const std::string type(asset->content_type);
  webkit_uri_scheme_response_set_content_type(response.p, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  const std::string policy = context::content_security_policy_for(*asset);
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response.p, headers);
  webkit_uri_scheme_request_finish_with_response(request, response.p);
}

gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri == nullptr || !is_page_address(uri)) {
      tracker_core::log::warn(LOG_TARGET, std::string("Refused to leave the page for ") + (uri ? uri : "nothing"));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

bool is_page_address(std::string_view uri) {
  if (!uri.starts_with(PAGE_ORIGIN)) return false;
  const std::string_view rest = uri.substr(PAGE_ORIGIN.size());
  return rest.empty() || rest.front() == '/';
}

void serve_page_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, SCHEME, serve_page, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, SCHEME);
}

void keep_on_page(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
}

}  // namespace quorvane_lib::shell
