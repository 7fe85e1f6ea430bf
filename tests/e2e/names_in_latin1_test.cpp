// Names in a locale whose character set is ISO 8859-1, made with localedef
// into a private folder (LOCPATH): a name typed at a prompt and the same
// name on the command line are one file, spelled in ISO 8859-1 on the host,
// and the screen draws the glyphs that ISO 8859-1 has as themselves.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace nublo::e2e {
namespace {

namespace fs = std::filesystem;

const std::string latin_cafe = "caf\xe9.txt";  // café.txt in ISO 8859-1

class NamesInLatin1 : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    locales_ = dir().parent_path() / (dir().filename().string() + "-locales");
    const std::string command = "localedef -f ISO-8859-1 -i fr_FR '" +
                                (locales_ / "fr_FR.ISO-8859-1").string() + "' >/dev/null 2>&1";
    fs::create_directories(locales_);
    const int status = std::system(command.c_str());
    if (status != 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 1 &&
                         fs::exists(locales_ / "fr_FR.ISO-8859-1"))) {
      GTEST_SKIP() << "localedef cannot make fr_FR.ISO-8859-1 (Debian package locales)";
    }
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(locales_, ignored);
    E2eTest::TearDown();
  }

  // The program in that locale. The terminal emulator reads UTF-8, so what
  // the program draws is checked in the bytes it sends.
  PtySession start(const std::vector<std::string>& args) const {
    PtyOptions options = nublo_options(args);
    options.env.emplace_back("LOCPATH", locales_.string());
    options.env.emplace_back("LC_ALL", "fr_FR.ISO-8859-1");
    return PtySession(options);
  }

  fs::path locales_;
};

TEST_F(NamesInLatin1, ATypedNameAndTheCommandLineNameAreOneFile) {
  {
    SCOPED_TRACE("typed at the prompt");
    PtySession s = start({});
    ASSERT_TRUE(s.wait_for_text(10, 27, "Input File: ? ")) << s.dump();
    s.send(latin_cafe + "\r");
    ASSERT_TRUE(s.wait_for_text(12, 27, "Output File: ? ")) << s.dump();
    // é is drawn as itself, the byte 233 of ISO 8859-1, not in UTF-8 and
    // not as a stand-in.
    EXPECT_NE(s.raw_output().find('\xe9'), std::string::npos) << s.dump();
    EXPECT_EQ(s.raw_output().find("\xc3\xa9"), std::string::npos) << s.dump();
    s.send("out.txt\r");
    ASSERT_EQ(s.wait_exit(), ExitStatus::exit_code(0)) << s.dump();
  }
  EXPECT_TRUE(file_exists(latin_cafe)) << "the typed name is not the ISO 8859-1 name";
  write_file(latin_cafe, "abc\x0c");
  {
    SCOPED_TRACE("on the command line");
    PtySession s = start({latin_cafe, "copy.txt"});
    ASSERT_EQ(s.wait_exit(), ExitStatus::exit_code(0)) << s.dump();
    EXPECT_NE(s.raw_output().find("Input File: CAF\xe9.TXT"), std::string::npos) << s.dump();
  }
  EXPECT_EQ(read_file("copy.txt"), "abc\r\n\r\n");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir())) names.push_back(entry.path().filename());
  EXPECT_EQ(names.size(), 3u) << "one name for one file: café.txt, out.txt, copy.txt";
}

// ISO 8859-1 has the copyright sign and code page 437 has not: typed, it is
// a '?' that refuses the name, and nothing is created.
TEST_F(NamesInLatin1, ATypedCharacterCodePage437LacksRefusesTheName) {
  PtySession s = start({});
  ASSERT_TRUE(s.wait_for_text(10, 27, "Input File: ? ")) << s.dump();
  s.send(
      "a\xa9"
      "b.txt\r");
  ASSERT_TRUE(s.wait_for_text(12, 27, "Output File: ? ")) << s.dump();
  s.send("out.txt\r");
  ASSERT_EQ(s.wait_exit(), ExitStatus::exit_code(1)) << s.dump();
  EXPECT_NE(s.raw_output().find("Unable to open a?b.txt"), std::string::npos) << s.dump();
  EXPECT_TRUE(fs::is_empty(dir()));
}

}  // namespace
}  // namespace nublo::e2e
