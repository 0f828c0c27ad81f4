/*
 * Reads files or standard input in chunks and hands the bytes on, either in buffers that batches
 * on other threads may share or as lines. Input makes the system calls and keeps the first read
 * error as its fault; SharedText and LineReader read through it and see a fault as the end of the
 * data. AfterReading therefore has to follow the reading, to tell a fault from a real end.
 * ChunkBytes sizes the reads, and BatchLimitsFor keeps all batches together within a fixed total.
 */
#include "input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "commands.h"
#include "shared/bytes.h"

namespace msgframe::tool {
namespace {

constexpr uint64_t kProgressFrom = 64u << 20;

std::string Mebibytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", static_cast<double>(bytes) / (1 << 20));
  return text;
}

}  // namespace

size_t ChunkBytes() {
  // Read from the environment once, so the size cannot change between making a buffer and reading
  // into it; text that atoll turns into zero or less leaves 1 MiB.
  static const size_t bytes = [] {
    const char *text = std::getenv("MSGFRAME_CHUNK_BYTES");
    const long long value = text ? std::atoll(text) : 0;
    return value > 0 ? static_cast<size_t>(value) : size_t{1} << 20;
  }();
  return bytes;
}

BatchLimits BatchLimitsFor(int jobs, size_t growth) {
  // Of input, and of items (each perhaps a complaint), in all batches together.
  constexpr size_t kInFlight = 4u << 20, kItemsInFlight = 32768;
  // InOrderWorkers holds up to two batches more than its threads. With 8 jobs, growth 16 and
  // chunks of 1 MiB, 10 batches share the totals: the lesser of 262144 and 419430 bytes, divided
  // by 16, gives 16384 bytes a batch, and the lesser of 256 and 3276 gives 256 items.
  const size_t batches = static_cast<size_t>(std::max(jobs, 1)) + 2;
  const size_t bytes =
      std::max<size_t>(std::min(ChunkBytes() / 4, kInFlight / batches) / growth, 1);
  return {bytes, std::max<size_t>(std::min(4096 / growth, kItemsInFlight / batches), 64)};
}

std::unique_ptr<Input> Input::Open(const std::string &path, std::string *error) {
  if (path == "-") return std::unique_ptr<Input>(new Input(STDIN_FILENO, "<stdin>", 0));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Zeroed, so that when fstat fails the size below is 0, as for a pipe, and no progress is shown.
  struct stat status {};
  if (fd >= 0 && fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
    ::close(fd);
    // Set after close, which may change errno; the message below is made from it.
    errno = EISDIR;
  } else if (fd >= 0) {
    const uint64_t size = S_ISREG(status.st_mode) ? static_cast<uint64_t>(status.st_size) : 0;
    return std::unique_ptr<Input>(new Input(fd, path, size));
  }
  *error = path + ": " + std::strerror(errno);
  return nullptr;
}

Input::~Input() {
  if (fd_ != STDIN_FILENO) ::close(fd_);
}

bool Input::ReadMore(std::string &buffer) {
  const size_t chunk = ChunkBytes();
  const size_t old = buffer.size();
  buffer.resize(old + chunk);
  const size_t count = Read(buffer.data() + old, chunk);
  buffer.resize(old + count);
  return count > 0;
}

size_t Input::Read(char *into, size_t most) {
  if (!fault_.empty()) return 0;
  for (;;) {
    const ssize_t count = ::read(fd_, into, most);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      fault_ = "at byte " + std::to_string(done_) + ": " + std::strerror(errno);
      return 0;
    }
    done_ += static_cast<uint64_t>(count);
    return static_cast<size_t>(count);
  }
}

struct BufferPool::Free {
  std::mutex Mutex;
  std::vector<std::unique_ptr<char[]>> Buffers;
};

BufferPool::BufferPool(size_t size) : size_(size), free_(std::make_shared<Free>()) {}

std::shared_ptr<char[]> BufferPool::Get() {
  std::unique_ptr<char[]> buffer;
  {
    std::lock_guard<std::mutex> lock(free_->Mutex);
    if (!free_->Buffers.empty()) {
      buffer = std::move(free_->Buffers.back());
      free_->Buffers.pop_back();
    }
  }
  if (!buffer) buffer.reset(new char[size_]);
  // The deleter holds the free list itself, so a buffer can come back from another thread, even
  // after the pool is gone.
  return std::shared_ptr<char[]>(buffer.release(), [free = free_](char *bytes) {
    std::lock_guard<std::mutex> lock(free->Mutex);
    try {
      free->Buffers.emplace_back(bytes);
    } catch (const std::bad_alloc &) {  // no room to keep it: it goes
      delete[] bytes;
    }
  });
}

SharedText::SharedText(Input &input, size_t most, size_t padding)
    : input_(input), padding_(padding), pool_(most + ChunkBytes() + padding), buffer_(pool_.Get()) {
  std::memset(buffer_.get(), 0, padding);
}

bool SharedText::ReadMore() {
  if (ended_) return false;
  const size_t rest = end_ - begin_, size = pool_.Size() - padding_;
  // The next read goes on after the bytes read while half a chunk's room is left there, and no
  // batch taken reads its padding there: input that trickles in then costs no copying. Else the
  // bytes not taken move to the buffer's start, when no batch holds it (only this reader could
  // lend it again), or to another buffer.
  const bool padded = buffer_.use_count() == 1 || begin_ + padding_ <= end_;
  // At least 1: with a chunk of 1 byte the half is 0, and a full buffer would then be read into
  // with 0 bytes of room, which looks like the end of the input.
  if (size - end_ < std::max<size_t>(ChunkBytes() / 2, 1) || !padded) {
    if (buffer_.use_count() > 1) {
      std::shared_ptr<char[]> next = pool_.Get();
      std::memcpy(next.get(), buffer_.get() + begin_, rest);
      buffer_ = std::move(next);
    } else {
      std::memmove(buffer_.get(), buffer_.get() + begin_, rest);
    }
    begin_ = 0;
    end_ = rest;
  }
  // Rest held at most the most bytes it is made for, so a whole chunk fits after a move.
  const size_t count = input_.Read(buffer_.get() + end_, std::min(ChunkBytes(), size - end_));
  end_ += count;
  std::memset(buffer_.get() + end_, 0, padding_);
  ended_ = count == 0;
  return !ended_;
}

// The pointer shares ownership of the whole buffer, so ReadMore sees the batch in use_count and
// leaves these bytes in place until it lets go. count is at most the bytes read and not yet taken.
std::shared_ptr<const char> SharedText::Take(size_t count) {
  std::shared_ptr<const char> first(buffer_, buffer_.get() + begin_);
  begin_ += count;
  return first;
}

int AfterReading(const std::string &command, const Input &input, int status) {
  if (input.Fault().empty()) return status;
  Complain(command, input.Name() + ": " + input.Fault());
  return kFailure;
}

Progress::Progress(const Input &input, bool quiet)
    : input_(input),
      shown_(!quiet && input.Size() > kProgressFrom && isatty(STDERR_FILENO)),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

Progress::~Progress() {
  if (drawn_) std::fputs("\r\033[K", stderr);
}

void Progress::Update(uint64_t items) {
  if (!shown_) return;
  const auto now = std::chrono::steady_clock::now();
  if (drawn_ && now - last_ < std::chrono::milliseconds(250)) return;  // the first at once
  last_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // A file that grows while it is read can pass the size it had when opened; the bound keeps the
  // subtraction below from wrapping. With 100 of 400 MiB done after 2 s, 2 * 300 / 100 = 6 s are
  // left.
  const uint64_t done = std::min(input_.BytesRead(), input_.Size());
  const double left =
      done > 0 ? seconds * static_cast<double>(input_.Size() - done) / static_cast<double>(done)
               : 0;
  std::fprintf(stderr, "\r\033[K%s: %s of %s MiB, %.0f a second, %.0f s left",
               input_.Name().c_str(), Mebibytes(done).c_str(), Mebibytes(input_.Size()).c_str(),
               seconds > 0 ? static_cast<double>(items) / seconds : 0.0, left);
  drawn_ = true;
}

// The line points into buffer_, or at first_ for one too long, so it holds only until the next
// call. A last line without a line end still counts, while a line end as the last byte starts no
// further line.
bool LineReader::Next(std::string_view &line, size_t &number, bool &tooLong) {
  static constexpr std::string_view kMark = "\xEF\xBB\xBF";  // a UTF-8 byte-order mark
  for (size_t scanned = at_;;) {
    const size_t end = buffer_.find('\n', scanned);
    if (skipping_) {  // only the line's first byte that is no blank matters, and where it ends
      const size_t stop = end != std::string::npos ? end : buffer_.size();
      for (; blank_ && at_ < stop; ++at_)
        if (!shared::IsHexBlank(buffer_[at_])) {
          first_ = buffer_[at_];
          blank_ = false;
        }
      if (end != std::string::npos || ended_) {
        skipping_ = false;
        at_ = end != std::string::npos ? end + 1 : buffer_.size();
        // One byte is enough for IsFilled to judge a line whose text was dropped.
        line = blank_ ? std::string_view() : std::string_view(&first_, 1);
        number = ++number_;
        tooLong = true;
        return true;
      }
      at_ = buffer_.size();
    } else if (end != std::string::npos || (ended_ && at_ < buffer_.size())) {
      const size_t stop = end != std::string::npos ? end : buffer_.size();
      line = std::string_view(buffer_).substr(at_, stop - at_);
      number = ++number_;
      if (number == 1 && line.starts_with(kMark)) line.remove_prefix(kMark.size());
      at_ = end != std::string::npos ? end + 1 : stop;
      tooLong = false;
      return true;
    } else if (buffer_.size() - at_ > kLongestLine) {
      skipping_ = blank_ = true;
      if (number_ == 0 && std::string_view(buffer_).substr(at_).starts_with(kMark))
        at_ += kMark.size();
      continue;
    }
    if (ended_) return false;
    // Where the next search starts once the erase has moved the begun line to 0, so bytes already
    // searched for a line end are not searched again.
    scanned = buffer_.size() - at_;
    buffer_.erase(0, at_);  // keep only the line begun
    at_ = 0;
    ended_ = !input_.ReadMore(buffer_);
  }
}

// False for an empty line, one of blanks alone, and one whose first other character is '#'.
bool IsFilled(std::string_view line) {
  const auto first =
      std::find_if(line.begin(), line.end(), [](char c) { return !shared::IsHexBlank(c); });
  return first != line.end() && *first != '#';
}

}  // namespace msgframe::tool
