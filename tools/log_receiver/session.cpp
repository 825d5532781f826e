/*
 * Guards the operator pages. answer routes each request by mode: it serves the login form, handles
 * login and logout POSTs, or looks up the session cookie. A successful login makes a random
 * 64-hex-digit token and stores the account name and expiry under the token's SHA-256 digest. It
 * then sets the token as an HttpOnly, SameSite=Strict cookie. Later requests count as signed in
 * only while that entry is unexpired and the current operators table still has the name. Failed
 * logins are counted per remote address in a bounded table that shares one mutex with the
 * sessions.
 */
#include "tools/log_receiver/session.h"

#include <openssl/sha.h>
#include <sys/random.h>

#include <cerrno>
#include <ctime>
#include <stdexcept>

#include "tools/log_receiver/pages.h"
#include "tools/log_receiver/receiver.h"

namespace receiver {
namespace {

// Caps the login form the handler buffers. logout reads and discards at most this much plus one
// 1024-byte buffer (5120 bytes).
constexpr std::size_t max_login_body = 4096;

// High nibble first: the byte 0xa5 gives "a5". The output is twice as long as the input.
std::string hex(const unsigned char* data, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// 32 bytes from the system's random source, as 64 hex digits.
std::string random_token() {
  unsigned char bytes[32];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked, so this loops until all 32 are filled. EINTR
  // retries; any other failure, or a return of 0, throws rather than yield a weak token.
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the system's random source failed");
    got += static_cast<std::size_t>(n);
  }
  return hex(bytes, sizeof bytes);
}

// Sessions are found by the digest of the cookie, so the table holds no usable cookie and a lookup's
// timing says nothing about the cookies it holds.
std::string digest(const std::string& value) {
  unsigned char out[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(value.data()), value.size(), out);
  return hex(out, sizeof out);
}

void redirect(http_response_t& res, const std::string& location) {
  res.status = 303;
  res.set_header("Location", location);
  res.set_content("", "text/plain; charset=utf-8");
}

void login_form(http_response_t& res, int status, const std::string& next, const std::string& message) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(render_login_page(next, message), "text/html; charset=utf-8");
}

}  // namespace

// Header names are compared case-insensitively. Each header is split on ';' and leading spaces are
// stripped from each pair. eq == name.size() makes the match exact, so "abc=1" does not match the
// name "ab". The first match wins.
std::string cookie_value(const http_request_t& req, const std::string& name) {
  for (const auto& header : req.headers) {
    std::string lower = header.first;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (lower != "cookie") continue;
    const std::string& text = header.second;
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find(';', at);
      if (end == std::string::npos) end = text.size();
      std::string pair = text.substr(at, end - at);
      const std::size_t first = pair.find_first_not_of(' ');
      pair = first == std::string::npos ? std::string() : pair.substr(first);
      const std::size_t eq = pair.find('=');
      if (eq != std::string::npos && pair.compare(0, eq, name) == 0 && eq == name.size())
        return pair.substr(eq + 1);
      at = end + 1;
    }
  }
  return {};
}

std::string local_path(const std::string& wanted) {
  // A second '/' or '\' would make a protocol-relative target that leaves this server. Paths over
  // 2000 bytes are refused too; every refusal falls back to "/".
  if (wanted.size() > 2000 || wanted.empty() || wanted[0] != '/' || (wanted.size() > 1 && wanted[1] == '/') ||
      (wanted.size() > 1 && wanted[1] == '\\'))
    return "/";
  // Any control byte, space or DEL rejects the path, so a value cannot break a header or the query
  // it is placed into.
  for (unsigned char c : wanted)
    if (c < 0x21 || c == 0x7f) return "/";
  return wanted;
}

std::string render_login_page(const std::string& next, const std::string& message) {
  std::string out = page_head("Log in");
  out += "<h1>Log in</h1>\n";
  if (!message.empty()) out += "<p class=\"bad\" role=\"alert\">" + html_escape(message) + "</p>\n";
  out +=
      "<form method=\"post\" action=\"/login\">\n"
      "<p><label for=\"name\">Name</label><br><input id=\"name\" name=\"name\" autocomplete=\"username\" "
      "required></p>\n"
      "<p><label for=\"password\">Password</label><br><input id=\"password\" name=\"password\" "
      "type=\"password\" autocomplete=\"current-password\" required></p>\n"
      "<input type=\"hidden\" name=\"next\" value=\"" +
      html_escape(local_path(next)) +
      "\">\n"
      "<p><button type=\"submit\">Log in</button></p>\n</form>\n";
  return out + page_foot();
}

access_gate_t::access_gate_t(page_access_t mode, operator_registry_t* operators, bool secure_cookie,
                             session_limits_t limits)
    : mode_(mode), operators_(operators), secure_(secure_cookie), limits_(limits) {}

std::int64_t access_gate_t::now() const {
  // fixed_now_ of 0 means the real clock, so a test cannot pin the clock to time 0.
  return fixed_now_ != 0 ? fixed_now_ : static_cast<std::int64_t>(std::time(nullptr));
}

std::size_t access_gate_t::session_count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sessions_.size();
}

// A Max-Age of 0 with an empty value, as logout sends, makes the browser drop the cookie.
std::string access_gate_t::cookie(const std::string& value, std::int64_t max_age) const {
  return std::string(SESSION_COOKIE) + "=" + value + "; Path=/; Max-Age=" + std::to_string(max_age) +
         "; HttpOnly; SameSite=Strict" + (secure_ ? "; Secure" : "");
}

std::string access_gate_t::session_name(const http_request_t& req) {
  const std::string value = cookie_value(req, SESSION_COOKIE);
  // Only a 64-character value can be one of ours (random_token's length), so other values skip the
  // hash and the lock.
  if (value.size() != 64) return {};
  const std::string key = digest(value);
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = sessions_.find(key);
  if (it == sessions_.end()) return {};
  // An account taken out of the file (and SIGHUP) ends its sessions.
  if (it->second.expires <= now() || !operators_->current()->has(it->second.name)) {
    sessions_.erase(it);
    return {};
  }
  return it->second.name;
}

bool access_gate_t::limited(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = failures_.find(address);
  if (it == failures_.end()) return false;
  // A window that has ended frees the address: its entry is dropped and the attempt is allowed.
  if (it->second.window_end <= now()) {
    failures_.erase(it);
    return false;
  }
  // With failures_allowed 5, the sixth attempt within the window is the first refused.
  return it->second.count >= limits_.failures_allowed;
}

void access_gate_t::count_failure(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::int64_t t = now();
  // Eviction runs only when a new address would grow a full table; an address already present just
  // updates in place.
  if (failures_.size() >= limits_.max_addresses && failures_.count(address) == 0) {
    for (auto it = failures_.begin(); it != failures_.end();)
      it = it->second.window_end <= t ? failures_.erase(it) : ++it;
    // Still full: the remembered addresses are an attacker's many; forgetting the one that ends first keeps
    // the table bounded.
    if (failures_.size() >= limits_.max_addresses) {
      auto first = failures_.begin();
      for (auto it = failures_.begin(); it != failures_.end(); ++it)
        if (it->second.window_end < first->second.window_end) first = it;
      failures_.erase(first);
    }
  }
  failures_t& f = failures_[address];
  // A fresh entry has window_end 0, so it starts here. The window runs from the first failure: a
  // failure at t=1000 with a 900-second window is counted until 1900.
  if (f.window_end <= t) f = failures_t{0, t + limits_.failure_window_seconds};
  ++f.count;
}

void access_gate_t::login(const http_request_t& req, http_body_t& body, http_response_t& res) {
  if (limited(req.remote)) {
    log_line("login refused from " + printable(req.remote) + ": too many failed logins");
    return login_form(res, 429, "/", "Too many failed logins from this address; try again later.");
  }
  std::string form;
  char buffer[1024];
  for (;;) {
    const long n = body.read(buffer, sizeof buffer);
    if (n <= 0) break;
    form.append(buffer, static_cast<std::size_t>(n));
    // Checked after each append, so at most 4096 + 1023 bytes are ever held before a 413.
    if (form.size() > max_login_body) return login_form(res, 413, "/", "The form is too large.");
  }
  http_request_t fields;
  fields.params = parse_query(form);
  const std::string name = fields.param("name").substr(0, 200);
  const std::string next = local_path(fields.param("next"));
  const auto table = operators_->current();
  // An invalid name never reaches verify, but it still counts as a failure, as a wrong password
  // does.
  if (!valid_operator_name(name) || !table->verify(name, fields.param("password"))) {
    count_failure(req.remote);
    log_line("login failed for " + printable(name) + " from " + printable(req.remote));
    return login_form(res, 401, next, "Wrong name or password.");
  }
  const std::string value = random_token();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::int64_t t = now();
    // Expired sessions are swept first, so the eviction below drops a live session only when the
    // table holds max_sessions unexpired ones.
    for (auto it = sessions_.begin(); it != sessions_.end();)
      it = it->second.expires <= t ? sessions_.erase(it) : ++it;
    if (sessions_.size() >= limits_.max_sessions) {
      auto oldest = sessions_.begin();
      for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
        if (it->second.expires < oldest->second.expires) oldest = it;
      sessions_.erase(oldest);
    }
    // Only the digest is stored; the raw token exists only in the Set-Cookie header below.
    sessions_[digest(value)] = session_t{name, t + limits_.lifetime_seconds};
    // A success clears the address's failure count, so the next mistake starts a new window.
    failures_.erase(req.remote);
  }
  log_line("login of " + name + " from " + printable(req.remote));
  redirect(res, next);
  res.headers.emplace_back("Set-Cookie", cookie(value, limits_.lifetime_seconds));
}

void access_gate_t::logout(const http_request_t& req, http_body_t& body, http_response_t& res) {
  char buffer[1024];
  std::uint64_t seen = 0;
  // Drains the request body without keeping it, stopping once more than 4096 bytes have been seen.
  while (seen <= max_login_body) {
    const long n = body.read(buffer, sizeof buffer);
    if (n <= 0) break;
    seen += static_cast<std::uint64_t>(n);
  }
  const std::string value = cookie_value(req, SESSION_COOKIE);
  std::string name;
  // Any cookie value is looked up; an unknown one just leads to the redirect and the cleared
  // cookie, the same as a real logout.
  if (!value.empty()) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = sessions_.find(digest(value));
    if (it != sessions_.end()) {
      name = it->second.name;
      sessions_.erase(it);
    }
  }
  if (!name.empty()) log_line("logout of " + name + " from " + printable(req.remote));
  redirect(res, "/login");
  res.headers.emplace_back("Set-Cookie", cookie("", 0));
}

bool access_gate_t::answer(const http_request_t& req, http_body_t& body, http_response_t& res,
                           std::string& signed_in) {
  signed_in.clear();
  // Open mode never looks at cookies, so signed_in stays empty for every page.
  if (mode_ == page_access_t::open) return false;
  if (mode_ == page_access_t::closed) {
    res.status = 403;
    res.set_content(
        "the pages are closed: start the receiver with --operators FILE (logins) or --open-pages\n",
        "text/plain; charset=utf-8");
    return true;
  }
  if (req.path == "/login") {
    if (req.method == "POST") {
      login(req, body, res);
    } else {
      login_form(res, 200, req.param("next"), "");
    }
    return true;
  }
  // A GET to /logout falls through to the session check and is served as an ordinary page or
  // redirected.
  if (req.path == "/logout" && req.method == "POST") {
    logout(req, body, res);
    return true;
  }
  signed_in = session_name(req);
  if (!signed_in.empty()) return false;
  // API paths get a plain 401 instead of a redirect to the HTML form.
  if (req.path.rfind("/api/", 0) == 0) {
    res.status = 401;
    res.set_content("log in first\n", "text/plain; charset=utf-8");
    return true;
  }
  // The original target (path and query), made local and URL-encoded, becomes next, so the login
  // leads back to it.
  redirect(res, "/login?next=" + url_encode(local_path(req.target)));
  return true;
}

}  // namespace receiver
