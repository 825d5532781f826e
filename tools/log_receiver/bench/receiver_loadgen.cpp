// Load generator for log_receiver: C clients post tool-shaped uploads (the tool's path, query and
// multipart form, a real ZIP archive of the given size, a new connection each, every file name its own) to
// a receiver on 127.0.0.1 for a number of seconds, closed-loop or paced at an offered rate, optionally with
// one more client reloading the sites page in a loop. Prints one line of figures.
//
// usage: receiver_loadgen --port P [--clients C] [--size BYTES] [--seconds S] [--rate PER_SECOND]
//                         [--sites N] [--reload-page] [--tag TEXT]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

// Writes v in little-endian order, the byte order of every ZIP field: 0x1234 appends 0x34, then
// 0x12.
void put16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>((v >> 8) & 0xff);
}
// Writes the low half first, so 0x12345678 becomes the bytes 78 56 34 12.
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}

// A ZIP archive of one stored entry of about size bytes of incompressible text-like noise.
std::string make_archive(std::size_t size) {
  // The three ZIP records and the two copies of the 22-byte name add 142 bytes, so the archive
  // comes to about the requested size. For --size 102400 the data is 102200 bytes and the archive
  // 102342. A size of 200 or less still gives one data byte.
  std::string data(size > 200 ? size - 200 : 1, 'x');
  // The fixed seed makes every run, and every upload within it, send the same bytes.
  std::mt19937 rng(42);
  for (char& c : data) c = static_cast<char>('a' + rng() % 26);
  const std::string name = "log/service/client.log";
  const std::uint32_t crc =
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  std::string z;
  // The local header comes first: version 20, no flags, method 0 (stored), and a zero time and
  // date. Compressed and uncompressed sizes are both the data size, because nothing is compressed.
  put32(z, 0x04034b50);
  put16(z, 20), put16(z, 0), put16(z, 0), put16(z, 0), put16(z, 0);
  put32(z, crc), put32(z, data.size()), put32(z, data.size());
  put16(z, name.size()), put16(z, 0);
  z += name + data;
  const std::size_t central = z.size();
  // The central directory entry repeats the CRC, sizes and name. Its local header offset is 0,
  // since the only entry starts the archive.
  put32(z, 0x02014b50);
  put16(z, 20), put16(z, 20), put16(z, 0), put16(z, 0), put16(z, 0), put16(z, 0);
  put32(z, crc), put32(z, data.size()), put32(z, data.size());
  put16(z, name.size()), put16(z, 0), put16(z, 0), put16(z, 0), put16(z, 0);
  put32(z, 0), put32(z, 0);
  z += name;
  const std::size_t central_size = z.size() - central;
  // The end record names one entry on this disk and in total, then the directory's size and the
  // offset where it starts.
  put32(z, 0x06054b50);
  put16(z, 0), put16(z, 0), put16(z, 1), put16(z, 1);
  put32(z, central_size), put32(z, central), put16(z, 0);
  return z;
}

// On failure this returns -1, and exchange counts that as a failed upload. The socket result is
// not checked before use.
int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // loopback only
  // A 120-second limit on each send and receive, so a receiver that stalls ends the exchange with
  // an error instead of hanging a client.
  timeval tv{120, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL makes a peer that has closed its end give an error instead of SIGPIPE, so one
    // refusal does not kill the whole run.
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Sends head and body pieces, reads the answer to its end (Connection: close); the status, or -1.
int exchange(int port, const std::vector<std::pair<const char*, std::size_t>>& pieces) {
  const int fd = connect_to(port);
  if (fd < 0) return -1;
  bool ok = true;
  // Once a send fails, later pieces are skipped, but the reply is still read.
  for (const auto& [p, n] : pieces) ok = ok && send_all(fd, p, n);
  std::string reply;
  char buffer[65536];
  for (;;) {
    const ssize_t r = ::recv(fd, buffer, sizeof buffer, 0);
    if (r <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(r));
  }
  ::close(fd);
  // The answer may come before the whole body went (a refusal): it counts all the same.
  if (reply.compare(0, 9, "HTTP/1.1 ") != 0 || reply.size() < 12) return ok ? -1 : -2;
  // The three digits after "HTTP/1.1 " are the status. Both -1 and -2 end up in the failed count.
  return std::atoi(reply.c_str() + 9);
}

// All client threads share this, and every update to it happens under the mutex.
struct results_t {
  std::mutex mutex;
  std::vector<double> latencies;  // of 200s, seconds
  std::vector<double> page_latencies;
  std::uint64_t ok = 0, busy = 0, other = 0, failed = 0, pages = 0;
};

// Takes the vector by copy, so sorting leaves the collected latencies as they are. For 10 values,
// p=0.5 picks index 5 and p=0.99 picks index 9. p=1.0 would give index 10, which is capped to 9,
// the maximum.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0, clients = 8, sites = 100;
  std::size_t size = 100 * 1024;
  double seconds = 10, rate = 0;
  bool reload_page = false;
  std::string tag = "run";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // A flag given last with no value reads as an empty string, so numeric options then parse as
    // 0.
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--port")
      port = std::atoi(next().c_str());
    else if (a == "--clients")
      clients = std::atoi(next().c_str());
    else if (a == "--size")
      size = std::strtoull(next().c_str(), nullptr, 10);
    else if (a == "--seconds")
      seconds = std::atof(next().c_str());
    else if (a == "--rate")
      rate = std::atof(next().c_str());
    else if (a == "--sites")
      sites = std::atoi(next().c_str());
    else if (a == "--reload-page")
      reload_page = true;
    else if (a == "--tag")
      tag = next();
    else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (port <= 0) {
    std::fprintf(stderr, "--port is needed\n");
    return 2;
  }
  const std::string archive = make_archive(size);
  const std::string boundary = "--boundary_ooXX";
  const std::string tail = "\r\n--" + boundary + "--\r\n";
  results_t results;
  // serial numbers the uploads across all clients. slot hands out the paced send times when --rate
  // is given.
  std::atomic<std::uint64_t> serial{0}, slot{0};
  std::atomic<bool> stop{false};
  const auto start = clock_type::now();
  // The run's deadline. Clients stop taking new uploads at this time, but one already in flight
  // still finishes.
  const auto end =
      start + std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(seconds));

  auto client = [&](int n) {
    while (!stop) {
      if (rate > 0) {
        // Open loop: upload k goes at start + k / rate, whenever a client is free to send it.
        const auto due = start + std::chrono::duration_cast<clock_type::duration>(
                                     std::chrono::duration<double>(static_cast<double>(slot++) / rate));
        // With --rate 50, slot 10 is due 0.2 s after start. A slot due at or after the end means
        // the run is over for this client.
        if (due >= end) return;
        std::this_thread::sleep_until(due);
      }
      // Without --rate each client sends its next upload as soon as the last one is answered
      // (closed loop). This check also covers a paced client that woke up after the end.
      if (clock_type::now() >= end) return;
      const std::uint64_t id = serial++;
      // Spreads uploads over --sites sites. Upload 3 from client 2 with 100 sites goes to "S23".
      const std::string site = "S" + std::to_string((id * 7 + static_cast<std::uint64_t>(n)) % sites);
      // The upload number in the file name keeps every name distinct, and the tag keeps one run's
      // names apart from another's.
      const std::string part =
          "--" + boundary + "\r\nContent-Disposition: form-data; name=\"log_file\"; filename=\"" + site +
          "_" + tag + "_" + std::to_string(id) + ".zip\"\r\nContent-Type:application/octet-stream\r\n\r\n";
      // The Content-Length covers the part header, the archive and the closing boundary, and
      // matches the bytes sent after the head.
      const std::size_t length = part.size() + archive.size() + tail.size();
      const std::string head =
          "POST /log/uploadNetbarLog?netbar_id=" + site +
          "&netbar_token=t HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: A WinHTTP download "
          "Program/1.0\r\nContent-Type: multipart/form-data; boundary=" +
          boundary + "\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
      // Latency includes connecting, sending the whole body and reading the full answer.
      const auto t0 = clock_type::now();
      const int status = exchange(port, {{head.data(), head.size()},
                                         {part.data(), part.size()},
                                         {archive.data(), archive.size()},
                                         {tail.data(), tail.size()}});
      const double took = std::chrono::duration<double>(clock_type::now() - t0).count();
      std::lock_guard<std::mutex> lock(results.mutex);
      // Only 200s add a latency. A 503 counts as busy, any other status as other, and a negative
      // result as failed.
      if (status == 200) {
        ++results.ok;
        results.latencies.push_back(took);
      } else if (status == 503) {
        ++results.busy;
      } else if (status > 0) {
        ++results.other;
      } else {
        ++results.failed;
      }
    }
  };
  // Reloads the page back to back. Only 200 answers are counted or timed.
  auto reloader = [&] {
    const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    while (!stop && clock_type::now() < end) {
      const auto t0 = clock_type::now();
      const int status = exchange(port, {{head.data(), head.size()}});
      const double took = std::chrono::duration<double>(clock_type::now() - t0).count();
      std::lock_guard<std::mutex> lock(results.mutex);
      if (status == 200) {
        ++results.pages;
        results.page_latencies.push_back(took);
      }
    }
  };
  std::vector<std::thread> threads;
  for (int n = 0; n < clients; ++n) threads.emplace_back(client, n);
  if (reload_page) threads.emplace_back(reloader);
  // The main thread sleeps until the end, then sets stop. join waits for exchanges that are still
  // running, so elapsed can exceed --seconds.
  std::this_thread::sleep_until(end);
  stop = true;
  for (auto& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(clock_type::now() - start).count();
  // The MiB/s figure uses the archive's real size, not --size.
  std::printf(
      "%s clients=%d size=%zu offered=%.0f/s seconds=%.1f stored=%llu stored/s=%.0f MiB/s=%.1f 503=%llu "
      "other=%llu "
      "failed=%llu p50=%.1fms p99=%.1fms max=%.1fms",
      tag.c_str(), clients, size, rate, elapsed, static_cast<unsigned long long>(results.ok),
      static_cast<double>(results.ok) / elapsed,
      static_cast<double>(results.ok) * static_cast<double>(archive.size()) / elapsed / 1048576.0,
      static_cast<unsigned long long>(results.busy), static_cast<unsigned long long>(results.other),
      static_cast<unsigned long long>(results.failed), percentile(results.latencies, 0.5) * 1000,
      percentile(results.latencies, 0.99) * 1000, percentile(results.latencies, 1.0) * 1000);
  if (reload_page) {
    std::printf(" pages=%llu page_p50=%.1fms page_p99=%.1fms", static_cast<unsigned long long>(results.pages),
                percentile(results.page_latencies, 0.5) * 1000,
                percentile(results.page_latencies, 0.99) * 1000);
  }
  std::printf("\n");
  return 0;
}
