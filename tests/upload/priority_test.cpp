// The tool puts itself in the background before it does anything else. Seen from the server while the upload
// is under way, the running tool has the idle scheduling policy, nice 19 and the idle I/O class (Linux);
// where the system refuses the background mode (Wine does), the call changes nothing and the run goes on.
#include "platform/priority.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/testing/environment.h"
#include "platform/testing/process.h"
#include "tests/support/files.h"
#include "tests/support/loopback_server.h"
#include "tests/support/tool_folder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

using namespace test_support;

#ifndef _WIN32
struct linux_priority_t {
  int nice = 0;
  int io_class = -1;  // 0 none (follows nice), 1 real time, 2 best effort, 3 idle
  int policy = -1;
};

constexpr int io_priority_who_process = 1;

// Nice value (field 19 of /proc/PID/stat, counted after the parenthesised command name, which may hold
// spaces) and I/O class of a process.
bool read_priority(int pid, linux_priority_t* out) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return false;
  std::size_t at = name_end + 2;  // field 3, the state
  for (int field = 3; field < 19; ++field) {
    at = stat.find(' ', at);
    if (at == std::string::npos) return false;
    ++at;
  }
  out->nice = std::stoi(stat.substr(at));
  const long io = ::syscall(SYS_ioprio_get, io_priority_who_process, pid);
  if (io < 0) return false;
  out->io_class = static_cast<int>(io >> 13);
  out->policy = ::sched_getscheduler(pid);
  return out->policy >= 0;
}

// The process running the executable at path; 0 when none is.
int process_running(const fs::path& program) {
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    if (fs::equivalent(entry.path() / "exe", program, error)) return std::stoi(name);
  }
  return 0;
}
#endif

// The priority belongs to the process: these runs start the executable.
class background_run : public tool_folder_test {
 protected:
  void SetUp() override { write_file(folder() / "log" / "a.log", std::string(5000, 'a')); }

  // Runs the tool against a server that calls look() when the upload has arrived, before it answers 200.
  std::vector<received_request_t> run_and_look(std::function<void()> look) {
    loopback_server_t server([&](peer_connection_t& connection, loopback_server_t& self) {
      received_request_t request;
      if (!connection.read_request(&request)) return;
      look();
      self.record(request);
      connection.send(http_reply("HTTP/1.1 200 OK", ""));
    });
    point_at(server.port());
    EXPECT_EQ(run_executable({L"A7", L"t"}), 0);
    EXPECT_FALSE(fs::exists(run_log_path())) << run_log();
    return server.requests();
  }
};

#ifndef _WIN32
TEST_F(background_run, TheToolUploadsUnderTheIdlePolicyAtTheLowestCpuAndIoPriority) {
  linux_priority_t own;
  ASSERT_TRUE(read_priority(::getpid(), &own));
  if (own.nice == 19 && own.io_class == 3 && own.policy == SCHED_IDLE)
    GTEST_SKIP() << "the tests already run at nice 19 under the idle policy and in the idle I/O class";

  bool seen = false;
  linux_priority_t tool;
  const auto requests = run_and_look([&] {
    const int pid = process_running(install_executable());
    seen = pid != 0 && read_priority(pid, &tool);
  });
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_TRUE(seen) << "the running tool was not found under /proc";
  EXPECT_EQ(tool.nice, 19);
  EXPECT_EQ(tool.io_class, 3);
  EXPECT_EQ(tool.policy, SCHED_IDLE);
}
#else
// Wine refuses the background mode; Windows accepts it once and refuses a second request. A refusal must
// leave the process's priority class and its thread's priority as they were.
TEST(background_mode, ARefusedRequestChangesNothing) {
  constexpr DWORD already_background =
      402;  // ERROR_PROCESS_MODE_ALREADY_BACKGROUND, missing from MinGW's headers
  const HANDLE process = GetCurrentProcess();
  const DWORD class_before = GetPriorityClass(process);
  const int thread_before = GetThreadPriority(GetCurrentThread());
  bool accepted = platform::enter_background_mode();
  if (accepted) {
    EXPECT_FALSE(platform::enter_background_mode());
    EXPECT_EQ(GetLastError(), already_background);
    SetPriorityClass(process, PROCESS_MODE_BACKGROUND_END);
    return;
  }
  EXPECT_EQ(GetPriorityClass(process), class_before);
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), thread_before);
}

TEST_F(background_run, TheToolUploadsWhetherOrNotTheBackgroundModeIsGranted) {
  const auto requests = run_and_look([] {});
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].body.find(read_file(archive_path())), std::string::npos);
}
#endif

}  // namespace
