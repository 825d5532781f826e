// The upload step: posts the finished archive to the log-collection server.
#pragma once

#include <string>
#include <vector>

namespace upload {

// Posts the archive bytes as the multipart form field "log_file" named upload_name to the upload URL built
// from upload_host and the two query values. Throws http::http_error_t (a std::exception) on any failure,
// including every reply status other than 200.
void upload_archive(const std::wstring& site_id, const std::wstring& token, const std::string& upload_name,
                    const std::vector<unsigned char>& archive);

}  // namespace upload
