/*
 * Turns a failure's number and address into report text: failure_report puts CR LF around
 * failure_line, which joins failure_text's message, the fixed module name and the address in hex.
 */
#include "screen/failure_text.h"

#include <array>
#include <utility>

namespace nublo {
namespace {

// The size must follow the rows: one row more than 23 does not compile, and one fewer leaves a
// zeroed row that gives code 0 an empty text.
constexpr std::array<std::pair<std::uint16_t, std::string_view>, 23> run_texts{{
    {5, "Illegal function call"},    {7, "Out of memory"},       {14, "Out of string space"},
    {24, "Device timeout"},          {25, "Device fault"},       {27, "Out of paper"},
    {52, "Bad file name or number"}, {53, "File not found"},     {54, "Bad file mode"},
    {55, "File already open"},       {57, "Device I/O error"},   {61, "Disk full"},
    {62, "Input past end of file"},  {63, "Bad record number"},  {64, "Bad file name"},
    {67, "Too many files"},          {68, "Device unavailable"}, {70, "Permission denied"},
    {71, "Disk not ready"},          {72, "Disk-media error"},   {75, "Path/File access error"},
    {76, "Path not found"},          {255, "Unprintable error"},
}};

constexpr std::array<std::pair<std::uint16_t, std::string_view>, 2> startup_texts{{
    {startup_code::requires_dos, "Requires DOS 2.10 or later"},
    {startup_code::out_of_memory, "Out of memory"},
}};

// Goes from the high nibble down and keeps leading zeros: 0x1A2 appends 01A2.
void append_hex4(std::string& out, std::uint16_t value) {
  constexpr std::string_view digits = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) out += digits[(value >> shift) & 0xF];
}

}  // namespace

std::string_view failure_text(std::uint16_t code) {
  // Each code is looked up in one table only, so 7 and 0x9802 both find "Out of memory", while 6
  // and 0x9801 fall through to the last return.
  if (code <= 255) {
    for (const auto& [c, text] : run_texts)
      if (c == code) return text;
  } else {
    for (const auto& [c, text] : startup_texts)
      if (c == code) return text;
  }
  return "Unprintable error";
}

std::string failure_line(const RunFailure& failure) {
  std::string out(failure_text(failure.code));
  out += " in line 0 of module ";
  out += module_name;
  out += " at address ";
  append_hex4(out, failure.site.segment);
  out += ':';
  append_hex4(out, failure.site.offset);
  return out;
}

std::string failure_report(const RunFailure& failure) {
  return "\r\n" + failure_line(failure) + "\r\n";
}

}  // namespace nublo
