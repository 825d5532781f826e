/*
 * Builds two lookup tables from integer codes to English text: one for WinHTTP and low system
 * error numbers, one for HTTP status codes plus two local codes for replies that could not be read
 * as HTTP. Each table starts as a constant array of key/text pairs. build copies the pairs in
 * array order into a std::map, so the keys come out sorted and a repeated key keeps the text of
 * its last pair. Each accessor owns a function-local static map built on its first call, and a
 * namespace-scope object calls both accessors during static initialization. Callers get const
 * references that stay valid until static destruction at program exit.
 */
#include "http/error_texts.h"

#include <utility>

namespace http {
namespace {

// One key/text pair of a source array. text points to a string literal, so an entry owns nothing
// and each array can be a constant aggregate.
struct entry_t {
  // Error number or status code, of the same signed 32-bit type as the maps' keys.
  std::int32_t key;
  // Copied into a std::string by build, so it must never be null: assigning a null const char* to
  // a std::string is undefined.
  const char* text;
};

// Fills a map by assigning each entry in turn, so that a later entry for the same key replaces the earlier.
template <std::size_t N>
std::map<std::int32_t, std::string> build(const entry_t (&entries)[N]) {
  // N is deduced from the array reference, so adding an entry to either array needs no count kept
  // anywhere else. A zero-length array cannot be declared in C++, so the source array always has
  // at least one pair.
  std::map<std::int32_t, std::string> table;
  // operator[] default-inserts an empty string for a new key and then assigns the text; for a key
  // already present it overwrites. Example: 12044 is the 25th pair of error_entries and also the
  // 53rd. The first pass inserts the long text and the last one replaces it, so 53 pairs give 52
  // keys.
  for (const entry_t& entry : entries) table[entry.key] = entry.text;
  // The named local is either elided or implicitly moved on return, and the caller's static is
  // initialized directly from the returned value, so the map's nodes are not copied one by one.
  return table;
}

// The WinHTTP error list and, for the low numbers, the system error list; one English line each.
// clang-format off
const entry_t error_entries[] = {
    // ERROR_INVALID_HANDLE
    {6, "The handle is invalid."},
    // ERROR_NOT_ENOUGH_MEMORY
    {8, "Not enough memory resources are available to process this command."},
    // ERROR_NO_MORE_FILES
    {18, "There are no more files."},
    // ERROR_NOT_SUPPORTED
    {50, "The request is not supported."},
    // ERROR_INSUFFICIENT_BUFFER
    {122, "The size, in bytes, of the buffer supplied to a function was insufficient to contain "
        "the returned data. For more information, see the specific function."},
    // ERROR_NO_MORE_ITEMS
    {259, "No more data is available."},
    // ERROR_WINHTTP_OUT_OF_HANDLES
    {12001, "Obsolete; no longer used."},
    // ERROR_WINHTTP_TIMEOUT
    {12002, "The request has timed out."},
    // ERROR_WINHTTP_INTERNAL_ERROR
    {12004, "An internal error has occurred."},
    // ERROR_WINHTTP_INVALID_URL
    {12005, "The URL is not valid."},
    // ERROR_WINHTTP_UNRECOGNIZED_SCHEME
    {12006, "The URL specified a scheme other than 'http:' or 'https:'."},
    // ERROR_WINHTTP_NAME_NOT_RESOLVED
    {12007, "The server name cannot be resolved."},
    // ERROR_WINHTTP_INVALID_OPTION
    {12009, "A request to WinHttpQueryOption or WinHttpSetOption specified an invalid option "
        "value."},
    // ERROR_WINHTTP_OPTION_NOT_SETTABLE
    {12011, "The requested option cannot be set, only queried."},
    // ERROR_WINHTTP_SHUTDOWN
    {12012, "The WinHTTP function support is being shut down or unloaded."},
    // ERROR_WINHTTP_LOGIN_FAILURE
    {12015, "The login attempt failed. When this error is encountered, the request handle should "
        "be closed with WinHttpCloseHandle. A new request handle must be created before "
        "retrying the function that originally produced this error."},
    // ERROR_WINHTTP_OPERATION_CANCELLED
    {12017, "The operation was canceled, usually because the handle on which the request was "
        "operating was closed before the operation completed."},
    // ERROR_WINHTTP_INCORRECT_HANDLE_TYPE
    {12018, "The type of handle supplied is incorrect for this operation."},
    // ERROR_WINHTTP_INCORRECT_HANDLE_STATE
    {12019, "The requested operation cannot be carried out because the handle supplied is not in "
        "the correct state."},
    // ERROR_WINHTTP_CANNOT_CONNECT
    {12029, "Returned if connection to the server failed."},
    // ERROR_WINHTTP_CONNECTION_ERROR
    {12030, "The connection with the server has been reset or terminated, or an incompatible SSL "
        "protocol was encountered. For example, WinHTTP version 5.1 does not support SSL2 "
        "unless the client specifically enables it."},
    // ERROR_WINHTTP_RESEND_REQUEST
    {12032, "The WinHTTP function failed. The desired function can be retried on the same request "
        "handle."},
    // ERROR_WINHTTP_SECURE_CERT_DATE_INVALID
    {12037, "Indicates that a required certificate is not within its validity period when "
        "verifying against the current system clock or the timestamp in the signed file, or "
        "that the validity periods of the certification chain do not nest correctly "
        "(equivalent to a CERT_E_EXPIRED or a CERT_E_VALIDITYPERIODNESTING error)."},
    // ERROR_WINHTTP_SECURE_CERT_CN_INVALID
    {12038, "Returned when a certificate CN name does not match the passed value (equivalent to a "
        "CERT_E_CN_NO_MATCH error)."},
    // ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED
    {12044, "The server requires SSL client Authentication. The application retrieves the list of "
        "certificate issuers by calling WinHttpQueryOption with the "
        "WINHTTP_OPTION_CLIENT_CERT_ISSUER_LIST option."},
    // ERROR_WINHTTP_SECURE_INVALID_CA
    {12045, "Indicates that a certificate chain was processed, but terminated in a root "
        "certificate that is not trusted by the trust provider (equivalent to "
        "CERT_E_UNTRUSTEDROOT)."},
    // ERROR_WINHTTP_SECURE_CERT_REV_FAILED
    {12057, "Indicates that revocation cannot be checked because the revocation server was "
        "offline (equivalent to CRYPT_E_REVOCATION_OFFLINE)."},
    // ERROR_WINHTTP_CANNOT_CALL_BEFORE_OPEN
    {12100, "Returned by the HttpRequest object if a requested operation cannot be performed "
        "before calling the Open method."},
    // ERROR_WINHTTP_CANNOT_CALL_BEFORE_SEND
    {12101, "Returned by the HttpRequest object if a requested operation cannot be performed "
        "before calling the Send method."},
    // ERROR_WINHTTP_CANNOT_CALL_AFTER_SEND
    {12102, "Returned by the HttpRequest object if a requested operation cannot be performed "
        "after calling the Send method."},
    // ERROR_WINHTTP_CANNOT_CALL_AFTER_OPEN
    {12103, "Returned by the HttpRequest object if a specified option cannot be requested after "
        "the Open method has been called."},
    // ERROR_WINHTTP_HEADER_NOT_FOUND
    {12150, "The requested header cannot be located."},
    // ERROR_WINHTTP_INVALID_SERVER_RESPONSE
    {12152, "The server response cannot be parsed."},
    // ERROR_WINHTTP_INVALID_QUERY_REQUEST
    {12154, "Obsolete; no longer used."},
    // ERROR_WINHTTP_HEADER_ALREADY_EXISTS
    {12155, "Obsolete; no longer used."},
    // ERROR_WINHTTP_REDIRECT_FAILED
    {12156, "The redirection failed because either the scheme changed or all attempts made to "
        "redirect failed (default is five attempts)."},
    // ERROR_WINHTTP_SECURE_CHANNEL_ERROR
    {12157, "Indicates that an error occurred having to do with a secure channel (equivalent to "
        "error codes that begin with \"SEC_E_\" and \"SEC_I_\" listed in the \"winerror.h\" "
        "header file)."},
    // ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT
    {12166, "An error occurred executing the script code in the Proxy Auto-Configuration (PAC) "
        "file."},
    // ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT
    {12167, "The PAC file cannot be downloaded. For example, the server referenced by the PAC URL "
        "may not have been reachable, or the server returned a 404 NOT FOUND response."},
    // ERROR_WINHTTP_SECURE_INVALID_CERT
    {12169, "Indicates that a certificate is invalid (equivalent to errors such as CERT_E_ROLE, "
        "CERT_E_PATHLENCONST, CERT_E_CRITICAL, CERT_E_PURPOSE, CERT_E_ISSUERCHAINING, "
        "CERT_E_MALFORMED and CERT_E_CHAINING)."},
    // ERROR_WINHTTP_SECURE_CERT_REVOKED
    {12170, "Indicates that a certificate has been revoked (equivalent to CRYPT_E_REVOKED)."},
    // ERROR_WINHTTP_NOT_INITIALIZED
    {12172, "Obsolete; no longer used."},
    // ERROR_WINHTTP_SECURE_FAILURE
    {12175, "One or more errors were found in the Secure Sockets Layer (SSL) certificate sent by "
        "the server. To determine what type of error was encountered, check for a "
        "WINHTTP_CALLBACK_STATUS_SECURE_FAILURE notification in a status callback function. "
        "For more information, see WINHTTP_STATUS_CALLBACK."},
    // ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR
    {12178, "Returned by WinHttpGetProxyForUrl when a proxy for the specified URL cannot be "
        "located."},
    // ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE
    {12179, "Indicates that a certificate is not valid for the requested usage (equivalent to "
        "CERT_E_WRONG_USAGE)."},
    // ERROR_WINHTTP_AUTODETECTION_FAILED
    {12180, "Returned by WinHttpDetectAutoProxyConfigUrl if WinHTTP was unable to discover the "
        "URL of the Proxy Auto-Configuration (PAC) file."},
    // ERROR_WINHTTP_HEADER_COUNT_EXCEEDED
    {12181, "Returned by WinHttpReceiveResponse when a larger number of headers were present in a "
        "response than WinHTTP could receive."},
    // ERROR_WINHTTP_HEADER_SIZE_OVERFLOW
    {12182, "Returned by WinHttpReceiveResponse when the size of headers received exceeds the "
        "limit for the request handle."},
    // ERROR_WINHTTP_CHUNKED_ENCODING_HEADER_SIZE_OVERFLOW
    {12183, "Returned by WinHttpReceiveResponse when an overflow condition is encountered in the "
        "course of parsing chunked encoding."},
    // ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW
    {12184, "Returned when an incoming response exceeds an internal WinHTTP size limit."},
    // ERROR_WINHTTP_CLIENT_CERT_NO_PRIVATE_KEY
    {12185, "The context for the SSL client certificate does not have a private key associated "
        "with it. The client certificate may have been imported to the computer without the "
        "private key."},
    // ERROR_WINHTTP_CLIENT_CERT_NO_ACCESS_PRIVATE_KEY
    {12186, "The application does not have the required privileges to access the private key "
        "associated with the client certificate."},
    // 12044 is given a second, shorter text; this later assignment is the one that stays.
    {12044, "Returned by WinHttpReceiveResponse when the server requests client authentication"},
};

// Status lines of RFC 2616 section 6.1.1; 1 and 2 report a reply that could not be read as HTTP.
const entry_t status_entries[] = {
    {1, "The response's status line was malformed."},
    {2, "The response's headers were malformed."},
    {100, "100 Continue"},
    {101, "101 Switching Protocols"},
    {200, "200 OK"},
    {201, "201 Created"},
    {202, "202 Accepted"},
    {203, "203 Non-Authoritative Information"},
    {204, "204 No Content"},
    {205, "205 Reset Content"},
    {206, "206 Partial Content"},
    {300, "300 Multiple Choices"},
    {301, "301 Moved Permanently"},
    {302, "302 Found"},
    {303, "303 See Other"},
    {304, "304 Not Modified"},
    {305, "305 Use Proxy"},
    {307, "307 Temporary Redirect"},
    {400, "400 Bad Request"},
    {401, "401 Unauthorized"},
    {402, "402 Payment Required"},
    {403, "403 Forbidden"},
    {404, "404 Not Found"},
    {405, "405 Method Not Allowed"},
    {406, "406 Not Acceptable"},
    {407, "407 Proxy Authentication Required"},
    {408, "408 Request Time-out"},
    {409, "409 Conflict"},
    {410, "410 Gone"},
    {411, "411 Length Required"},
    {412, "412 Precondition Failed"},
    {413, "413 Request Entity Too Large"},
    {414, "414 Request URI Too Large"},
    {415, "415 Unsupported Media Type"},
    {416, "416 Requested Range Not Satisfiable"},
    {417, "417 Expectation Failed"},
    {500, "500 Internal Server Error"},
    {501, "501 Not Implemented"},
    {502, "502 Bad Gateway"},
    {503, "503 Service Unavailable"},
    {504, "504 Gateway Timeout"},
    {505, "505 HTTP Version Not Supported"},
};
// clang-format on

}  // namespace

// Built on the first call; initialization of a function-local static is thread-safe in C++11 and
// later, and every later call returns the same map. The reference is const, so callers must look
// up with find or at, because operator[] does not exist on a const map.
const std::map<std::int32_t, std::string>& winhttp_error_texts() {
  static const std::map<std::int32_t, std::string> table = build(error_entries);
  return table;
}

// Same scheme for status_entries. Its 42 pairs all have distinct keys, so the map holds 42 keys,
// and keys 1 and 2 sort before every HTTP status.
const std::map<std::int32_t, std::string>& http_status_texts() {
  static const std::map<std::int32_t, std::string> table = build(status_entries);
  return table;
}

namespace {

// Both tables exist before main runs: the error table first, then the status table.
struct tables_at_start_up_t {
  // The two calls run in statement order and their results are discarded; only the side effect of
  // building each static map matters.
  tables_at_start_up_t() {
    winhttp_error_texts();
    http_status_texts();
  }
};
// The constructor runs during dynamic initialization of this namespace-scope const object. Code in
// another translation unit that runs earlier still gets a complete table, because each accessor
// builds its map on demand rather than depending on this object.
const tables_at_start_up_t tables_at_start_up;

}  // namespace

}  // namespace http
