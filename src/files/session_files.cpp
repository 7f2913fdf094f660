/*
 * Builds the addresses and host-token requests for a session's shared files, and awaits the list
 * and delete calls made with them. The upload code builds its own requests on the same two
 * helpers.
 */
#include "files/session_files.hpp"

#include "api/address.hpp"
#include "api/call.hpp"

namespace vellora::files {

// Session "s1" with file "f2" gives the path "/api/sessions/s1/files/f2"; without a file it ends
// at "/files".
std::string files_url(const api::ApiContext& context, const LiveTarget& target,
                      std::optional<std::string_view> file) {
  std::string path = "/api/sessions/" + api::path_segment(target.session) + "/files";
  if (file)
    path += "/" + api::path_segment(*file);
  return context.url(path);
}

api::Request host_request(api::Method method, std::string url, const LiveTarget& target) {
  api::Request request;
  request.method = method;
  request.url = std::move(url);
  request.bearer = target.host_token;
  return request;
}

async::Task<std::vector<api::SharedFile>> list_session_files(api::ApiContext& context,
                                                             const LiveTarget& target) {
  auto request = host_request(api::Method::get, files_url(context, target), target);
  auto listed = co_await api::call(context, std::move(request), api::Reach::couldnt_reach,
                                   api::check_file_reply, api::parse_listed);
  // The list is a member of a local, so without the move it would be copied.
  co_return std::move(listed.files);
}

// `target` and `file` are not copied, so the caller keeps them alive until the task finishes.
async::Task<void> delete_session_file(api::ApiContext& context, const LiveTarget& target,
                                      std::string_view file) {
  auto request = host_request(api::Method::del, files_url(context, target, file), target);
  co_await api::call(context, std::move(request), api::Reach::couldnt_reach, api::check_file_reply);
}

}  // namespace vellora::files
