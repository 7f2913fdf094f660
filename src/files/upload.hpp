#pragma once
// Sending one local file into a live session: started at the service, sent in parts of the size
// the service chose (one part buffer, reused), completed. The file is never held whole.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "api/context.hpp"
#include "api/records/live.hpp"
#include "api/records/session.hpp"
#include "base/async.hpp"
#include "files/picked.hpp"
#include "files/session_files.hpp"

namespace vellora::files {

// 200 MB: larger files are refused before anything is sent.
inline constexpr std::uint64_t kUploadLimit = 200ull * 1024 * 1024;

// Called after every part the service accepted.
using ProgressSink = std::function<void(const api::FileProgress&)>;

// Uploads the picked file, opened where it was picked and only if it is still the same file;
// `upload` is the interface's name for this upload, copied into every progress report. When a part
// fails, the started file is deleted at the service before the error is thrown.
async::Task<api::SharedFile> upload_session_file(api::ApiContext& context, LiveTarget target,
                                                 PickedFile picked, std::string upload,
                                                 ProgressSink progress);

// The name a path's file is shared under: its last component. Throws "that file has no name".
std::string file_name_of(std::string_view path);

}  // namespace vellora::files
