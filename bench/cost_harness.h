// The measuring side of bench_cost: each case runs in a forked child with a
// limit on the CPU time of its answer and an address-space cap, so that a
// quadratic case cannot stall the run and one case's peak memory cannot hide
// the next one's. The child builds its input, measures the floor (simdjson's
// parse of the same text, or a SHA-256 pass over the same bytes), resets its
// resident high-water mark, then runs the entry point once for memory and a
// few more times for the best CPU time. The parent reads the figures through
// a pipe, watches the CPU the child spends on its answer (the building of its
// input apart), kills a child that is over the limit, and reports how a child
// ended when it did not answer.
#pragma once

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bench_support.h"
#include "telemetry/json/writer.h"

namespace telemetry::bench::cost {

// What an entry point did with a case's input.
struct Answer {
  bool answered = false;  // false: refused with an error value
  std::string note;       // the error text, or a short word on the answer
};

enum class Floor { Json, Bytes };

// One case's input, ready to run.
struct Prepared {
  std::size_t input_bytes = 0;  // the size the memory aim is counted against
  std::string floor_text;       // JSON text or bytes the floor pass reads
  Floor floor = Floor::Json;
  std::function<Answer()> run;
};

struct Case {
  std::string item;    // the number of one of the numbered inputs, or empty
  std::string entry;   // the entry point
  std::string family;  // the hostile family
  std::size_t n = 0;   // the family's size parameter; 0: one fixed input
  std::function<Prepared(std::size_t size)> prepare;
};

// The item of a case at one of the library's bounds: judged against the
// bound's own aim, an answer or a refusal within kBoundSeconds of CPU and
// kBoundMb beyond its input.
inline constexpr const char* kAtBound = "B";
inline constexpr double kBoundSeconds = 10.0;
inline constexpr double kBoundMb = 512.0;

// The figures of one run of a case at one size.
struct Measure {
  enum class End { Answered, Refused, OverTime, Crashed, Threw } end = End::Crashed;
  double seconds = 0.0;      // best CPU time; for OverTime the limit
  double first_seconds = 0;  // the first run's, from fresh pages, as a host's one call
  double peak_added_mb = 0;  // resident high-water added by the run
  double input_mb = 0;
  double floor_seconds = 0;
  std::string note;
};

// The child's CPU time so far. A case is timed by the CPU it used, not by
// the clock on the wall: on a machine shared with builds and other runs the
// wall clock also counts the time the case waited for a core, more of it
// the longer the case runs, and reads as growth that is not the work's.
inline double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The CPU time process `pid` has used (user and system, all its threads),
// as the parent sees it; negative when it cannot be read.
inline double cpu_seconds_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold blanks: the fields are counted after its ')'.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1.0;
  unsigned long long utime = 0, stime = 0;
  if (std::sscanf(stat.c_str() + close + 1,
                  " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime,
                  &stime) != 2)
    return -1.0;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

inline double floor_seconds(const Prepared& p) {
  if (p.floor_text.empty()) return 0.0;
#ifdef HAVE_SIMDJSON
  if (p.floor == Floor::Json) return simdjson_parse_seconds(p.floor_text, 3);
#endif
  return best_seconds([&] { benchmark::DoNotOptimize(json::sha256_hex(p.floor_text)); }, 3);
}

inline void write_all(int fd, const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    const ssize_t w = ::write(fd, s.data() + off, s.size() - off);
    if (w <= 0) return;
    off += static_cast<std::size_t>(w);
  }
}

// One run per case instead of the best of several: for counting a run's
// instructions under a profiler, which the machine's load cannot disturb.
inline bool one_run = false;

// Makes the allocator hold, from here on, `bytes` of pages already touched,
// and keep what is freed. glibc maps every block over its mmap threshold
// afresh and faults its pages in again on every call; that threshold rises
// with the blocks freed, but never past 32 MiB. Warm runs at n then reuse
// their pages while those at 4n, whose blocks pass 32 MiB, pay for every
// page again: a step of several times that reads as growth though the work
// is linear. The repeats run on pages the allocator keeps, at every size;
// the first run, on which memory and the checks are judged, meets the
// allocator as a host's single call does.
inline void keep_pages_for_repeats(std::size_t bytes) {
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
  if (bytes == 0) return;
  if (void* block = std::malloc(bytes)) {
    std::memset(block, 1, bytes);
    benchmark::DoNotOptimize(block);
    std::free(block);
  }
}

// The child's side: never returns.
[[noreturn]] inline void run_child(const Case& c, std::size_t size, int fd, double limit_s,
                                   double cap_gb) {
  Prepared p = c.prepare(size);
  const double floor = floor_seconds(p);
  rlimit as{};
  const double vm = static_cast<double>(status_kib("VmSize")) * 1024.0;
  as.rlim_cur = as.rlim_max = static_cast<rlim_t>(vm + cap_gb * 1073741824.0);
  setrlimit(RLIMIT_AS, &as);
  reset_peak_resident();
  const long rss0 = status_kib("VmRSS");
  char head[128];
  std::snprintf(head, sizeof head, "S %ld %zu %.9f %.9f\n", rss0, p.input_bytes, floor,
                cpu_seconds());
  write_all(fd, head);
  std::string end = "A";
  Answer a;
  double best = 1e300, first = 0.0;
  try {
    const double t0 = cpu_seconds();
    a = p.run();
    best = cpu_seconds() - t0;
    first = best;
  } catch (const std::exception& e) {
    end = "T";
    a.note = e.what();
    best = 0.0;
  } catch (...) {
    end = "T";
    a.note = "unknown exception";
    best = 0.0;
  }
  const long hwm = status_kib("VmHWM");
  // The first run is over: the parent stops watching its CPU against the
  // limit and gives the repeats, which stay within half of it, their room.
  write_all(fd, "F\n");
  if (end == "A" && !a.answered) end = "R";
  if (end != "T" && !one_run) {
    keep_pages_for_repeats(static_cast<std::size_t>(std::max(0L, hwm - rss0)) * 1024);
    // Every case runs at least three times where the limit leaves room, and
    // short runs more often, for a steadier time; memory is the first run's.
    // Taking the best of many runs at n but the first run alone at 4n would
    // set a warm, cached time against a cold one (fresh pages, an empty
    // allocator) and read as growth that is not there.
    double spent = best;
    for (int runs = 1; runs < 31; ++runs) {
      const bool more = runs < 3 ? spent + best <= limit_s / 2 : spent < 0.4 && best < 0.1;
      if (!more) break;
      const double t0 = cpu_seconds();
      benchmark::DoNotOptimize(p.run());
      const double s = cpu_seconds() - t0;
      best = std::min(best, s);
      spent += s;
    }
  }
  std::string note = a.note.substr(0, 60);
  for (char& ch : note)
    if (ch == '\n' || ch == '\r' || ch == '\t') ch = ' ';
  char buf[160];
  std::snprintf(buf, sizeof buf, "D %s %.9e %ld %.9e ", end.c_str(), best, hwm - rss0, first);
  write_all(fd, buf + note + "\n");
  _exit(0);
}

// Why read_tagged stopped without the line it was waiting for.
enum class Stop { Closed, Wall, Cpu };

// Reads lines from the child until one starting with `tag`; none when the
// pipe closes, `wall_s` seconds pass, or `over_cpu` (asked every 100 ms)
// says the child has spent too much CPU. `stop` tells which.
inline std::optional<std::string> read_tagged(int fd, std::string& buffer, char tag,
                                              double wall_s,
                                              const std::function<bool()>& over_cpu = {},
                                              Stop* stop = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(wall_s);
  const auto stopped = [&](Stop why) {
    if (stop) *stop = why;
    return std::nullopt;
  };
  for (;;) {
    for (std::size_t nl; (nl = buffer.find('\n')) != std::string::npos;) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      if (!line.empty() && line[0] == tag) return line.size() > 2 ? line.substr(2) : "";
    }
    if (over_cpu && over_cpu()) return stopped(Stop::Cpu);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return stopped(Stop::Wall);
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 100))) <= 0) continue;
    char chunk[512];
    const ssize_t r = ::read(fd, chunk, sizeof chunk);
    if (r <= 0) return stopped(Stop::Closed);
    buffer.append(chunk, static_cast<std::size_t>(r));
  }
}

// The wall-clock time a case may take for its answer, however loaded the
// machine: a backstop for a child that waits rather than works.
inline double wall_backstop(double limit_s) { return std::max(600.0, 20.0 * limit_s); }

// Runs `c` at `size` in a child whose answer may spend `limit_s` seconds of
// CPU (its first run; the repeats stay within half of that), with `cap_gb`
// of address space beyond what its input holds. CPU rather than the clock on
// the wall: on a loaded machine a case waits for a core for longer than it
// works, and a wall-clock limit stops cases that are well within their
// bound, while one that grows past it is caught by its CPU alike.
inline Measure measure(const Case& c, std::size_t size, double limit_s, double cap_gb) {
  std::fflush(stdout);
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    run_child(c, size, fds[1], limit_s, cap_gb);
  }
  ::close(fds[1]);
  Measure m;
  std::string buffer;
  long rss0 = -1;
  double cpu0 = 0.0;
  // Building an input may take a while on a loaded machine.
  if (auto s = read_tagged(fds[0], buffer, 'S', 1800.0)) {
    std::size_t bytes = 0;
    std::sscanf(s->c_str(), "%ld %zu %lf %lf", &rss0, &bytes, &m.floor_seconds, &cpu0);
    m.input_mb = static_cast<double>(bytes) / 1048576.0;
  }
  std::optional<std::string> done;
  Stop stop = Stop::Closed;
  if (rss0 >= 0) {
    // The answer's CPU: what the child spent since it sent its input's size.
    double allowed = limit_s;
    const auto over_cpu = [&] {
      const double used = cpu_seconds_of(pid);
      return used >= 0 && used - cpu0 > allowed;
    };
    if (read_tagged(fds[0], buffer, 'F', wall_backstop(limit_s), over_cpu, &stop)) {
      const double first = cpu_seconds_of(pid) - cpu0;
      allowed = first + limit_s;
      done = read_tagged(fds[0], buffer, 'D', wall_backstop(limit_s), over_cpu, &stop);
    }
  }
  int status = 0;
  bool reaped = false;
  if (!done && rss0 >= 0 && stop != Stop::Closed &&
      !(reaped = ::waitpid(pid, &status, WNOHANG) == pid)) {
    // Still running at the limit: note how far its memory had grown, then stop it.
    const long hwm = status_kib("VmHWM", pid);
    ::kill(pid, SIGKILL);
    m.end = Measure::End::OverTime;
    m.seconds = limit_s;
    m.peak_added_mb = hwm > 0 ? static_cast<double>(hwm - rss0) / 1024.0 : 0.0;
    m.note = stop == Stop::Cpu ? "stopped at the CPU limit"
                               : "stopped at the wall-clock backstop, waiting rather than working";
  }
  if (!reaped) ::waitpid(pid, &status, 0);
  ::close(fds[0]);
  if (done) {
    char end = 'A';
    long peak_kb = 0;
    int used = 0;
    std::sscanf(done->c_str(), "%c %lf %ld %lf %n", &end, &m.seconds, &peak_kb, &m.first_seconds,
                &used);
    m.note = done->substr(std::min(done->size(), static_cast<std::size_t>(used)));
    m.peak_added_mb = static_cast<double>(peak_kb) / 1024.0;
    m.end = end == 'A'   ? Measure::End::Answered
            : end == 'R' ? Measure::End::Refused
                         : Measure::End::Threw;
  } else if (m.end != Measure::End::OverTime) {
    m.end = Measure::End::Crashed;
    m.note = WIFSIGNALED(status)
                 ? std::string("ended by signal ") + strsignal(WTERMSIG(status))
                 : "ended without an answer, exit " + std::to_string(WEXITSTATUS(status));
  }
  return m;
}

}  // namespace telemetry::bench::cost
