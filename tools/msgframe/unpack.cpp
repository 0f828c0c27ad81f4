// msgframe unpack: messages into JSON records, through UnPackN.
#include <algorithm>
#include <iostream>
#include <string>

#include "host/bytes.h"
#include "commands.h"
#include "host/decode_trace.h"
#include "input.h"
#include "json_form.h"

namespace msgframe::tool {
namespace {

struct Unpacked {
  int32_t Result;
  MsgRecord Record;
};

// No message is longer, so the bytes past that belong to later messages.
std::string_view FirstMessageBytes(std::string_view bytes) {
  return bytes.substr(0, std::min<size_t>(bytes.size(), MSGFRAME_MAX_MESSAGE));
}

Unpacked UnpackFirst(std::string_view bytes) {
  const std::string_view message = FirstMessageBytes(bytes);
  Unpacked unpacked;
  unpacked.Result = UnPackN(message.data(), static_cast<int32_t>(message.size()), &unpacked.Record);
  return unpacked;
}

std::string FaultOfFirst(std::string_view bytes) {
  const std::string_view message = FirstMessageBytes(bytes);
  return DescribeFault(*TraceMessage(message).Trace.Stop, message);
}

void WriteRecord(const Unpacked &unpacked, std::string_view message) {
  const FieldBits bits = LoadBitmap(reinterpret_cast<const unsigned char *>(message.data()) + 4);
  std::cout << RecordJson(unpacked.Record, bits) << '\n';
}

int UnpackStream(const Source &source) {
  const std::string_view bytes = source.Bytes;
  size_t number = 0;
  for (size_t at = 0; at < bytes.size();) {
    const std::string_view rest = bytes.substr(at);
    const Unpacked unpacked = UnpackFirst(rest);
    if (unpacked.Result < 0) {
      Complain("unpack", source.Name + ": message " + std::to_string(number + 1) + " (from byte " +
                             std::to_string(at) + "): " + FaultOfFirst(rest));
      return kFailure;  // where the next message starts is unknown
    }
    WriteRecord(unpacked, rest);
    ++number;
    at += static_cast<size_t>(unpacked.Result);
  }
  return kSuccess;
}

// The fault of a hex line, or "" when it holds exactly one message.
std::string LineFault(const std::optional<std::string> &bytes, const Unpacked &unpacked) {
  if (unpacked.Result < 0) return FaultOfFirst(*bytes);
  const auto length = static_cast<size_t>(unpacked.Result);
  if (length < bytes->size())
    return ByteCount(bytes->size() - length) + " after the end of the message at byte " +
           std::to_string(length);
  return "";
}

int UnpackHexLines(const Source &source) {
  int status = kSuccess;
  size_t number = 0;
  for (const TextLine &line : FilledLines(source.Bytes)) {
    const std::string where =
        source.Name + ":" + std::to_string(line.Number) + ": message " + std::to_string(++number);
    std::string fault;
    const std::optional<std::string> bytes = FromHex(line.Text, &fault);
    if (bytes) {
      const Unpacked unpacked = UnpackFirst(*bytes);
      fault = LineFault(bytes, unpacked);
      if (fault.empty()) WriteRecord(unpacked, *bytes);
    }
    if (!fault.empty()) {
      Complain("unpack", where + ": " + fault);
      status = kFailure;
    }
  }
  return status;
}

int UnpackFile(const std::string &file, bool hex) {
  const Source source = ReadSource(file);
  return hex ? UnpackHexLines(source) : UnpackStream(source);
}

}  // namespace

int RunUnpack(const ReadOptions &options) {
  const int status = ForEachFile(
      options.Files, [&](const std::string &file) { return UnpackFile(file, options.Hex); });
  return Finish("unpack", status);
}

}  // namespace msgframe::tool
