// The upload step: posts the finished archive to the log-collection server.
#pragma once

#include <string>

namespace upload {

// Posts the archive at archive_path as the multipart form field "log_file" named upload_name to the upload
// URL built from upload_host and the two query values. The archive is opened and its size taken before
// anything else, and then read in pieces while the request goes out, so it is never held whole. Throws
// std::runtime_error "open file error " + the path when the archive cannot be opened, or when a read fails
// part-way (the request is then abandoned, never completed); http::http_error_t (a std::exception) on any
// other failure, including every reply status other than 200. Its waits are http::upload_timeouts.
void upload_archive(const std::wstring& site_id, const std::wstring& token, const std::string& upload_name,
                    const std::wstring& archive_path);

}  // namespace upload
