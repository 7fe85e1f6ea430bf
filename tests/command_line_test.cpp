#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nublo {
namespace {

CommandLine read(std::vector<const char*> args, LocaleEncoding encoding = LocaleEncoding::bytes) {
  args.insert(args.begin(), "nublo");
  return read_command_line(static_cast<int>(args.size()), args.data(), encoding);
}

std::string describe(const std::vector<const char*>& args) {
  std::string text;
  for (const char* arg : args) text += std::string("[") + arg + "]";
  return text;
}

// Only the exact spellings, in their one place, are options; every other
// command line is the command tail, as it always was.
TEST(CommandLine, OptionsOnlyAloneOrFirstAndExactlySpelled) {
  struct Case {
    std::vector<const char*> args;
    Command command;
    std::string tail;
  };
  const Case cases[] = {
      {{}, Command::run, ""},
      {{"--help"}, Command::help, ""},
      {{"--version"}, Command::version, ""},
      {{"--help", "out.txt"}, Command::run, "--HELP OUT.TXT"},
      {{"in.txt", "--help"}, Command::run, "IN.TXT --HELP"},
      {{"--version", "--help"}, Command::run, "--VERSION --HELP"},
      {{"-h", "notes.txt"}, Command::run, "-H NOTES.TXT"},
      {{"--HELP"}, Command::run, "--HELP"},
      {{"-help"}, Command::run, "-HELP"},
      {{"--help "}, Command::run, "--HELP "},
      {{"--", "--help", "out"}, Command::run, "--HELP OUT"},
      {{"--", "--version"}, Command::run, "--VERSION"},
      {{"--", "--"}, Command::run, "--"},
      {{"--"}, Command::run, ""},
      {{"--", "--batch", "in.txt", "out.txt"}, Command::run, "--BATCH IN.TXT OUT.TXT"},
      {{"in.txt", "--", "out.txt"}, Command::run, "IN.TXT -- OUT.TXT"},
      {{"in.txt", "--batch", "a", "b"}, Command::run, "IN.TXT --BATCH A B"},
      {{"---batch", "a", "b"}, Command::run, "---BATCH A B"},
  };
  for (const Case& c : cases) {
    const CommandLine line = read(c.args);
    EXPECT_EQ(line.command, c.command) << describe(c.args);
    EXPECT_EQ(line.tail, c.tail) << describe(c.args);
  }
}

// Each argument of --batch is one name as it stands: blanks, commas, case
// and a leading -- all kept.
TEST(CommandLine, BatchTakesTwoWholeNames) {
  const CommandLine line = read({"--batch", " my file, v2.txt", "--Out.TXT "});
  EXPECT_EQ(line.command, Command::batch);
  EXPECT_EQ(line.input_name, " my file, v2.txt");
  EXPECT_EQ(line.output_name, "--Out.TXT ");
  EXPECT_EQ(line.tail, "");

  // In a UTF-8 locale each name is read into code page 437, as the tail is.
  const CommandLine utf8 =
      read({"--batch", "caf\xc3\xa9.txt", "\xe2\x82\xac.txt"}, LocaleEncoding::utf8);
  EXPECT_EQ(utf8.command, Command::batch);
  EXPECT_EQ(utf8.input_name, "caf\x82.txt");
  EXPECT_EQ(utf8.output_name, "?.txt");  // the euro sign has no code page 437 byte
  EXPECT_EQ(read({"--", "caf\xc3\xa9.txt"}, LocaleEncoding::utf8).tail, "CAF\x82.TXT");
}

// Without its two names, or with more, --batch is a usage error that says
// what is wrong.
TEST(CommandLine, BatchWithoutItsTwoNamesIsAUsageError) {
  const std::vector<const char*> wrong[] = {
      {"--batch"},
      {"--batch", "in.txt"},
      {"--batch", "", "out.txt"},
      {"--batch", "in.txt", ""},
      {"--batch", "a", "b", "c"},
  };
  for (const auto& args : wrong) {
    const CommandLine line = read(args);
    EXPECT_EQ(line.command, Command::usage_error) << describe(args);
    const std::string text = usage_error_text(line);
    EXPECT_EQ(text.rfind("nublo: ", 0), 0u) << text;
    EXPECT_NE(text.find("Usage: nublo --batch INPUT OUTPUT"), std::string::npos) << text;
  }
  EXPECT_NE(usage_error_text(read({"--batch", "in.txt"})).find("output name"), std::string::npos);
  EXPECT_NE(usage_error_text(read({"--batch", "", "out.txt"})).find("input name"),
            std::string::npos);
}

}  // namespace
}  // namespace nublo
