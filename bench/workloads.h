// The benchmark workloads: records filled as a host would fill them, and their messages.
#pragma once

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "msgframe.h"
#include "tables/catalog.h"

namespace msgframe::bench {

// Builds fixed, repeatable records and packs each one once, so that a workload holds both the
// records and their message bytes. Blank zeroes a record and sets its pair; Filled and Largest
// start from it, and Compact shortens what Filled made. Make then packs the records in order, and
// AllWorkloads gathers the named sets. Nothing is random, so two runs measure the same input.
template <size_t N>
void Put(char (&slot)[N], std::string_view text) {
  std::memset(slot, 0, N);
  // Text of N characters or more is cut to N - 1, which leaves the last zero from the memset as
  // terminator: 10 characters into an 8-byte slot copy 7.
  std::memcpy(slot, text.data(), text.size() < N ? text.size() : N - 1);
}

// Appends the 86-character phrase whole until the text is long enough, then trims: 150 takes two
// copies, 172 characters, cut to 150.
inline std::string Prose(size_t length) {
  static constexpr std::string_view kWords =
      "PAYMENT FOR INVOICE 2026-0042 REF ACME TRADING LTD ACCOUNT 00123456789 DUE ON RECEIPT ";
  std::string text;
  while (text.size() < length)
    text += kWords;
  text.resize(length);
  return text;
}

inline MsgRecord Blank(std::string_view type, std::string_view group) {
  MsgRecord rec;
  // The declaration leaves the fields indeterminate; zeroing makes each slot the callers don't set
  // empty or 0.
  std::memset(&rec, 0, sizeof rec);
  Put(rec.MsgType, type);
  Put(rec.GroupCode, group);
  return rec;
}

// Every slot holds a plausible value: names, account numbers, amounts with cents, mid-size texts.
inline MsgRecord Filled(std::string_view type, std::string_view group) {
  MsgRecord rec = Blank(type, group);
  Put(rec.Fld02, "AB");
  Put(rec.Fld03, "REFERENCE 2026-12-22 0001");
  rec.Fld04 = 1234567.0;
  rec.Fld05 = 123456;
  Put(rec.Fld06, "ABC12345678901");
  rec.Fld07 = 42;
  rec.Fld08 = 1234.56;
  rec.Fld09 = 12;
  Put(rec.Fld10, "BRANCH OFFICE NORTH");
  Put(rec.Fld11, "ACC000123456");
  rec.Fld12 = 99.99;
  Put(rec.Fld13, "TERMINAL 0042");
  rec.Fld14 = 3;
  Put(rec.Fld15, "JOHN SMITH");
  Put(rec.Fld16, "ZX81AB");
  Put(rec.Fld17, "4556737586899855");
  Put(rec.Fld18, "1 MAIN STREET, SPRINGFIELD, ILLINOIS 62701, UNITED STATES");
  Put(rec.Fld19, "62701");
  Put(rec.Fld20, "20261222");
  std::memcpy(rec.Fld22, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  rec.Fld25 = 1500.75;
  Put(rec.Fld27, "ACME CORPORATION LIMITED");
  Put(rec.Fld29, "EUR");
  rec.Fld31 = 1;
  rec.Fld33 = 2;
  rec.Fld35 = 3;
  Put(rec.Fld38, Prose(150));
  Put(rec.Fld39, "CUSTOMER SERVICE DESK");
  Put(rec.Fld40, "LONDON");
  rec.Fld43 = 4;
  Put(rec.Fld45, "ORDER 77-1234");
  rec.Fld48 = 250000.01;
  Put(rec.Fld50, Prose(200));
  Put(rec.Fld51, Prose(60));
  Put(rec.Fld52, Prose(120));
  Put(rec.Fld53, Prose(90));
  return rec;
}

// The largest definition's 20 fields with its three long texts at 36 bytes: a 311-byte message,
// the size of a typical field-dense message elsewhere.
inline MsgRecord Compact() {
  MsgRecord rec = Filled("2101", "05");
  // Filled put 150, 200 and 60 characters here, so index 36 falls inside each text and ends it
  // early.
  for (char *text : {rec.Fld38, rec.Fld50, rec.Fld51})
    text[36] = '\0';
  return rec;
}

inline MsgRecord Largest() {
  MsgRecord rec = Blank("9100", "99");
  for (char *text : {rec.Fld38, rec.Fld50, rec.Fld51, rec.Fld52, rec.Fld53}) {
    // 999 characters plus the terminator, so each of these slots must hold at least 1000 bytes.
    std::memset(text, 'T', 999);
    text[999] = 0;
  }
  return rec;
}

struct Workload {
  std::string Name;
  std::vector<MsgRecord> Records;
  std::vector<std::string> Messages;  // what Pack writes for each record
  size_t Bytes = 0;                   // all messages together
};

inline Workload Make(std::string name, std::vector<MsgRecord> records) {
  Workload w{std::move(name), std::move(records), {}, 0};
  for (const MsgRecord &rec : w.Records) {
    // Pack is given no capacity, so the buffer starts at the maximum size and shrinks to the
    // returned length.
    std::string message(MSGFRAME_MAX_PACKED, '\0');
    // Each record must be one that Pack accepts: a negative result would become a huge size here
    // and resize would throw.
    message.resize(static_cast<size_t>(Pack(message.data(), rec)));
    w.Bytes += message.size();
    w.Messages.push_back(std::move(message));
  }
  return w;
}

inline std::vector<Workload> AllWorkloads() {
  std::vector<MsgRecord> every;
  for (const MsgDef &def : MsgCatalog)
    every.push_back(Filled(def.MsgType, def.GroupCode));
  MsgRecord w2 = Filled("0100", "01");
  return {
      Make("w1", {Blank("2100", "01")}),  Make("w2", {w2}),
      Make("w3", {Filled("2101", "05")}), Make("w4", {Largest()}),
      Make("w5", std::move(every)),      Make("w6", {Compact()}),
  };
}

}  // namespace msgframe::bench
