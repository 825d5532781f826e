// Where the archive goes: the setting upload_host and the upload URL with its query.
#pragma once

#include <string>

namespace upload {

// RFC 3986 query-component encoding: ASCII letters, digits and "-._~" stay, every other character becomes
// the percent escapes of its UTF-8 bytes in upper-case hexadecimal.
std::wstring percent_encode(const std::wstring& value);

// The setting upload_host: the environment variable UPLOAD_HOST when it is set and not empty, else the value
// the build was configured with.
std::wstring upload_host();

// "http://" + upload_host + "/log/uploadNetbarLog?netbar_id=" + id + "&netbar_token=" + token, both values
// percent-encoded. A host setting that starts with "http://" or "https://" brings its own scheme.
std::wstring upload_url(const std::wstring& host, const std::wstring& site_id, const std::wstring& token);

}  // namespace upload
