// Work cut into batches, done on worker threads and written in the input's order.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace msgframe::tool {

// What one batch writes: data for standard output and complaints for standard error, each
// complaint placed after the data written before it.
class Report {
 public:
  std::string &Out() { return out_; }
  void Complain(std::string line);  // "msgframe COMMAND: TEXT", without the line end
  void Fail() { status_ = 1; }
  int Status() const { return status_; }
  // Writes it all; the data before each complaint goes out first.
  void Emit();

 private:
  std::string out_;
  std::vector<std::pair<size_t, std::string>> complaints_;
  int status_ = 0;
};

// Runs batches on jobs threads (none of its own for one job) and emits their reports in the
// order they were submitted, holding at most a few batches per thread at a time.
class Ordered {
 public:
  explicit Ordered(int jobs);
  ~Ordered();
  Ordered(const Ordered &) = delete;
  Ordered &operator=(const Ordered &) = delete;

  void Submit(std::function<Report()> batch);
  // Emits every report still due; returns the worst status of all.
  int Finish();

 private:
  void Work();
  void EmitOldest();

  int jobs_;
  int status_ = 0;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::packaged_task<Report()>> queue_;
  std::deque<std::future<Report>> due_;
  bool stopping_ = false;
};

// The number of jobs to run: every core for 0.
int JobCount(int requested);

}  // namespace msgframe::tool
