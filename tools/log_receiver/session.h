// Who may see the operator's pages: the login and logout routes, the session cookie and the gate in front
// of every page. Three ways to run:
//   - with an operators file: every page needs a login; a session is a random cookie kept in memory only,
//     so a restart logs everyone out;
//   - open (--open-pages): every page is served to whoever asks, as for a demo on loopback;
//   - neither: the pages are closed, only uploads and /healthz are answered.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "tools/log_receiver/http_exchange.h"
#include "tools/log_receiver/operators.h"

namespace receiver {

enum class page_access_t { closed, open, accounts };

constexpr const char* SESSION_COOKIE = "log_receiver_session";

struct session_limits_t {
  std::int64_t lifetime_seconds = 12 * 3600;  // a session ends this long after its login
  std::size_t max_sessions = 10000;           // the oldest goes when a login would pass this
  unsigned failures_allowed = 5;              // failed logins from one address within ...
  std::int64_t failure_window_seconds = 900;  // ... this window; more attempts get 429 until it ends
  std::size_t max_addresses = 10000;          // addresses whose failures are remembered
};

class access_gate_t {
 public:
  access_gate_t(page_access_t mode, operator_registry_t* operators, bool secure_cookie,
                session_limits_t limits = {});

  page_access_t mode() const { return mode_; }

  // The login and logout routes, and the gate for every other page (/healthz and the upload are not pages
  // and never come here). True when this answered the request (a login form, a redirect to it, a refusal);
  // false when the page may be served, with the account's name in signed_in.
  bool answer(const http_request_t& req, http_body_t& body, http_response_t& res, std::string& signed_in);

  // Now as the gate sees it, for tests; 0: the clock.
  void set_clock_for_tests(std::int64_t now) { fixed_now_ = now; }
  std::size_t session_count();

 private:
  struct session_t {
    std::string name;
    std::int64_t expires = 0;
  };
  struct failures_t {
    unsigned count = 0;
    std::int64_t window_end = 0;
  };

  std::int64_t now() const;
  std::string session_name(const http_request_t& req);
  void login(const http_request_t& req, http_body_t& body, http_response_t& res);
  void logout(const http_request_t& req, http_body_t& body, http_response_t& res);
  bool limited(const std::string& address);
  void count_failure(const std::string& address);
  std::string cookie(const std::string& value, std::int64_t max_age) const;

  page_access_t mode_;
  operator_registry_t* operators_;
  bool secure_;
  session_limits_t limits_;
  std::int64_t fixed_now_ = 0;
  std::mutex mutex_;
  std::map<std::string, session_t> sessions_;  // by the SHA-256 of the cookie's value
  std::map<std::string, failures_t> failures_;
};

// The value of the named cookie in the request's Cookie headers, or empty.
std::string cookie_value(const http_request_t& req, const std::string& name);

// A path to go to after the login: only a path on this server ("/..." but not "//..."), else "/".
std::string local_path(const std::string& wanted);

// The page with the login form; message says why it is shown again (empty the first time).
std::string render_login_page(const std::string& next, const std::string& message);

}  // namespace receiver
