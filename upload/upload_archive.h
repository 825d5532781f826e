// The upload step: posts the finished archive to the log-collection server.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace upload {

// Posts the archive bytes as the multipart form field "log_file" named upload_name to the upload URL built
// from upload_host and the two query values. Throws http::http_error_t (a std::exception) on any failure,
// including every reply status other than 200.
//
// The archive is taken over: given with spare capacity of upload_room(upload_name) bytes, it becomes the
// request body in place and is never copied.
void upload_archive(const std::wstring& site_id, const std::wstring& token, const std::string& upload_name,
                    std::vector<unsigned char> archive);

// The bytes the form adds around an archive uploaded under upload_name.
std::size_t upload_room(const std::string& upload_name);

}  // namespace upload
