#include "in_order_workers.h"

#include <signal.h>
#include <sys/mman.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <thread>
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

void BatchOutput::Emit(ComplaintRuns &runs) {
  const std::string_view out = out_;
  size_t written = 0;
  // The complaints that stand at one place of the output go out together, 64 KiB at a time
  // (standard error is unbuffered: a write each would cost a system call a complaint).
  std::string lines;
  const auto complain = [&] {
    std::fwrite(lines.data(), 1, lines.size(), stderr);
    lines.clear();
  };
  // Data ends a run of complaints.
  const auto write = [&](std::string_view data) {
    if (data.empty()) return true;
    runs.End(lines);
    complain();
    return WriteOut(data);
  };
  for (size_t i = 0; i < complaints_.size();) {
    const size_t at = complaints_[i].first;
    if (!write(out.substr(written, at - written))) return;
    written = at;
    for (; i < complaints_.size() && complaints_[i].first == at; ++i) {
      runs.Complain(complaints_[i].second, lines);
      if (lines.size() >= 64u << 10) complain();
    }
    complain();
  }
  if (write(out.substr(written))) write({room_.get(), roomUsed_});
}

void BatchOutput::Clear() {
  out_.clear();
  complaints_.clear();
  roomUsed_ = 0;
  status_ = 0;
}

void ComplaintRuns::Complain(const std::string &line, std::string &lines) {
  if (++inRun_ <= kListed) {
    lines.append(line).push_back('\n');
    return;
  }
  last_ = line;
}

void ComplaintRuns::End(std::string &lines) {
  const uint64_t left = inRun_ > kListed ? inRun_ - kListed : 0;
  inRun_ = 0;
  if (left == 0) return;
  if (left > 1)
    lines
        .append(ComplaintLine(command_, std::to_string(left - 1) +
                                            " more complaints in a row, with nothing written "
                                            "between them, left out; the last of them:"))
        .push_back('\n');
  lines.append(last_).push_back('\n');
}

namespace {

// A worker's stack. The deepest call of a batch takes under 32 KiB (the text of a refused
// record, in a release build), and under 96 KiB with AddressSanitizer's red zones; glibc would
// give each thread the main thread's limit, 8 MiB by default, of address space.
constexpr size_t kWorkerStack = 512u << 10;

// Far more address space than the calling thread's reading takes at any --jobs (its buffers
// hold a few MiB of input).
constexpr size_t kCallerReserve = 64u << 20;

}  // namespace

struct InOrderWorkers::Worker {
  InOrderWorkers *Pool = nullptr;
  pthread_t Thread{};
  ThreadCache Cache;
  bool Ready = false;  // it got its memory and takes batches
};

InOrderWorkers::InOrderWorkers(int jobs, const std::string &command)
    : command_(command), runs_(command) {
  if (jobs <= 1) return;
  const auto wanted = static_cast<size_t>(jobs);
#if defined(__GLIBC__)
  // glibc gives each thread a malloc arena of its own, up to eight a core, and each takes 64 MiB
  // of address space; threads beyond the cores gain nothing from theirs. One a core at most
  // (with this thread's), set before any thread makes one.
  const unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
  mallopt(M_ARENA_MAX, static_cast<int>(std::min<size_t>(wanted, cores) + 1));
#endif
  // The address space this thread's own reading needs is set aside while the threads start, so
  // that under a limit (ulimit -v) the threads that would take it are those that fail to start.
  void *const reserve =
      mmap(nullptr, kCallerReserve, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  const bool reserved = reserve != MAP_FAILED;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kWorkerStack);
  // The threads start with the stop signals blocked, so that they come to this thread alone.
  sigset_t stops, before;
  sigemptyset(&stops);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP})
    sigaddset(&stops, signal);
  pthread_sigmask(SIG_BLOCK, &stops, &before);
  int error = reserved ? 0 : ENOMEM;
  try {
    workers_.reserve(wanted);
    while (reserved && workers_.size() < wanted) {
      auto worker = std::make_unique<Worker>();
      worker->Pool = this;
      error = pthread_create(&worker->Thread, &attributes, Start, worker.get());
      if (error != 0) break;
      workers_.push_back(std::move(worker));
    }
  } catch (const std::bad_alloc &) {
    error = ENOMEM;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  pthread_attr_destroy(&attributes);
  // Each thread says whether it got its memory; those that did not have ended.
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return started_ == workers_.size(); });
  }
  if (reserved) munmap(reserve, kCallerReserve);
  size_t ready = 0;
  for (std::unique_ptr<Worker> &worker : workers_) {
    if (worker->Ready) {
      workers_[ready++] = std::move(worker);
      continue;
    }
    pthread_join(worker->Thread, nullptr);
    error = ENOMEM;
  }
  workers_.resize(ready);
  working_ = ready;
  if (ready == wanted) return;
  Complain(command,
           (ready == 0 ? "could start none" : "could start only " + std::to_string(ready)) +
               " of " + std::to_string(wanted) + " threads (" + std::strerror(error) +
               "); going on " + (ready == 0 ? "in one thread" : "with " + std::to_string(ready)));
}

InOrderWorkers::~InOrderWorkers() {
  GiveBackQueued();  // left by an exception: nothing waits for them
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (const std::unique_ptr<Worker> &worker : workers_)
    pthread_join(worker->Thread, nullptr);
}

void *InOrderWorkers::Start(void *started) {
  Worker &worker = *static_cast<Worker *>(started);
  InOrderWorkers &pool = *worker.Pool;
  bool ready = true;
  try {
    worker.Cache.Reserve();
  } catch (const std::bad_alloc &) {
    ready = false;
  }
  {
    std::lock_guard<std::mutex> lock(pool.mutex_);
    worker.Ready = ready;
    ++pool.started_;
  }
  pool.changed_.notify_all();
  if (ready) pool.Work(worker.Cache);
  return nullptr;
}

void InOrderWorkers::Work(ThreadCache &cache) {
  for (;;) {
    Task task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    bool outOfMemory = false;
    task(&cache, &outOfMemory);
    if (!outOfMemory) continue;
    // This thread stops. When it was the last, the batches queued are the calling thread's.
    bool last;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      last = --working_ == 0;
    }
    if (last) GiveBackQueued();
    return;
  }
}

BatchOutput InOrderWorkers::EmptyOutput() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (emptied_.empty()) return BatchOutput();
  BatchOutput report = std::move(emptied_.back());
  emptied_.pop_back();
  return report;
}

void InOrderWorkers::Run(const Batch &batch, BatchOutput &report) {
  report.Clear();
  report.UseCache(cache_);
  (*batch)(report);
}

void InOrderWorkers::Emitted(BatchOutput report, const std::function<void(BatchOutput &)> &settle) {
  report.UseCache(cache_);
  if (settle) settle(report);
  report.Emit(runs_);
  status_ = std::max(status_, report.Status());
  report.Clear();
  std::lock_guard<std::mutex> lock(mutex_);
  emptied_.push_back(std::move(report));
}

void InOrderWorkers::EmitOldest() {
  Due due = std::move(due_.front());
  due_.pop_front();
  emitting_ = true;  // until it is out: an exception leaves the order of what follows unknown
  Result done = due.Done.get();
  if (done.Failed) {  // a thread ran out of memory: in this batch, or before it began
    if (!std::exchange(failedSaid_, true))
      Complain(command_, "a thread ran out of memory and stopped; going on without it");
    Run(due.Work, done.Report);
  }
  Emitted(std::move(done.Report), due.Settle);
  emitting_ = false;
}

void InOrderWorkers::Submit(std::function<void(BatchOutput &)> batch,
                            std::function<void(BatchOutput &)> settle) {
  const Batch work = std::make_shared<const std::function<void(BatchOutput &)>>(std::move(batch));
  if (workers_.empty()) {  // one job: done here and now
    emitting_ = true;
    BatchOutput report = EmptyOutput();
    Run(work, report);
    Emitted(std::move(report), settle);
    emitting_ = false;
    return;
  }
  Task task([this, work](ThreadCache *cache, bool *outOfMemory) {
    Result done;
    done.Failed = cache == nullptr;  // not run here: the calling thread does it in its turn
    if (done.Failed) return done;
    done.Report = EmptyOutput();
    done.Report.UseCache(*cache);
    try {
      (*work)(done.Report);
    } catch (const std::bad_alloc &) {
      done.Report.Clear();
      done.Failed = *outOfMemory = true;
    }
    return done;
  });
  // From here on the task is always run, if only to say it was not: a task dropped unrun makes
  // an exception for its future, which takes memory that may not be there.
  bool unused = false;
  try {
    due_.push_back({task.get_future(), work, std::move(settle)});
  } catch (const std::bad_alloc &) {
    task(nullptr, &unused);
    throw;
  }
  bool queued = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (working_ > 0) {
      try {
        queue_.push_back(std::move(task));
        queued = true;
      } catch (const std::bad_alloc &) {
      }
    }
  }
  if (queued)
    ready_.notify_one();
  else
    task(nullptr, &unused);  // no thread takes batches
  while (due_.size() > workers_.size() + 2)
    EmitOldest();
}

void InOrderWorkers::GiveBackQueued() {
  std::unique_lock<std::mutex> lock(mutex_);
  bool unused = false;
  while (!queue_.empty()) {
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task(nullptr, &unused);
    lock.lock();
  }
}

int InOrderWorkers::Flush() {
  while (!due_.empty())
    EmitOldest();
  return std::exchange(status_, 0);
}

int InOrderWorkers::Finish() {
  const int status = Flush();
  std::string lines;
  runs_.End(lines);
  std::fwrite(lines.data(), 1, lines.size(), stderr);
  return status;
}

void InOrderWorkers::EmitWhatCan() {
  try {
    while (!emitting_ && !due_.empty())
      EmitOldest();
  } catch (const std::bad_alloc &) {
  }
  // The rest are dropped: those queued at once, those running once they end.
  GiveBackQueued();
  for (Due &due : due_)
    due.Done.wait();
  due_.clear();
  emitting_ = false;
}

int JobCount(int requested) {
  if (requested > 0) return std::min(requested, kMostJobs);
  // hardware_concurrency may return 0 when it cannot tell; the clamp makes that 1 job.
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(static_cast<int>(std::min(cores, 1024u)), 1, kMostJobs);
}

}  // namespace msgframe::tool
