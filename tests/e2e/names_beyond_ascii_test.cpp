// Names beyond ASCII as a user meets them: in a UTF-8 locale a name typed at
// a prompt and the same name given on the command line are one file, shown
// as spelled, and new files get names in UTF-8; in the C locale a name's
// bytes pass to the host as they are.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "e2e_fixture.h"

namespace nublo::e2e {
namespace {

namespace fs = std::filesystem;

// UTF-8 spellings, and what the screen shows for code page 437 bytes.
const std::string cafe = "caf\xc3\xa9.txt";                   // café.txt
const std::string cafe_upper = "CAF\xc3\xa9.TXT";             // CAFé.TXT: only a to z fold
const std::string resume_typed = "R\xc3\xa9sum\xc3\xa9.txt";  // Résumé.txt
const std::string resume_created = "r\xc3\xa9sum\xc3\xa9.txt";
const std::string euro = "\xe2\x82\xac.txt";   // €.txt: no such character in code page 437
const std::string latin_cafe = "caf\xe9.txt";  // byte 233 alone: no UTF-8
const std::string label = std::string(26, ' ');

class NamesBeyondAscii : public E2eTest {
 protected:
  // The program with these arguments, in a UTF-8 locale or in the C locale.
  PtySession start(const std::vector<std::string>& args, bool utf8) const {
    PtyOptions options = nublo_options(args);
    if (!utf8) {
      for (auto& [name, value] : options.env)
        if (name == "LANG") value = "C";
    }
    return PtySession(options);
  }

  // Runs to the end with the names still missing typed at their prompts.
  PtySession run(const std::vector<std::string>& args, const std::vector<std::string>& typed,
                 ExitStatus expected, bool utf8 = true) const {
    PtySession s = start(args, utf8);
    int row = 10 + 2 * static_cast<int>(args.size());
    for (const std::string& name : typed) {
      const std::string prompt = row == 10 ? "Input File: ? " : "Output File: ? ";
      EXPECT_TRUE(s.wait_for_text(row, 27, prompt)) << s.dump();
      s.send(name + "\r");
      row += 2;
    }
    const auto status = s.wait_exit();
    EXPECT_TRUE(status) << s.dump();
    if (status) {
      EXPECT_EQ(*status, expected) << s.dump();
    }
    return s;
  }

  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir()))
      names.insert(entry.path().filename().string());
    return names;
  }
};

TEST_F(NamesBeyondAscii, TypedAndGivenOnTheCommandLineOneNameOpensOneFile) {
  const std::string text = "caf\xc3\xa9 au lait\r\n";
  write_file(cafe, text);
  {
    PtySession s = run({}, {cafe, "typed.txt"}, ExitStatus::exit_code(0));
    EXPECT_EQ(s.text_at(10, 41, 8), "caf\xc3\xa9.txt") << s.dump();
  }
  {
    PtySession s = run({cafe, "given.txt"}, {}, ExitStatus::exit_code(0));
    EXPECT_EQ(s.row_text(10), label + "Input File: " + cafe_upper) << s.dump();
  }
  EXPECT_EQ(read_file("typed.txt"), filtered(text));
  EXPECT_EQ(read_file("given.txt"), filtered(text));
  EXPECT_EQ(files(), (std::set<std::string>{cafe, "given.txt", "typed.txt"}));
}

TEST_F(NamesBeyondAscii, ANewOutputIsCreatedWithItsNameInUtf8) {
  write_file("in.txt", "data\r\n");
  {
    PtySession s = run({"in.txt"}, {resume_typed}, ExitStatus::exit_code(0));
    EXPECT_EQ(s.text_at(12, 42, 10), resume_typed) << s.dump();
  }
  EXPECT_EQ(files(), (std::set<std::string>{"in.txt", resume_created}));
  EXPECT_EQ(read_file(resume_created), filtered("data\r\n"));
  // From the command line it is the same file.
  run({"in.txt", resume_typed}, {}, ExitStatus::exit_code(0));
  EXPECT_EQ(files(), (std::set<std::string>{"in.txt", resume_created}));
  EXPECT_EQ(read_file(resume_created), filtered("data\r\n") + filtered("data\r\n"));
}

TEST_F(NamesBeyondAscii, TheSameFileTypedAsTheOutputIsRefused) {
  write_file(cafe, "kept\r\n");
  PtySession s = run({cafe}, {cafe}, ExitStatus::exit_code(1));
  EXPECT_EQ(s.row_text(13), "Unable to open " + cafe) << s.dump();
  EXPECT_EQ(read_file(cafe), "kept\r\n");
  EXPECT_EQ(files(), (std::set<std::string>{cafe}));
}

// A character that code page 437 cannot spell is '?', which no file name
// may hold: "Unable to open " with the name as shown, and nothing created.
TEST_F(NamesBeyondAscii, ANameCodePage437CannotSpellIsRefused) {
  write_file("in.txt", "data\r\n");
  {
    PtySession s = run({euro, "out.txt"}, {}, ExitStatus::exit_code(1));
    EXPECT_EQ(s.row_text(10), label + "Input File: ?.TXT") << s.dump();
    EXPECT_EQ(s.row_text(13), "Unable to open ?.TXT") << s.dump();
  }
  {
    PtySession s = run({"in.txt", "na\xc3\xafve-\xe6\x97\xa5.txt"}, {}, ExitStatus::exit_code(1));
    EXPECT_EQ(s.row_text(13), "Unable to open NA\xc3\xafVE-?.TXT") << s.dump();
  }
  EXPECT_EQ(files(), (std::set<std::string>{"in.txt"}));
  EXPECT_EQ(read_file("in.txt"), "data\r\n");
}

// A host name that is no UTF-8 is reached from the command line by its own
// bytes; the screen shows them as code page 437 (233 is theta).
TEST_F(NamesBeyondAscii, AHostNameThatIsNoUtf8IsOpenedFromTheCommandLine) {
  write_file(latin_cafe, "latin\r\n");
  PtySession s = run({latin_cafe, "out.txt"}, {}, ExitStatus::exit_code(0));
  EXPECT_EQ(s.row_text(10), label + "Input File: CAF\xce\x98.TXT") << s.dump();
  EXPECT_EQ(read_file("out.txt"), filtered("latin\r\n"));
  EXPECT_EQ(files(), (std::set<std::string>{latin_cafe, "out.txt"}));
}

// The C locale, as before: bytes pass between the command line, the prompts
// and the host unchanged, and the screen shows ASCII stand-ins.
TEST_F(NamesBeyondAscii, TheCLocalePassesBytesAsTheyAre) {
  write_file(cafe, "coffee\r\n");
  write_file(latin_cafe, "latin\r\n");
  {
    // The two bytes of e acute are two glyphs of code page 437: + and -.
    PtySession s = run({cafe, "out.txt"}, {}, ExitStatus::exit_code(0), false);
    EXPECT_EQ(s.row_text(10), label + "Input File: CAF+-.TXT") << s.dump();
  }
  EXPECT_EQ(read_file("out.txt"), filtered("coffee\r\n"));
  {
    PtySession s = run({cafe, cafe}, {}, ExitStatus::exit_code(1), false);
    EXPECT_EQ(s.row_text(13), "Unable to open CAF+-.TXT") << s.dump();
  }
  run({latin_cafe, "latin.out"}, {}, ExitStatus::exit_code(0), false);
  EXPECT_EQ(read_file("latin.out"), filtered("latin\r\n"));
  // A name the locale calls unspellable is only bytes here: it is created.
  run({"out.txt", euro}, {}, ExitStatus::exit_code(0), false);
  // Typed keys arrive as ISO 8859-1: e acute (233) is the byte 130, which
  // reaches the host as it is.
  run({"out.txt"}, {"R\xe9sum\xe9.txt"}, ExitStatus::exit_code(0), false);
  EXPECT_EQ(files(), (std::set<std::string>{cafe, latin_cafe, "out.txt", "latin.out", euro,
                                            "r\x82sum\x82.txt"}));
  EXPECT_EQ(read_file(cafe), "coffee\r\n");
}

}  // namespace
}  // namespace nublo::e2e
