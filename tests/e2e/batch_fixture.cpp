#include "batch_fixture.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

namespace nublo::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string text_input(std::size_t bytes, int seed) {
  std::string block;
  for (int i = 0; block.size() < std::min<std::size_t>(bytes, 1u << 20); ++i) {
    block += "line " + std::to_string(seed) + "." + std::to_string(i) + " of text\r\n";
    if (i % 60 == 59) block += '\x0c';
    if (i % 500 == 499) block += '\x1a';
  }
  std::string input;
  input.reserve(bytes + block.size());
  while (input.size() < bytes) input += block;
  input.resize(bytes);
  return input;
}

std::string filtered_without_end(std::string_view input) {
  std::string bytes = filtered(input);
  bytes.resize(bytes.size() - 2);
  return bytes;
}

DetachedOptions BatchTest::batch(const std::vector<std::string>& args) const {
  return batch_in(dir(), args);
}

DetachedOptions BatchTest::batch_in(const fs::path& directory,
                                    const std::vector<std::string>& args) const {
  DetachedOptions options;
  options.argv = {nublo_binary().string(), "--batch"};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.working_directory = directory;
  options.env = {{"LANG", "C.UTF-8"}};
  options.unset_env = {"LC_ALL", "LC_CTYPE"};
  return options;
}

std::set<std::pair<std::string, std::string>> BatchTest::contents() const {
  std::set<std::pair<std::string, std::string>> files;
  for (const auto& entry : fs::directory_iterator(dir())) {
    const std::string name = entry.path().filename().string();
    files.emplace(name, entry.is_regular_file() ? read_file(name) : "(not a file)");
  }
  return files;
}

bool BatchTest::wait_for_size(std::string_view name, std::size_t size) const {
  const auto deadline = std::chrono::steady_clock::now() + default_timeout;
  std::error_code ignored;
  while (fs::file_size(path(name), ignored) != size) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

}  // namespace nublo::e2e
