// msgframe: the command line around the library, for crafting, reading and explaining messages.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>

#include "commands.h"
#include "in_order_workers.h"
#include "shared/bytes.h"

namespace msgframe::tool {

namespace {

// Closes the footers of pack, unpack and explain. The catalog command words its own, since its 1
// means that no definition matched.
const char kExitStatus[] =
    "Exit status: 0 when every record or message went through; 1 when one failed\n"
    "(standard error names the record or message, the field and why); 2 on a usage error.";

// Stands in pack's footer and repeats by hand what the JSON reader and the check levels do, so a
// change there needs one here. The default is named here as plain text, while --check takes its
// default from PackOptions: changing that one leaves this line behind.
const char kRecordForm[] =
    "A record is a JSON object keyed by member name: MsgType, GroupCode, Fld02 ... Fld53.\n"
    "Texts are JSON strings, or {\"hex\": \"...\"} for bytes that are not UTF-8; raw fields\n"
    "are hex strings of exactly their width; integer fields JSON integers; amount fields\n"
    "JSON numbers in the record's unit (12.34, not 1234). Members left out are empty or 0.\n"
    "Records follow each other (JSON Lines, or objects over several lines) or stand in one\n"
    "JSON array. A value its slot cannot hold is refused. --check says what else is:\n"
    "  cut     (the default) what would not travel as the record holds it: a number\n"
    "          wider than its field, and a member the definition does not carry\n"
    "  strict  also an amount with more decimals than its field carries\n"
    "  none    nothing more: the message carries what Pack makes of the record\n"
    "A failing record is reported (file, line, record, member, why) and skipped; the\n"
    "others are written.";

// Shared by the three commands that take --frame. In the ascii4 example a message of 58 bytes gets
// the header 0058, and the frame is 62 bytes long, as the header's own 4 are not counted. The text
// ends without a line end, so each footer adds its own.
const char kFrames[] =
    "With --frame each message stands behind a header that counts its bytes (the header's not\n"
    "included), as TCP links frame them: len2 and len4 in 2 or 4 bytes, most significant\n"
    "first, ascii4 in 4 decimal digits (0058). --hex does not go with it.";

// Only for the commands that read frames, unpack and explain. It is a std::string because the
// limit is joined in from MSGFRAME_MAX_MESSAGE, so that the help follows the constant.
const std::string kFramedFaults =
    "A frame's header says where the next one starts: a message that disagrees with its\n"
    "header (the bytes it takes, as the decoder measures them) or is malformed is reported\n"
    "and skipped, and so is an empty frame (a header of 0). A header above " +
    std::to_string(MSGFRAME_MAX_MESSAGE) +
    " (no message\n"
    "is longer) or, with ascii4, not all digits ends the file: where the next message starts\n"
    "is unknown. So does the end of the input inside a frame.";

// Built from the same kMostJobs that CheckJobs compares with, so the help and the refusal name one
// limit.
const std::string kJobsHelp = "Convert on N threads (0: one per core; at most " +
                              std::to_string(kMostJobs) + "); the output stays in input order";

// An option's value as a message about it shows it: quoted, cut short.
std::string Shown(const std::string &text) {
  // Cuts before it escapes, so that no escape sequence is cut in half. A value of 12 bytes stays
  // whole; one of 13 shows its first 12 and three dots.
  return shared::Escaped(text.size() > 12 ? text.substr(0, 12) + "..." : text);
}

// --jobs takes a whole number up to kMostJobs; a message in words otherwise.
std::string CheckJobs(const std::string &text) {
  // These tests keep std::stoi from throwing: the empty text needs its own, since all_of is true
  // of an empty range, and three digits cannot overflow an int. The length also refuses 0004, and
  // would have to grow with a kMostJobs above 999.
  const bool digits =
      !text.empty() && text.size() <= 3 &&
      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  // stoi runs only when digits is true. An empty result tells CLI11 that the value is accepted;
  // any other text is the error it reports.
  if (digits && std::stoi(text) <= kMostJobs) return "";
  return "takes a whole number of threads from 0 (one per core) to " + std::to_string(kMostJobs) +
         ", not " + Shown(text);
}

// --frame takes a framing's name.
std::string CheckFraming(const std::string &text) {
  // AddFraming's callback dereferences FramingNamed's result without a test, so this check has to
  // refuse every name that lookup does not know.
  if (FramingNamed(text)) return "";
  return "takes " + FramingNames(", ", " or ") + ", not " + Shown(text);
}

// --check takes a level's name.
std::string CheckCheckLevel(const std::string &text) {
  // Uses the same lookup as the --check callback in AddPack, which dereferences the result on the
  // strength of this test.
  if (shared::ParseCheckLevel(text)) return "";
  return "takes " + shared::CheckLevelNames(", ", " or ") + ", not " + Shown(text);
}

// The callback keeps a reference to framing, which must therefore outlive the parse. CLI11
// validates a value before it calls back, so the name is a known one by then. The default_str is
// only shown in the help: without --frame, framing keeps the value the caller gave it. The text in
// what opens the help sentence, as in "Write each message" behind a header.
void AddFraming(CLI::App &command, Framing &framing, const std::string &what) {
  command
      .add_option_function<std::string>(
          "--frame", [&framing](const std::string &name) { framing = *FramingNamed(name); },
          what +
              " behind a header of its length: 2 or 4 bytes, big-endian (len2, len4), or 4 "
              "ASCII digits (ascii4); none: back to back")
      ->type_name(FramingNames("|", "|"))
      ->check(CLI::Validator(CheckFraming, ""))
      ->default_str("none");
}

// Hex lines carry no header: --hex and a framing other than none do not go together.
bool HexWithFrame(const std::string &command, const ReadOptions &options) {
  // Tests the framing's value, not whether --frame was given, so --hex with --frame none passes.
  // Excluding one option from the other in CLI11 would refuse that pair too. True means the
  // complaint is made and the caller has only to return the usage status.
  if (!options.Hex || options.Frame == Framing::None) return false;
  Complain(command, std::string("--hex ") + (command == "pack" ? "writes" : "reads") +
                        " hex lines, which carry no header; --frame " + FramingName(options.Frame) +
                        " is for binary messages: give one of them");
  return true;
}

// A name without dashes makes the option positional, and the vector lets it take several files.
// With none given, files stays empty, which the help promises to treat as standard input.
void AddFiles(CLI::App &command, std::vector<std::string> &files, const std::string &what) {
  command.add_option("FILE", files, what + ", read in turn (default or -: standard input)")
      ->type_name("");
}

// CheckJobs sees the text before CLI11 converts it to a number, so a bad value gets that
// function's wording and not the library's conversion error.
void AddReadOptions(CLI::App &command, ReadOptions &options, const std::string &what) {
  AddFiles(command, options.Files, what);
  command.add_option("-j,--jobs", options.Jobs, kJobsHelp)
      ->type_name("N")
      ->check(CLI::Validator(CheckJobs, ""));
  command.add_flag("--quiet", options.Quiet, "No progress line on a terminal for a large file");
}

// The callbacks and bound options write into options during the parse, so it must live until then.
// The returned subcommand belongs to app; Run uses it to ask which command was given.
CLI::App *AddPack(CLI::App &app, PackOptions &options) {
  CLI::App *pack = app.add_subcommand("pack", "Pack JSON records into messages");
  AddReadOptions(*pack, options, "JSON records: JSON Lines, objects or an array of them");
  pack->add_flag("--hex", options.Hex, "Write one hex line per message instead of binary");
  AddFraming(*pack, options.Frame, "Write each message");
  CLI::Option *check =
      pack->add_option_function<std::string>(
              "--check",
              [&options](const std::string &name) {
                // Has a value here, since CheckCheckLevel has already accepted the name.
                options.Check = *shared::ParseCheckLevel(name);
              },
              "What to refuse beyond what the record cannot hold")
          ->type_name(shared::CheckLevelNames("|", "|"))
          ->check(CLI::Validator(CheckCheckLevel, ""))
          ->default_str(shared::CheckLevelName(options.Check));
  // Sets the same field as --check. The exclusion holds in whichever order the two are given;
  // without it the result of using both would hang on which callback ran last. In unpack and
  // explain, --strict is another setting, ReadOptions::Strict.
  pack->add_flag_callback(
          "--strict", [&options] { options.Check = shared::CheckLevel::Strict; },
          "The same as --check strict")
      ->excludes(check);
  // The first array is turned into a std::string because + cannot join two character arrays.
  pack->footer(
      std::string(kRecordForm) + "\n\n" + kFrames +
      "\n\nExamples:\n"
      "  msgframe pack --hex examples/basic.jsonl\n"
      "  echo '{\"MsgType\": \"2100\", \"GroupCode\": \"01\", \"Fld05\": 42}' | "
      "msgframe pack > msg.bin\n"
      "  msgframe pack --frame len2 examples/basic.jsonl > /dev/tcp/127.0.0.1/7000   # bash\n"
      "  msgframe catalog --type 2100 --group 01 --template   # a record to start from\n\n" +
      kExitStatus);
  return pack;
}

CLI::App *AddUnpack(CLI::App &app, ReadOptions &options) {
  CLI::App *unpack = app.add_subcommand("unpack", "Read messages into JSON records");
  AddReadOptions(*unpack, options, "Messages: binary, back to back, or hex lines with --hex");
  unpack->add_flag("--hex", options.Hex, "Read one hex message per line instead of binary");
  AddFraming(*unpack, options.Frame, "Read each message");
  unpack->add_flag("--strict", options.Strict,
                   "Refuse a message that explain marks with a note (lenient length prefixes and "
                   "numbers, a cut field 19, an infinite amount, a bitmap other than the "
                   "definition's)");
  unpack->footer(
      "Writes JSON Lines: MsgType and every announced field, typed as pack reads them, so\n"
      "that pack turns the output back into the same bytes. A text that is not UTF-8 is\n"
      "written as {\"hex\": \"...\"}; an amount too large to be finite as \"inf\".\n"
      "A binary stream stops at a malformed message (where the next one starts is unknown);\n"
      "a malformed hex line is reported and skipped.\n\n" +
      std::string(kFrames) + "\n" + kFramedFaults +
      "\n\nExamples:\n"
      "  msgframe unpack msg.bin\n"
      "  msgframe unpack --hex capture.hex | msgframe pack --hex\n"
      "  msgframe unpack --frame ascii4 capture.bin\n\n" +
      kExitStatus);
  return unpack;
}

CLI::App *AddExplain(CLI::App &app, ReadOptions &options) {
  CLI::App *explain =
      app.add_subcommand("explain", "Show messages field by field and name what is wrong");
  AddReadOptions(*explain, options, "Messages: binary, back to back, or hex lines with --hex");
  explain->add_flag("--hex", options.Hex, "Read one hex message per line instead of binary");
  AddFraming(*explain, options.Frame, "Read each message");
  // Sets the same field as unpack's --strict but promises less: the message is still shown and
  // only the exit status changes.
  explain->add_flag("--strict", options.Strict, "Exit with 1 when a message has a note");
  explain->footer(
      "For each field: its number, member, class, offset, length, the bytes as they travel\n"
      "(other bytes than printable ASCII as \\xHH) and the value as the record holds it. A\n"
      "malformed message shows the fields before the fault, then names the fault. A note\n"
      "line under a field marks what the format reads without a word: a length prefix or a\n"
      "number field whose bytes are not all digits (a number's after its sign), a field 19\n"
      "cut to the 6 bytes its slot holds, an amount read as infinite, a bitmap other than\n"
      "the definition's.\n\n" +
      std::string(kFrames) + "\nA frame line above each message shows its header and count.\n" +
      kFramedFaults +
      "\n\nExamples:\n"
      "  msgframe explain --hex examples/malformed/prefix-too-long.hex\n"
      "  msgframe pack examples/basic.jsonl | msgframe explain\n"
      "  msgframe pack --frame len4 examples/basic.jsonl | msgframe explain --frame len4\n\n" +
      kExitStatus);
  return explain;
}

CLI::App *AddCatalog(CLI::App &app, CatalogOptions &options) {
  CLI::App *catalog = app.add_subcommand("catalog", "List the built-in message definitions");
  // Neither this nor --group has a validator, so a code that matches nothing is no usage error but
  // the footer's status 1.
  catalog->add_option("--type", options.Type, "Only this message type, e.g. 0100");
  catalog->add_option("--group", options.Group, "Only this group code, e.g. 01");
  catalog->add_flag("--json", options.Json, "Write JSON Lines instead of a table");
  catalog->add_flag("--template", options.Template,
                    "Write a JSON record for each definition, every member it carries at a "
                    "placeholder of its type");
  catalog->footer(
      "With one definition left, the table also lists its fields, their class and length.\n\n"
      "Examples:\n"
      "  msgframe catalog --group 99\n"
      "  msgframe catalog --type 2100 --group 01\n"
      "  msgframe catalog --type 2100 --group 01 --template\n\n"
      "Exit status: 0; 1 when no definition matches; 2 on a usage error.");
  return catalog;
}

// Given a filter, get_subcommands searches all registered commands; without one it lists only
// those parsed, which before the parse would be none. The name must match exactly, case included.
bool IsCommand(CLI::App &app, const std::string &name) {
  return !app.get_subcommands([&](CLI::App *command) { return command->get_name() == name; })
              .empty();
}

// The option structs must be filled in before the commands run and outlive the parse that writes
// to them, so they live here. The order is fixed: register the commands, refuse an unknown one,
// parse, then run the one that was parsed.
int Run(int argc, char **argv) {
  CLI::App app{
      "Packs records into bitmap-framed messages, reads them back, explains them and "
      "lists the built-in message definitions.",
      "msgframe"};
  app.set_version_flag("--version", "msgframe " MSGFRAME_VERSION);
  // Exactly one command must be given, which is what lets the last return assume catalog.
  app.require_subcommand(1);
  app.footer("Run 'msgframe COMMAND --help' for the details of a command.");
  PackOptions pack;
  ReadOptions unpack, explain;
  CatalogOptions catalog;
  const CLI::App *packCommand = AddPack(app, pack);
  const CLI::App *unpackCommand = AddUnpack(app, unpack);
  const CLI::App *explainCommand = AddExplain(app, explain);
  AddCatalog(app, catalog);
  // Needs the commands registered and must come before the parse, which would otherwise report the
  // word in CLI11's terms. A first argument that starts with a dash is left to the parser.
  if (argc > 1 && argv[1][0] != '-' && !IsCommand(app, argv[1])) {
    std::cerr << "msgframe: unknown command \"" << argv[1]
              << "\" (the commands are pack, unpack, explain and catalog)\n";
    return kUsageError;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &error) {
    // CLI11 throws for --help and --version too, with an exit code of 0. Their text goes to out,
    // that of a real error to standard error.
    std::ostringstream out;  // --help and --version: their text, written as the data is
    // CLI11 has its own code for each kind of error; all but 0 become the one usage status the
    // help documents.
    const int status = app.exit(error, out, std::cerr) == 0 ? kSuccess : kUsageError;
    WriteOut(out.str());
    // Asked after the write, so that help which could not be written ends in failure and not in
    // success.
    const std::string fault = OutputFault();
    if (fault.empty()) return status;
    std::cerr << "msgframe: cannot write to standard output: " << fault << '\n';
    return kFailure;
  }
  // The option conflict is tested before the command starts, so a usage error leaves the input
  // unread.
  if (packCommand->parsed()) return HexWithFrame("pack", pack) ? kUsageError : RunPack(pack);
  if (unpackCommand->parsed())
    return HexWithFrame("unpack", unpack) ? kUsageError : RunUnpack(unpack);
  if (explainCommand->parsed())
    return HexWithFrame("explain", explain) ? kUsageError : RunExplain(explain);
  return RunCatalog(catalog);
}

}  // namespace
}  // namespace msgframe::tool

int main(int argc, char **argv) {
  msgframe::tool::GuardOutput();
  try {
    return msgframe::tool::Run(argc, argv);
  } catch (const std::exception &error) {
    // Parse errors end inside Run; what arrives here is the rest, such as memory running out or an
    // option registered wrongly, and it counts as a failure, not as wrong usage.
    std::cerr << "msgframe: " << error.what() << '\n';
    return msgframe::tool::kFailure;
  }
}
