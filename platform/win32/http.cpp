// HTTP operations on Windows: thin calls of WinHTTP.
#include "platform/http.h"

#include <windows.h>
#include <winhttp.h>

namespace platform {

http_handle_t http_open(const std::wstring& user_agent) {
  return WinHttpOpen(user_agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                     WINHTTP_NO_PROXY_BYPASS, 0);
}

bool http_crack_url(const std::wstring& url, http_url_parts_t* parts) {
  URL_COMPONENTS components;
  ZeroMemory(&components, sizeof(components));
  // The record size is the x86-64 layout's own (104 bytes); scheme name, user, password and extra
  // information are not asked for, so the path comes back with its query string.
  components.dwStructSize = sizeof(components);
  components.lpszHostName = parts->host_name;
  components.dwHostNameLength = parts->host_name_capacity;
  components.lpszUrlPath = parts->url_path;
  components.dwUrlPathLength = parts->url_path_capacity;
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &components)) return false;
  parts->scheme = components.nScheme;
  parts->port = components.nPort;
  return true;
}

http_handle_t http_connect(http_handle_t session, const wchar_t* host_name, std::uint16_t port) {
  return WinHttpConnect(session, host_name, port, 0);
}

http_handle_t http_open_request(http_handle_t connection, const wchar_t* verb, const wchar_t* object_name,
                                bool secure) {
  return WinHttpOpenRequest(connection, verb, object_name, nullptr, WINHTTP_NO_REFERER,
                            WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
}

int http_add_request_headers(http_handle_t request, const wchar_t* headers, std::uint32_t length) {
  return WinHttpAddRequestHeaders(request, headers, length, WINHTTP_ADDREQ_FLAG_ADD);
}

bool http_send_request(http_handle_t request, const wchar_t* headers, std::uint32_t headers_length,
                       const void* body, std::uint32_t body_length) {
  // WinHTTP takes the optional data as a non-const pointer but only reads it.
  return WinHttpSendRequest(request, headers, headers_length, const_cast<void*>(body), body_length,
                            body_length, 0) != FALSE;
}

bool http_receive_response(http_handle_t request) {
  return WinHttpReceiveResponse(request, nullptr) != FALSE;
}

int http_query_headers(http_handle_t request, std::uint32_t level, void* buffer, std::uint32_t* length) {
  DWORD size = *length;
  BOOL result = WinHttpQueryHeaders(request, level, WINHTTP_HEADER_NAME_BY_INDEX, buffer, &size,
                                    WINHTTP_NO_HEADER_INDEX);
  *length = size;
  return result;
}

bool http_query_data_available(http_handle_t request, std::uint32_t* available) {
  DWORD count = 0;
  BOOL result = WinHttpQueryDataAvailable(request, &count);
  *available = count;
  return result != FALSE;
}

bool http_read_data(http_handle_t request, void* buffer, std::uint32_t count, std::uint32_t* read) {
  DWORD got = 0;
  BOOL result = WinHttpReadData(request, buffer, count, &got);
  *read = got;
  return result != FALSE;
}

bool http_set_timeouts(http_handle_t session, int resolve, int connect, int send, int receive) {
  return WinHttpSetTimeouts(session, resolve, connect, send, receive) != FALSE;
}

bool http_close_handle(http_handle_t handle) {
  return WinHttpCloseHandle(handle) != FALSE;
}

}  // namespace platform
