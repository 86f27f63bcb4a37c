// vellicor farm slurm: what it hands to sbatch, the batch script run as Slurm runs it, and
// a whole painting on a one-node Slurm cluster that the test starts for itself.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/vellicor/farm/Plan.h"
#include "apps/vellicor/tests/ClipTools.h"

extern char** environ;

namespace fs = std::filesystem;

namespace vellicor::cli::tooltest {
namespace {

void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << text;
  chmod(path.c_str(), mode);
}

// The NUL-separated words a recording script wrote.
std::vector<std::string> Words(const std::string& path) {
  std::vector<std::string> words;
  std::string all = ReadFile(path);
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    words.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const std::optional<std::string>& value) : name_(name) {
    if (const char* was = std::getenv(name.c_str())) was_ = was;
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
  }
  ~ScopedEnv() {
    if (was_) setenv(name_.c_str(), was_->c_str(), 1);
    else unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> was_;
};

// Runs a program (no shell) with `extraEnv` added; its exit status and standard output.
struct Ran {
  int status = -1;
  std::string out;
};
Ran RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
  TempDir logs;
  const std::string outPath = logs / "out";
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = open("/dev/null", O_RDWR);
    dup2(out, 1);
    dup2(null, 0);
    dup2(null, 2);
    for (const std::string& e : extraEnv) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ReadFile(outPath)};
}

// 88 frames of 96x72 with a tone: 12 of one test picture, 64 of a zoom into the Mandelbrot
// set, 12 of another test picture. With --max-segment 36 the middle shot is split in three.
bool MakeClip(const std::string& path) {
  return Ffmpeg("-filter_complex \"testsrc2=s=96x72:r=25:d=0.48,format=rgb24[a];"
                "mandelbrot=s=96x72:r=25,trim=end_frame=64,format=rgb24[b];"
                "testsrc=s=96x72:r=25:d=0.48,format=rgb24[c];[a][b][c]concat=n=3[v]\" "
                "-f lavfi -i sine=frequency=440:duration=3.52 -map [v] -map 0:a -c:v ffv1 "
                "-c:a flac '" + path + "'");
}

// A folder name that breaks anything that builds shell commands or Slurm patterns from it.
const char* kHostileName = "it's \"a\" $(touch pwned) `x` %d %A\nnewline";

// --- Without Slurm: a stand-in sbatch that records what it is given -----------------------

class FarmSubmission : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = dir_ / "bin";
    fs::create_directories(bin_);
    // Call N's arguments go to call-N; the ids it answers are 41 and 42. FAKE_SBATCH=refuse-N
    // makes call N fail as sbatch does.
    WriteFile(bin_ + "/sbatch",
              "#!/bin/bash\n"
              "dir=$(dirname \"$0\"); n=$(ls \"$dir\" | grep -c '^call-' || true)\n"
              "printf '%s\\0' \"$@\" > \"$dir/call-$n\"\n"
              "if [ \"${FAKE_SBATCH:-}\" = refuse-$n ]; then\n"
              "  echo 'sbatch: error: invalid partition specified: nowhere' >&2; exit 1\n"
              "fi\n"
              "echo \"$((41 + n));cluster\"\n",
              0755);
    WriteFile(bin_ + "/scancel", "#!/bin/bash\nprintf '%s\\0' \"$@\" > \"$(dirname \"$0\")/scancel-call\"\n",
              0755);
    // The tool as the script runs it, recording its arguments.
    WriteFile(bin_ + "/tool", "#!/bin/bash\nprintf '%s\\0' \"$@\" > \"$RECORD\"\n", 0755);
    work_ = dir_ / kHostileName;
    fs::create_directories(work_);
    ASSERT_TRUE(MakeClip(dir_ / "in.mkv"));
    fs::rename(dir_ / "in.mkv", work_ + "/in clip.mkv");
  }

  RunResult Farm(const std::vector<std::string>& options, const std::string& sbatchMode = "") {
    ScopedEnv path("PATH", bin_ + ":" + std::getenv("PATH"));
    ScopedEnv mode("FAKE_SBATCH", sbatchMode);
    std::vector<std::string> args = {"farm", "slurm", work_ + "/in clip.mkv", work_ + "/out.mkv"};
    args.insert(args.end(), options.begin(), options.end());
    return RunTool(args);
  }

  TempDir dir_;
  std::string bin_, work_;
};

// Slurm reads %-patterns in log names: ours doubled, so that they stay as they are.
std::string Literal(const std::string& name) {
  std::string out;
  for (char c : name) out += c == '%' ? std::string("%%") : std::string(1, c);
  return out;
}

TEST_F(FarmSubmission, HandsEveryValueToTheJobsAsArguments) {
  RunResult run = Farm({"--max-segment", "36", "--style", "chalk", "--denoise", "off", "--start",
                        "2", "--partition", "p1", "-q", "--", "--time=5", "--mem=1G"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "41\n42\n");
  EXPECT_EQ(run.err, "");
  const std::string folder = work_ + "/out.mkv.farm";
  const std::string planPath = folder + "/farm.json", script = folder + "/farm.sh";
  const Plan plan = ReadPlan(planPath);
  ASSERT_EQ(plan.shots.size(), 3u);
  ASSERT_EQ(plan.segments.size(), 5u);
  EXPECT_EQ(plan.input, work_ + "/in clip.mkv");
  // The plan holds what is painted and how: the tasks need not be told.
  EXPECT_EQ(plan.start, 2);
  EXPECT_EQ(plan.frames, 86);
  EXPECT_EQ(plan.painting.style, "chalk");
  EXPECT_EQ(plan.painting.denoise, "off");

  // Each submission: our options, the user's after them, the script and its arguments.
  const std::vector<std::string> common = {"--partition=p1", "--time=5", "--mem=1G", script};
  std::vector<std::string> expected = {"--parsable", "--job-name=vellicor-paint", "--array=0-4",
                                       "--requeue", "--open-mode=append",
                                       "--output=" + Literal(folder + "/farm-paint-") + "%A_%a.log"};
  expected.insert(expected.end(), common.begin(), common.end());
  std::vector<std::string> paint = Words(bin_ + "/call-0");
  ASSERT_GT(paint.size(), expected.size() + 1);
  EXPECT_EQ(std::vector<std::string>(paint.begin(), paint.begin() + expected.size()), expected);
  std::vector<std::string> paintStep(paint.begin() + expected.size(), paint.end());
  ASSERT_EQ(paintStep[0], "paint");

  // The join asks for cores of its own, whatever the tasks ask for.
  expected = {"--parsable", "--job-name=vellicor-join", "--dependency=afterok:41",
              "--kill-on-invalid-dep=yes", "--open-mode=append",
              "--output=" + Literal(folder + "/farm-join-") + "%j.log"};
  expected.insert(expected.end(), common.begin(), common.end() - 1);
  expected.insert(expected.end(), {"--cpus-per-task=4", script});
  std::vector<std::string> join = Words(bin_ + "/call-1");
  ASSERT_GT(join.size(), expected.size() + 1);
  EXPECT_EQ(std::vector<std::string>(join.begin(), join.begin() + expected.size()), expected);
  std::vector<std::string> joinStep(join.begin() + expected.size(), join.end());

  // The script run as Slurm runs it, with the recording tool in place of the real one.
  auto runStep = [&](std::vector<std::string> step, const std::vector<std::string>& env) {
    EXPECT_TRUE(fs::equivalent(step.at(1), VELLICOR_TOOL)) << step.at(1);
    step[1] = bin_ + "/tool";
    std::vector<std::string> args = {"bash", script};
    args.insert(args.end(), step.begin(), step.end());
    std::vector<std::string> withRecord = env;
    withRecord.push_back("RECORD=" + dir_ / "record");
    EXPECT_EQ(RunProgram(args, withRecord).status, 0);
    return Words(dir_ / "record");
  };
  // Task i paints the i-th longest segment (warm-up included); each segment has one task.
  std::vector<int64_t> lengths;
  std::set<std::string> segments;
  for (int task = 0; task < 5; ++task) {
    const std::vector<std::string> args =
        runStep(paintStep, {"SLURM_ARRAY_TASK_ID=" + std::to_string(task), "SLURM_CPUS_PER_TASK=3"});
    ASSERT_EQ(args.size(), 12u);
    const std::string k = args[6];
    segments.insert(k);
    const Segment& segment = plan.segments.at(std::stoul(k));
    lengths.push_back(segment.keepTo - segment.paintFrom);
    EXPECT_EQ(args, (std::vector<std::string>{"paint", plan.input, folder + "/farm-part-000" + k + ".mkv",
                                              "--plan", planPath, "--segment", k, "-y", "--threads", "3",
                                              "--encode-for", work_ + "/out.mkv"}));
  }
  EXPECT_EQ(segments.size(), 5u);
  EXPECT_TRUE(std::is_sorted(lengths.rbegin(), lengths.rend())) << lengths[0] << " " << lengths[4];
  EXPECT_LT(lengths[4], lengths[0]);
  EXPECT_EQ(runStep(joinStep, {}), (std::vector<std::string>{"join", planPath, work_ + "/out.mkv",
                                                             "--stats", "-y"}));
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(work_ + "/pwned"));
}

// Failures of sbatch are named in its own words, and leave nothing behind.
TEST_F(FarmSubmission, RefusalsAreReportedAndLeaveNothing) {
  struct Case {
    std::string sbatch;   // the stand-in's mode; "missing": no sbatch on PATH
    std::string message;
  } cases[] = {
      {"missing", "sbatch is not on PATH: farm slurm hands the jobs to Slurm's sbatch (Debian's "
                  "slurm-client)"},
      {"refuse-0", "sbatch refused the job array of the segments: sbatch: error: invalid "
                   "partition specified: nowhere"},
      {"refuse-1", "sbatch refused the join job: sbatch: error: invalid partition specified: "
                   "nowhere; the job array 41 is cancelled"},
  };
  for (const Case& c : cases) {
    for (const char* name : {"call-0", "call-1", "scancel-call"}) fs::remove(bin_ + "/" + name);
    RunResult run;
    if (c.sbatch == "missing") {
      ScopedEnv path("PATH", dir_.path());
      run = RunTool({"farm", "slurm", work_ + "/in clip.mkv", work_ + "/out.mkv", "-q"});
    } else {
      run = Farm({"-q"}, c.sbatch);
    }
    EXPECT_EQ(run.status, 1) << c.sbatch;
    EXPECT_EQ(run.err, "vellicor: error: " + c.message + "\n") << c.sbatch;
    EXPECT_EQ(run.out, "") << c.sbatch;
    EXPECT_FALSE(fs::exists(work_ + "/out.mkv.farm")) << c.sbatch;
    if (c.sbatch == "refuse-1") {
      EXPECT_EQ(Words(bin_ + "/scancel-call"), std::vector<std::string>{"41"});
    }
  }
}

TEST_F(FarmSubmission, BadCommandLinesSayWhatToGive) {
  const std::string in = work_ + "/in clip.mkv", out = work_ + "/out.mkv";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"farm"}, 2, "give farm slurm INPUT OUTPUT"},
      {{"farm", "slurm", in}, 2, "give farm slurm INPUT OUTPUT"},
      {{"farm", "kubernetes", in, out}, 2,
       "unknown farm 'kubernetes': give farm slurm INPUT OUTPUT, or farm status or farm resume "
       "PLAN.json"},
      {{"farm", "status"}, 2, "give farm status PLAN.json (the farm.json in the farm's folder)"},
      {{"farm", "resume", in, out}, 2, "give farm resume PLAN.json (the farm.json in the farm's folder)"},

      {{"farm", "slurm", in, out, "--no-restart-at-cuts"}, 2,
       "a plan splits the painting at cuts: --no-restart-at-cuts cannot go with it"},
      {{"farm", "slurm", in, out, "--max-segment", "20"}, 2,
       "--max-segment (20) must be at least three times --fade (12)"},
      {{"farm", "slurm", in, "-", "--format", "matroska"}, 1,
       "the farm's jobs read and write files: INPUT and OUTPUT cannot be - there"},
  };
  for (const Case& c : cases) {
    RunResult run = RunTool(c.args);
    EXPECT_EQ(run.status, c.status) << c.message << ": " << run.err;
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "vellicor: error: " + c.message);
    EXPECT_FALSE(fs::exists(work_ + "/out.mkv.farm")) << c.message;
  }
}

// --- A one-node Slurm cluster of the test's own -------------------------------------------

// The program `name` in PATH or the system folders daemons live in; empty when missing.
std::string Program(const std::string& name) {
  std::string dirs = std::string(std::getenv("PATH") ? std::getenv("PATH") : "") + ":/usr/sbin:/sbin";
  std::stringstream list(dirs);
  for (std::string dir; std::getline(list, dir, ':');)
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  return std::string();
}

// A TCP port nobody listens on just now.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  socklen_t size = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

// munged, slurmctld and slurmd in a temporary folder: a generated key and configuration,
// free ports, a cluster name of its own, so it runs beside any other Slurm on the machine.
// Every daemon is stopped by its process id when this goes away (and ends with the test's
// process should that die first).
class LocalSlurm {
 public:
  // Why it cannot run here, or empty.
  static std::string Missing() {
    for (const char* p : {"munged", "slurmctld", "slurmd", "sbatch", "scontrol", "scancel", "sinfo"})
      if (Program(p).empty())
        return std::string("Slurm is not installed (") + p + " is missing): apt-get install slurm-wlm munge";
    if (geteuid() != 0) return "the Slurm daemons of this test run as root";
    return std::string();
  }

  // Starts the cluster; empty when its node is up, else what went wrong.
  std::string Start() {
    chmod(dir_.path().c_str(), 0711);  // munged wants its socket's folders open to all
    for (const char* sub : {"munge", "state", "spool/node", "log"}) fs::create_directories(dir_ / sub);
    std::random_device random;
    std::string key(1024, '\0');
    for (char& c : key) c = static_cast<char>(random());
    WriteFile(dir_ / "munge/key", key, 0400);
    socket_ = dir_ / "munge/socket";
    Spawn({Program("munged"), "-F", "--socket=" + socket_, "--key-file=" + dir_ / "munge/key",
           "--pid-file=" + dir_ / "munge/pid", "--seed-file=" + dir_ / "munge/seed"},
          dir_ / "log/munged.log");
    if (!WaitFor([&] { return fs::exists(socket_); }, 10))
      return "munged did not start: " + ReadFile(dir_ / "log/munged.log");
    // Ports can be taken between asking and binding: a few tries.
    for (int attempt = 0; attempt < 3; ++attempt) {
      WriteConfig();
      const size_t daemons = pids_.size();
      Spawn({Program("slurmctld"), "-D", "-f", conf_}, dir_ / "log/slurmctld.out");
      Spawn({Program("slurmd"), "-D", "-f", conf_, "-N", "node"}, dir_ / "log/slurmd.out");
      if (WaitFor([&] { return Trimmed(Client({"sinfo", "-h", "-n", "node", "-o", "%T"}).out) == "idle"; }, 30))
        return std::string();
      while (pids_.size() > daemons) StopLast();
    }
    return "the node did not come up: " + Logs();
  }

  ~LocalSlurm() {
    if (!conf_.empty() && !pids_.empty()) {
      Client({"scancel", "--quiet", "--full", "--user=root"});
      WaitFor([&] { return Trimmed(Client({"squeue", "-h", "-o", "%A"}).out).empty(); }, 20);
    }
    while (!pids_.empty()) StopLast();
  }

  const std::string& conf() const { return conf_; }

  // Runs a Slurm client program against this cluster.
  Ran Client(std::vector<std::string> args) const {
    args[0] = Program(args[0]);
    return RunProgram(args, {"SLURM_CONF=" + conf_});
  }

  // Waits for a job to end; its last state (COMPLETED when it succeeded).
  std::string WaitForJob(const std::string& id, double seconds) const {
    std::string state;
    WaitFor([&] {
      const std::string line = Client({"scontrol", "-o", "show", "job", id}).out;
      const size_t at = line.find("JobState=");
      if (at == std::string::npos) return false;
      state = line.substr(at + 9, line.find(' ', at) - at - 9);
      return state != "PENDING" && state != "RUNNING" && state != "CONFIGURING" &&
             state != "COMPLETING" && state != "REQUEUED" && state != "RESIZING";
    }, seconds);
    return state;
  }

  std::string Logs() const {
    std::string logs;
    for (const char* name : {"log/slurmctld.log", "log/slurmd.log"}) {
      std::string text = ReadFile(dir_ / name);
      logs += std::string("\n--- ") + name + " (end)\n" + text.substr(text.size() > 4000 ? text.size() - 4000 : 0);
    }
    return logs;
  }

 private:
  static std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \n");
    return first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(" \n") - first + 1);
  }

  template <typename Check>
  static bool WaitFor(Check check, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!check()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
  }

  void WriteConfig() {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    std::string shortHost(host);
    shortHost = shortHost.substr(0, shortHost.find('.'));
    std::random_device random;
    char cluster[16];
    std::snprintf(cluster, sizeof cluster, "vlc%08x", static_cast<unsigned>(random()));
    const long memoryMb = sysconf(_SC_PHYS_PAGES) / 1024 * sysconf(_SC_PAGESIZE) / 1024;
    conf_ = dir_ / "slurm.conf";
    std::ostringstream c;
    c << "ClusterName=" << cluster << "\n"
      << "SlurmctldHost=" << shortHost << "(127.0.0.1)\n"
      << "SlurmctldPort=" << FreePort() << "\nSlurmdPort=" << FreePort() << "\n"
      << "SlurmUser=root\nSlurmdUser=root\n"
      << "AuthType=auth/munge\nCredType=cred/munge\nAuthInfo=socket=" << socket_ << "\n"
      << "StateSaveLocation=" << dir_ / "state" << "\nSlurmdSpoolDir=" << dir_ / "spool/%n" << "\n"
      << "SlurmctldPidFile=" << dir_ / "slurmctld.pid" << "\nSlurmdPidFile=" << dir_ / "slurmd.pid" << "\n"
      << "SlurmctldLogFile=" << dir_ / "log/slurmctld.log" << "\nSlurmdLogFile=" << dir_ / "log/slurmd.log" << "\n"
      << "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
      << "SelectType=select/cons_tres\nSelectTypeParameters=CR_CPU\nSchedulerType=sched/backfill\n"
      << "AccountingStorageType=accounting_storage/none\nJobAcctGatherType=jobacct_gather/none\n"
      << "JobCompType=jobcomp/none\nMpiDefault=none\nMailProg=/bin/true\nReturnToService=2\n"
      << "NodeName=node NodeAddr=127.0.0.1 CPUs=" << std::max(1L, sysconf(_SC_NPROCESSORS_ONLN))
      << " RealMemory=" << std::max(1L, memoryMb) << " State=UNKNOWN\n"
      << "PartitionName=local Nodes=node Default=YES MaxTime=INFINITE State=UP\n";
    WriteFile(conf_, c.str());
  }

  void Spawn(const std::vector<std::string>& args, const std::string& log) {
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
      // A daemon outlives no test: it ends when the test's process does.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(1);
      const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      dup2(out, 1);
      dup2(out, 2);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (pid > 0) pids_.push_back(pid);
  }

  void StopLast() {
    const pid_t pid = pids_.back();
    pids_.pop_back();
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }

  TempDir dir_;
  std::string socket_, conf_;
  std::vector<pid_t> pids_;  // munged, slurmctld, slurmd: stopped last first
};

// The farm's painting, joined by Slurm, is the painting of --jobs on the same plan, and a
// shot the plan does not split is the plain painting of it.
TEST(FarmSlurm, PaintsWhatJobsAndPlainPaintPaint) {
  if (std::string missing = LocalSlurm::Missing(); !missing.empty()) GTEST_SKIP() << missing;
  // Nothing of a Slurm job the test may run in reaches the cluster's clients.
  std::vector<std::string> inherited;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string name = std::string(*e).substr(0, std::string(*e).find('='));
    if (name.rfind("SLURM_", 0) == 0 || name.rfind("SBATCH_", 0) == 0) inherited.push_back(name);
  }
  std::vector<std::unique_ptr<ScopedEnv>> cleared;
  for (const std::string& name : inherited) cleared.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));

  LocalSlurm slurm;
  const std::string failed = slurm.Start();
  ASSERT_EQ(failed, "");
  ScopedEnv conf("SLURM_CONF", slurm.conf());

  TempDir dir;
  const std::string work = dir / kHostileName;
  fs::create_directories(work);
  const std::string in = work + "/in clip.mkv";
  ASSERT_TRUE(MakeClip(dir / "in.mkv"));
  fs::rename(dir / "in.mkv", in);

  // The tasks run the tool through a stand-in that fails segment 1's first try, and every
  // try of segment 3 while `blocked` is there.
  const std::string blocked = dir / "blocked", tried = dir / "tried";
  WriteFile(blocked, "");
  const std::string wrapper = dir / "flaky-vellicor";
  WriteFile(wrapper,
            "#!/bin/bash\n"
            "k=; prev=\n"
            "for a in \"$@\"; do [ \"$prev\" = --segment ] && k=$a; prev=$a; done\n"
            "if [ \"$k\" = 1 ] && [ ! -e '" + tried + "' ]; then\n"
            "  touch '" + tried + "'; echo 'the node lost its disk' >&2; exit 1\n"
            "fi\n"
            "if [ \"$k\" = 3 ] && [ -e '" + blocked + "' ]; then echo 'segment 3 cannot be read' >&2; exit 1; fi\n"
            "exec '" VELLICOR_TOOL "' \"$@\"\n",
            0755);
  auto logs = [&](const std::string& folder) {
    std::string all;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().extension() == ".log")
        all += "\n--- " + entry.path().filename().string() + "\n" + ReadFile(entry.path());
    return all;
  };
  auto queueEmpty = [&] {
    for (int i = 0; i < 1500; ++i) {
      if (slurm.Client({"squeue", "-h", "-o", "%A"}).out.find_first_not_of(" \n") == std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  };

  // --jobs 4 splits 88 frames into segments of 36 (three times the crossfade) too.
  RunResult run = RunTool({"farm", "slurm", in, work + "/farm.mkv", "--max-segment", "36",
                           "--partition", "local", "--tool", wrapper, "--attempts", "2", "-q",
                           "--", "--cpus-per-task=1"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::stringstream ids(run.out);
  std::string paintJob, joinJob;
  ids >> paintJob >> joinJob;
  ASSERT_FALSE(joinJob.empty()) << run.out;
  const std::string folder = work + "/farm.mkv.farm", planPath = folder + "/farm.json";
  // Segment 3 fails both its tries: the join never runs, the other segments are painted.
  ASSERT_TRUE(queueEmpty()) << logs(folder) << slurm.Logs();
  EXPECT_FALSE(fs::exists(work + "/farm.mkv"));
  const std::string taskLogs = logs(folder);
  EXPECT_NE(taskLogs.find("vellicor farm: segment 1, attempt 1 of 2 failed (exit status 1)"), std::string::npos)
      << taskLogs;
  EXPECT_NE(taskLogs.find("vellicor farm: segment 1, attempt 2 of 2, on "), std::string::npos) << taskLogs;
  EXPECT_NE(taskLogs.find("vellicor: segment 1: frames 12 to 32 painted into the part '"), std::string::npos) << taskLogs;
  run = RunTool({"farm", "status", planPath});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "5 segments: 4 done, 0 running, 0 waiting, 1 failed or not painted");
  EXPECT_NE(run.out.find("\nsegment 3 (frames "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("): failed, task " + paintJob + "_"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("    segment 3 cannot be read\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("    vellicor farm: segment 3, attempt 2 of 2 failed (exit status 1)"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("join: not in the queue and '" + work + "/farm.mkv' is not written"), std::string::npos)
      << run.out;

  // Resumed, only segment 3 is painted again, and the join finishes the plan.
  fs::remove(blocked);
  run = RunTool({"farm", "resume", planPath});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("paints 1 of the 5 segments (3), job "), std::string::npos) << run.err;
  std::stringstream resumed(run.out);
  std::string againJob;
  resumed >> againJob >> joinJob;
  ASSERT_FALSE(joinJob.empty()) << run.out;
  const std::string state = slurm.WaitForJob(joinJob, 300);
  if (state != "COMPLETED") FAIL() << "the join job " << joinJob << " ended " << state << logs(folder) << slurm.Logs();
  run = RunTool({"farm", "status", planPath});
  EXPECT_EQ(run.out, "5 segments: 5 done, 0 running, 0 waiting, 0 failed or not painted\njoin: done, '" + work +
                         "/farm.mkv' is written\n");
  run = RunTool({"farm", "resume", planPath});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("nothing is missing"), std::string::npos) << run.err;
  const Plan plan = ReadPlan(planPath);
  ASSERT_EQ(plan.shots.size(), 3u);
  ASSERT_EQ(plan.segments.size(), 5u);

  run = RunTool({"paint", in, dir / "jobs.mkv", "--jobs", "4", "-q"});
  ASSERT_EQ(run.status, 0) << run.err;
  run = RunTool({"paint", in, dir / "plain.mkv", "-q"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Clip farm = Decode(work + "/farm.mkv"), jobs = Decode(dir / "jobs.mkv"), plain = Decode(dir / "plain.mkv");
  ASSERT_EQ(farm.frames.size(), 88u);
  ASSERT_EQ(jobs.frames.size(), 88u);
  ASSERT_EQ(plain.frames.size(), 88u);
  for (size_t i = 0; i < farm.frames.size(); ++i) EXPECT_EQ(farm.frames[i], jobs.frames[i]) << "frame " << i;
  EXPECT_EQ(farm.frameTimes, jobs.frameTimes);
  ASSERT_EQ(farm.audio.size(), 1u);
  EXPECT_EQ(farm.audio[0].packets, jobs.audio.at(0).packets);
  // The first and last shots are one segment each; the middle one is painted in three, its
  // last from a warm-up of its own, so there it is not the plain painting.
  for (const Shot& shot : {plan.shots[0], plan.shots[2]})
    for (int64_t i = shot.first; i < shot.first + shot.count; ++i)
      EXPECT_EQ(farm.frames[i], plain.frames[i]) << "frame " << i;
  bool differs = false;
  for (int64_t i = plan.segments[3].keepFrom; i < plan.segments[3].keepTo; ++i)
    differs = differs || farm.frames[i] != plain.frames[i];
  EXPECT_TRUE(differs) << "the middle shot's last segment should start from its own warm-up";
}

}  // namespace
}  // namespace vellicor::cli::tooltest
