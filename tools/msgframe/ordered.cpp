/*
 * Runs batches on worker threads, or inline for one job, and emits their reports in submission
 * order by waiting on the futures in due_ from the front. The mutex guards the queue, the stop
 * flag and the spare reports; due_ and status_ are used without it, so Submit and Finish must be
 * called from one thread.
 */
#include "ordered.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace msgframe::tool {

void Report::Flush() {
  if (roomUsed_ == 0) return;
  out_.append(room_.get(), roomUsed_);
  roomUsed_ = 0;
}

char *Report::MoreRoom(size_t bytes) {
  constexpr size_t kLeast = 64u << 10;
  // At least doubling keeps repeated growth cheap; a first call for 100 bytes gets 65636.
  const size_t size = std::max(2 * roomSize_, roomUsed_ + bytes + kLeast);
  std::unique_ptr<char[]> room(new char[size]);
  if (roomUsed_ > 0) std::memcpy(room.get(), room_.get(), roomUsed_);
  room_ = std::move(room);
  roomSize_ = size;
  return room_.get() + roomUsed_;
}

void Report::Complain(std::string line) {
  // The room's bytes move into out_ first, so that the offset stored counts all the data written
  // so far.
  Flush();
  complaints_.emplace_back(out_.size(), std::move(line));
  status_ = 1;
}

void Report::Emit() {
  size_t written = 0;
  for (const auto &[at, line] : complaints_) {
    // With a complaint at 10 and 25 bytes in out_, bytes 0 to 9 go out, then the line, then 10 to
    // 24.
    std::fwrite(out_.data() + written, 1, at - written, stdout);
    written = at;
    std::fflush(stdout);  // keep the data before the complaint when both go to one terminal
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  std::fwrite(out_.data() + written, 1, out_.size() - written, stdout);
  if (roomUsed_ > 0) std::fwrite(room_.get(), 1, roomUsed_, stdout);
}

void Report::Clear() {
  out_.clear();
  complaints_.clear();
  roomUsed_ = 0;
  status_ = 0;
}

Ordered::Ordered(int jobs) : jobs_(jobs) {
  if (jobs_ > 1)
    for (int i = 0; i < jobs_; ++i)
      workers_.emplace_back([this] { Work(); });
}

Ordered::~Ordered() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock, or a worker that has just found nothing to do could miss the notify and
    // sleep on, hanging join.
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread &worker : workers_)
    worker.join();
}

void Ordered::Work() {
  for (;;) {
    std::packaged_task<Report()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Tasks still queued are run even after stopping_ is set.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs unlocked, as the task calls Spare, which takes the same mutex.
    task();
  }
}

Report Ordered::Spare() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (spares_.empty()) return Report();
  Report report = std::move(spares_.back());
  spares_.pop_back();
  return report;
}

void Ordered::Emitted(Report report) {
  report.Emit();
  status_ = std::max(status_, report.Status());
  report.Clear();
  std::lock_guard<std::mutex> lock(mutex_);
  spares_.push_back(std::move(report));
}

void Ordered::EmitOldest() {
  Report report = due_.front().get();
  due_.pop_front();
  Emitted(std::move(report));
}

void Ordered::Submit(std::function<void(Report &)> batch) {
  if (jobs_ <= 1) {
    Report report = Spare();
    batch(report);
    Emitted(std::move(report));
    return;
  }
  std::packaged_task<Report()> task([this, batch = std::move(batch)] {
    Report report = Spare();
    batch(report);
    return report;
  });
  due_.push_back(task.get_future());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
  // With 4 jobs, a seventh report due makes the caller wait for the oldest, which bounds the
  // reports held in memory.
  while (due_.size() > static_cast<size_t>(jobs_ + 2))
    EmitOldest();
}

int Ordered::Finish() {
  while (!due_.empty())
    EmitOldest();
  return status_;
}

int JobCount(int requested) {
  if (requested > 0) return requested;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? static_cast<int>(cores) : 1;
}

}  // namespace msgframe::tool
