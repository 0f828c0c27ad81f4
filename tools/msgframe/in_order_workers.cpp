/*
 * Runs batches on several threads while their output leaves in the order of submission. Submit
 * queues a batch as a task and keeps its future in due_; Work runs tasks as threads come free, and
 * EmitOldest waits on the front future, so the order rests on due_ alone. The mutex guards queue_,
 * stopping_ and the emptied reports, while due_ and status_ belong to the calling thread. Finish
 * must come before destruction, since the destructor joins the threads without emitting what is
 * still due.
 */
#include "in_order_workers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>

#include "commands.h"
#include "output.h"

namespace msgframe::tool {

void BatchOutput::Flush() {
  if (roomUsed_ == 0) return;
  out_.append(room_.get(), roomUsed_);
  roomUsed_ = 0;
}

// The room at least doubles, or grows to the request plus 64 KiB: a first call for 100 bytes
// allocates 65636. The bytes kept so far are copied over, and pointers from earlier Room calls end
// here with the old array.
char *BatchOutput::MoreRoom(size_t bytes) {
  constexpr size_t kLeast = 64u << 10;
  const size_t size = std::max(2 * roomSize_, roomUsed_ + bytes + kLeast);
  std::unique_ptr<char[]> room(new char[size]);
  if (roomUsed_ > 0) std::memcpy(room.get(), room_.get(), roomUsed_);
  room_ = std::move(room);
  roomSize_ = size;
  return room_.get() + roomUsed_;
}

void BatchOutput::Complain(std::string line) {
  ComplainAt(Size(), std::move(line));
}

void BatchOutput::ComplainAt(size_t at, std::string line) {
  // A complaint's place is an offset into out_, so bytes still in the room must move there first,
  // or Emit would cut past its end.
  Flush();
  complaints_.emplace_back(at, std::move(line));
  status_ = 1;
}

void BatchOutput::Emit() {
  const std::string_view out = out_;
  size_t written = 0;
  // The complaints that stand at one place of the output go out together, 64 KiB at a time
  // (standard error is unbuffered: a write each would cost a system call a complaint).
  std::string lines;
  const auto complain = [&] {
    std::fwrite(lines.data(), 1, lines.size(), stderr);
    lines.clear();
  };
  // With 100 bytes of data and complaints at 40, 40 and 100, bytes 0 to 39 go out, then two lines
  // together, then bytes 40 to 99 and the third line.
  for (size_t i = 0; i < complaints_.size();) {
    const size_t at = complaints_[i].first;
    if (!WriteOut(out.substr(written, at - written))) return;
    written = at;
    for (; i < complaints_.size() && complaints_[i].first == at; ++i) {
      lines.append(complaints_[i].second).push_back('\n');
      if (lines.size() >= 64u << 10) complain();
    }
    complain();
  }
  if (WriteOut(out.substr(written))) WriteOut({room_.get(), roomUsed_});
}

void BatchOutput::Clear() {
  out_.clear();
  complaints_.clear();
  roomUsed_ = 0;
  status_ = 0;
}

InOrderWorkers::InOrderWorkers(int jobs, const std::string &command) {
  if (jobs <= 1) return;
  workers_.reserve(static_cast<size_t>(jobs));
  try {
    while (workers_.size() < static_cast<size_t>(jobs))
      workers_.emplace_back([this] { Work(); });
  } catch (const std::system_error &error) {
    const std::string started = std::to_string(workers_.size());
    Complain(command, (workers_.empty() ? "could start none" : "could start only " + started) +
                          " of " + std::to_string(jobs) + " threads (" + error.code().message() +
                          "); going on " +
                          (workers_.empty() ? "in one thread" : "with " + started));
  }
}

InOrderWorkers::~InOrderWorkers() {
  {
    // Set under the mutex, so that a worker between testing the condition and going to sleep
    // cannot miss the wake-up.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread &worker : workers_)
    worker.join();
}

void InOrderWorkers::Work() {
  for (;;) {
    std::packaged_task<BatchOutput()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Stopping ends a worker only once the queue is empty, so tasks queued before are still run.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

BatchOutput InOrderWorkers::EmptyOutput() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (emptied_.empty()) return BatchOutput();
  BatchOutput report = std::move(emptied_.back());
  emptied_.pop_back();
  return report;
}

void InOrderWorkers::Emitted(BatchOutput report, const std::function<void(BatchOutput &)> &settle) {
  if (settle) settle(report);
  report.Emit();
  status_ = std::max(status_, report.Status());
  report.Clear();
  std::lock_guard<std::mutex> lock(mutex_);
  emptied_.push_back(std::move(report));
}

void InOrderWorkers::EmitOldest() {
  Due due = std::move(due_.front());
  due_.pop_front();
  // get blocks until the batch is done, and rethrows here what the batch threw.
  Emitted(due.Done.get(), due.Settle);
}

void InOrderWorkers::Submit(std::function<void(BatchOutput &)> batch,
                            std::function<void(BatchOutput &)> settle) {
  if (workers_.empty()) {
    BatchOutput report = EmptyOutput();
    batch(report);
    Emitted(std::move(report), settle);
    return;
  }
  std::packaged_task<BatchOutput()> task([this, batch = std::move(batch)] {
    BatchOutput report = EmptyOutput();
    batch(report);
    return report;
  });
  // The future has to be taken before the task is moved into the queue.
  due_.push_back({task.get_future(), std::move(settle)});
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
  // With 4 workers, the seventh report due makes Submit wait for the first.
  while (due_.size() > workers_.size() + 2)
    EmitOldest();
}

int InOrderWorkers::Finish() {
  while (!due_.empty())
    EmitOldest();
  return std::exchange(status_, 0);
}

int JobCount(int requested) {
  if (requested > 0) return std::min(requested, kMostJobs);
  // hardware_concurrency may return 0 when it cannot tell; the clamp makes that 1 job.
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(static_cast<int>(std::min(cores, 1024u)), 1, kMostJobs);
}

}  // namespace msgframe::tool
