#include "output.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace msgframe::tool {
namespace {

// Both are read in the signal handler: lock-free atomics, and one writer of each.
std::atomic<bool> writing{false};  // a write to standard output is in progress
std::atomic<int> stopBy{0};        // the signal that came during it
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

int failure = 0;      // errno of the write that failed; only the writing thread touches it
size_t pipeSize = 0;  // of the pipe standard output is, else 0

// A pipe takes a write whole, without a stop, when it has room for all of it; one that must
// wait for room can be cut there by a kill. So a write that fits the pipe waits for that room
// first (the reader lags behind), and SIGKILL too leaves whole records in the pipe. A pipe
// buffer holds pages, one of them perhaps begun by the last write and one perhaps half read:
// two pages more are asked for.
void WaitForRoom(size_t bytes) {
  constexpr size_t kSlack = 2 * 4096;
  if (pipeSize == 0 || bytes + kSlack > pipeSize) return;
  for (auto pause = std::chrono::microseconds(20);;) {
    int unread = 0;
    if (ioctl(STDOUT_FILENO, FIONREAD, &unread) != 0 || unread < 0 ||
        pipeSize - std::min(pipeSize, static_cast<size_t>(unread)) >= bytes + kSlack)
      return;
    std::this_thread::sleep_for(pause);
    pause = std::min(2 * pause, std::chrono::microseconds(2000));
  }
}

// Ends the program as the signal does by default (its status shows which), from its handler
// too: the signal is unblocked there first.
[[noreturn]] void StopBy(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  _exit(128 + signal);
}

extern "C" void OnStop(int signal) {
  int none = 0;
  if (writing.load() && stopBy.compare_exchange_strong(none, signal)) return;
  StopBy(signal);
}

void StopIfAsked() {
  if (const int signal = stopBy.load()) StopBy(signal);
}

// A write that failed after some of its bytes went out (a disk that filled, the file size
// limit) leaves part of a record: in a regular file this program writes at its own offset (not
// appending), those bytes are cut off again, so that the file ends at a record's end.
void TakeBack(size_t written) {
  struct stat status {};
  const int flags = fcntl(STDOUT_FILENO, F_GETFL);
  if (written == 0 || fstat(STDOUT_FILENO, &status) != 0 || !S_ISREG(status.st_mode) || flags < 0 ||
      (flags & O_APPEND))
    return;
  const off_t end = lseek(STDOUT_FILENO, 0, SEEK_CUR);
  const auto back = static_cast<off_t>(written);
  if (end >= back && ftruncate(STDOUT_FILENO, end - back) == 0)
    lseek(STDOUT_FILENO, end - back, SEEK_SET);
}

}  // namespace

bool WriteOut(std::string_view bytes) {
  if (failure != 0) return false;
  if (bytes.empty()) return true;
  WaitForRoom(bytes.size());
  StopIfAsked();
  writing.store(true);
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::write(STDOUT_FILENO, bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      failure = errno;
      TakeBack(written);
      break;
    }
    written += static_cast<size_t>(count);
  }
  writing.store(false);
  StopIfAsked();
  return failure == 0;
}

bool OutputFailed() {
  return failure != 0;
}

std::string OutputFault() {
  return failure != 0 ? std::strerror(failure) : "";
}

void GuardOutput() {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    // No SA_RESTART: a read that waits for input returns (EINTR, read again) once the handler
    // has run, which a signal deferred to the end of the call (as ThreadSanitizer defers them)
    // needs.
    struct sigaction action {};
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
  // Room in a pipe for the largest write (a batch's records), where the system allows it.
  struct stat status {};
  if (fstat(STDOUT_FILENO, &status) == 0 && S_ISFIFO(status.st_mode)) {
    constexpr int kPipeSize = 1 << 20;
    if (fcntl(STDOUT_FILENO, F_GETPIPE_SZ) < kPipeSize)
      fcntl(STDOUT_FILENO, F_SETPIPE_SZ, kPipeSize);
    const int size = fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
    pipeSize = size > 0 ? static_cast<size_t>(size) : 0;
  }
}

}  // namespace msgframe::tool
