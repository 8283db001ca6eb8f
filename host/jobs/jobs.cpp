// Parallel steps: see jobs.hpp.
#include "host/jobs/jobs.hpp"

#include <fcntl.h>
#include <linux/futex.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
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

constexpr size_t kRunsPerWorker = 8;  // the last runs to finish leave few workers idle

int processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

// Which worker walks which run of groups, in memory the processes share.
// Runs are taken in file order: a worker takes the first run nobody has, so
// each worker's runs come in file order too (the inputs it matches to its
// groups only move forward) and the coordinator reads every worker's
// records front to back.
class RunBoard {
  static_assert(std::atomic<int32_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free,
                "shared between processes");

 public:
  RunBoard() = default;
  RunBoard(const RunBoard &) = delete;
  RunBoard &operator=(const RunBoard &) = delete;
  ~RunBoard() {
    if (memory_ != MAP_FAILED) munmap(memory_, bytes_);
  }
  // Runs 0 to workers - 1 go to workers 0 to workers - 1 already.
  bool create(size_t runs, size_t workers) {
    if (memory_ != MAP_FAILED) munmap(memory_, bytes_);
    bytes_ = sizeof(Header) + workers * sizeof(std::atomic<uint64_t>) + runs * sizeof(std::atomic<int32_t>);
    memory_ = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory_ == MAP_FAILED) return false;
    char *at = static_cast<char *>(memory_);
    header_ = new (at) Header{};
    header_->first_free.store(static_cast<uint32_t>(workers));
    json_written_ = reinterpret_cast<std::atomic<uint64_t> *>(at + sizeof(Header));
    for (size_t k = 0; k < workers; ++k) new (&json_written_[k]) std::atomic<uint64_t>(0);
    owners_ = reinterpret_cast<std::atomic<int32_t> *>(at + sizeof(Header) + workers * sizeof(std::atomic<uint64_t>));
    for (size_t r = 0; r < runs; ++r) new (&owners_[r]) std::atomic<int32_t>(r < workers ? static_cast<int32_t>(r) : -1);
    runs_ = runs;
    return true;
  }
  // The first run after `after` that nobody has, now worker's; none when
  // all are taken.
  std::optional<size_t> take(int32_t worker, size_t after) {
    for (size_t r = std::max<size_t>(header_->first_free.load(), after + 1); r < runs_; ++r) {
      int32_t nobody = -1;
      if (owners_[r].compare_exchange_strong(nobody, worker)) {
        header_->first_free.store(static_cast<uint32_t>(r + 1));
        return r;
      }
    }
    return std::nullopt;
  }
  int32_t owner(size_t run) const { return owners_[run].load(); }
  // The workers begin once all are made: a worker that computes while the
  // coordinator still forks takes its processor, and the coordinator, which
  // copies every run's output in turn, is what the step waits for.
  void release_workers() {
    header_->released.store(1);
    syscall(SYS_futex, &header_->released, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
  }
  void wait_for_release() {
    while (header_->released.load() == 0)
      syscall(SYS_futex, &header_->released, FUTEX_WAIT, 0, nullptr, nullptr, 0);  // shared, not private
  }
  // How much of a worker's JSON texts the coordinator has written out (or
  // dropped): the worker frees their pages itself, off the coordinator's path.
  void json_written(size_t worker, uint64_t to) { json_written_[worker].store(to, std::memory_order_release); }
  uint64_t json_written(size_t worker) const { return json_written_[worker].load(std::memory_order_acquire); }

 private:
  struct Header {
    std::atomic<uint32_t> first_free{0};  // no run before it is free (a hint: later ones may be taken)
    std::atomic<uint32_t> released{0};     // every worker is made (a futex word)
  };
  void *memory_ = MAP_FAILED;
  size_t bytes_ = 0;
  Header *header_ = nullptr;
  std::atomic<uint64_t> *json_written_ = nullptr;
  std::atomic<int32_t> *owners_ = nullptr;
  size_t runs_ = 0;
};

// The worker side: this process walks its runs of groups and records.
class Worker final : public kav::host::WorkerChannel {
 public:
  Worker(std::FILE *records, std::FILE *json, std::FILE *listing, bool lays_out_listing, std::function<void()> before_end)
      : writer_(records, json, listing), before_end_(std::move(before_end)) {
    if (lays_out_listing) listing_ = std::make_unique<kav::output::ListingWriter>(listing_text_);
  }
  void message(const kav::host::LoggedMessage &m) override { writer_.message(m); }
  void group_begun(double done) override { writer_.group(done); }
  void table(const kav::output::CapturedTable &t) {
    std::string listing;
    if (listing_ && t.table) {
      listing_->table(*t.table);
      listing = listing_text_.str();
      listing_text_.str({});
    }
    writer_.table(t.json, listing, t.table);
  }
  uint64_t json_end() const { return writer_.json_end(); }
  void run_begun(size_t run) {
    writer_.range(Record::RangeBegin, static_cast<uint32_t>(run));
    if (listing_) listing_->set_state(kav::output::ListingWriter::fresh());
  }
  // The coordinator may write a run's tables as soon as it is done.
  void run_done(size_t run) {
    writer_.range_done(static_cast<uint32_t>(run), listing_ ? listing_->state() : kav::output::ListingWriter::State{});
    writer_.flush();
  }
  [[noreturn]] void step_ended(kav::host::Step &step, int32_t code) override {
    kav::output::flush_open_tables(step);
    // Records that could not be written (a full disk) never reach the
    // coordinator, which waits for them while this worker lives: so this
    // one must not wait for the coordinator to copy its texts.
    if (!writer_.flush()) _exit(3);
    before_end_();
    writer_.end(code, kav::host::interruption_logged());
    _exit(writer_.flush() ? 0 : 3);  // no exit handlers: the stdio buffers are the parent's
  }

 private:
  RecordWriter writer_;
  std::function<void()> before_end_;
  std::ostringstream listing_text_;  // what the listing writer laid out for the table at hand
  std::unique_ptr<kav::output::ListingWriter> listing_;  // when a listing is written
};

// A worker process as the coordinator sees it.
struct Share {
  pid_t pid = -1;
  int status = 0;                        // once reaped (pid then -1)
  std::FILE *records = nullptr;
  std::FILE *json = nullptr;             // the JSON texts of its tables
  std::FILE *listing = nullptr;          // the listing texts it laid out, when it lays out any
  uint64_t listing_copied = 0;           // its listing texts up to here are written or dropped
  std::unique_ptr<RecordReader> reader;
  uint64_t json_copied = 0;              // its JSON texts up to here are written or dropped
  size_t index = 0;
};

void close_files(Share &share) {
  for (std::FILE *file : {share.records, share.json, share.listing})
    if (file) std::fclose(file);
}

// How the coordinator's reading of a worker's records ended.
enum class Outcome { RunDone, StepEnded, Failed };

class Coordinator final : public kav::data::GroupWalkObserver {
 public:
  explicit Coordinator(int jobs) : jobs_(jobs) {}
  void before_first_group(KavDataSet &ds) override;
  bool after_last_group(KavDataSet &ds) override;

 private:
  size_t workers_for(const KavDataSet &ds) const;
  bool start(KavDataSet &ds, std::vector<Share> &shares);
  void become_worker(KavDataSet &ds, std::vector<Share> &shares, size_t k);
  void walk_run(KavDataSet &ds, size_t run);
  [[noreturn]] void coordinate(std::vector<Share> &shares);
  // Reads share's records up to the end of run (or, with run empty, to the
  // end of its step), writing them when keep.  The step's code on StepEnded;
  // on Failed the ERROR is logged and code is the host failure code.
  Outcome replay(Share &share, std::optional<size_t> run, bool keep, int32_t &code);
  Outcome failed(Share &share, std::optional<size_t> run, int32_t &code);
  bool reap(Share &share, int options);
  void pass_on_interruption(std::vector<Share> &shares);
  // The worker of run, once it has taken it; -1 when every worker is gone.
  int32_t owner_of(size_t run, std::vector<Share> &shares);
  void copy_json(Share &share, uint64_t to);
  void free_written_json();
  void free_json_once_written();

  int jobs_;
  std::vector<kav::data::Position> starts_;  // run r: its groups from starts_[r] up to starts_[r + 1]
  RunBoard board_;
  std::unique_ptr<Worker> worker_;  // set in a worker process
  int32_t worker_index_ = -1;
  size_t run_ = 0;                  // the worker's current run
  int json_fd_ = -1;                // the worker's JSON texts
  uint64_t json_freed_ = 0;         // their pages before it are freed
  uint64_t json_runs_end_ = 0;      // where the texts of its runs done end
  bool interruption_passed_on_ = false;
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
  starts_ = ds.group_starts(n * kRunsPerWorker);
  if (starts_.size() < 2) return;
  std::vector<Share> shares(std::min(n, starts_.size()));
  if (!board_.create(starts_.size(), shares.size()) || !start(ds, shares)) return;  // serially
  if (!worker_) coordinate(shares);
}

bool Coordinator::after_last_group(KavDataSet &ds) {
  if (!worker_) return false;
  worker_->run_done(run_);
  json_runs_end_ = worker_->json_end();
  free_written_json();
  std::optional<size_t> next = board_.take(worker_index_, run_);
  if (!next) return false;
  walk_run(ds, *next);
  return true;
}

void Coordinator::walk_run(KavDataSet &ds, size_t run) {
  run_ = run;
  worker_->run_begun(run);
  ds.limit_to(starts_[run], run + 1 < starts_.size() ? starts_[run + 1].offset : SIZE_MAX);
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
      close_files(s);
      s = Share{};
    }
    return false;
  };
  const bool listing = kav::output::captured_listing_wanted();
  for (Share &s : shares)
    if (!(s.records = std::tmpfile()) || !(s.json = std::tmpfile()) || (listing && !(s.listing = std::tmpfile())))
      return undo();
  std::fflush(nullptr);
  for (size_t k = 0; k < shares.size(); ++k) {
    shares[k].index = k;
    pid_t pid = fork();
    if (pid < 0) return undo();
    if (pid == 0) {
      become_worker(ds, shares, k);
      return true;
    }
    shares[k].pid = pid;
  }
  board_.release_workers();
  return true;
}

void Coordinator::become_worker(KavDataSet &ds, std::vector<Share> &shares, size_t k) {
  // A coordinator that is gone needs no records.  SIGINT and SIGTERM are
  // only noted, however often they come (from the terminal and passed on):
  // a worker stops before its next group, as a serial run.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  kav::host::note_every_interruption();
  for (size_t j = 0; j < shares.size(); ++j)
    if (j != k) close_files(shares[j]);
  worker_ = std::make_unique<Worker>(shares[k].records, shares[k].json, shares[k].listing,
                                     kav::output::captured_listing_wanted(), [this] { free_json_once_written(); });
  worker_index_ = static_cast<int32_t>(k);
  json_fd_ = fileno(shares[k].json);
  kav::host::set_worker_channel(worker_.get());
  kav::output::set_table_capture([this](const kav::output::CapturedTable &t) { worker_->table(t); });
  board_.wait_for_release();
  walk_run(ds, k);
}

bool Coordinator::reap(Share &share, int options) {
  if (share.pid > 0 && waitpid(share.pid, &share.status, options) == share.pid) share.pid = -1;
  return share.pid < 0;
}

// A signal the coordinator caught goes on to every worker (sent to it
// alone, it would not reach them): each stops before its next group, and
// the coordinator where the first run that a worker did not finish begins.
void Coordinator::pass_on_interruption(std::vector<Share> &shares) {
  if (interruption_passed_on_ || kav::host::interruption_signal() == 0) return;
  interruption_passed_on_ = true;
  for (Share &s : shares)
    if (s.pid > 0) kill(s.pid, kav::host::interruption_signal());
}

int32_t Coordinator::owner_of(size_t run, std::vector<Share> &shares) {
  constexpr useconds_t kWaitForWorkers = 50;
  for (;;) {
    int32_t owner = board_.owner(run);
    if (owner >= 0) return owner;
    pass_on_interruption(shares);
    bool any_left = false;
    for (Share &s : shares) any_left = !reap(s, WNOHANG) || any_left;
    if (!any_left) return board_.owner(run);
    ::usleep(kWaitForWorkers);
  }
}

void Coordinator::copy_json(Share &share, uint64_t to) {
  if (to <= share.json_copied) return;
  kav::output::write_captured_json(fileno(share.json), static_cast<off_t>(share.json_copied), static_cast<off_t>(to));
  share.json_copied = to;
}

// In a worker: the pages of its JSON texts written out are freed while the
// step goes on rather than all at once when it ends (a copy of the whole
// JSON output), and by the worker, not the coordinator, which writes the
// runs in order alone.
// In a worker at the end of its step: once the coordinator has written out
// the texts of its runs, their pages are freed here, not when the
// coordinator closes the files after the last group.  (The texts of a run
// the step ended in, and of what follows the last run, it writes only once
// this worker's end is recorded.)
void Coordinator::free_json_once_written() {
  constexpr useconds_t kWaitForCoordinator = 50;
  while (board_.json_written(static_cast<size_t>(worker_index_)) < json_runs_end_) ::usleep(kWaitForCoordinator);
  free_written_json();
}

void Coordinator::free_written_json() {
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t to = board_.json_written(static_cast<size_t>(worker_index_)) / page * page;
  if (to <= json_freed_) return;
  fallocate(json_fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(json_freed_),
            static_cast<off_t>(to - json_freed_));
  json_freed_ = to;
}

Outcome Coordinator::replay(Share &share, std::optional<size_t> run, bool keep, int32_t &code) {
  RecordReader &reader = *share.reader;
  uint64_t json_end = share.json_copied;  // of the texts kept so far
  // A run's listing is the worker's text when it comes out the same
  // (decided at its first table); else its tables are laid out here.
  std::optional<kav::output::Table> listing_first;
  bool listing_decided = !run || !kav::output::captured_listing_wanted();
  uint64_t listing_end = share.listing_copied;
  auto done = [&](Outcome outcome, const std::optional<kav::output::ListingWriter::State> &listing_after) {
    if (keep) copy_json(share, json_end);
    share.json_copied = std::max(share.json_copied, json_end);
    board_.json_written(share.index, share.json_copied);
    if (keep && listing_first)
      kav::output::write_captured_listing(*listing_first, fileno(share.listing), static_cast<off_t>(share.listing_copied),
                                          static_cast<off_t>(listing_end), listing_after);
    share.listing_copied = std::max(share.listing_copied, listing_end);
    return outcome;
  };
  Record kind;
  kav::host::LoggedMessage m;
  kav::output::Table table;
  kav::output::ListingWriter::State listing_after;
  bool begun = !run;
  while (reader.next(kind)) {
    bool read = true;
    switch (kind) {
      case Record::Message:
        if ((read = reader.message(m)) && keep) kav::host::log_message(m.severity, m.set, m.number, m.text);
        break;
      case Record::Group: {
        double part = 0;
        if ((read = reader.group(part)) && keep) kav::host::note_by_group(part);
        break;
      }
      case Record::Table: {
        uint64_t end = 0, listing = 0, length = 0;
        if (!(read = reader.table_head(end, listing, length))) break;
        if (end > 0) json_end = end;
        // The serial run hands its JSON text on at the table that fills the
        // output's buffer (where a failing destination fails): so does the copy.
        if (keep && end > 0 && kav::output::captured_json_due(json_end - share.json_copied)) copy_json(share, json_end);
        if (listing > 0) listing_end = listing;
        if (length == 0) break;
        // The table is read only where it is shown: its run's first (which
        // decides the listing), and those the listing, CSV or HTML take.
        if (!keep || (listing_decided && !kav::output::captured_table_wanted(!listing_first))) {
          read = reader.skip(length);
          break;
        }
        if (!(read = reader.table(table))) break;
        if (!listing_decided) {
          listing_decided = true;
          if (kav::output::captured_listing_fits(table)) listing_first = table;
        }
        kav::output::write_captured_table(table, !listing_first);
        break;
      }
      case Record::RangeBegin: {
        uint32_t r = 0;
        read = reader.range(r) && run && !begun && r == *run;
        begun = true;
        break;
      }
      case Record::RangeDone: {
        uint32_t r = 0;
        read = reader.range_done(r, listing_after) && (!run || (begun && r == *run));
        if (read && run) return done(Outcome::RunDone, listing_after);
        break;
      }
      case Record::End: {
        bool interruption_logged = false;
        if (!reader.end(code, interruption_logged)) break;
        // Its ERROR is written here when kept, and the run does not log it again.
        if (keep && interruption_logged) kav::host::note_interruption_logged();
        reap(share, 0);
        if (WIFEXITED(share.status) && WEXITSTATUS(share.status) == 0) return done(Outcome::StepEnded, std::nullopt);
        return failed(share, run, code);
      }
      default:
        read = false;
    }
    if (!read) break;
  }
  return failed(share, run, code);
}

Outcome Coordinator::failed(Share &share, std::optional<size_t> run, int32_t &code) {
  reap(share, 0);
  code = kav::host::kHostFailureCode;
  const int status = share.status;
  if (WIFSIGNALED(status) && WTERMSIG(status) == kav::host::interruption_signal()) {
    interrupted_ = true;  // as a serial run stops: before the next group, logged once
    return Outcome::Failed;
  }
  std::string how = WIFSIGNALED(status) ? fmt::format("was ended by signal {}", WTERMSIG(status))
                                        : "could not record its results";
  kav::host::log_message(
      Severity::Error, std::nullopt, 0,
      run ? fmt::format("The worker process for the BY groups from line {} of the main input {}; the step fails.",
                        starts_[*run].line, how)
          : fmt::format("A worker process {} after its BY groups; the step fails.", how));
  return Outcome::Failed;
}

// The runs in file order, each from the worker that took it, then the end
// of the step from the worker of the last run; the other workers' ends only
// give their return codes.
void Coordinator::coordinate(std::vector<Share> &shares) {
  for (Share &s : shares) {
    Share *share = &s;
    s.reader = std::make_unique<RecordReader>(fileno(s.records), [this, share, &shares] {
      pass_on_interruption(shares);
      return reap(*share, WNOHANG);
    });
  }
  int32_t highest = 0, code = 0;
  bool whole = true;  // no run ended the step
  // A worker's step that ended as it should adds its code; anything else
  // (a run whose groups ended the step, a failure) is where the serial run
  // stops, with that code.
  auto count = [&](Outcome outcome, Outcome expected) {
    if (outcome == expected) {
      highest = std::max(highest, code);
      return true;
    }
    highest = code;
    whole = false;
    return false;
  };
  size_t last = 0;
  for (size_t r = 0; r < starts_.size(); ++r) {
    pass_on_interruption(shares);
    const int32_t owner = owner_of(r, shares);
    if (owner < 0) {  // taken by a worker that died before it could say so
      auto gone = std::find_if(shares.begin(), shares.end(),
                               [](const Share &s) { return !WIFEXITED(s.status) || WEXITSTATUS(s.status) != 0; });
      count(failed(gone != shares.end() ? *gone : shares.front(), r, code), Outcome::RunDone);
      break;
    }
    last = static_cast<size_t>(owner);
    code = 0;
    if (!count(replay(shares[last], r, true, code), Outcome::RunDone)) break;
  }
  if (whole && count(replay(shares[last], std::nullopt, true, code), Outcome::StepEnded))
    for (size_t k = 0; k < shares.size(); ++k)
      if (k != last && !count(replay(shares[k], std::nullopt, false, code), Outcome::StepEnded)) break;
  for (Share &s : shares) {
    if (s.pid > 0) {
      kill(s.pid, SIGKILL);
      waitpid(s.pid, nullptr, 0);
    }
    close_files(s);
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
