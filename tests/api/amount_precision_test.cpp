// Amounts read from a message are the nearest double on every target. Each text below is one
// whose single quotient or product in the exact fast path lands one unit off when it is computed
// in extended precision and rounded again on the store, as x87 code does: a 32-bit x86 build
// without SSE2 arithmetic fails here.
#include <gtest/gtest.h>

#include <ios>
#include <string>

#include "msgframe.h"
#include "support/records.h"

namespace msgframe {
namespace {

struct AmountText {
  const char *Text;  // field 4: width 14, unscaled
  double Nearest;
};

constexpr AmountText kTwiceRoundedByX87[] = {
    {"0000000.002877", 0.002877},   {"0000000.005754", 0.005754},  {"000000.0010549", 0.0010549},
    {"000000.0014385", 0.0014385},  {"00000.00000491", 4.91e-6},   {"00000.00000982", 9.82e-6},
    {"00000969195e19", 9.69195e24}, {"0000010375e+22", 1.0375e26},
};

TEST(AmountPrecision, ReadsTheNearestDoubleWhereExtendedPrecisionRoundsTwice) {
  for (const AmountText &amount : kTwiceRoundedByX87) {
    const std::string message = testing::Header("0000", 4) + amount.Text;
    MsgRecord rec;
    ASSERT_EQ(UnPackN(message.data(), static_cast<int32_t>(message.size()), &rec), 26);
    EXPECT_EQ(rec.Fld04, amount.Nearest)
        << amount.Text << " read as " << std::hexfloat << rec.Fld04;
  }
}

}  // namespace
}  // namespace msgframe
