// Parallel steps: see jobs.hpp.
#include "host/jobs/jobs.hpp"

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "host/core/interruptions.hpp"
#include "host/core/step.hpp"
#include "host/data/dataset.hpp"
#include "host/data/datasets.hpp"
#include "host/jobs/records.hpp"
#include "host/output/destinations.hpp"
#include "host/output/table.hpp"

namespace kav::jobs {

namespace {

using kav::host::Severity;

int processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

// The worker side: this process walks one run of groups and records.
class Worker final : public kav::host::WorkerChannel {
 public:
  explicit Worker(std::FILE *out) : writer_(out) {}
  void message(const kav::host::LoggedMessage &m) override { writer_.message(m); }
  void group_begun(double done) override { writer_.group(done); }
  void range_done() { writer_.mark(Record::RangeDone); }
  void table(const kav::output::CapturedTable &t) { writer_.table(t.json, t.table); }
  [[noreturn]] void step_ended(kav::host::Step &step, int32_t code) override {
    kav::output::flush_open_tables(step);
    writer_.end(code);
    _exit(writer_.flush() ? 0 : 3);  // no exit handlers: the stdio buffers are the parent's
  }

 private:
  RecordWriter writer_;
};

struct Share {
  pid_t pid = -1;
  std::FILE *records = nullptr;
  kav::data::Position begin;
};

class Coordinator final : public kav::data::GroupWalkObserver {
 public:
  explicit Coordinator(int jobs) : jobs_(jobs) {}
  void before_first_group(KavDataSet &ds) override;
  void after_last_group(KavDataSet &) override {
    if (worker_) worker_->range_done();
  }

 private:
  size_t workers_for(const KavDataSet &ds) const;
  bool start(KavDataSet &ds, std::vector<Share> &shares);
  void become_worker(KavDataSet &ds, const std::vector<Share> &shares, size_t k);
  [[noreturn]] void coordinate(std::vector<Share> &shares);
  // Writes the records of share k; false when its step ended early or the
  // worker failed, with code set.
  bool replay(Share &share, bool last, int32_t &code);

  int jobs_;
  std::unique_ptr<Worker> worker_;  // set in a worker process
  bool interrupted_ = false;        // a worker was ended by the signal that interrupted the run
};

size_t Coordinator::workers_for(const KavDataSet &ds) const {
  if (jobs_ > 0) return static_cast<size_t>(jobs_);
  return ds.file.size() >= kAutoBytes ? static_cast<size_t>(processors()) : 1;
}

void Coordinator::before_first_group(KavDataSet &ds) {
  if (worker_ || !ds.by_set() || ds.notsorted()) return;
  size_t n = workers_for(ds);
  if (n < 2) return;
  std::vector<kav::data::Position> starts = ds.group_starts(n);
  if (starts.size() < 2) return;
  std::vector<Share> shares(starts.size());
  for (size_t k = 0; k < shares.size(); ++k) shares[k].begin = starts[k];
  if (!start(ds, shares)) return;  // could not fork or make the files: serially
  if (!worker_) coordinate(shares);
}

// Forks the workers (each returns from here as a worker).  False when the
// files or processes could not be made (those made are gone again).
bool Coordinator::start(KavDataSet &ds, std::vector<Share> &shares) {
  auto undo = [&] {
    for (Share &s : shares) {
      if (s.pid > 0) {
        kill(s.pid, SIGKILL);
        waitpid(s.pid, nullptr, 0);
      }
      if (s.records) std::fclose(s.records);
      s = Share{};
    }
    return false;
  };
  for (Share &s : shares)
    if (!(s.records = std::tmpfile())) return undo();
  std::fflush(nullptr);
  for (size_t k = 0; k < shares.size(); ++k) {
    pid_t pid = fork();
    if (pid < 0) return undo();
    if (pid == 0) {
      become_worker(ds, shares, k);
      return true;
    }
    shares[k].pid = pid;
  }
  return true;
}

void Coordinator::become_worker(KavDataSet &ds, const std::vector<Share> &shares, size_t k) {
  // A coordinator that is gone needs no records.  SIGINT and SIGTERM keep
  // their handling: a worker stops before its next group, as a serial run.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  for (size_t j = 0; j < shares.size(); ++j)
    if (j != k) std::fclose(shares[j].records);
  worker_ = std::make_unique<Worker>(shares[k].records);
  kav::host::set_worker_channel(worker_.get());
  kav::output::set_table_capture([this](const kav::output::CapturedTable &t) { worker_->table(t); });
  ds.limit_to(shares[k].begin, k + 1 < shares.size() ? shares[k + 1].begin.offset : SIZE_MAX);
}

bool Coordinator::replay(Share &share, bool last, int32_t &code) {
  int status = 0;
  if (kav::host::interruption_signal() != 0) kill(share.pid, kav::host::interruption_signal());  // sent to us alone
  // Written out as the worker goes on: the records are read as they come.
  auto exited = [&](int options) {
    if (share.pid > 0 && waitpid(share.pid, &status, options) == share.pid) share.pid = -1;
    return share.pid < 0;
  };
  RecordReader reader(fileno(share.records), [&] { return exited(WNOHANG); });
  bool range_done = false, ended = false;
  Record kind;
  kav::host::LoggedMessage m;
  std::string json;
  kav::output::Table table;
  while (!ended && reader.next(kind)) {
    bool keep = last || !range_done;
    bool read = true;
    switch (kind) {
      case Record::Message:
        if ((read = reader.message(m)) && keep) kav::host::log_message(m.severity, m.set, m.number, m.text);
        break;
      case Record::Group: {
        double done = 0;
        if ((read = reader.group(done)) && keep) kav::host::note_by_group(done);
        break;
      }
      case Record::Table: {
        bool has_table = false;
        if ((read = reader.table(json, has_table, table)) && keep)
          kav::output::write_captured({json, has_table ? &table : nullptr});
        break;
      }
      case Record::RangeDone:
        range_done = true;
        break;
      case Record::End:
        ended = read = reader.end(code);
        break;
      default:
        read = false;
    }
    if (!read) break;
  }
  exited(0);
  std::fclose(share.records);
  share.records = nullptr;
  if (ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) return range_done;
  if (WIFSIGNALED(status) && WTERMSIG(status) == kav::host::interruption_signal()) {
    interrupted_ = true;  // as a serial run stops: before the next group, logged once
    return false;
  }
  std::string how = WIFSIGNALED(status) ? fmt::format("was ended by signal {}", WTERMSIG(status))
                                        : "could not record its results";
  kav::host::log_message(Severity::Error, std::nullopt, 0,
                         fmt::format("The worker process for the BY groups from line {} of the main input {}; the "
                                     "step fails.",
                                     share.begin.line, how));
  code = kav::host::kHostFailureCode;
  return false;
}

void Coordinator::coordinate(std::vector<Share> &shares) {
  int32_t highest = 0;
  size_t k = 0;
  for (; k < shares.size(); ++k) {
    int32_t code = 0;
    bool done = replay(shares[k], k + 1 == shares.size(), code);
    if (!done) {
      highest = code;
      break;
    }
    highest = std::max(highest, code);
  }
  for (Share &s : shares) {
    if (s.pid > 0) {
      kill(s.pid, SIGKILL);
      waitpid(s.pid, nullptr, 0);
    }
    if (s.records) std::fclose(s.records);
  }
  if (interrupted_) kav::host::stop_step_if_interrupted();
  kav::host::end_current_step(highest);
}

}  // namespace

void enable_parallel_steps(int jobs) {
  static std::unique_ptr<Coordinator> coordinator;
  coordinator = std::make_unique<Coordinator>(jobs);
  kav::data::set_group_walk_observer(coordinator.get());
  kav::data::set_typing_threads(jobs > 0 ? jobs : processors());
}

}  // namespace kav::jobs
