// The app's own scheme: the embedded interface files, served to the web views with their types
// and the pages' content security policy.
#include "platform/shell/gtk_internal.hpp"

#include <libsoup/soup.h>

#include <cstdint>

#include "base/log.hpp"

namespace vellora::platform::shell::gtk {

// WebKit hands back the shell that GtkShell::run registered as the callback's data, so the shell
// must outlive the web context.
void on_scheme(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<GtkShell*>(data)->serve(request);
}

// Answers one request for an interface file. Each way out finishes the request exactly once, with
// an error or with a response, so the page is not left waiting.
void GtkShell::serve(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A request without a path is resolved as "/".
  const auto* asset = context_->assets.resolve(path != nullptr ? path : "/");
  if (asset == nullptr) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::vector<std::uint8_t> body;
  // An unpacking error is caught here because a C++ exception must not travel through WebKit's C
  // code that made the call.
  try {
    body = config::decompress(asset->compressed);
  } catch (const std::exception& e) {
    log::error(target, "couldn't unpack an interface file", {{"error", error_text(e)}});
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "broken page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const auto size = static_cast<gint64>(body.size());
  // g_bytes_new copies the data: WebKit may read the stream after this function has returned and
  // body is gone.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  const std::string type(config::content_type(asset->path));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  // The policy goes out with pages only, since a page's policy also governs the scripts and styles
  // it loads.
  if (config::is_html(asset->path)) {
    soup_message_headers_append(headers, "Content-Security-Policy", policy_.c_str());
  }
  // The response takes over the headers here, so they are not freed below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace vellora::platform::shell::gtk
