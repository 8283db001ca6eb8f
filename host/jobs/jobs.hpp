// Parallel steps: the BY groups of a step's main input shared among worker
// processes, with output identical to a serial run's.
//
// The step runs as usual up to the first BY group: set-up, its messages and
// every table made before the groups happen once.  There the main input is
// cut at BY-group starts into runs of about equal size, several per worker,
// and the process forks.  Each worker walks runs of groups with its own copy
// of the step's state (the module stays single-threaded within a process):
// one to begin with, then whichever run nobody has taken yet, so the workers
// that are done early take more and the last runs end close together.
// COVB=, XPXI= and PARMINFO= follow by matching, as in a serial run.  A
// worker writes what it logs, the tables it makes and how its runs and its
// step ended into a temporary file (records.hpp) instead of the log and
// destinations, its tables' JSON texts into another and, when there is a
// listing, the listing it lays out for them into a third.  The coordinating
// process takes the runs in file order, each from the worker that took it,
// as the records come, and writes them as if they had happened here:
// messages to the log and the step, tables to every destination (the JSON
// texts copied a run at a time, and the listing's too where it comes out the
// same as laid out here; ListingWriter::fits_fresh), BY groups to the
// progress line.
//
// Groups are independent and the step's return code is the highest any
// group raised, so the serial run is reproduced: the return code is the
// highest of the workers', and a run whose groups ended the step (an error
// that ends the step) is where the serial run would have stopped; the runs
// after it are dropped and the workers stopped.  What a worker does after
// its last run (the end of the step) is kept from the worker of the last
// run only.
//
// Not split: unsorted BY groups (NOTSORTED; matching other data sets to them
// depends on where the previous match left off), and steps whose main input
// has fewer than two groups to share.
#pragma once

namespace kav::jobs {

// jobs: worker processes per step; 0 chooses by the main input's size (the
// number of processors for an input of kAutoBytes or more, else none).
void enable_parallel_steps(int jobs);

inline constexpr unsigned long kAutoBytes = 1ul << 20;  // 500 groups of 20 rows gain already

}  // namespace kav::jobs
