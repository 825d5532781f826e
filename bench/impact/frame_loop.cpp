// A game-like loop for bench/impact: 60 frames a second, each a fixed amount of work started on its frame's
// tick. A frame whose work ends after the next tick misses its deadline; like a game waiting for the display,
// the loop then skips the ticks it overran and starts on the next one.
//
// frame_loop calibrate MS [SCENE_MIB]: prints how many work units take MS milliseconds of CPU time here (the
// median of a few tries).
// frame_loop run UNITS [SCENE_MIB]: runs frames of UNITS work units until SIGTERM or SIGINT, then prints one
// line per frame, "<tick ns> <end ns>": its tick and the end of its work on the monotonic clock
// (CLOCK_MONOTONIC). A frame's time is end - tick. SCENE_MIB (a power of two, default 1) is the size of the
// state the frames walk through: 1 MiB stays in the second-level cache; a scene larger than the last-level
// cache makes every frame fetch its state from memory, as a game streaming through its world does, so
// whatever else fills the caches or the memory bus is felt.
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr std::int64_t frame_ns = 1000000000 / 60;
std::size_t scene_words = 1 << 17;  // 1 MiB of state by default, touched by every frame as a game's would be

volatile sig_atomic_t stop_requested = 0;
void request_stop(int) {
  stop_requested = 1;
}

std::int64_t clock_ns(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::int64_t now_ns() {
  return clock_ns(CLOCK_MONOTONIC);
}

void sleep_until(std::int64_t ns) {
  timespec t;
  t.tv_sec = static_cast<time_t>(ns / 1000000000);
  t.tv_nsec = static_cast<long>(ns % 1000000000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR && !stop_requested) {
  }
}

std::vector<std::uint64_t> scene;
std::uint64_t state = 0x9E3779B97F4A7C15u;

// One work unit: a pass of integer updates over a 4 KiB block of the scene, the block picked at random, so
// that in a scene larger than a cache the hardware cannot fetch the next block ahead of the work.
void work(std::int64_t units) {
  for (std::int64_t u = 0; u < units; ++u) {
    const std::size_t at = static_cast<std::size_t>(state >> 11) & (scene_words - 1) & ~std::size_t{511};
    for (std::size_t i = 0; i < 512; ++i) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      scene[at + i] += state;
    }
  }
}

int calibrate(double ms) {
  const std::int64_t probe = 2000;
  std::vector<double> units_per_ms;
  work(probe);  // warm the caches
  // Timed on the thread's own CPU clock: on a busy core the time other processes take must not count, or the
  // frames would come out lighter than asked for.
  for (int i = 0; i < 15; ++i) {
    const std::int64_t start = clock_ns(CLOCK_THREAD_CPUTIME_ID);
    work(probe);
    const std::int64_t spent = clock_ns(CLOCK_THREAD_CPUTIME_ID) - start;
    units_per_ms.push_back(static_cast<double>(probe) * 1e6 / static_cast<double>(spent));
  }
  std::sort(units_per_ms.begin(), units_per_ms.end());
  std::printf("%lld\n", static_cast<long long>(units_per_ms[units_per_ms.size() / 2] * ms));
  return 0;
}

int run(std::int64_t units) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = request_stop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  std::vector<std::int64_t> frames;
  frames.reserve(2 * 60 * 3600);
  std::int64_t tick = now_ns();
  while (!stop_requested) {
    sleep_until(tick);
    if (stop_requested) break;
    work(units);
    const std::int64_t end = now_ns();
    frames.push_back(tick);
    frames.push_back(end);
    // The next tick after the work's end: an overrun frame makes the loop skip the ticks it covered.
    tick += frame_ns * ((end - tick) / frame_ns + 1);
  }
  for (std::size_t i = 0; i < frames.size(); i += 2) {
    std::printf("%lld %lld\n", static_cast<long long>(frames[i]), static_cast<long long>(frames[i + 1]));
  }
  std::fprintf(stderr, "scene %llx\n", static_cast<unsigned long long>(state ^ scene[0]));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4) {
    const long mib = std::atol(argv[3]);
    if (mib < 1 || (mib & (mib - 1)) != 0) {
      std::fprintf(stderr, "frame_loop: SCENE_MIB must be a power of two\n");
      return 2;
    }
    scene_words = static_cast<std::size_t>(mib) << 17;
  }
  scene.assign(scene_words, 1);
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "calibrate") == 0)
    return calibrate(std::atof(argv[2]));
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "run") == 0) return run(std::atoll(argv[2]));
  std::fprintf(stderr, "usage: frame_loop calibrate MS [SCENE_MIB] | frame_loop run UNITS [SCENE_MIB]\n");
  return 2;
}
