// Uploads over a slow but live link: archives of incompressible bytes posted with the tool's own time-outs to
// servers on 127.0.0.1 that read the body at a few KiB a second, or take it at once and answer minutes later.
// Every one must arrive whole. The cases take minutes each, so they run side by side, each with a server of
// its own, and the test is labelled slow.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "tests/support/files.h"
#include "tests/support/loopback_server.h"
#include "tests/support/temp_folder.h"
#include "upload/upload_archive.h"
#include "zip/writer.h"

namespace {

using namespace test_support;
using std::chrono::milliseconds;
using std::chrono::seconds;

struct link_case_t {
  const char* what;
  std::size_t archive_bytes;  // the one entry's bytes; random, so the archive is that large and more
  std::size_t read_rate;      // bytes a second the server reads the body at
  seconds answer_after;       // from the last body byte read to the reply
};

// Reads one request at read_rate bytes a second (in pieces ten times a second), records it, waits
// answer_after and answers 200.
loopback_server_t::handler_t slow_reader(const link_case_t& link) {
  return [link](peer_connection_t& connection, loopback_server_t& server) {
    std::string data;
    std::size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      const std::string more = connection.read_some(4096);
      if (more.empty()) return;
      data += more;
    }
    received_request_t request;
    request.head = data.substr(0, head_end + 4);
    const std::size_t at = request.head.find("Content-Length: ");
    if (at == std::string::npos) return;
    const std::size_t length = std::stoul(request.head.substr(at + 16));
    request.body = data.substr(head_end + 4);
    const std::size_t piece = link.read_rate / 10;
    auto next = std::chrono::steady_clock::now();
    while (request.body.size() < length && !connection.stopping()) {
      next += milliseconds(100);
      std::this_thread::sleep_until(next);
      const std::string more = connection.read_some(std::min(piece, length - request.body.size()));
      if (more.empty()) return;
      request.body += more;
    }
    server.record(request);
    const auto answer_at = std::chrono::steady_clock::now() + link.answer_after;
    while (std::chrono::steady_clock::now() < answer_at && !connection.stopping())
      std::this_thread::sleep_for(milliseconds(100));
    connection.send(http_reply("HTTP/1.1 200 OK", "received"));
  };
}

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

struct outcome_t {
  std::string failure;  // empty when the upload went through
  double took_s = 0;
  std::size_t archive_size = 0;
  bool arrived_whole = false;
};

// Packs one archive in folder, posts it to a server of its own as the run does, and tells how it went.
outcome_t upload_over(const link_case_t& link, const fs::path& folder, unsigned seed) {
  outcome_t outcome;
  fs::create_directories(folder);
  const std::wstring archive_path = wide(folder / "logs.zip");
  platform::file_identity_t packed;
  {
    const std::string bytes = random_bytes(link.archive_bytes, seed);
    zip::writer_t archive = zip::writer_t::create(archive_path);
    if (!archive.valid()) return {"the archive could not be created"};
    platform::file_identity(archive.output_handle(), &packed);
    const zip_result_t added =
        archive.add_bytes(L"session.log", bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    if (archive.close() != ZIP_OK || added != ZIP_OK) return {"the archive could not be written"};
  }
  const std::string archive = read_file(folder / "logs.zip");
  outcome.archive_size = archive.size();

  loopback_server_t server(slow_reader(link));
  const auto start = std::chrono::steady_clock::now();
  try {
    http::url_t url{false, L"127.0.0.1", server.port(), L"/log/uploadNetbarLog?netbar_id=A7&netbar_token=t"};
    upload::post_archive(url, "A7_slow.zip", archive_path, packed);
  } catch (const std::exception& failure) {
    outcome.failure = failure.what();
  }
  outcome.took_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto requests = server.requests();
  outcome.arrived_whole = requests.size() == 1 && requests[0].body.find(archive) != std::string::npos;
  return outcome;
}

// Each case takes archive size / rate (plus its wait): the longest, 1 MB at 2 KiB/s, about eight and a half
// minutes, and the others run meanwhile. Before the deadline allowed for what the socket buffers hold and
// gave the reply its own wait, 5 MB at 24 KiB/s failed with 12002 after about three minutes.
TEST(SlowLink, ALiveServerGetsTheWholeArchiveHoweverSlowly) {
  const link_case_t cases[] = {
      {"1 MB read at 2 KiB/s", 1000000, 2048, seconds(0)},
      {"1 MB read at 8 KiB/s", 1000000, 8192, seconds(0)},
      {"5 MB read at 24 KiB/s", 5000000, 24576, seconds(0)},
      {"1 MB read at 8 KiB/s, answered 170 s after the body", 1000000, 8192, seconds(170)},
  };
  constexpr std::size_t count = sizeof(cases) / sizeof(cases[0]);
  temp_folder_t temp;
  std::vector<outcome_t> outcomes(count);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      outcomes[i] =
          upload_over(cases[i], temp.path() / ("case" + std::to_string(i)), static_cast<unsigned>(i));
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t i = 0; i < count; ++i) {
    const link_case_t& link = cases[i];
    const outcome_t& outcome = outcomes[i];
    EXPECT_EQ(outcome.failure, "") << link.what << " after " << outcome.took_s << " s";
    EXPECT_TRUE(outcome.arrived_whole) << link.what;
    // Incompressible: the archive is as large as what it holds.
    EXPECT_GE(outcome.archive_size, link.archive_bytes) << link.what;
    // It really was slow: no faster than the server read it.
    const double least_s =
        static_cast<double>(link.archive_bytes) / link.read_rate * 0.9 + link.answer_after.count();
    EXPECT_GE(outcome.took_s, least_s) << link.what;
  }
}

}  // namespace
