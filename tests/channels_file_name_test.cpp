// Name resolution: the canonical name of a typed name, with current drive C
// and current directory WORK, and the device words.
#include <gtest/gtest.h>

#include <string>

#include "base/run_failure.h"
#include "channels/device_name.h"
#include "channels/file_name.h"

namespace nublo {
namespace {

DriveContext work_drives() {
  DriveContext drives;
  drives.current_drive = 'C';
  drives.current_directories['C'] = {"WORK"};
  drives.current_directories['D'] = {"TMP", "X"};
  return drives;
}

// The canonical name, or "failure N".
std::string resolved(std::string_view name, const DriveContext& drives = work_drives()) {
  try {
    return resolve_file_name(name, drives);
  } catch (const RunFailure& failure) {
    return "failure " + std::to_string(failure.code);
  }
}

struct NameCase {
  std::string name;
  std::string canonical;
};

TEST(FileNameTest, TypedNamesResolveToTheirCanonicalNames) {
  const std::string bad = "failure 64";
  const NameCase cases[] = {
      // The examples.
      {"in.txt", R"(C:\WORK\IN.TXT)"},
      {R"(..\a.b)", R"(C:\A.B)"},
      {"abcdefghijkl", R"(C:\WORK\ABCDEFGH.IJK)"},
      {R"(D:\X\Y.TEXT)", R"(D:\X\Y.TEX)"},
      {R"(C:\..\X)", bad},
      // One file, three spellings.
      {"IN.TXT", R"(C:\WORK\IN.TXT)"},
      {R"(.\in.txt)", R"(C:\WORK\IN.TXT)"},
      {R"(c:\work\in.txt)", R"(C:\WORK\IN.TXT)"},
      // Drives: another drive's current directory, and a drive that does not exist.
      {"d:x", R"(D:\TMP\X\X)"},
      {"D:", R"(D:\TMP\X\)"},
      {"C:", R"(C:\WORK\)"},
      {"F:x", "failure 68"},
      {"a:b", "failure 68"},
      {R"(F:\x)", R"(F:\X)"},
      // Dots.
      {".", R"(C:\WORK\)"},
      {"..", R"(C:\)"},
      {R"(sub\..)", R"(C:\WORK\)"},
      {R"(a\.\b)", R"(C:\WORK\A\B)"},
      {R"(a\b\..\..\c)", R"(C:\WORK\C)"},
      {R"(..\..\x)", bad},
      {R"(\..)", bad},
      {".x", bad},
      {"...", bad},
      {R"(a\...\b)", bad},
      {R"(.profile\x)", bad},
      {"a.b.c", bad},
      {"a.", R"(C:\WORK\A.)"},
      // The name part and the extension.
      {"abcdefghi", R"(C:\WORK\ABCDEFGH.I)"},
      {"abcdefghij", R"(C:\WORK\ABCDEFGH.IJ)"},
      {"abcdefgh.txt", R"(C:\WORK\ABCDEFGH.TXT)"},
      {"abcdefghij.txt", bad},
      {"a.bcdef", R"(C:\WORK\A.BCD)"},
      {"abcdefghijklmnop", R"(C:\WORK\ABCDEFGH.IJK)"},
      {R"(longdirectory\x)", R"(C:\WORK\LONGDIRE.CTO\X)"},
      // Separators stay as typed; an empty component stays too.
      {"sub/x.txt", R"(C:\WORK\SUB/X.TXT)"},
      {"/x", "C:/X"},
      {R"(\)", R"(C:\)"},
      {R"(sub\)", R"(C:\WORK\SUB\)"},
      {R"(a\\b)", R"(C:\WORK\A\\B)"},
      // Blanks are characters; a blank past the extension's third is dropped.
      {"my file", R"(C:\WORK\MY FILE)"},
      {"ab  ", R"(C:\WORK\AB  )"},
      {" x", R"(C:\WORK\ X)"},
      {"in.txt ", R"(C:\WORK\IN.TXT)"},
      // Only a to z are folded.
      {"\xe9t\xe9.\xe0", "C:\\WORK\\\xe9T\xe9.\xe0"},
      {"~a!#$%&'()-@^_`{}", "C:\\WORK\\~A!#$%&'.()-"},
      {"@^_`{}", "C:\\WORK\\@^_`{}"},
      // Wildcards only outside the last component.
      {"*.txt", bad},
      {"a?.b", bad},
      {"x.txt*", bad},
      {R"(w*\x.txt)", R"(C:\WORK\W*\X.TXT)"},
      {R"(w?\)", R"(C:\WORK\W?\)"},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(resolved(c.name), c.canonical) << "name: " << c.name;
  }
}

TEST(FileNameTest, ForbiddenCharactersAreBadInAnyComponent) {
  std::string forbidden = "\"+,:;<=>[]|";
  for (char c = 1; c < 32; ++c) forbidden += c;
  for (const char c : forbidden) {
    for (const std::string& name : {std::string("ab") + c, std::string("ab") + c + "\\b",
                                    std::string("x.t") + c + "q", std::string("x.abc") + c}) {
      EXPECT_EQ(resolved(name), "failure 64") << "byte " << int(c) << " in " << name;
    }
  }
  EXPECT_EQ(resolved(std::string("a\0b", 3)), "failure 64");
}

TEST(FileNameTest, TheCanonicalNameMayNotGrowBeyond128Characters) {
  std::string path = "\\";
  for (int i = 0; i < 13; ++i) path += "abcdefgh\\";
  const std::string full = path + "abcdefgh";  // 3 + 13 * 9 + 8 = 128 characters
  ASSERT_EQ(resolved(full).size(), 128u);
  EXPECT_EQ(resolved(path + "abcdefghi"), "failure 64");  // the dot makes it 130
  // It may not pass the limit while it is built, though ".." shortens it later.
  EXPECT_EQ(resolved(path + "abcdefghi\\..\\x"), "failure 64");
  // The current directory counts.
  DriveContext deep;
  deep.current_directories['C'] = std::vector<std::string>(13, "ABCDEFGH");
  EXPECT_EQ(resolved("abcdefgh", deep).size(), 128u);
  EXPECT_EQ(resolved("abcdefgh.txt", deep), "failure 64");
  EXPECT_EQ(resolved("\\abcdefgh.txt", deep), "C:\\ABCDEFGH.TXT");
}

TEST(FileNameTest, TheResolvedPathKeepsTheComponentsAsTyped) {
  const ResolvedName up = resolve_name(R"(..\Sub\Long name)", work_drives());
  EXPECT_EQ(up.canonical, R"(C:\SUB\LONG NAM.E)");
  EXPECT_FALSE(up.from_root);
  EXPECT_EQ(up.directories_kept, 0u);
  EXPECT_EQ(up.components, (std::vector<std::string>{"Sub", "Long name"}));
  EXPECT_FALSE(up.names_directory);

  const ResolvedName rooted = resolve_name(R"(d:/a/../b\)", work_drives());
  EXPECT_EQ(rooted.canonical, R"(D:/B\)");
  EXPECT_EQ(rooted.drive, 'D');
  EXPECT_TRUE(rooted.from_root);
  EXPECT_EQ(rooted.components, (std::vector<std::string>{"b"}));
  EXPECT_TRUE(rooted.names_directory);

  const ResolvedName here = resolve_name("x", work_drives());
  EXPECT_EQ(here.directories_kept, 1u);
}

TEST(FileNameTest, WorkingDirectoryComponentsAreWrittenInCanonicalFormWhereTheyCanBe) {
  const NameCase cases[] = {
      {"work", "WORK"},
      {"longdirectoryname", "LONGDIRE.CTO"},
      {"My Docs", "MY DOCS"},
      {"src.old", "SRC.OLD"},
      // Components that a typed name cannot hold are kept whole.
      {".cache", ".CACHE"},
      {"a+b", "A+B"},
      {"v1.2.3", "V1.2.3"},
  };
  for (const NameCase& c : cases) EXPECT_EQ(directory_component_form(c.name), c.canonical);
}

TEST(DeviceNameTest, FourLettersAndAColonNameADevice) {
  const std::pair<const char*, DeviceWord> cases[] = {
      {"KYBD:", DeviceWord::keyboard}, {"scrn:", DeviceWord::screen},
      {"Cons:x", DeviceWord::console}, {"LPT1:", DeviceWord::printer},
      {"lpt2:", DeviceWord::printer},  {"LPT3:foo", DeviceWord::printer},
      {"COM1:", DeviceWord::serial_1}, {"com2:9600,n,8,1", DeviceWord::serial_2},
      {"PIPE:", DeviceWord::pipe},     {"LPT4:", DeviceWord::none},
      {"LPT1", DeviceWord::none},      {"CON:", DeviceWord::none},
      {"KYBDX:", DeviceWord::none},    {"NUL", DeviceWord::none},
  };
  for (const auto& [name, word] : cases) EXPECT_EQ(device_word(name), word) << name;
}

}  // namespace
}  // namespace nublo
