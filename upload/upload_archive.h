// The upload step: posts the finished archive to the log-collection server.
#pragma once

#include <string>

#include "http/url.h"
#include "platform/file.h"

namespace upload {

// Posts the archive at archive_path as the multipart form field "log_file" named upload_name to the upload
// URL built from upload_host and the two query values. The archive is opened and its size taken before
// anything else, and then read in pieces while the request goes out, so it is never held whole. Only the
// file the writer made is sent: the name must still lead to the file packed (same volume and file index as
// packed) and the file must have that one name, so that nothing swapped in or linked there meanwhile goes
// out. Throws std::runtime_error "open file error " + the path when the archive cannot be opened, is not the
// file packed, or when a read fails part-way (the request is then abandoned, never completed);
// http::http_error_t (a std::exception) on any other failure, including every reply status other than 200.
// Its waits are http::upload_timeouts.
void upload_archive(const std::wstring& site_id, const std::wstring& token, const std::string& upload_name,
                    const std::wstring& archive_path, const platform::file_identity_t& packed);

// The same to a URL of the caller's.
void post_archive(const http::url_t& url, const std::string& upload_name, const std::wstring& archive_path,
                  const platform::file_identity_t& packed);

}  // namespace upload
