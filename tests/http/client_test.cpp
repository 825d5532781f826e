// The client against a scripted peer on 127.0.0.1: what goes on the wire, which replies count as success, and
// how faults of the peer come back as error numbers. The same binary runs natively (libcurl) and under Wine
// (WinHTTP).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include "http/http_client.h"
#include "platform/http.h"
#include "tests/support/host_system.h"
#include "tests/support/loopback_server.h"

namespace {

using http::form_field_t;
using http::http_client_t;
using http::http_error_t;
using http::verb_t;
using test_support::http_reply;
using test_support::loopback_server_t;
using test_support::peer_connection_t;
using test_support::received_request_t;
using test_support::reply_in_turn;
using test_support::reply_with;

const char secret[] = "tok-SECRET";
const std::string upload_target = std::string("/log/uploadNetbarLog?netbar_id=A7&netbar_token=") + secret;

std::vector<unsigned char> bytes_of(const std::string& text) {
  return {text.begin(), text.end()};
}
std::string text_of(const std::vector<unsigned char>& bytes) {
  return {bytes.begin(), bytes.end()};
}

struct outcome_t {
  bool ok = false;
  std::string body;
  std::uint32_t code = 0;
  std::string text;
};

// Posts fields to url; a failure is caught and described. No error text may carry the token of the URL.
outcome_t post(const std::wstring& url, const std::vector<form_field_t>& fields, verb_t verb = verb_t::post,
               int timeout_ms = 0) {
  outcome_t outcome;
  try {
    http_client_t client(url, verb);
    if (timeout_ms > 0) {
      client.set_timeouts({timeout_ms, timeout_ms, timeout_ms, timeout_ms});
    }
    outcome.body = text_of(client.post_form(fields));
    outcome.ok = true;
  } catch (const http_error_t& error) {
    outcome.code = error.code();
    outcome.text = error.what();
    EXPECT_EQ(outcome.text.find(secret), std::string::npos) << outcome.text;
  }
  return outcome;
}

const std::vector<form_field_t> one_field = {
    {"log_file", "A7_2024-05-06 07:08:09.zip", bytes_of("PK\x05\x06")}};

TEST(ClientWire, RequestAsTheServerSawIt) {
  loopback_server_t server(reply_with(http_reply("HTTP/1.1 200 OK", "stored")));
  const std::string file_name = "A7_2024-05-06 07:08:09.zip";
  const char raw[] = "PK\x03\x04\0\0----boundary_ooXX\r\n";
  const std::string content(raw, sizeof(raw) - 1);
  const outcome_t outcome = post(server.url(upload_target), {{"log_file", file_name, bytes_of(content)}});
  ASSERT_TRUE(outcome.ok) << outcome.text;
  EXPECT_EQ(outcome.body, "stored");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const received_request_t& request = requests[0];
  EXPECT_EQ(request.request_line, "POST " + upload_target + " HTTP/1.1");
  EXPECT_EQ(request.header("User-Agent"), "A WinHTTP download Program/1.0");
  EXPECT_EQ(request.header("Content-Type"), "multipart/form-data; boundary=--boundary_ooXX");
  EXPECT_EQ(request.header("Content-Length"), std::to_string(145 + file_name.size() + content.size()));
  EXPECT_EQ(request.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_FALSE(request.has_header("Accept"));
  EXPECT_FALSE(request.has_header("Expect"));
  EXPECT_FALSE(request.has_header("Transfer-Encoding"));
  EXPECT_EQ(request.body,
            "----boundary_ooXX\r\n"
            "Content-Disposition: form-data; name=\"log_file\"; filename=\"" +
                file_name +
                "\"\r\n"
                "Content-Type:application/octet-stream\r\n\r\n" +
                content + "\r\n----boundary_ooXX--\r\n");
}

TEST(ClientWire, EmptyFormStillCarriesTheMultipartType) {
  loopback_server_t server(reply_with(http_reply("HTTP/1.1 200 OK", "")));
  ASSERT_TRUE(post(server.url("/"), {}).ok);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, "----boundary_ooXX--\r\n");
  EXPECT_EQ(requests[0].header("Content-Length"), "21");
  EXPECT_EQ(requests[0].header("Content-Type"), "multipart/form-data; boundary=--boundary_ooXX");
}

TEST(ClientWire, VerbIsTheClientsOwn) {
  for (verb_t verb : {verb_t::get, verb_t::post}) {
    const std::string name = verb == verb_t::post ? "POST" : "GET";
    loopback_server_t server(reply_with(http_reply("HTTP/1.1 200 OK", "")));
    ASSERT_TRUE(post(server.url("/v?x=1"), one_field, verb).ok) << name;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].request_line, name + " /v?x=1 HTTP/1.1");
  }
}

std::string chunked(const std::string& body, std::size_t piece) {
  std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  for (std::size_t at = 0; at < body.size(); at += piece) {
    const std::string part = body.substr(at, piece);
    char size[16];
    std::snprintf(size, sizeof(size), "%zx", part.size());
    out += std::string(size) + "\r\n" + part + "\r\n";
  }
  return out + "0\r\n\r\n";
}

std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return out;
}

TEST(ClientReplies, Status200ReturnsTheWholeBody) {
  std::string filler;
  for (int i = 0; i < 100; ++i)
    filler += "X-Filler-" + std::to_string(i) + ": " + std::string(80, 'f') + "\r\n";
  const std::string big = pattern(300000);
  struct case_t {
    const char* name;
    std::string reply;
    std::string body;
  };
  const case_t cases[] = {
      {"with body", http_reply("HTTP/1.1 200 OK", std::string("ok\0ok", 5)), std::string("ok\0ok", 5)},
      {"empty body", http_reply("HTTP/1.1 200 OK", ""), ""},
      {"chunked, no Content-Length", chunked(pattern(10000), 3000), pattern(10000)},
      {"until close, no length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + pattern(5000),
       pattern(5000)},
      {"headers over 4096 bytes", http_reply("HTTP/1.1 200 OK", "after headers", filler), "after headers"},
      {"body larger than any buffer", http_reply("HTTP/1.1 200 OK", big), big},
  };
  for (const case_t& c : cases) {
    loopback_server_t server(reply_with(c.reply));
    const outcome_t outcome = post(server.url(upload_target), one_field);
    EXPECT_TRUE(outcome.ok) << c.name << ": " << outcome.text;
    EXPECT_EQ(outcome.body.size(), c.body.size()) << c.name;
    EXPECT_TRUE(outcome.body == c.body) << c.name;
  }
}

TEST(ClientReplies, EveryOtherStatusFailsWithItsStatusLine) {
  struct case_t {
    const char* status_line;
    const char* text;
  };
  const case_t cases[] = {
      {"HTTP/1.1 201 Created", "201 Created"},
      {"HTTP/1.1 204 No Content", "204 No Content"},
      {"HTTP/1.1 301 Moved Permanently", "301 Moved Permanently"},  // no Location: nothing to follow
      {"HTTP/1.1 404 Not Found", "404 Not Found"},
      {"HTTP/1.1 418 I'm a teapot", ""},
      {"HTTP/1.1 500 Internal Server Error", "500 Internal Server Error"},
  };
  for (const case_t& c : cases) {
    loopback_server_t server(reply_with(http_reply(c.status_line, "reply body")));
    const outcome_t outcome = post(server.url(upload_target), one_field);
    EXPECT_FALSE(outcome.ok) << c.status_line;
    EXPECT_EQ(outcome.text, c.text) << c.status_line;
  }
}

// 301, 302 and 303 would go on with GET and no body (RFC 7231 section 6.4): the archive would be lost while
// the final reply might say 200. They are not followed and fail with their own status line; nothing goes to
// the other location.
TEST(ClientRedirects, RedirectsThatWouldDropTheBodyAreNotFollowed) {
  for (const char* status : {"301 Moved Permanently", "302 Found", "303 See Other"}) {
    loopback_server_t server(
        reply_in_turn({http_reply(std::string("HTTP/1.1 ") + status, "", "Location: /second?a=b\r\n"),
                       http_reply("HTTP/1.1 200 OK", "landed")}));
    const outcome_t outcome = post(server.url(upload_target), one_field);
    EXPECT_FALSE(outcome.ok) << status;
    EXPECT_EQ(outcome.text, status);
    EXPECT_EQ(server.requests().size(), 1u) << status;
  }
}

// 307 and 308 keep method and body (RFC 7231 section 6.4.7, RFC 7538): the request is repeated whole at the
// new location, wherever the Location points.
TEST(ClientRedirects, RedirectsThatKeepTheBodyRepeatTheRequest) {
  loopback_server_t elsewhere(reply_with(http_reply("HTTP/1.1 200 OK", "landed elsewhere")));
  struct row_t {
    std::string status;
    std::string location;
    std::string target;  // request target of the repeated request; empty: it goes to the other server
  };
  const row_t rows[] = {
      {"307 Temporary Redirect", "/second?a=b", "/second?a=b"},
      {"308 Permanent Redirect", "second?a=b#part", "/log/second?a=b"},
      {"307 Temporary Redirect", "http://127.0.0.1:" + std::to_string(elsewhere.port()) + "/x", ""},
  };
  const std::vector<form_field_t> large = {{"log_file", "big.zip", bytes_of(pattern(300000))}};
  for (const row_t& row : rows) {
    loopback_server_t server(
        reply_in_turn({http_reply("HTTP/1.1 " + row.status, "", "Location: " + row.location + "\r\n"),
                       http_reply("HTTP/1.1 200 OK", "landed")}));
    const outcome_t outcome = post(server.url(upload_target), large);
    ASSERT_TRUE(outcome.ok) << row.status << ": " << outcome.text;
    EXPECT_EQ(outcome.body, row.target.empty() ? "landed elsewhere" : "landed");
    const auto first = server.requests();
    const auto second = row.target.empty() ? elsewhere.requests()
                                           : std::vector<received_request_t>(first.begin() + 1, first.end());
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(second.size(), 1u) << row.location;
    EXPECT_EQ(second[0].request_line,
              "POST " + (row.target.empty() ? std::string("/x") : row.target) + " HTTP/1.1");
    EXPECT_EQ(second[0].header("Content-Type"), first[0].header("Content-Type"));
    EXPECT_EQ(second[0].header("Content-Length"), first[0].header("Content-Length"));
    EXPECT_TRUE(second[0].body == first[0].body) << row.location;
    EXPECT_EQ(first[0].body.size(), 145 + 7 + 300000u);
  }
}

TEST(ClientRedirects, AChainStopsAfterTenRedirects) {
  loopback_server_t server(
      reply_with(http_reply("HTTP/1.1 307 Temporary Redirect", "", "Location: /again\r\n")));
  const outcome_t outcome = post(server.url(upload_target), one_field);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.code, 12156u) << outcome.text;
  EXPECT_EQ(server.requests().size(), 11u);
}

void reset_after_request(peer_connection_t& connection, loopback_server_t&) {
  received_request_t request;
  connection.read_request(&request);
  connection.reset();
}

void cut_in_body(peer_connection_t& connection, loopback_server_t&) {
  received_request_t request;
  connection.read_request(&request);
  connection.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n" + pattern(1000));
}

void cut_in_chunks(peer_connection_t& connection, loopback_server_t&) {
  received_request_t request;
  connection.read_request(&request);
  connection.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n400\r\n" +
                  pattern(100));
}

void never_answer(peer_connection_t& connection, loopback_server_t&) {
  received_request_t request;
  connection.read_request(&request);
  connection.wait_for_close();
}

TEST(ClientFaults, RefusedConnectionIs12029) {
  const std::string url = "http://127.0.0.1:" + std::to_string(test_support::refused_port()) + upload_target;
  const outcome_t outcome = post(std::wstring(url.begin(), url.end()), one_field);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.code, 12029u);
  EXPECT_EQ(outcome.text, "Win32 Error(12029) Returned if connection to the server failed.");
}

TEST(ClientFaults, RepliesThatAreNotHttpAre12152) {
  const char* replies[] = {
      "hello, this is not HTTP\r\n\r\n",
      "HTTP/1.1 OK\r\nContent-Length: 0\r\n\r\n",
      "HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
      "HTTP/1.1 99999 OK\r\nContent-Length: 0\r\n\r\n",
  };
  for (const char* reply : replies) {
    loopback_server_t server(reply_with(reply));
    const outcome_t outcome = post(server.url(upload_target), one_field);
    EXPECT_FALSE(outcome.ok) << reply;
    EXPECT_EQ(outcome.code, 12152u) << reply << outcome.text;
  }
}

TEST(ClientFaults, ResetBeforeTheReplyIsAConnectionError) {
  // Linux reports 12030 like Windows; Wine's WinHTTP passes the socket's own 10054 through.
  loopback_server_t server(reset_after_request);
  const outcome_t outcome = post(server.url(upload_target), one_field);
  EXPECT_FALSE(outcome.ok);
  const std::set<std::uint32_t> expected = test_support::running_under_wine()
                                               ? std::set<std::uint32_t>{10054, 12030, 12152}
                                               : std::set<std::uint32_t>{12030};
  EXPECT_EQ(expected.count(outcome.code), 1u) << outcome.text;
}

TEST(ClientFaults, BodyCutShortIsAConnectionError) {
  for (auto handler : {cut_in_body, cut_in_chunks}) {
    loopback_server_t server(handler);
    const outcome_t outcome = post(server.url(upload_target), one_field);
    if (test_support::running_under_wine()) {
      // Wine's WinHTTP ends the body quietly where the connection closed; all it may not do is invent bytes.
      EXPECT_LT(outcome.body.size(), 100000u);
      continue;
    }
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.code, 12030u) << outcome.text;
  }
}

TEST(ClientFaults, ServerThatNeverAnswersTimesOut) {
  loopback_server_t server(never_answer);
  const outcome_t outcome = post(server.url(upload_target), one_field, verb_t::post, 1000);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.code, 12002u);
  EXPECT_EQ(outcome.text, "Win32 Error(12002) The request has timed out.");
}

TEST(ClientFaults, ServerThatStopsReadingTheBodyTimesOut) {
  // The peer takes the connection but reads nothing, so the body fills the socket buffers and sending stalls.
  loopback_server_t server(
      [](peer_connection_t& connection, loopback_server_t&) { connection.wait_for_close(); });
  const std::vector<form_field_t> big = {
      {"log_file", "big.zip", std::vector<unsigned char>(std::size_t{48} << 20, 0x5A)}};
  const outcome_t outcome = post(server.url(upload_target), big, verb_t::post, 1000);
  EXPECT_FALSE(outcome.ok);
  // Wine's WinHTTP passes the socket's own time-out number (10060) through where Windows reports 12002.
  const std::set<std::uint32_t> expected = test_support::running_under_wine()
                                               ? std::set<std::uint32_t>{10060, 12002}
                                               : std::set<std::uint32_t>{12002};
  EXPECT_EQ(expected.count(outcome.code), 1u) << outcome.text;
}

// A reply body is bounded (platform::http_reply_body_limit): more than that, or one that never ends, fails
// the request with 12184 once the limit is passed, instead of filling memory or keeping the run alive.
TEST(ClientFaults, ReplyBodiesPastTheLimitFail) {
  const std::size_t limit = platform::http_reply_body_limit;
  const std::string chunk = pattern(65536);
  struct row_t {
    const char* what;
    std::string head;
    std::size_t length;  // bytes of body the peer offers; the peer stops earlier once the client hangs up
    bool ok;
  };
  const row_t rows[] = {
      {"exactly the limit", "Content-Length: " + std::to_string(limit) + "\r\n", limit, true},
      {"one byte more", "Content-Length: " + std::to_string(limit + 1) + "\r\n", limit + 1, false},
      // No length, streamed as fast as the client takes it; the peer gives up long after the limit.
      {"never ending", "", std::size_t{512} << 20, false},
  };
  for (const row_t& row : rows) {
    loopback_server_t server([&row, &chunk](peer_connection_t& connection, loopback_server_t&) {
      received_request_t request;
      connection.read_request(&request);
      if (!connection.send_all("HTTP/1.1 200 OK\r\n" + row.head + "Connection: close\r\n\r\n")) return;
      for (std::size_t sent = 0; sent < row.length; sent += chunk.size()) {
        if (!connection.send_all(chunk.substr(0, std::min(chunk.size(), row.length - sent)))) return;
      }
    });
    const outcome_t outcome = post(server.url(upload_target), one_field);
    EXPECT_EQ(outcome.ok, row.ok) << row.what << ": " << outcome.text;
    if (row.ok) {
      ASSERT_EQ(outcome.body.size(), limit) << row.what;
      EXPECT_EQ(outcome.body.compare(0, chunk.size(), chunk), 0) << row.what;
    } else {
      EXPECT_EQ(outcome.code, 12184u) << row.what;
      EXPECT_EQ(
          outcome.text,
          "Win32 Error(12184) Returned when an incoming response exceeds an internal WinHTTP size limit.");
    }
  }
}

// The deadline (platform/http_deadline.h) with the time-outs at 2 s: connected within 2 s, then at least
// 1 KiB/s of body averaged over 2 s. The shipped tool uses 180 s for both.
constexpr int deadline_ms = 2000;

// Accepts and never says a word: for https the TLS handshake never completes.
void silent(peer_connection_t& connection, loopback_server_t&) {
  connection.wait_for_close();
}

// Answers with the head of a 200 reply, then one byte of body every 200 ms until the client hangs up.
void trickle(peer_connection_t& connection, loopback_server_t&) {
  received_request_t request;
  if (!connection.read_request(&request)) return;
  if (!connection.send_all("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")) return;
  while (!connection.stopping() && connection.send_all("x"))
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

// Answers with a status line and then header lines, 100 bytes every 20 ms, that never end (slowly enough
// to stay below the size limit of a header block within the window).
void endless_headers(peer_connection_t& connection, loopback_server_t&) {
  received_request_t request;
  if (!connection.read_request(&request)) return;
  if (!connection.send_all("HTTP/1.1 200 OK\r\n")) return;
  const std::string line = "X-Filler: " + std::string(88, 'f') + "\r\n";
  while (!connection.stopping() && connection.send_all(line))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

TEST(ClientDeadline, AnExchangeThatStallsOrCrawlsEndsWith12002) {
  struct row_t {
    const char* what;
    loopback_server_t::handler_t handler;
    const char* scheme;
  };
  const row_t rows[] = {
      {"TLS handshake never completes", silent, "https"},
      {"one byte every 200 ms", trickle, "http"},
      {"header lines that never end", endless_headers, "http"},
  };
  for (const row_t& row : rows) {
    loopback_server_t server(row.handler);
    const std::string url =
        std::string(row.scheme) + "://127.0.0.1:" + std::to_string(server.port()) + upload_target;
    const auto start = std::chrono::steady_clock::now();
    const outcome_t outcome =
        post(std::wstring(url.begin(), url.end()), one_field, verb_t::post, deadline_ms);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(outcome.ok) << row.what;
    EXPECT_EQ(outcome.code, 12002u) << row.what << ": " << outcome.text;
    EXPECT_EQ(outcome.text, "Win32 Error(12002) The request has timed out.") << row.what;
    // Connecting is bounded by the connection time-out alone, TLS included, not by resolution and
    // connection added up (twice as long); the others by one window after connecting. Generous against a
    // loaded machine, far below what the faults would take unbounded.
    // Under valgrind the TLS set-up alone (the trust store parsed) takes longer than the bound.
    const int bound_ms = row.scheme[4] == 's' ? deadline_ms * 7 / 4 : 4 * deadline_ms;
    if (std::getenv("LOG_UPLOAD_UNDER_VALGRIND") == nullptr) {
      EXPECT_LT(took, std::chrono::milliseconds(bound_ms)) << row.what;
    }
  }
}

// Header lines as fast as the client takes them: the Linux transfer stops at 64 KiB of header block, as
// WinHTTP's own default limit does on Windows, instead of filling memory until the deadline.
TEST(ClientDeadline, AHeaderBlockPastItsLimitFailsAtOnce) {
  if (test_support::running_under_wine()) {
    GTEST_SKIP() << "Wine's WinHTTP has no limit on a reply's headers; the deadline ends it (see above)";
  }
  loopback_server_t server([](peer_connection_t& connection, loopback_server_t&) {
    received_request_t request;
    if (!connection.read_request(&request)) return;
    std::string head = "HTTP/1.1 200 OK\r\n";
    while (head.size() < 200000) head += "X-Filler: " + std::string(88, 'f') + "\r\n";
    if (connection.send_all(head)) connection.wait_for_close();
  });
  const outcome_t outcome = post(server.url(upload_target), one_field);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.code, 12182u) << outcome.text;
}

TEST(ClientDeadline, ATransferLongerThanTheWindowButAboveTheFloorGoesThrough) {
  // 256 KiB of reply at about 128 KiB/s: twice the window long, far above the floor rate.
  const std::string body = pattern(262144);
  loopback_server_t server([&body](peer_connection_t& connection, loopback_server_t&) {
    received_request_t request;
    if (!connection.read_request(&request)) return;
    if (!connection.send_all("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\n\r\n"))
      return;
    for (std::size_t at = 0; at < body.size(); at += 32768) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      if (!connection.send_all(body.substr(at, 32768))) return;
    }
  });
  const outcome_t outcome = post(server.url(upload_target), one_field, verb_t::post, 1000);
  ASSERT_TRUE(outcome.ok) << outcome.text;
  EXPECT_TRUE(outcome.body == body);
}

std::uint32_t construction_error(const std::wstring& url) {
  try {
    http_client_t client(url, verb_t::post);
  } catch (const http_error_t& error) {
    return error.code();
  }
  return 0;
}

TEST(ClientTarget, HostOrPathOf1024CharactersDoesNotFit) {
  EXPECT_EQ(construction_error(L"http://" + std::wstring(1024, L'h') + L"/x"), 122u);
  EXPECT_EQ(construction_error(L"http://127.0.0.1/" + std::wstring(1023, L'p')), 122u);
  EXPECT_EQ(construction_error(L"http://127.0.0.1/p?" + std::wstring(1021, L'q')), 122u);
  EXPECT_EQ(construction_error(L"http://" + std::wstring(1023, L'h') + L"/x"), 0u);
  EXPECT_EQ(construction_error(L"ftp://127.0.0.1/x"), 12006u);
  EXPECT_EQ(construction_error(L"127.0.0.1/x"), 12006u);
  EXPECT_EQ(construction_error(L"http:/127.0.0.1/x"), 12005u);
  EXPECT_EQ(construction_error(L"http://127.0.0.1:99999/x"), 12005u);
}

TEST(ClientTarget, PathOf1023CharactersIsSentWhole) {
  loopback_server_t server(reply_with(http_reply("HTTP/1.1 200 OK", "")));
  const std::string path = "/p?" + std::string(1020, 'q');
  ASSERT_TRUE(post(server.url(path), one_field).ok);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].request_line, "POST " + path + " HTTP/1.1");
}

TEST(ClientTarget, SchemeDecidesSecureFlagAndDefaultPort) {
  struct case_t {
    const wchar_t* url;
    bool secure;
    std::uint16_t port;
    const wchar_t* host;
    const wchar_t* path;
  };
  const case_t cases[] = {
      {L"https://logs.example.invalid/log/uploadNetbarLog?netbar_id=1", true, 443, L"logs.example.invalid",
       L"/log/uploadNetbarLog?netbar_id=1"},
      {L"http://logs.example.invalid", false, 80, L"logs.example.invalid", L""},
      {L"http://127.0.0.1:8123/a?b=c", false, 8123, L"127.0.0.1", L"/a?b=c"},
      {L"https://127.0.0.1:8443/", true, 8443, L"127.0.0.1", L"/"},
      {L"HTTPS://user:pw@Logs.example.invalid:81/a#frag", true, 81, L"Logs.example.invalid", L"/a#frag"},
  };
  for (const case_t& c : cases) {
    http_client_t client(c.url, verb_t::post);
    EXPECT_EQ(client.target().secure, c.secure);
    EXPECT_EQ(client.target().port, c.port);
    EXPECT_EQ(client.target().host, c.host);
    EXPECT_EQ(client.target().path, c.path);
  }
}

TEST(ClientTarget, HttpsOpensTheConnectionWithTls) {
  // The peer is no TLS server: it only checks that the first bytes are a TLS handshake record (RFC 8446
  // section 5.1: content type 22, legacy version 3.x), then hangs up.
  std::string first_bytes;
  loopback_server_t server([&first_bytes](peer_connection_t& connection, loopback_server_t&) {
    if (first_bytes.empty()) first_bytes = connection.read_some(5);
  });
  const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + upload_target;
  const outcome_t outcome = post(std::wstring(url.begin(), url.end()), one_field);
  EXPECT_FALSE(outcome.ok);
  ASSERT_GE(first_bytes.size(), 2u);
  EXPECT_EQ(first_bytes[0], '\x16');
  EXPECT_EQ(first_bytes[1], '\x03');
}

}  // namespace
