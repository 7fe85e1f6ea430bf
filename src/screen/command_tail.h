// The command tail: the program's arguments as one text, and take_word, which
// splits it into blank-separated words.
#pragma once

#include <string>
#include <vector>

#include "text/locale_text.h"

namespace nublo {

// The words (the arguments after the program's name), each read from the locale's encoding into
// code page 437, joined by single blanks, cut at the first CR or NUL, leading blanks dropped, a to
// z folded to upper case (every other byte stays); trailing blanks stay.
std::string command_tail(const std::vector<std::string>& words, HostNames names);

// Removes the first word of `text`, and the one blank after it, and returns
// it. A text that is empty or holds only blanks gives the empty word and is
// not changed.
std::string take_word(std::string& text);

}  // namespace nublo
