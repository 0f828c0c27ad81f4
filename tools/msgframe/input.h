// Reading the tool's input in bounded chunks: a file or standard input, the lines of hex messages,
// and the progress line for a large file.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace msgframe::tool {

// The bytes read at a time: 1 MiB, or MSGFRAME_CHUNK_BYTES from the environment (the tests make
// chunks tiny to cross their boundaries everywhere).
size_t ChunkBytes();

// How much work goes to a worker at a time: at most Bytes of input and Items records or
// messages. A quarter chunk at most, and small enough that the batches in flight (two more than
// the jobs) hold a few MiB of input and a few tens of thousands of items (each of which may be
// a complaint) however many jobs there are; growth is how many bytes of output a byte of input
// makes at most, roughly (explain's text is ten times its messages).
struct BatchLimits {
  size_t Bytes, Items;
};
BatchLimits BatchLimitsFor(int jobs, size_t growth);

class Input {
 public:
  // path "-" is standard input. nullptr when the file cannot be opened, and *error says why in
  // the form "FILE: No such file or directory".
  static std::unique_ptr<Input> Open(const std::string &path, std::string *error);
  ~Input();
  Input(const Input &) = delete;
  Input &operator=(const Input &) = delete;

  const std::string &Name() const { return name_; }  // the file name, or "<stdin>"
  // Appends the next chunk to buffer; false at the end of the input. A read that fails ends
  // the input there too (what was read before stays), and Fault says why.
  bool ReadMore(std::string &buffer);
  // Reads at most most bytes into into: how many, 0 at the end of the input or after a read
  // failed.
  size_t Read(char *into, size_t most);
  uint64_t BytesRead() const { return done_; }
  uint64_t Size() const { return size_; }  // of a regular file, else 0
  // "at byte N: Input/output error" once a read failed (N bytes were read before); else "".
  const std::string &Fault() const { return fault_; }

 private:
  Input(int fd, std::string name, uint64_t size) : fd_(fd), name_(std::move(name)), size_(size) {}
  int fd_;
  std::string name_;
  uint64_t size_;
  uint64_t done_ = 0;
  std::string fault_;
};

// Buffers of one size lent to batches: the last holder of one (perhaps a worker) gives it back to
// be used again.
class BufferPool {
 public:
  explicit BufferPool(size_t size);
  size_t Size() const { return size_; }
  std::shared_ptr<char[]> Get();

 private:
  struct Free;
  size_t size_;
  std::shared_ptr<Free> free_;
};

// The input read a chunk at a time, and the bytes read taken a batch at a time: a batch keeps the
// buffer that holds its bytes, which no later read changes (the bytes not taken move to another
// buffer first when one is held). padding bytes past those read are always there to be read.
class SharedText {
 public:
  // Rest holds at most most bytes when more are read.
  SharedText(Input &input, size_t most, size_t padding);
  // The bytes read and not taken yet.
  std::string_view Rest() const { return {buffer_.get() + begin_, end_ - begin_}; }
  bool Ended() const { return ended_; }
  // Reads the next chunk onto Rest; false at the end of the input (or after a read failed).
  bool ReadMore();
  // Takes the first count bytes of Rest: their first byte, keeping their buffer.
  std::shared_ptr<const char> Take(size_t count);

 private:
  Input &input_;
  size_t padding_;
  BufferPool pool_;
  std::shared_ptr<char[]> buffer_;
  size_t begin_ = 0, end_ = 0;
  bool ended_ = false;
};

// After a file was read to its end: a complaint "FILE: at byte N: ..." when a read failed, and
// kFailure then, else status.
int AfterReading(const std::string &command, const Input &input, int status);

// One progress line on a terminal's standard error while a regular file over 64 MiB is read:
// bytes done of the total, items a second, time left; cleared at the end.
class Progress {
 public:
  Progress(const Input &input, bool quiet);
  ~Progress();
  void Update(uint64_t items);

 private:
  const Input &input_;
  bool shown_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_, last_;
};

// The lines of a text read in chunks, numbered from 1; their line ends are dropped, and so is a
// UTF-8 byte-order mark before the first. A line longer than 4 MiB (far more than any hex
// message takes) is not kept: it is read to its end and given as too long, its text only its
// first byte that is no hex blank (none for a line of blanks), which says whether it is filled.
class LineReader {
 public:
  static constexpr size_t kLongestLine = 4u << 20;
  explicit LineReader(Input &input) : input_(input) {}
  // The next line; false at the end of the input. The view lasts until the next call.
  bool Next(std::string_view &line, size_t &number, bool &tooLong);

 private:
  Input &input_;
  std::string buffer_;
  bool skipping_ = false;  // inside a line longer than kLongestLine
  bool blank_ = true;      // and only blanks in it so far; else first_ is the first other byte
  char first_ = 0;
  size_t at_ = 0;  // where the next line starts in buffer_ (what is not searched yet, skipping)
  size_t number_ = 0;
  bool ended_ = false;
};

// A line that holds more than hex blanks (shared/bytes.h) and does not start with '#'.
bool IsFilled(std::string_view line);

}  // namespace msgframe::tool
