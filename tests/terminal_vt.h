// FakeVt: a strict interpreter of exactly the sequences the program may send
// to a terminal, for checking rendered output by its effect. Anything else
// (an unknown sequence, a control byte, a C1 character, malformed UTF-8, a
// move or glyph off the screen) is recorded as an error. FakeTeletype: the
// same for a terminal that knows only printable ASCII, CR, LF and the bell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nublo::testing {

class FakeVt {
 public:
  FakeVt(int columns, int rows, char32_t fill = U'?')
      : columns_(columns), rows_(rows), grid_(static_cast<std::size_t>(columns * rows), fill) {}

  char32_t at(int row, int column) const {
    return grid_[static_cast<std::size_t>((row - 1) * columns_ + (column - 1))];
  }
  int cursor_row() const { return row_; }
  int cursor_column() const { return column_; }
  bool cursor_visible() const { return cursor_visible_; }
  // The last shape sequence's parameter: "3 q", "1 q", "0 q", "?2c", "?4c", "?0c"; empty if none.
  const std::string& shape() const { return shape_; }
  int bells() const { return bells_; }
  int clears() const { return clears_; }
  const std::vector<std::string>& errors() const { return errors_; }

  void apply(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      if (b == 0x1b) {
        i = sequence(bytes, i);
      } else if (b == 7) {
        ++bells_;
        ++i;
      } else if (b < 0x20 || b == 0x7f) {
        error("control byte " + std::to_string(b));
        ++i;
      } else {
        i = glyph(bytes, i);
      }
    }
  }

 private:
  void error(std::string what) { errors_.push_back(std::move(what)); }

  std::size_t sequence(std::string_view bytes, std::size_t i) {
    if (i + 1 >= bytes.size() || bytes[i + 1] != '[') {
      error("ESC not followed by [");
      return i + 1;
    }
    std::size_t k = i + 2;
    while (k < bytes.size() && (bytes[k] >= 0x20 && bytes[k] <= 0x3f)) ++k;
    if (k >= bytes.size()) {
      error("unterminated CSI");
      return k;
    }
    const std::string params(bytes.substr(i + 2, k - i - 2));
    const char f = bytes[k];
    if (f == 'H') {
      move(params);
    } else if (f == 'J' && params == "2") {
      for (auto& c : grid_) c = U' ';
      ++clears_;
    } else if (f == 'm' && params == "0") {
    } else if (f == 'l' && params == "?25") {
      cursor_visible_ = false;
    } else if (f == 'h' && params == "?25") {
      cursor_visible_ = true;
    } else if (f == 'q' && (params == "0 " || params == "1 " || params == "3 ")) {
      shape_ = params + "q";
    } else if (f == 'c' && (params == "?0" || params == "?2" || params == "?4")) {
      shape_ = params + "c";
    } else {
      error("unknown sequence CSI " + params + f);
    }
    return k + 1;
  }

  void move(const std::string& params) {
    const std::size_t semi = params.find(';');
    if (semi == std::string::npos) {
      error("CUP without two parameters");
      return;
    }
    const int r = std::stoi(params.substr(0, semi));
    const int c = std::stoi(params.substr(semi + 1));
    if (r < 1 || r > rows_ || c < 1 || c > columns_) {
      error("move off the screen to " + params);
      return;
    }
    row_ = r;
    column_ = c;
    wrap_pending_ = false;
  }

  std::size_t glyph(std::string_view bytes, std::size_t i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    int length = b < 0x80             ? 1
                 : (b & 0xe0) == 0xc0 ? 2
                 : (b & 0xf0) == 0xe0 ? 3
                 : (b & 0xf8) == 0xf0 ? 4
                                      : 0;
    if (length == 0 || i + static_cast<std::size_t>(length) > bytes.size()) {
      error("malformed UTF-8");
      return i + 1;
    }
    char32_t cp = length == 1 ? b : b & (0x7f >> length);
    for (int k = 1; k < length; ++k) {
      const auto cont = static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]);
      if ((cont & 0xc0) != 0x80) {
        error("malformed UTF-8");
        return i + 1;
      }
      cp = (cp << 6) | (cont & 0x3f);
    }
    if (cp >= 0x80 && cp < 0xa0) error("C1 control");
    put(cp);
    return i + static_cast<std::size_t>(length);
  }

  // Like a VT100: the last column leaves the cursor there with a wrap pending,
  // and a glyph written then would go to the next row, which the program must
  // never cause.
  void put(char32_t cp) {
    if (wrap_pending_) {
      error("glyph written past the last column");
      return;
    }
    grid_[static_cast<std::size_t>((row_ - 1) * columns_ + (column_ - 1))] = cp;
    if (column_ == columns_) {
      wrap_pending_ = true;
    } else {
      ++column_;
    }
  }

  int columns_;
  int rows_;
  std::vector<char32_t> grid_;
  int row_ = 1;
  int column_ = 1;
  bool wrap_pending_ = false;
  bool cursor_visible_ = true;
  std::string shape_;
  int bells_ = 0;
  int clears_ = 0;
  std::vector<std::string> errors_;
};

// A printing terminal: lines one below the other, a print position that CR
// takes back to the start of the line and LF down to a new line. Any other
// control, any byte above 126 and a character printed in or past the last
// column (which would wrap) are errors.
class FakeTeletype {
 public:
  explicit FakeTeletype(int columns) : columns_(columns), lines_(1) {}

  // The lines printed so far, without trailing blanks.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (std::string line : lines_) {
      line.erase(line.find_last_not_of(' ') + 1);
      out.push_back(line);
    }
    return out;
  }
  // The print position: the line, counted from 0, and the column, from 0.
  int line() const { return line_; }
  int column() const { return column_; }
  int bells() const { return bells_; }
  const std::vector<std::string>& errors() const { return errors_; }

  void apply(std::string_view bytes) {
    for (const char byte : bytes) {
      const auto b = static_cast<unsigned char>(byte);
      if (b == '\r') {
        column_ = 0;
      } else if (b == '\n') {
        if (static_cast<std::size_t>(++line_) == lines_.size()) lines_.emplace_back();
      } else if (b == 7) {
        ++bells_;
      } else if (b < 0x20 || b > 0x7e) {
        errors_.push_back("byte " + std::to_string(b));
      } else if (column_ >= columns_ - 1) {
        errors_.push_back("printed in the last column");
      } else {
        std::string& line = lines_[static_cast<std::size_t>(line_)];
        if (line.size() <= static_cast<std::size_t>(column_)) line.resize(column_ + 1u, ' ');
        line[static_cast<std::size_t>(column_++)] = byte;
      }
    }
  }

 private:
  int columns_;
  std::vector<std::string> lines_;
  int line_ = 0;
  int column_ = 0;
  int bells_ = 0;
  std::vector<std::string> errors_;
};

}  // namespace nublo::testing
