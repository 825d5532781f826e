// Where the archive goes: the setting upload_host and the upload URL with its query.
#pragma once

#include <string>

#include "http/url.h"

namespace upload {

// RFC 3986 query-component encoding: ASCII letters, digits and "-._~" stay, every other character becomes
// the percent escapes of its bytes in upper-case hexadecimal: the UTF-8 bytes of valid text, and on Linux the
// argument's own bytes where it is not valid UTF-8, so the query carries exactly what the caller passed
// (platform::argument_bytes; on Windows an unpaired surrogate is sent as '?', %3F).
std::wstring percent_encode(const std::wstring& value);

// The setting upload_host: the environment variable UPLOAD_HOST when it is set and not empty, else the value
// the build was configured with.
std::wstring upload_host();

// The setting as where to send, without a path: "http://" + host, or the host as it is when it brings its
// own scheme ("http://" or "https://"); the port is the scheme's default unless the setting names one.
// Surrounding white space is dropped. Throws std::runtime_error when what remains
// is not a host name with an optional port, so that a damaged setting can never send the archive and the
// token somewhere else (a path, query, fragment or user part, white space or control characters, an empty
// host, a port that is not 1 to 65535).
http::url_t upload_origin(const std::wstring& host);

// upload_origin(host) with the path "/log/uploadNetbarLog?netbar_id=" + id + "&netbar_token=" + token, both
// values percent-encoded: the URL is built here, as parts, once.
http::url_t upload_url(const std::wstring& host, const std::wstring& site_id, const std::wstring& token);

}  // namespace upload
