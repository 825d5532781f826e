// What the tool and the log-collection server agree on, written once for both: where the archive is posted
// and under which names. The server's address is a setting (UPLOAD_HOST, the build's default otherwise).
//
//   POST <path>?<site_key>=<site id>&<token_key>=<token>   both values percent-encoded
//   Content-Type: multipart/form-data, one part named <form_field> whose file name is
//   "<site id>_YYYY-MM-DD HH:MM:SS.zip" and whose content is the archive
#pragma once

namespace upload::contract {

inline constexpr char path[] = "/log/uploadNetbarLog";
inline constexpr char site_key[] = "netbar_id";
inline constexpr char token_key[] = "netbar_token";
inline constexpr char form_field[] = "log_file";

}  // namespace upload::contract
