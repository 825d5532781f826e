/*
 * Sends SigV4-signed requests to an S3-compatible endpoint over libcurl. Each s3_client_t owns one
 * easy handle, and every public call (create_bucket, put_new, get_range, head, remove, list) fills
 * a request_t, runs it through perform and turns the HTTP status into its result, with XML error
 * documents parsed for their code and message. perform builds the URL from the endpoint, the
 * encoded bucket and key and an already canonical query, and routes the response body either to
 * the caller's sink or into a bounded buffer, using the status line the header callback records.
 * complete_from_environment fills missing options from AWS_* variables and checks them before a
 * client is built with them. Because perform resets and reuses the single handle, one client runs
 * one request at a time.
 */
#include "tools/log_receiver/s3/s3_client.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace receiver::s3 {

namespace {

// An unset variable reads as empty, which complete_from_environment treats the same as an option
// left empty.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// curl_global_init must run once before handles are made and is not meant to run concurrently;
// call_once lets whichever client's constructor comes first do it, on any thread.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One query value (or name), encoded as SigV4 wants it: unreserved bytes stay, everything else is %XX.
std::string encode_component(const std::string& text, bool keep_slash) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  // Each byte is judged alone, so a multi-byte UTF-8 character becomes one %XX per byte. Example:
  // "a b/c" gives "a%20b/c" with keep_slash and "a%20b%2Fc" without it.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~' || (keep_slash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A query string with its parameters in name order: the signature covers it as it is sent, so it must
// already be in the canonical order.
std::string canonical_query(std::vector<std::pair<std::string, std::string>> params) {
  // Sorting the pairs orders by name, then by value. Example: prefix=x, list-type=2 and
  // max-keys=1000 come out as "list-type=2&max-keys=1000&prefix=x".
  std::sort(params.begin(), params.end());
  std::string out;
  for (const auto& [name, value] : params) {
    if (!out.empty()) out += '&';
    out += encode_component(name, false) + "=" + encode_component(value, false);
  }
  return out;
}

// The text of the first <tag>...</tag> at or after from, entities decoded; end receives the position after
// the closing tag (npos when there is none).
bool xml_element(const std::string& xml, const std::string& tag, std::size_t from, std::string& text,
                 std::size_t& end) {
  // The search is for the exact text "<tag>", so an opening tag that carries attributes is not
  // matched.
  const std::string open = "<" + tag + ">", close = "</" + tag + ">";
  std::size_t start = xml.find(open, from);
  if (start == std::string::npos) {
    end = std::string::npos;
    return false;
  }
  start += open.size();
  std::size_t stop = xml.find(close, start);
  if (stop == std::string::npos) {
    end = std::string::npos;
    return false;
  }
  end = stop + close.size();
  text.clear();
  for (std::size_t i = start; i < stop; ++i) {
    if (xml[i] != '&') {
      text += xml[i];
      continue;
    }
    // An '&' with no ';' before the closing tag is kept as a literal character.
    std::size_t semi = xml.find(';', i);
    if (semi == std::string::npos || semi > stop) {
      text += xml[i];
      continue;
    }
    std::string name = xml.substr(i + 1, semi - i - 1);
    if (name == "amp") {
      text += '&';
    } else if (name == "lt") {
      text += '<';
    } else if (name == "gt") {
      text += '>';
    } else if (name == "quot") {
      text += '"';
    } else if (name == "apos") {
      text += '\'';
    } else if (name.size() > 1 && name[0] == '#') {
      // Example: "&#233;" is code 233, below 0x800, so it becomes the two bytes 0xC3 (0xC0 | 233
      // >> 6) and 0xA9 (0x80 | 233 & 0x3F).
      unsigned long code = name[1] == 'x' ? std::strtoul(name.c_str() + 2, nullptr, 16)
                                          : std::strtoul(name.c_str() + 1, nullptr, 10);
      // UTF-8 of the code point.
      if (code < 0x80) {
        text += static_cast<char>(code);
      } else if (code < 0x800) {
        text += static_cast<char>(0xC0 | (code >> 6));
        text += static_cast<char>(0x80 | (code & 0x3F));
      } else if (code < 0x10000) {
        text += static_cast<char>(0xE0 | (code >> 12));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
      } else {
        text += static_cast<char>(0xF0 | (code >> 18));
        text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
      }
    } else {
      // Named entities other than the five above are copied through as written, ampersand and
      // semicolon included.
      text += xml.substr(i, semi - i + 1);
    }
    // Jumps to the semicolon; the loop's ++i then steps past it.
    i = semi;
  }
  return true;
}

// Gives empty both when the tag is absent and when the element is empty, so callers cannot tell
// those apart.
std::string xml_text(const std::string& xml, const std::string& tag) {
  std::string text;
  std::size_t end = 0;
  return xml_element(xml, tag, 0, text, end) ? text : std::string();
}

// At most this much of a response body is kept (error documents, listings); a GET's body goes to its sink.
constexpr std::size_t max_kept_body = 16 << 20;

}  // namespace

// What perform needs for one request: fd and size matter only for a PUT with a body, sink only for
// a GET. sink points at the caller's function, which must stay alive until perform returns.
struct s3_client_t::request_t {
  std::string method;
  std::string bucket, key;  // key may be empty (bucket requests)
  std::string query;        // canonical already
  std::vector<std::string> headers;
  int fd = -1;  // PUT: the body's source
  std::uint64_t size = 0;
  const std::function<bool(const char*, std::size_t)>* sink = nullptr;  // GET: where the body goes
};

// Filled by perform's callbacks, which all receive a pointer to it as user data. status follows
// each status line as it arrives, so the write callback can route the body during the transfer,
// and is overwritten at the end with libcurl's final response code.
struct s3_client_t::response_t {
  long status = 0;
  std::string body;
  std::string etag;
  std::uint64_t content_length = 0;
  // Together with read_failed, this lets perform tell an abort asked for by the sink or caused by
  // the source file from a network failure, since libcurl reports them all as errors.
  bool sink_stopped = false;
  bool read_failed = false;
  const std::function<bool(const char*, std::size_t)>* sink = nullptr;
  int fd = -1;
  // -1 when lseek fails on fd (as on a pipe); the seek callback then refuses to rewind.
  off_t fd_start = 0;  // where the body starts in fd, for a rewind
};

std::string encode_key(const std::string& key) {
  return encode_component(key, true);
}

// Options already set win over the environment; the region falls back from AWS_REGION to
// AWS_DEFAULT_REGION and then to us-east-1.
bool complete_from_environment(s3_options_t& options, std::string& error) {
  if (options.endpoint.empty()) options.endpoint = env("AWS_ENDPOINT_URL");
  if (options.region.empty()) options.region = env("AWS_REGION");
  if (options.region.empty()) options.region = env("AWS_DEFAULT_REGION");
  if (options.region.empty()) options.region = "us-east-1";
  if (options.access_key.empty()) options.access_key = env("AWS_ACCESS_KEY_ID");
  if (options.secret_key.empty()) options.secret_key = env("AWS_SECRET_ACCESS_KEY");
  while (!options.endpoint.empty() && options.endpoint.back() == '/') options.endpoint.pop_back();
  if (options.endpoint.empty()) {
    error = "no object store endpoint (an option or AWS_ENDPOINT_URL)";
    return false;
  }
  if (options.endpoint.rfind("http://", 0) != 0 && options.endpoint.rfind("https://", 0) != 0) {
    error = "the object store endpoint is no http:// or https:// URL: " + options.endpoint;
    return false;
  }
  if (options.endpoint.find('/', options.endpoint.find("//") + 2) != std::string::npos ||
      options.endpoint.find_first_of("?#") != std::string::npos) {
    error = "the object store endpoint has a path, a query or a fragment: " + options.endpoint;
    return false;
  }
  if (options.access_key.empty() || options.secret_key.empty()) {
    error = "no object store credentials (options or AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY)";
    return false;
  }
  // The region goes into the "aws:amz:<region>:s3" text given to CURLOPT_AWS_SIGV4, where colons
  // separate the fields.
  if (options.region.find(':') != std::string::npos) {
    error = "the object store region has a colon: " + options.region;
    return false;
  }
  return true;
}

s3_client_t::s3_client_t(s3_options_t options) : options_(std::move(options)) {
  global_init();
  // curl_easy_init may return null; the constructor does not fail then, but every perform reports
  // the missing handle.
  curl_ = curl_easy_init();
}

s3_client_t::~s3_client_t() {
  if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

namespace {

// Header names are compared after lowering them, so "ETag" and "etag" match; the value is trimmed
// of leading blanks and trailing CR, LF and spaces. user is a pair of pointers to where the ETag
// and the content length go.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* response = static_cast<std::pair<std::string*, std::uint64_t*>*>(user);
  std::string line(data, size * count);
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.pop_back();
    if (name == "etag") *response->first = value;
    if (name == "content-length") *response->second = std::strtoull(value.c_str(), nullptr, 10);
  }
  return size * count;
}

}  // namespace

bool s3_client_t::perform(const request_t& request, response_t& response, std::string& error) {
  CURL* curl = static_cast<CURL*>(curl_);
  if (!curl) {
    error = "libcurl could not make a handle";
    return false;
  }
  // Reset clears every option the previous request on this handle set, including callbacks
  // pointing at a response that no longer exists, while libcurl may keep its connection for the
  // next request.
  curl_easy_reset(curl);
  std::string url = options_.endpoint + "/" + encode_key(request.bucket);
  if (!request.key.empty()) url += "/" + encode_key(request.key);
  if (!request.query.empty()) url += "?" + request.query;
  const std::string sigv4 = "aws:amz:" + options_.region + ":s3";

  curl_slist* headers = nullptr;
  // Without a payload hash the gateway cannot check the signature; the body is not hashed (it is streamed).
  headers = curl_slist_append(headers, "x-amz-content-sha256: UNSIGNED-PAYLOAD");
  for (const auto& h : request.headers) headers = curl_slist_append(headers, h.c_str());
  // libcurl asks for 100-continue only past a size; asking always lets a refusal (412) come before the body.
  if (request.method == "PUT") headers = curl_slist_append(headers, "Expect: 100-continue");

  // The callbacks get only the one user-data pointer, so they reach the sink and the source file
  // through response.
  response.sink = request.sink;
  response.fd = request.fd;

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_AWS_SIGV4, sigv4.c_str());
  curl_easy_setopt(curl, CURLOPT_USERNAME, options_.access_key.c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, options_.secret_key.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Timeouts then run without signals, which matters when clients run on several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, options_.timeout_seconds);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  auto* write_body = +[](char* data, size_t size, size_t count, void* user) -> size_t {
    auto* r = static_cast<response_t*>(user);
    size_t n = size * count;
    // A sink takes only a successful body; an error document is kept for its code.
    if (r->sink && (r->status == 200 || r->status == 206)) {
      // Returning 0 makes libcurl abort the transfer with a write error; sink_stopped lets perform
      // report it as the reader's choice.
      if (!(*r->sink)(data, n)) {
        r->sink_stopped = true;
        return 0;
      }
      return n;
    }
    // Returning less than n makes libcurl fail the transfer, so a body past 16 MiB turns the
    // request into an error instead of growing without bound.
    if (r->body.size() + n > max_kept_body) return 0;
    r->body.append(data, n);
    return n;
  };
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
  if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.method == "PUT") {
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    // libcurl sends this as the Content-Length and reads the source until that many bytes have
    // gone, so it must match the bytes fd holds from its current offset.
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.size));
    if (request.fd >= 0) {
      auto* read_body = +[](char* buffer, size_t size, size_t count, void* user) -> size_t {
        auto* r = static_cast<response_t*>(user);
        for (;;) {
          ssize_t n = ::read(r->fd, buffer, size * count);
          // 0 at the end of the file ends the body; a read interrupted by a signal is tried again.
          if (n >= 0) return static_cast<size_t>(n);
          if (errno == EINTR) continue;
          r->read_failed = true;
          return CURL_READFUNC_ABORT;
        }
      };
      curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_body);
      curl_easy_setopt(curl, CURLOPT_READDATA, &response);
      // libcurl sends a request again on a new connection when a kept-alive one turns out closed, and then
      // needs the body from its start.
      response.fd_start = ::lseek(request.fd, 0, SEEK_CUR);
      auto* seek_body = +[](void* user, curl_off_t offset, int origin) -> int {
        auto* r = static_cast<response_t*>(user);
        // Only seeks from the start of the body are honoured, mapped to fd_start plus offset.
        if (origin != SEEK_SET || r->fd_start < 0) return CURL_SEEKFUNC_CANTSEEK;
        return ::lseek(r->fd, r->fd_start + static_cast<off_t>(offset), SEEK_SET) < 0 ? CURL_SEEKFUNC_FAIL
                                                                                      : CURL_SEEKFUNC_OK;
      };
      curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, seek_body);
      curl_easy_setopt(curl, CURLOPT_SEEKDATA, &response);
    } else {
      // A PUT without a source sends an empty body, as create_bucket does with its size of 0.
      auto* read_nothing = +[](char*, size_t, size_t, void*) -> size_t { return 0; };
      curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_nothing);
    }
  } else if (request.method != "GET") {
    // DELETE goes out as a custom method; GET needs nothing, being libcurl's default after the
    // reset.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  // The body is routed by the status, so the header callback records it from the status line (of the last
  // response: a 100 Continue comes before the real one).
  auto* header_line = +[](char* data, size_t size, size_t count, void* user) -> size_t {
    auto* r = static_cast<response_t*>(user);
    std::string line(data, size * count);
    // Example: "HTTP/1.1 100 Continue" sets status 100, then "HTTP/1.1 412 Precondition Failed"
    // overwrites it with 412 and clears any ETag or length the interim response gave.
    if (line.rfind("HTTP/", 0) == 0) {
      auto space = line.find(' ');
      r->status = space == std::string::npos ? 0 : std::strtol(line.c_str() + space + 1, nullptr, 10);
      r->etag.clear();
      r->content_length = 0;
      return size * count;
    }
    std::pair<std::string*, std::uint64_t*> target{&r->etag, &r->content_length};
    return on_header(data, size, count, &target);
  };
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, header_line);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response);

  CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The status is kept even when the transfer failed, so a caller such as put_new can still act on
  // a 412 that cut the upload short.
  response.status = status;
  if (code != CURLE_OK) {
    if (response.read_failed) {
      error = std::string("reading the object's source failed: ") + std::strerror(errno);
    } else if (response.sink_stopped) {
      error = "the reader stopped the transfer";
    } else {
      error = std::string(request.method) + " " + url + ": " + curl_easy_strerror(code);
    }
    return false;
  }
  return true;
}

namespace {

// Example: status 404 with a body holding <Code>NoSuchKey</Code> and <Message>gone</Message> gives
// "HTTP 404 NoSuchKey: gone"; an empty body gives just "HTTP 404".
std::string describe(long status, const std::string& body) {
  std::string text = "HTTP " + std::to_string(status);
  std::string code = xml_text(body, "Code");
  if (!code.empty()) text += " " + code;
  std::string message = xml_text(body, "Message");
  if (!message.empty()) text += ": " + message;
  return text;
}

}  // namespace

bool s3_client_t::create_bucket(const std::string& bucket, std::string& error) {
  request_t request;
  request.method = "PUT";
  request.bucket = bucket;
  response_t response;
  if (!perform(request, response, error)) return false;
  if (response.status == 200) return true;
  // This code means the bucket exists and belongs to these credentials, so creating it again
  // counts as success and prepare can run on every start.
  if (response.status == 409 && xml_text(response.body, "Code") == "BucketAlreadyOwnedByYou") return true;
  error = "creating bucket " + bucket + ": " + describe(response.status, response.body);
  return false;
}

put_result_t s3_client_t::put_new(const std::string& bucket, const std::string& key, int fd,
                                  std::uint64_t size, std::string& error) {
  request_t request;
  request.method = "PUT";
  request.bucket = bucket;
  request.key = key;
  // "If-None-Match: *" makes the store refuse with 412 when the key already exists, so an object
  // is never overwritten and the caller can try another name.
  request.headers = {"If-None-Match: *", "Content-Type: application/octet-stream"};
  request.fd = fd;
  request.size = size;
  response_t response;
  if (!perform(request, response, error)) {
    // A refusal that came before the whole body went out ends the transfer early, which libcurl may report
    // as a send error: the status decides.
    if (response.status != 412) return put_result_t::failed;
  }
  if (response.status == 200) return put_result_t::stored;
  if (response.status == 412) {
    // error may hold libcurl's send error from the early end; a taken name is no failure, so it is
    // cleared.
    error.clear();
    return put_result_t::taken;
  }
  error = "storing " + bucket + "/" + key + ": " + describe(response.status, response.body);
  return put_result_t::failed;
}

bool s3_client_t::get_range(const std::string& bucket, const std::string& key, std::uint64_t offset,
                            std::uint64_t length, const std::function<bool(const char*, std::size_t)>& sink,
                            bool& found, std::string& error) {
  found = false;
  request_t request;
  request.method = "GET";
  request.bucket = bucket;
  request.key = key;
  // Example: offset 10, length 5 asks for "bytes=10-14"; offset 10, length 0 for "bytes=10-", the
  // rest of the object; both 0 send no Range and get the whole object.
  if (offset > 0 || length > 0) {
    std::string range = "Range: bytes=" + std::to_string(offset) + "-";
    if (length > 0) range += std::to_string(offset + length - 1);
    request.headers.push_back(range);
  }
  request.sink = &sink;
  response_t response;
  if (!perform(request, response, error)) return false;
  // A missing object is success with found false; only transport failures and other statuses are
  // errors.
  if (response.status == 404) return true;
  if (response.status == 200 || response.status == 206) {
    found = true;
    return true;
  }
  if (response.status == 416) {
    // A range that starts at or past the end: the object is there and holds nothing from offset on.
    found = true;
    return true;
  }
  error = "reading " + bucket + "/" + key + ": " + describe(response.status, response.body);
  return false;
}

bool s3_client_t::head(const std::string& bucket, const std::string& key, s3_object_t& out, bool& found,
                       std::string& error) {
  found = false;
  request_t request;
  request.method = "HEAD";
  request.bucket = bucket;
  request.key = key;
  response_t response;
  if (!perform(request, response, error)) return false;
  if (response.status == 404) return true;
  // A HEAD response has no body, so the error gives only the status.
  if (response.status != 200) {
    error = "looking up " + bucket + "/" + key + ": HTTP " + std::to_string(response.status);
    return false;
  }
  found = true;
  out.key = key;
  // A HEAD reports the length the GET would have, which is the object's size.
  out.size = response.content_length;
  out.etag = response.etag;
  return true;
}

bool s3_client_t::remove(const std::string& bucket, const std::string& key, std::string& error) {
  request_t request;
  request.method = "DELETE";
  request.bucket = bucket;
  request.key = key;
  response_t response;
  if (!perform(request, response, error)) return false;
  // A key already gone counts as removed, so removing it twice succeeds.
  if (response.status == 204 || response.status == 200 || response.status == 404) return true;
  error = "removing " + bucket + "/" + key + ": " + describe(response.status, response.body);
  return false;
}

bool s3_client_t::list(const std::string& bucket, const std::string& prefix, std::vector<s3_object_t>& out,
                       std::string& error, int page_size) {
  out.clear();
  std::string token;
  for (;;) {
    // list-type 2 asks for the version 2 listing; pages are fetched until IsTruncated is no longer
    // "true", each carrying the previous page's continuation token.
    std::vector<std::pair<std::string, std::string>> params = {
        {"list-type", "2"}, {"max-keys", std::to_string(page_size)}, {"prefix", prefix}};
    if (!token.empty()) params.emplace_back("continuation-token", token);
    request_t request;
    request.method = "GET";
    request.bucket = bucket;
    request.query = canonical_query(params);
    response_t response;
    if (!perform(request, response, error)) return false;
    if (response.status != 200) {
      error = "listing " + bucket + "/" + prefix + ": " + describe(response.status, response.body);
      return false;
    }
    std::size_t at = 0;
    std::string contents;
    std::size_t end = 0;
    while (xml_element(response.body, "Contents", at, contents, end)) {
      // The element's text is decoded; the fields inside are read from the raw document instead.
      std::size_t open = response.body.find("<Contents>", at);
      std::string raw = response.body.substr(open, end - open);
      s3_object_t object;
      object.key = xml_text(raw, "Key");
      // A Size that is missing or does not parse reads as 0; Key is decoded by xml_text, since
      // listings escape characters such as '&' in keys.
      object.size = std::strtoull(xml_text(raw, "Size").c_str(), nullptr, 10);
      object.etag = xml_text(raw, "ETag");
      out.push_back(std::move(object));
      at = end;
    }
    if (xml_text(response.body, "IsTruncated") != "true") return true;
    std::string next = xml_text(response.body, "NextContinuationToken");
    // A truncated page must bring a new token; an empty or repeated one would otherwise loop over
    // the same page without end.
    if (next.empty() || next == token) {
      error = "listing " + bucket + "/" + prefix + ": a truncated page without a new continuation token";
      return false;
    }
    token = next;
  }
}

}  // namespace receiver::s3
