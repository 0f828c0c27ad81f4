// No export raises a floating-point exception into its host. A Delphi or Free Pascal program
// runs with the invalid, divide-by-zero and overflow exceptions unmasked; here every export is
// called with hostile amounts and integers on every definition, and with hostile number texts,
// first with the exceptions masked (none of the three flags may be raised), then unmasked as such
// a host has them (on Windows through _controlfp, as its start-up does): every result and every
// byte written must be the same, and the control word and MXCSR as the test set them. A trap
// ends the test program, naming the call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cfloat>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <float.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#define MSGFRAME_TEST_X86 1
#endif

#include "msgframe.h"

namespace {

constexpr int kTraps = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

// The control state the library must leave alone: MXCSR without its status flags, and the x87
// control word.
struct Control {
  uint32_t Mxcsr = 0;
  uint16_t X87 = 0;
  bool operator==(const Control &) const = default;
};

Control ReadControl() {
  Control control;
#if MSGFRAME_TEST_X86
  control.Mxcsr = _mm_getcsr() & ~0x3Fu;
  __asm__ volatile("fnstcw %0" : "=m"(control.X87));
#endif
  return control;
}

// Unmasks the three exceptions for its lifetime, in the x87 control word and in MXCSR, and puts
// back the whole environment on leaving.
class Unmasked {
 public:
  Unmasked() {
    std::fegetenv(&saved_);
    saved_control_ = ReadControl();
    std::feclearexcept(FE_ALL_EXCEPT);
#if defined(_WIN32)
    _controlfp(_EM_DENORMAL | _EM_UNDERFLOW | _EM_INEXACT, _MCW_EM);
#else
    feenableexcept(kTraps);
#endif
  }
  ~Unmasked() {
    std::feclearexcept(FE_ALL_EXCEPT);
    std::fesetenv(&saved_);
#if MSGFRAME_TEST_X86
    _mm_setcsr(saved_control_.Mxcsr);
    __asm__ volatile("fldcw %0" : : "m"(saved_control_.X87));
#endif
  }
  Unmasked(const Unmasked &) = delete;
  Unmasked &operator=(const Unmasked &) = delete;

 private:
  std::fenv_t saved_;
  Control saved_control_;
};

// valgrind's preloaded libraries are in the environment of the programs it runs.
bool UnderValgrind() {
  const char *preload = std::getenv("LD_PRELOAD");
  return preload != nullptr && std::strstr(preload, "vgpreload") != nullptr;
}

// The call under way, for the trap handler's message.
const char *volatile g_export = "";
const char *volatile g_case = "";

extern "C" void OnTrap(int) {
  std::fprintf(stderr, "floating-point trap in %s, %s\n", g_export, g_case);
  std::_Exit(1);
}

uint64_t BitsOf(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// The largest double whose product with factor is finite.
double LargestScalable(double factor) {
  double x = DBL_MAX / factor;
  while (std::isfinite(std::nextafter(x, HUGE_VAL) * factor))
    x = std::nextafter(x, HUGE_VAL);
  while (!std::isfinite(x * factor))
    x = std::nextafter(x, 0.0);
  return x;
}

// The amounts as bit patterns, so that no signalling NaN passes through a register on the way.
std::vector<uint64_t> HostileAmounts() {
  // clang-format off
  std::vector<double> values = {
      1e307, DBL_MAX, 1e300, 0x1p63, 1e19, 1e17, 0x1p64, 9.2e18, 0.5, 0.29, -0.0,
      DBL_TRUE_MIN, DBL_MIN / 3, HUGE_VAL, 1e308 / 100, 2e304,
  };
  // clang-format on
  for (double factor : {100.0, 10000.0}) {
    values.push_back(LargestScalable(factor));
    values.push_back(std::nextafter(LargestScalable(factor), HUGE_VAL));
  }
  std::vector<uint64_t> bits;
  for (double value : values) {
    bits.push_back(BitsOf(value));
    bits.push_back(BitsOf(-value));
  }
  for (uint64_t nan : {BitsOf(std::nan("")), uint64_t{0x7FF0000000000001},
                       uint64_t{0x7FF4000000000000}, uint64_t{0x7FFFFFFFFFFFFFFF}}) {
    bits.push_back(nan);
    bits.push_back(nan | uint64_t{1} << 63);
  }
  return bits;
}

constexpr int32_t kHostileIntegers[] = {INT_MIN, INT_MAX, -1, 0, -999999, 999999, 1000000, -5};

// The texts a peer's number fields may hold, each cut or padded with spaces to its field.
// clang-format off
const char *const kHostileTexts[] = {
    "99999999999999", "-9999999999999", "1e999999999999", "-1e99999999999", "1e-99999999999",
    ".9999999999999", "1.797694e308",   "1.797693e308",   "9e307",          "-1.8e308",
    "4.9e-324",       "2e-324",         "1e400",          "  -0",           "9e99",
    "0x1F",           " -",             "+",              "99999999e308",   "1e308",
};
// clang-format on

struct Member {
  int32_t Offset;
  int32_t Kind;
  int32_t Width;
};

std::vector<Member> Members(int32_t kind) {
  std::vector<Member> members;
  for (int32_t field = 1; field < 54; ++field) {
    MsgFrameMemberInfo info;
    if (MsgFrameMember(field, &info) == 0 && info.Kind == kind)
      members.push_back({info.Offset, info.Kind, info.MaxLen});
  }
  return members;
}

struct Definition {
  char Type[5];
  char Group[3];
  unsigned char Bitmap[8];
};

std::vector<Definition> Definitions() {
  std::vector<Definition> definitions(static_cast<size_t>(MsgFrameDefinitionCount()));
  for (size_t i = 0; i < definitions.size(); ++i)
    MsgFrameDefinition(static_cast<int32_t>(i), definitions[i].Type, definitions[i].Group,
                       definitions[i].Bitmap);
  return definitions;
}

// One pass over every export and every case: a digest of all that the calls give and write.
class Pass {
 public:
  explicit Pass(Control expected) : expected_(expected) {}

  // The case the next calls are made on, for a failure's message.
  void Case(std::string text) {
    case_ = std::move(text);
    g_case = case_.c_str();
  }

  // Runs call(*this), which returns the export's result and mixes in what it wrote.
  template <class Call>
  void Run(const char *name, Call call) {
    g_export = name;
    std::feclearexcept(FE_ALL_EXCEPT);
    const int64_t result = call(*this);
    const int raised = std::fetestexcept(kTraps);
    const bool same = ReadControl() == expected_;
    Mix(&result, sizeof result);
    if ((raised != 0 || !same) && Failures.size() < 20)
      Failures.push_back(std::string(name) + " on " + case_ +
                         (raised & FE_INVALID ? " raised invalid" : "") +
                         (raised & FE_DIVBYZERO ? " raised divide-by-zero" : "") +
                         (raised & FE_OVERFLOW ? " raised overflow" : "") +
                         (same ? "" : " changed the control word or MXCSR"));
  }

  void Mix(const void *bytes, size_t count) {
    for (size_t i = 0; i < count; ++i)
      Digest = (Digest ^ static_cast<const unsigned char *>(bytes)[i]) * 0x100000001B3;
  }

  uint64_t Digest = 0xCBF29CE484222325;
  std::vector<std::string> Failures;

 private:
  Control expected_;
  std::string case_;
};

void Store(MsgRecord &rec, int32_t offset, const void *value, size_t size) {
  std::memcpy(reinterpret_cast<unsigned char *>(&rec) + offset, value, size);
}

// The encoding exports on one record, and the decoding ones on what Pack made of it.
void EncodeAll(Pass &pass, const MsgRecord &rec) {
  static char out[MSGFRAME_MAX_PACKED];
  static int32_t packed;
  pass.Run("Pack", [&](Pass &p) {
    packed = Pack(out, rec);
    if (packed > 0) p.Mix(out, static_cast<size_t>(packed));
    return packed;
  });
  for (int32_t capacity : {int32_t{MSGFRAME_MAX_PACKED}, 40, 0})
    pass.Run("PackN", [&](Pass &p) {
      char bounded[MSGFRAME_MAX_PACKED];
      const int32_t n = PackN(bounded, capacity, &rec);
      if (n > 0) p.Mix(bounded, static_cast<size_t>(n));
      return n;
    });
  pass.Run("MsgFramePackedSize", [&](Pass &) { return MsgFramePackedSize(&rec); });
  for (int32_t capacity : {64, 1, 0})
    pass.Run("MsgFrameCheck", [&](Pass &p) {
      MsgFrameFinding findings[64] = {};
      const int32_t n = MsgFrameCheck(&rec, capacity > 0 ? findings : nullptr, capacity);
      p.Mix(findings, sizeof findings);
      return n;
    });
  if (packed <= 0) return;
  for (int32_t length : {packed, packed - 1, 12})
    pass.Run("UnPackN", [&](Pass &p) {
      MsgRecord back;
      std::memset(&back, 0x5A, sizeof back);
      const int32_t n = UnPackN(out, length, &back);
      p.Mix(&back, sizeof back);
      return n;
    });
  pass.Run("UnPack", [&](Pass &p) {
    MsgRecord back;
    std::memset(&back, 0x5A, sizeof back);
    const int32_t n = UnPack(out, &back);
    p.Mix(&back, sizeof back);
    return n;
  });
  pass.Run("MsgFrameMeasure", [&](Pass &) { return MsgFrameMeasure(out, packed); });
}

// A message announcing every number field, each holding a hostile text.
std::string HostileMessage(const std::vector<Member> &numbers, size_t shift) {
  std::string message = "0000";
  unsigned char bitmap[8] = {};
  for (int32_t field = 1; field < 54; ++field) {
    MsgFrameMemberInfo info;
    MsgFrameMember(field, &info);
    if (info.Kind != MSGFRAME_KIND_TEXT) bitmap[(field - 1) / 8] |= 0x80 >> ((field - 1) % 8);
  }
  message.append(reinterpret_cast<const char *>(bitmap), 8);
  const size_t texts = std::size(kHostileTexts);
  for (size_t k = 0; k < numbers.size(); ++k) {
    std::string text = kHostileTexts[(shift + k) % texts];
    text.resize(static_cast<size_t>(numbers[k].Width), ' ');
    message += text;
  }
  return message;
}

void DecodeAll(Pass &pass, const std::string &message) {
  const auto length = static_cast<int32_t>(message.size());
  for (int32_t cut : {length, length - 1, 13})
    pass.Run("UnPackN", [&](Pass &p) {
      MsgRecord rec;
      std::memset(&rec, 0x5A, sizeof rec);
      const int32_t n = UnPackN(message.data(), cut, &rec);
      p.Mix(&rec, sizeof rec);
      return n;
    });
  pass.Run("UnPack", [&](Pass &p) {
    std::string whole = message;
    whole.resize(MSGFRAME_MAX_MESSAGE, '9');
    MsgRecord rec;
    std::memset(&rec, 0x5A, sizeof rec);
    const int32_t n = UnPack(whole.data(), &rec);
    p.Mix(&rec, sizeof rec);
    return n;
  });
  pass.Run("MsgFrameMeasure", [&](Pass &) { return MsgFrameMeasure(message.data(), length); });
}

// The exports that take no record: the catalogue, the layout and the texts.
void DescribeAll(Pass &pass, const std::vector<Definition> &definitions) {
  pass.Case("the catalogue's pairs");
  for (const Definition &def : definitions)
    pass.Run("MsgFrameFind", [&](Pass &p) {
      unsigned char bitmap[8] = {};
      const int32_t n = MsgFrameFind(def.Type, def.Group, bitmap);
      p.Mix(bitmap, sizeof bitmap);
      return n;
    });
  pass.Case("indices, results and an unknown pair");
  pass.Run("MsgFrameFind", [&](Pass &) {
    unsigned char bitmap[8];
    return MsgFrameFind("99999", "999", bitmap);
  });
  pass.Run("MsgFrameDefinitionCount", [](Pass &) { return MsgFrameDefinitionCount(); });
  for (int32_t i : {INT_MIN, -1, 0, 1, 245, 246, INT_MAX})
    pass.Run("MsgFrameDefinition", [&](Pass &p) {
      Definition def = {};
      const int32_t n = MsgFrameDefinition(i, def.Type, def.Group, def.Bitmap);
      p.Mix(&def, sizeof def);
      return n;
    });
  pass.Run("MsgFrameRecordSize", [](Pass &) { return MsgFrameRecordSize(); });
  for (int32_t i : {INT_MIN, -1, 0, 8, 53, 54, INT_MAX})
    pass.Run("MsgFrameMember", [&](Pass &p) {
      MsgFrameMemberInfo info = {};
      const int32_t n = MsgFrameMember(i, &info);
      p.Mix(&info, sizeof info);
      return n;
    });
  for (int32_t result : {INT_MIN, -5, -4, -3, -2, -1, 0, 1, INT_MAX})
    for (int32_t decoding : {0, 1, INT_MIN})
      pass.Run("MsgFrameResultText", [&](Pass &p) {
        const char *text = MsgFrameResultText(result, decoding);
        p.Mix(text, std::strlen(text));
        return 0;
      });
  pass.Run("MsgFrameBuild", [](Pass &) { return MsgFrameBuild(); });
  pass.Run("MsgFrameVersion", [](Pass &p) {
    const char *text = MsgFrameVersion();
    p.Mix(text, std::strlen(text));
    return 0;
  });
}

// What every pass calls the exports with, made once with the exceptions masked.
struct Inputs {
  std::vector<Definition> Definitions;
  std::vector<MsgRecord> Records;  // each definition with each turn of the hostile values
  std::vector<std::string> Labels;
  std::vector<std::string> Messages;  // every number field of a message with hostile texts
};

// The amounts and integers of record c of a definition are the tables' from entry c on, one
// member after another, so that each member meets each value on each definition.
Inputs MakeInputs() {
  Inputs inputs;
  inputs.Definitions = Definitions();
  const std::vector<uint64_t> amounts = HostileAmounts();
  const std::vector<Member> amountMembers = Members(MSGFRAME_KIND_AMOUNT);
  const std::vector<Member> integerMembers = Members(MSGFRAME_KIND_INTEGER);
  const size_t integers = std::size(kHostileIntegers);
  for (const Definition &def : inputs.Definitions) {
    for (size_t c = 0; c < amounts.size(); ++c) {
      MsgRecord rec;
      std::memset(&rec, 0, sizeof rec);
      std::memcpy(rec.MsgType, def.Type, sizeof rec.MsgType);
      std::memcpy(rec.GroupCode, def.Group, sizeof rec.GroupCode);
      for (size_t k = 0; k < amountMembers.size(); ++k)
        Store(rec, amountMembers[k].Offset, &amounts[(c + k) % amounts.size()], 8);
      for (size_t k = 0; k < integerMembers.size(); ++k)
        Store(rec, integerMembers[k].Offset, &kHostileIntegers[(c + k) % integers], 4);
      inputs.Records.push_back(rec);
      inputs.Labels.push_back(std::string("definition ") + def.Type + "/" + def.Group +
                              ", hostile values from entry " + std::to_string(c));
    }
  }
  std::vector<Member> numbers = amountMembers;
  numbers.insert(numbers.end(), integerMembers.begin(), integerMembers.end());
  std::sort(numbers.begin(), numbers.end(),
            [](const Member &a, const Member &b) { return a.Offset < b.Offset; });
  for (size_t shift = 0; shift < std::size(kHostileTexts); ++shift)
    inputs.Messages.push_back(HostileMessage(numbers, shift));
  return inputs;
}

const Inputs &TheInputs() {
  static const Inputs inputs = MakeInputs();
  return inputs;
}

void CallEverything(Pass &pass, const Inputs &inputs) {
  for (size_t i = 0; i < inputs.Records.size(); ++i) {
    pass.Case(inputs.Labels[i]);
    EncodeAll(pass, inputs.Records[i]);
  }
  for (size_t i = 0; i < inputs.Messages.size(); ++i) {
    pass.Case("the message of hostile texts from entry " + std::to_string(i));
    DecodeAll(pass, inputs.Messages[i]);
  }
  DescribeAll(pass, inputs.Definitions);
}

std::string Listed(const std::vector<std::string> &failures) {
  std::string text;
  for (const std::string &failure : failures)
    text += failure + "\n";
  return text;
}

TEST(FloatingPoint, NoExportRaisesInvalidDivideByZeroOrOverflow) {
  Pass masked(ReadControl());
  CallEverything(masked, TheInputs());
  EXPECT_TRUE(masked.Failures.empty()) << Listed(masked.Failures);
}

TEST(FloatingPoint, EveryExportGivesTheSameWithTheExceptionsUnmasked) {
  const Inputs &inputs = TheInputs();
  Pass masked(ReadControl());
  CallEverything(masked, inputs);
  uint64_t unmaskedDigest;
  std::vector<std::string> failures;
  {
    const Unmasked unmasked;
    const Control hostile = ReadControl();
#if MSGFRAME_TEST_X86
    // valgrind runs the code on a CPU of its own, which keeps no exception masks.
    if ((hostile.Mxcsr & 0x680u) != 0 && UnderValgrind())
      GTEST_SKIP() << "valgrind's CPU does not unmask floating-point exceptions";
    // Invalid, divide-by-zero and overflow are unmasked in MXCSR, and in the x87 control word
    // but on 64-bit Windows, whose _controlfp sets MXCSR alone (no code there uses the x87).
    ASSERT_EQ(hostile.Mxcsr & 0x680u, 0u);
#if !defined(_WIN64)
    ASSERT_EQ(hostile.X87 & 0x0Du, 0u);
#endif
#endif
    const auto previous = std::signal(SIGFPE, OnTrap);
    Pass pass(hostile);
    CallEverything(pass, inputs);
    std::signal(SIGFPE, previous);
    unmaskedDigest = pass.Digest;
    failures = pass.Failures;
  }
  EXPECT_TRUE(failures.empty()) << Listed(failures);
  EXPECT_EQ(unmaskedDigest, masked.Digest);
}

// What the hostile amounts give: refused exactly where scaling leaves no finite number. (No
// definition carries field 32, the one scaled by 10000.)
TEST(FloatingPoint, LargeAmountsAreRefusedExactlyWhereScalingOverflows) {
  struct Case {
    int32_t Field;
    double Amount;
    int32_t Packed;  // 0: a message
  };
  const double hundredths = LargestScalable(100);
  const std::vector<Definition> &definitions = TheInputs().Definitions;
  const Case cases[] = {
      {8, 1e307, MSGFRAME_NOT_FINITE},
      {8, -1e307, MSGFRAME_NOT_FINITE},
      {8, hundredths, 0},
      {8, -hundredths, 0},
      {8, std::nextafter(hundredths, HUGE_VAL), MSGFRAME_NOT_FINITE},
      {12, 1.7e306, 0},
      {12, 1.8e306, MSGFRAME_NOT_FINITE},
      {4, DBL_MAX, 0},  // field 4 travels unscaled
      {4, -DBL_MAX, 0},
  };
  for (const Case &c : cases) {
    char amount[32];
    std::snprintf(amount, sizeof amount, "%.17g", c.Amount);
    SCOPED_TRACE("field " + std::to_string(c.Field) + " = " + amount);
    const Definition *carrier = nullptr;
    for (const Definition &def : definitions)
      if (def.Bitmap[(c.Field - 1) / 8] & (0x80 >> ((c.Field - 1) % 8))) carrier = &def;
    ASSERT_NE(carrier, nullptr);
    MsgFrameMemberInfo info;
    ASSERT_EQ(MsgFrameMember(c.Field, &info), 0);
    MsgRecord rec;
    std::memset(&rec, 0, sizeof rec);
    std::memcpy(rec.MsgType, carrier->Type, sizeof rec.MsgType);
    std::memcpy(rec.GroupCode, carrier->Group, sizeof rec.GroupCode);
    Store(rec, info.Offset, &c.Amount, sizeof c.Amount);
    const Unmasked unmasked;
    char out[MSGFRAME_MAX_PACKED];
    const int32_t packed = PackN(out, sizeof out, &rec);
    const int32_t checked = MsgFrameCheck(&rec, nullptr, 0);
    if (c.Packed == 0) {
      EXPECT_GT(packed, 0);
      EXPECT_EQ(checked, 1);  // the amount is far wider than its field
    } else {
      EXPECT_EQ(packed, c.Packed);
      EXPECT_EQ(checked, c.Packed);
    }
  }
}

}  // namespace
