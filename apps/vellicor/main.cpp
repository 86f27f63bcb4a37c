// vellicor: paints videos, image sequences and pictures with the effect module.
//
//   vellicor paint INPUT OUTPUT [options]
//   vellicor demo OUTPUT [options]         (or paint --demo OUTPUT: the built-in sample)
//   vellicor preview INPUT OUT.png --at TIME
//   vellicor plan INPUT PLAN.json, vellicor join PLAN.json OUTPUT
//   vellicor farm slurm INPUT OUTPUT [options] [-- sbatch options]
//
// The command line is read in cli/CommandLine.cpp; each command is a function of
// cli/Commands.h. Here: the process's limits, the thread pool, and the one place that
// turns a failure into an exit status.
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>

#include "apps/vellicor/pipeline/EffectRenderer.h"
#include "apps/vellicor/cli/Stop.h"
#include "apps/vellicor/cli/CommandLine.h"
#include "apps/vellicor/cli/Commands.h"
#include "apps/vellicor/media/Threads.h"

extern "C" {
#include <libavutil/log.h>
}

using namespace vellicor::cli;

namespace {

// Allocates nothing, so that it can report running out of memory.
void Error(const char* message) { std::fprintf(stderr, "vellicor: error: %s\n", message); }

int Run(CommandLine& cl) {
  // From here on Ctrl-C stops the run cleanly; before the first frame it leaves nothing.
  InstallStopSignals();
  if (cl.command != Command::kVersion && cl.command != Command::kJoin) ResolveTimes(cl);
  std::string module = FindModule(cl.plugin);
  if (cl.verbose) std::fprintf(stderr, "vellicor: effect module %s\n", module.c_str());
  if (cl.command != Command::kVersion) RefuseInputAsOutput(cl);
  switch (cl.command) {
    case Command::kVersion: return PrintVersion(module);
    case Command::kPaint:
    case Command::kDemo:
    case Command::kPreview: return RunPaint(cl, module);
    case Command::kPlan: return RunPlan(cl);
    case Command::kSegment: return RunSegment(cl, module);
    case Command::kJoin: return RunJoin(cl);
    case Command::kJobs: return RunJobs(cl, module);
    case Command::kFarm: return RunFarm(cl);
    case Command::kFarmStatus: return RunFarmStatus(cl);
    case Command::kFarmResume: return RunFarmResume(cl);
  }
  return kExitFailed;  // every command is a case above
}

// Every thread reserves its whole stack in the address space, which `ulimit -v` counts:
// FFmpeg's threads and ours take the default, RLIMIT_STACK (8 MB as a rule), for some 40
// threads in a 1080p run, beside a resident peak of about 500 MB. 2 MB is what glibc gives
// them where that limit is unlimited, and twice the default of Windows, where the same
// codecs run on 1 MB. The pool's threads (oneTBB's own default is 4 MB) run the painter's
// loop bodies, which keep their work in the scratch pool, not on the stack.
constexpr size_t kThreadStack = size_t{2} << 20;

void CapThreadStacks() {
  pthread_attr_t attr;
  if (pthread_getattr_default_np(&attr) != 0) return;
  size_t size = 0;
  if (pthread_attr_getstacksize(&attr, &size) == 0 && (size == 0 || size > kThreadStack) &&
      pthread_attr_setstacksize(&attr, kThreadStack) == 0)
    pthread_setattr_default_np(&attr);
  pthread_attr_destroy(&attr);
}

bool AddressSpaceLimited() {
  rlimit limit{};
  return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

// oneTBB starts the pool's threads as the first parallel loops ask for them, and ends the
// process when one cannot be started, which happens under `ulimit -v` once a run has taken
// its memory. With the address space limited, the threads are started before the run
// (StartPoolThreads), and only as many as have room for their stacks beside what is mapped
// already and a reserve for the pool's own records: with no room for any, the painting
// runs on this thread alone, which paints the same pixels.
int PoolThreadsThatFit(int wanted) {
  rlimit limit{};
  if (wanted <= 1 || getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
  long long mappedKb = -1;
  if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status))
      if (std::sscanf(line, "VmSize: %lld kB", &mappedKb) == 1) break;
    std::fclose(status);
  }
  if (mappedKb < 0) return wanted;
  constexpr long long kReserve = 16LL << 20;
  const long long room = static_cast<long long>(limit.rlim_cur) - mappedKb * 1024 - kReserve;
  const long long perThread = static_cast<long long>(kThreadStack) + (64 << 10);  // guard, records
  const long long fit = room > 0 ? room / perThread : 0;
  return static_cast<int>(std::clamp<long long>(fit + 1, 1, wanted));  // + 1: this thread
}

// Every thread of the pool takes one piece and waits for all the others, so each has been
// started when this returns. A thread that is slow to come is not waited for long: the
// pool then starts it later, as it would have anyway.
void StartPoolThreads(int threads) {
  if (threads <= 1) return;
  std::atomic<int> arrived{0};
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  oneapi::tbb::parallel_for(
      0, threads,
      [&](int) {
        arrived.fetch_add(1);
        while (arrived.load() < threads && std::chrono::steady_clock::now() < giveUp)
          std::this_thread::yield();
      },
      oneapi::tbb::static_partitioner());
}

}  // namespace

int main(int argc, char** argv) {
  CapThreadStacks();
  // Each thread that allocates would get a malloc arena of its own (the codecs' threads,
  // the readers', the writer's), each keeping what was freed in it: two arenas made the
  // peak of `vellicor paint` about 30 MB smaller at 1080p and 150 MB at 4K than the
  // default, and one, beside two, leaves the resident peak and the time as they were
  // (1080p and 4K) and takes 64 MB less address space, the reserve of the second. The
  // painting allocates nothing per frame, so there is little to contend for.
  mallopt(M_ARENA_MAX, 1);
  // Parsing runs inside the barrier too: no exception may end the program.
  try {
    CommandLine cl;
    int status = Parse(argc, argv, cl);
    if (status >= 0) return status;
    CheckFiles(cl);
    // Our own messages say what failed; FFmpeg's are for those who ask.
    av_log_set_level(cl.verbose ? AV_LOG_WARNING : AV_LOG_QUIET);
    // The effect module paints on the one thread pool of the process, so a limit set
    // here holds for it too.
    oneapi::tbb::global_control poolStacks(oneapi::tbb::global_control::thread_stack_size, kThreadStack);
    std::optional<oneapi::tbb::global_control> threadLimit;
    const int poolThreads = PoolThreadsThatFit(cl.threads > 0 ? cl.threads : oneapi::tbb::info::default_concurrency());
    if (cl.threads > 0 || poolThreads < oneapi::tbb::info::default_concurrency()) {
      threadLimit.emplace(oneapi::tbb::global_control::max_allowed_parallelism,
                          static_cast<size_t>(poolThreads));
    }
    if (AddressSpaceLimited()) StartPoolThreads(poolThreads);
    // The same budget caps FFmpeg's threads; the default follows the cores this process
    // may run on (taskset), as the pool's does.
    ThreadBudget budget =
        ShareThreads(cl.threads > 0 ? cl.threads : oneapi::tbb::info::default_concurrency());
    budget.painter = poolThreads;
    SetThreads(budget);
    return Run(cl);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "vellicor: error: %s\nRun with --help for more information.\n", e.what());
    return kExitUsage;
  } catch (const Interrupted& e) {
    std::fprintf(stderr, "vellicor: %s\n", e.what());
    return kExitInterrupted;
  } catch (const std::bad_alloc&) {
    Error("out of memory");
  } catch (const std::system_error& e) {
    // A thread that could not be started: pthread_create's EAGAIN.
    if (e.code() == std::errc::resource_unavailable_try_again)
      Error("cannot start a thread: out of memory, or too many threads");
    else
      Error(e.what());
  } catch (const std::exception& e) {
    Error(e.what());
  } catch (...) {
    Error("unexpected failure");
  }
  return kExitFailed;
}

