// Work cut into batches, done on worker threads and written in the input's order.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace msgframe::tool {

// What a thread keeps from batch to batch (a parser and its buffers): one object of each type a
// batch asks for, made on the first ask and destroyed with the cache. (A thread_local object
// would be destroyed through a destructor that glibc registers on its first use, and glibc ends
// the program when it cannot get the memory to register one.)
class ThreadCache {
 public:
  template <class T>
  T &Get() {
    static const char key = 0;  // one for each T
    for (const Entry &entry : entries_)
      if (entry.Key == &key) return *static_cast<T *>(entry.Object.get());
    Owned object(new T, [](void *made) { delete static_cast<T *>(made); });
    entries_.push_back({&key, std::move(object)});
    return *static_cast<T *>(entries_.back().Object.get());
  }
  // Takes the memory for a few entries: a thread that cannot get it cannot do a batch.
  void Reserve() { entries_.reserve(4); }

 private:
  using Owned = std::unique_ptr<void, void (*)(void *)>;
  struct Entry {
    const void *Key;
    Owned Object;
  };
  std::vector<Entry> entries_;
};

// Complaints in a row with no data written between them (input that is all faults), kept to a
// bound: the first kListed of a run go to standard error, the others are counted, and when the
// run ends one line says how many were left out, followed by the last of them. So standard
// error holds at most kListed + 2 lines a run, one run before each piece of data and at the end
// of each file, whatever the input's size.
class ComplaintRuns {
 public:
  static constexpr uint64_t kListed = 100;
  explicit ComplaintRuns(std::string command) : command_(std::move(command)) {}
  // A complaint line (with its line end) into lines, or counted.
  void Complain(const std::string &line, std::string &lines);
  // The run ends (data follows, or the file ends): the line about those left out into lines.
  void End(std::string &lines);

 private:
  std::string command_;
  uint64_t inRun_ = 0;
  std::string last_;  // of those left out
};

// What one batch writes: data for standard output and complaints for standard error, each
// complaint placed after the data written before it.
class BatchOutput {
 public:
  std::string &Out() {
    if (roomUsed_ > 0) Flush();
    return out_;
  }
  // Room for at least bytes more of data, written there directly and kept by Wrote(end); what
  // was kept follows what Out() holds, and goes into it when Out() or Complain is called.
  char *Room(size_t bytes) {
    if (roomSize_ - roomUsed_ < bytes) return MoreRoom(bytes);
    return room_.get() + roomUsed_;
  }
  void Wrote(const char *end) { roomUsed_ = static_cast<size_t>(end - room_.get()); }
  void Complain(std::string line);  // "msgframe COMMAND: TEXT", without the line end
  // A complaint placed after the first at bytes of data (at most Size(), and not before the last
  // complaint's place).
  void ComplainAt(size_t at, std::string line);
  size_t Size() const { return out_.size() + roomUsed_; }  // the bytes of data so far
  int Status() const { return status_; }
  // Writes it all, the data with WriteOut (a complaint falls between two records), the
  // complaints through runs; the data before each complaint goes out first. Nothing once a
  // write to standard output has failed.
  void Emit(ComplaintRuns &runs);
  // Empties it for more data, keeping what it took to hold what it had.
  void Clear();
  // The objects the thread running the batch keeps between batches.
  ThreadCache &Cache() { return *cache_; }
  void UseCache(ThreadCache &cache) { cache_ = &cache; }

 private:
  char *MoreRoom(size_t bytes);
  void Flush();  // what was written in the room to out_

  std::string out_;
  std::unique_ptr<char[]> room_;
  size_t roomSize_ = 0, roomUsed_ = 0;
  std::vector<std::pair<size_t, std::string>> complaints_;
  int status_ = 0;
  ThreadCache *cache_ = nullptr;
};

// The most threads --jobs may ask for; 0 asks for one per core, at most as many.
inline constexpr int kMostJobs = 256;

// Runs batches on jobs threads (none of its own for one job) and emits their reports in the
// order they were submitted, holding at most two batches more than there are threads. A batch
// writes into an empty report; the reports emitted are emptied and given to later batches, so
// their room is made once. Made once for a command's files.
//
// Its threads take small stacks and leave SIGINT, SIGTERM and SIGHUP to the calling thread,
// which does all the writing. When some cannot be started or cannot get their memory, it goes
// on with those that could (with none: on the calling thread) and says so once on standard
// error as command. A thread that runs out of memory in a batch stops, and the calling thread
// does that batch again in its turn (said once too); memory that runs out on the calling thread
// throws std::bad_alloc.
class InOrderWorkers {
 public:
  InOrderWorkers(int jobs, const std::string &command);
  ~InOrderWorkers();
  InOrderWorkers(const InOrderWorkers &) = delete;
  InOrderWorkers &operator=(const InOrderWorkers &) = delete;

  // settle, when given, runs on the calling thread with the batch's report once the batches
  // before it are emitted, and just before its report is: it may finish or redo the report with
  // what is known only in order. What batch refers to must outlive the workers (or the batch's
  // end, when it is done).
  void Submit(std::function<void(BatchOutput &)> batch,
              std::function<void(BatchOutput &)> settle = {});
  // Emits every report still due; returns the worst status of those since the last call.
  int Flush();
  // The same at the end of a file, which also ends a run of complaints.
  int Finish();
  // After the calling thread ran out of memory: emits the reports still due as far as memory
  // lasts, unless one of them was being emitted, and drops the rest.
  void EmitWhatCan();

 private:
  struct Worker;
  struct Result {
    BatchOutput Report;
    bool Failed = false;  // the thread ran out of memory, or none was left to run it
  };
  // A batch run on a thread with its cache (none: not run), which learns whether it ran out of
  // memory there.
  using Task = std::packaged_task<Result(ThreadCache *, bool *)>;
  using Batch = std::shared_ptr<const std::function<void(BatchOutput &)>>;
  static void *Start(void *worker);
  void Work(ThreadCache &cache);
  void EmitOldest();
  BatchOutput EmptyOutput();  // an empty report
  void Emitted(BatchOutput report, const std::function<void(BatchOutput &)> &settle);
  void Run(const Batch &batch, BatchOutput &report);  // on the calling thread
  // Each batch still queued is given back not done (which takes no memory), for the calling
  // thread to do in its turn.
  void GiveBackQueued();

  std::string command_;
  int status_ = 0;
  std::vector<std::unique_ptr<Worker>> workers_;
  ThreadCache cache_;  // the calling thread's
  ComplaintRuns runs_;
  std::mutex mutex_;
  std::condition_variable ready_, changed_;
  std::deque<Task> queue_;
  struct Due {
    std::future<Result> Done;
    Batch Work;
    std::function<void(BatchOutput &)> Settle;
  };
  std::deque<Due> due_;
  std::vector<BatchOutput> emptied_;  // emptied, kept for later batches
  size_t working_ = 0;                // threads still taking batches
  size_t started_ = 0;                // threads that began
  bool stopping_ = false, failedSaid_ = false, emitting_ = false;
};

// The number of jobs to run: every core for 0, at most kMostJobs.
int JobCount(int requested);

}  // namespace msgframe::tool
