/*
 * Looks a name up in a fixed table of device words, after checking that a colon follows the word.
 */
#include "channels/device_name.h"

#include "base/ascii.h"

namespace nublo {
namespace {

struct DeviceEntry {
  std::string_view word;
  DeviceWord device;
};

constexpr DeviceEntry device_table[] = {
    {"KYBD", DeviceWord::keyboard}, {"SCRN", DeviceWord::screen},   {"CONS", DeviceWord::console},
    {"LPT1", DeviceWord::printer},  {"LPT2", DeviceWord::printer},  {"LPT3", DeviceWord::printer},
    {"COM1", DeviceWord::serial_1}, {"COM2", DeviceWord::serial_2}, {"PIPE", DeviceWord::pipe},
};

}  // namespace

DeviceWord device_word(std::string_view name) {
  // The length is tested first so that name[4] exists: "LPT1:x" goes on to the table, "LPT1" alone
  // is a file name.
  if (name.size() < 5 || name[4] != ':') return DeviceWord::none;
  const std::string word = ascii_upper(name.substr(0, 4));
  for (const DeviceEntry& entry : device_table) {
    if (entry.word == word) return entry.device;
  }
  return DeviceWord::none;
}

}  // namespace nublo
