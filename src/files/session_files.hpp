#pragma once
// The files of a live session at the service: their addresses, the list and the removal of one.
// Every call is authorised by the live session's host token, never by the signed-in account's.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/context.hpp"
#include "api/records/session.hpp"
#include "base/async.hpp"

namespace vellora::files {

// What a file call needs of the live session: its id at the service and its host token. A copy
// taken once; a session that ends meanwhile does not stop a call under way.
struct LiveTarget {
  std::string session;
  std::string host_token;
};

// "{base}/api/sessions/{session}/files", followed by "/{file}" when a file id is given. Ids go in
// as single path segments; an unusable id throws "invalid id".
std::string files_url(const api::ApiContext& context, const LiveTarget& target,
                      std::optional<std::string_view> file = std::nullopt);

// A request to `url` carrying the host token.
api::Request host_request(api::Method method, std::string url, const LiveTarget& target);

async::Task<std::vector<api::SharedFile>> list_session_files(api::ApiContext& context,
                                                             const LiveTarget& target);

// DELETE of one shared file. Fails with "couldn't reach {base}" when it cannot be sent, or with
// the file reply check's text.
async::Task<void> delete_session_file(api::ApiContext& context, const LiveTarget& target,
                                      std::string_view file);

}  // namespace vellora::files
