// One place that opens and writes every output file of a run.
//
// A regular file (or a path that does not exist yet) is never written in
// place: the output goes to a new file beside it, and commit() renames that
// over the target once it is complete, so an earlier output is replaced
// only by a whole new one and a run that stops early leaves it as it was.
// Anything else (standard output, a pipe, a FIFO, a terminal, a device) is
// written directly and never rewound.  Every write, flush and close is
// checked: the first failure logs one ERROR naming the destination, later
// writes are dropped, and commit() then keeps the earlier file.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "host/core/files.hpp"

namespace kav::output {

class OutputFile {
 public:
  // Opens path for what the run writes there (what is a phrase such as "the
  // JSON output file" and begins every message); "-" is standard output.
  // Null, with an ERROR logged, when it cannot be opened.
  static std::unique_ptr<OutputFile> open(const std::filesystem::path &path, std::string what);
  ~OutputFile();  // an uncommitted new file is removed; the target stays as it was
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  // False once anything failed.
  bool write(std::string_view text);
  // What is written but not yet handed to the system, for a writer that
  // appends to it in place (the JSON tables, without a copy of each); then
  // wrote_to_buffer() hands it on when it is due, as write() does.
  std::string &buffer() { return pending_; }
  bool wrote_to_buffer();
  // Whether bytes more written would fill the buffer and be handed on.
  bool fills_buffer_with(uint64_t bytes) const;
  bool flush();
  // Appends bytes [from, to) of the file open at fd (to < 0: to its end),
  // handed on when write() would hand them on, inside the kernel where it
  // can (a scratch file gathered beside the output).
  bool append_file(int fd, off_t from = 0, off_t to = -1);
  std::ostream &stream() { return stream_; }

  // Completes the output: a new file is closed and renamed over its target.  False (with an ERROR) when anything failed.
  bool commit();
  // Gives up: a new file is removed, a direct destination gets nothing more.
  void discard();

  bool failed() const { return failed_; }
  bool replacing() const { return !written_.empty(); }
  // Handed on at every flush (a terminal, a pipe, a device, a file that
  // both standard streams write), not only as the buffer fills.
  bool written_at_each_flush() const { return !replacing() && !unshared_file_; }
  const host::FileIdentity &identity() const { return identity_; }
  // The file that receives the writes until commit (the new file beside the
  // target when replacing): the CSV writer reads its records back.
  const std::filesystem::path &written() const { return replacing() ? written_ : target_; }
  // The destination as messages show it, and what it is ("JSON output file").
  std::string shown() const;
  const std::string &what() const { return what_; }

  // Where failures are reported (default: an ERROR in the log).  The log's
  // own file reports elsewhere.
  void report_with(std::function<void(const std::string &)> report) { report_ = std::move(report); }

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(OutputFile &file) : file_(file) {}
   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char *s, std::streamsize n) override;
    int sync() override;
   private:
    OutputFile &file_;
  };

  OutputFile(std::filesystem::path target, std::string what);
  bool open_beside(std::string &problem);
  bool drain();
  void preallocate(off_t bytes);
  void fail(const std::string &problem);
  bool close_descriptor();
  void note_stream_kind();

  std::filesystem::path target_;    // as given ("-": standard output)
  std::filesystem::path written_;   // the new file beside the target, or empty
  std::string what_;
  host::FileIdentity identity_;
  int fd_ = -1;
  bool owns_fd_ = false;            // opened here (not a standard stream)
  bool unshared_file_ = false;      // a standard stream that is a regular file of its own
  bool failed_ = false;
  bool done_ = false;               // committed or discarded
  std::string pending_;             // written, not yet handed to the system
  off_t written_end_ = 0;           // a new file beside the target: the bytes handed to the system
  off_t preallocated_ = 0;          // its blocks given ahead up to here
  bool preallocation_refused_ = false;
  std::function<void(const std::string &)> report_;
  Buffer buffer_{*this};
  std::ostream stream_{&buffer_};
};

}  // namespace kav::output
