// Work cut into batches, done on worker threads and written in the input's order.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace msgframe::tool {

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
  // Writes it all, the data with WriteOut (a complaint falls between two records); the data
  // before each complaint goes out first. Nothing once a write to standard output has failed.
  void Emit();
  // Empties it for more data, keeping what it took to hold what it had.
  void Clear();

 private:
  char *MoreRoom(size_t bytes);
  void Flush();  // what was written in the room to out_

  std::string out_;
  std::unique_ptr<char[]> room_;
  size_t roomSize_ = 0, roomUsed_ = 0;
  std::vector<std::pair<size_t, std::string>> complaints_;
  int status_ = 0;
};

// The most threads --jobs may ask for; 0 asks for one per core, at most as many.
inline constexpr int kMostJobs = 256;

// Runs batches on jobs threads (none of its own for one job) and emits their reports in the
// order they were submitted, holding at most two batches more than there are threads. A batch
// writes into an empty report; the reports emitted are emptied and given to later batches, so
// their room is made once. Made once for a command's files. When some threads cannot be
// started it goes on with those that were (with none: on the calling thread), and says so once
// on standard error as command.
class InOrderWorkers {
 public:
  InOrderWorkers(int jobs, const std::string &command);
  ~InOrderWorkers();
  InOrderWorkers(const InOrderWorkers &) = delete;
  InOrderWorkers &operator=(const InOrderWorkers &) = delete;

  // settle, when given, runs on the calling thread with the batch's report once the batches
  // before it are emitted, and just before its report is: it may finish or redo the report with
  // what is known only in order.
  void Submit(std::function<void(BatchOutput &)> batch,
              std::function<void(BatchOutput &)> settle = {});
  // Emits every report still due; returns the worst status of those since the last call.
  int Finish();

 private:
  void Work();
  void EmitOldest();
  BatchOutput EmptyOutput();  // an empty report
  void Emitted(BatchOutput report, const std::function<void(BatchOutput &)> &settle);

  int status_ = 0;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::packaged_task<BatchOutput()>> queue_;
  struct Due {
    std::future<BatchOutput> Done;
    std::function<void(BatchOutput &)> Settle;
  };
  std::deque<Due> due_;
  std::vector<BatchOutput> emptied_;  // emptied, kept for later batches
  bool stopping_ = false;
};

// The number of jobs to run: every core for 0, at most kMostJobs.
int JobCount(int requested);

}  // namespace msgframe::tool
