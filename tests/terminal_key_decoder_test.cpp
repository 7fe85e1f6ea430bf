/*
 * Feeds KeyDecoder the byte strings that terminals send and compares the resulting PcKey lists
 * with the expected ones. Most checks go through decode, which builds a fresh decoder, feeds it
 * byte by byte and ends with flush_pending; a large table pairs such strings with their keys. The
 * tests after the table vary the erase byte, the UTF-8 flag and the character set. The last two
 * keep one decoder over several calls, because they check what feed, pending, flush_pending and
 * reset leave behind for one another.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "terminal/key_decoder.h"
#include "text/locale_charset.h"

namespace nublo {

// Googletest finds this by argument-dependent lookup, which does not look into the unnamed
// namespace below, so it has to stay outside it. The cast prints the code as a number: a failed Up
// reads "ext 72".
void PrintTo(const PcKey& key, std::ostream* os) {
  *os << (key.extended ? "ext " : "char ") << static_cast<int>(key.code);
}

namespace {

using Keys = std::vector<PcKey>;

// ESC and what follows it, without hex-escape surprises such as "\x1b1".
std::string esc(std::string_view rest) { return "\x1b" + std::string(rest); }

// Feeds every byte and then ends the wait, as a read that found no more.
Keys decode(const std::string& bytes, std::uint8_t erase = 127, bool utf8 = true) {
  // A new decoder for each call, so that a sequence left unfinished by one row cannot swallow the
  // first bytes of the next.
  KeyDecoder decoder(erase, utf8);
  Keys keys;
  for (const char c : bytes) {
    // The cast keeps bytes from 0x80 up in the range 128 to 255 where char is signed. One feed can
    // give no key or more than one: in ESC ESC x the two ESC bytes give nothing yet, and x then
    // brings both Alt+Esc and the letter.
    for (const PcKey& k : decoder.feed(static_cast<std::uint8_t>(c))) keys.push_back(k);
  }
  // Settles what is still waiting. A lone ESC becomes a key only here, since feed holds it back in
  // case a sequence follows.
  for (const PcKey& k : decoder.flush_pending()) keys.push_back(k);
  return keys;
}

struct Row {
  const char* what;
  // A std::string and not a C string, because the row for Ctrl+2 is a single NUL byte, which would
  // end a C string at once.
  std::string bytes;
  // The keys in the order they must come. An empty list means that the bytes must give no key at
  // all, which is how the unknown sequences are checked.
  Keys keys;
};

// Takes an int so that the table can use bare numbers. The number has to lie between 0 and 255, as
// the cast would silently drop higher bits.
PcKey ext(int code) { return ext_key(static_cast<std::uint8_t>(code)); }
PcKey chr(int byte) { return char_key(static_cast<std::uint8_t>(byte)); }

// In the xterm rows the number after the semicolon is one more than the sum of Shift 1, Alt 2 and
// Ctrl 4. So 5 in "[1;5D" is Ctrl, and 7 is Ctrl with Alt, for which the table expects the Alt
// code, 155. With 6, Ctrl and Shift, it expects the Ctrl code.
const std::vector<Row>& terminal_sequences() {
  // Built on the first call and kept to the end of the program, so the returned reference stays
  // valid. Some literals are split in two, as "\xC3" and "a", because a hex escape takes in every
  // hex digit that follows it, and a is one.
  static const std::vector<Row> rows = {
      // Cursor keys, normal and application (DECCKM) mode.
      {"Up", esc("[A"), {ext(72)}},
      {"Down", esc("[B"), {ext(80)}},
      {"Right", esc("[C"), {ext(77)}},
      {"Left", esc("[D"), {ext(75)}},
      {"Up, SS3", esc("OA"), {ext(72)}},
      {"Left, SS3", esc("OD"), {ext(75)}},
      {"Home xterm", esc("[H"), {ext(71)}},
      {"Home SS3", esc("OH"), {ext(71)}},
      {"End xterm", esc("[F"), {ext(79)}},
      {"End SS3", esc("OF"), {ext(79)}},
      {"Home linux/tmux", esc("[1~"), {ext(71)}},
      {"End linux/tmux", esc("[4~"), {ext(79)}},
      {"Home rxvt", esc("[7~"), {ext(71)}},
      {"End rxvt", esc("[8~"), {ext(79)}},
      {"Ins", esc("[2~"), {ext(82)}},
      {"Del", esc("[3~"), {ext(83)}},
      {"PgUp", esc("[5~"), {ext(73)}},
      {"PgDn", esc("[6~"), {ext(81)}},
      // Modified cursor and editing keys.
      {"Ctrl+Left xterm", esc("[1;5D"), {ext(115)}},
      {"Ctrl+Right xterm", esc("[1;5C"), {ext(116)}},
      {"Ctrl+Home xterm", esc("[1;5H"), {ext(119)}},
      {"Ctrl+End xterm", esc("[1;5F"), {ext(117)}},
      {"Ctrl+PgUp xterm", esc("[5;5~"), {ext(132)}},
      {"Ctrl+PgDn xterm", esc("[6;5~"), {ext(118)}},
      {"Ctrl+Up xterm", esc("[1;5A"), {ext(141)}},
      {"Ctrl+Del xterm", esc("[3;5~"), {ext(147)}},
      {"Alt+Up xterm", esc("[1;3A"), {ext(152)}},
      {"Shift+Up keeps the grey key's code", esc("[1;2A"), {ext(72)}},
      {"Ctrl+Alt+Left: Alt wins", esc("[1;7D"), {ext(155)}},
      {"Ctrl+Shift+End: Ctrl wins", esc("[1;6F"), {ext(117)}},
      {"Ctrl+Left rxvt", esc("Od"), {ext(115)}},
      {"Ctrl+Right rxvt", esc("Oc"), {ext(116)}},
      {"Shift+Up rxvt", esc("[a"), {ext(72)}},
      {"Ctrl+Home rxvt", esc("[7^"), {ext(119)}},
      {"Ctrl+End rxvt", esc("[8^"), {ext(117)}},
      {"Ctrl+PgUp rxvt", esc("[5^"), {ext(132)}},
      {"Ctrl+PgDn rxvt", esc("[6^"), {ext(118)}},
      {"Ctrl+Shift+Ins rxvt", esc("[2@"), {ext(146)}},
      {"Alt+Up rxvt", esc("\x1b[A"), {ext(152)}},
      {"Alt+PgDn rxvt", esc("\x1b[6~"), {ext(161)}},
      // Function keys.
      {"F1 xterm", esc("OP"), {ext(59)}},
      {"F4 xterm", esc("OS"), {ext(62)}},
      {"F5", esc("[15~"), {ext(63)}},
      {"F6", esc("[17~"), {ext(64)}},
      {"F10", esc("[21~"), {ext(68)}},
      {"F11", esc("[23~"), {ext(133)}},
      {"F12", esc("[24~"), {ext(134)}},
      {"F1 rxvt", esc("[11~"), {ext(59)}},
      {"F4 rxvt", esc("[14~"), {ext(62)}},
      {"F1 linux", esc("[[A"), {ext(59)}},
      {"F5 linux", esc("[[E"), {ext(63)}},
      {"Shift+F1 xterm", esc("[1;2P"), {ext(84)}},
      {"Shift+F4 xterm", esc("[1;2S"), {ext(87)}},
      {"Shift+F5 xterm", esc("[15;2~"), {ext(88)}},
      {"Shift+F12 xterm", esc("[24;2~"), {ext(136)}},
      {"Ctrl+F2 xterm", esc("[1;5Q"), {ext(95)}},
      {"Ctrl+F10 xterm", esc("[21;5~"), {ext(103)}},
      {"Ctrl+F12 xterm", esc("[24;5~"), {ext(138)}},
      {"Alt+F3 xterm", esc("[1;3R"), {ext(106)}},
      {"Alt+F11 xterm", esc("[23;3~"), {ext(139)}},
      {"Shift+F3 rxvt/linux", esc("[25~"), {ext(86)}},
      {"Shift+F10 rxvt/linux", esc("[34~"), {ext(93)}},
      {"Shift+F11 rxvt", esc("[23$"), {ext(135)}},
      {"Shift+F12 rxvt", esc("[24$"), {ext(136)}},
      {"Ctrl+F1 rxvt", esc("[11^"), {ext(94)}},
      {"Ctrl+F10 rxvt", esc("[21^"), {ext(103)}},
      {"Ctrl+F11 rxvt", esc("[23^"), {ext(137)}},
      {"Alt+F1 rxvt", esc("\x1b[11~"), {ext(104)}},
      {"Alt+F12 rxvt", esc("\x1b[24~"), {ext(140)}},
      // Tab.
      {"Shift+Tab xterm", esc("[Z"), {ext(15)}},
      {"Shift+Tab linux", esc("\t"), {ext(15)}},
      {"Tab", "\t", {chr(9)}},
      // Character keys.
      {"letter", "a", {chr('a')}},
      {"Enter", "\r", {chr(13)}},
      {"Ctrl+J", "\n", {chr(10)}},
      {"Ctrl+C", "\x03", {chr(3)}},
      {"Ctrl+Z", "\x1a", {chr(26)}},
      {"Ctrl+2 is NUL", std::string(1, '\0'), {ext(3)}},
      {"sequence then text", esc("[Aab"), {ext(72), chr('a'), chr('b')}},
      {"two sequences", esc("[B") + esc("OQ"), {ext(80), ext(60)}},
      // Alt with a character key.
      {"Alt+x", esc("x"), {ext(45)}},
      {"Alt+Shift+X", esc("X"), {ext(45)}},
      {"Alt+Q", esc("q"), {ext(16)}},
      {"Alt+A", esc("a"), {ext(30)}},
      {"Alt+M", esc("m"), {ext(50)}},
      {"Alt+1", esc("1"), {ext(120)}},
      {"Alt+9", esc("9"), {ext(128)}},
      {"Alt+0", esc("0"), {ext(129)}},
      {"Alt+-", esc("-"), {ext(130)}},
      {"Alt+=", esc("="), {ext(131)}},
      {"Alt+!", esc("!"), {ext(120)}},
      {"Alt+;", esc(";"), {ext(39)}},
      {"Alt+?", esc("?"), {ext(53)}},
      {"Alt+backslash", esc("\\"), {ext(43)}},
      {"Alt+Backspace", esc("\x7f"), {ext(14)}},
      {"Alt+Enter", esc("\r"), {ext(28)}},
      {"Alt+Space is a blank", esc(" "), {chr(32)}},
      {"Alt+Ctrl+C has no code", esc("\x03"), {}},
      // The wait for the rest of a sequence ends.
      {"lone Esc", esc(""), {chr(27)}},
      {"Alt+Esc", esc("\x1b"), {ext(1)}},
      {"Alt+Esc then a letter", esc("\x1b") + "x", {ext(1), chr('x')}},
      {"Alt+[ alone", esc("["), {ext(26)}},
      {"Alt+O alone", esc("O"), {ext(24)}},
      {"cut off after its parameters", esc("[1;5"), {}},
      {"cut off Alt sequence", esc("\x1b["), {}},
      {"cut off by a control key", esc("[1;5") + "\x03", {chr(3)}},
      {"cut off by the next sequence", esc("[1") + esc("[A"), {ext(72)}},
      // Unknown sequences give nothing, and nothing of them is typed.
      {"unknown tilde key", esc("[99~"), {}},
      {"bracketed paste marks", esc("[200~") + "x" + esc("[201~"), {chr('x')}},
      {"private parameters", esc("[?1;2c"), {}},
      {"three parameters", esc("[27;5;13~"), {}},
      {"Linux console Pause", esc("[P"), {}},
      {"unknown SS3", esc("Oz"), {}},
      {"overlong parameters", esc("[11111111111111111111111111~") + "a", {chr('a')}},
      // Characters beyond ASCII, UTF-8.
      {"e acute", "\xC3\xA9", {chr(130)}},
      {"light shade", "\xE2\x96\x91", {chr(176)}},
      {"no-break space", "\xC2\xA0", {chr(255)}},
      {"euro sign, not in the code page, is ?", "\xE2\x82\xAC", {chr('?')}},
      {"smiley does not become Ctrl+A: it is ?", "\xE2\x98\xBA", {chr('?')}},
      {"C1 control CSI gives no key", "\xC2\x9B", {}},
      {"cut-off character",
       "\xC3"
       "a",
       {chr('a')}},
      {"character cut off by the wait", "\xC3", {}},
      {"stray continuation byte",
       "\xA9"
       "b",
       {chr('b')}},
      {"overlong encoding", "\xE0\x81\x9B", {}},
      {"8-bit CSI",
       "\x9B"
       "A",
       {chr('A')}},
      {"Alt with e acute has no code", esc("\xC3\xA9") + "z", {chr('z')}},
  };
  return rows;
}

// Rows run with the defaults of decode, erase 127 and UTF-8. The UTF-8 rows need that flag: C3 A9
// has to be read as one character to give 130.
TEST(KeyDecoder, DecodesRealTerminalSequences) {
  for (const Row& row : terminal_sequences()) {
    // EXPECT and not ASSERT, so that one wrong row does not hide the rows after it.
    EXPECT_EQ(decode(row.bytes), row.keys) << row.what;
  }
}

// Byte 8 is Ctrl+H, the line editor's Backspace, whatever the erase
// character; 127 is Ctrl+Backspace only where Backspace itself sends 8.
TEST(KeyDecoder, CtrlHIsBackspaceAnd127IsCtrlBackspaceOnlyWhereEraseIs8) {
  // One erase setting and one typed byte. The expected key is the code of a single character key,
  // not of an extended one.
  struct Case {
    std::uint8_t erase;
    char byte;
    int key;
  };
  const Case cases[] = {
      {127, '\x7f', 8}, {127, '\b', 8},    // the usual setting, as the Linux console and VTE send
      {8, '\b', 8},     {8, '\x7f', 127},  // xterm's upstream default
      {0, '\x7f', 8},   {0, '\b', 8},      // erase disabled: 127 is taken as Backspace
  };
  for (const Case& c : cases) {
    // Both values are printed as ints, since they would otherwise go into the message as raw
    // characters, here mostly control characters.
    EXPECT_EQ(decode(std::string(1, c.byte), c.erase), Keys{chr(c.key)})
        << "erase " << int(c.erase) << ", byte " << int(static_cast<unsigned char>(c.byte));
  }
}

// With the flag false and no set given, each byte is a whole character. 0xE9 is é in Latin-1,
// which code page 437 has at 130; in UTF-8 the same byte would only begin a longer character.
TEST(KeyDecoder, EightBitLocaleTakesBytesAsLatin1) {
  EXPECT_EQ(decode("\xE9", 127, false), Keys{chr(130)});  // e acute
  EXPECT_EQ(decode("\xB0", 127, false), Keys{chr(248)});  // degree sign
  EXPECT_EQ(decode("\x9B", 127, false), Keys{});          // C1 CSI: no glyph, no key
}

// In a locale with a character set of its own, typed bytes are its
// characters: KOI8-R's 0x80 is a line, its Cyrillic, which code page 437
// lacks, is ?, and so is ISO 8859-15's euro sign.
TEST(KeyDecoder, EightBitLocaleWithItsOwnSetTakesBytesAsItsCharacters) {
  const std::optional<SingleByteCharset> koi8 = SingleByteCharset::read("KOI8-R");
  const std::optional<SingleByteCharset> latin9 = SingleByteCharset::read("ISO-8859-15");
  // Ends the test if either set cannot be read, because the lines below dereference both.
  ASSERT_TRUE(koi8 && latin9);
  // Unlike decode, this does not call flush_pending, so the keys must come from feed alone: in a
  // single-byte set a character is complete as soon as its byte arrives.
  const auto typed = [](const SingleByteCharset& charset, const std::string& bytes) {
    // The decoder is given the set by pointer. Both sets live until the test ends, longer than any
    // decoder made here.
    KeyDecoder decoder(127, false, &charset);
    Keys keys;
    for (const char c : bytes)
      for (const PcKey& k : decoder.feed(static_cast<std::uint8_t>(c))) keys.push_back(k);
    return keys;
  };
  // The horizontal line that KOI8-R has at 0x80 is at 0xC4 in code page 437. The a after it shows
  // that ASCII is left as it is.
  EXPECT_EQ(typed(*koi8,
                  "\x80"
                  "a"),
            (Keys{chr(0xc4), chr('a')}));
  EXPECT_EQ(typed(*koi8, "\xc1"), Keys{chr('?')});
  // In ISO 8859-15 the byte 0xA4 is the euro sign, which gives ?, while 0xE9 is é as in Latin-1
  // and gives 130.
  EXPECT_EQ(typed(*latin9, "\xe9\xa4"), (Keys{chr(130), chr('?')}));
}

// Follows ESC [ A byte by byte: the first two give no key and leave the decoder pending, and the A
// gives Up, ends the wait and leaves nothing to flush.
TEST(KeyDecoder, EscWaitsForTheRestUntilTheWaitEnds) {
  KeyDecoder decoder;
  EXPECT_TRUE(decoder.feed(27).empty());
  EXPECT_TRUE(decoder.pending());
  EXPECT_TRUE(decoder.feed('[').empty());
  EXPECT_TRUE(decoder.pending());
  const KeyBatch up = decoder.feed('A');
  // An ASSERT, so that keys[0] is read only when the batch holds a key.
  ASSERT_EQ(up.count, 1u);
  EXPECT_EQ(up.keys[0], ext(72));
  EXPECT_FALSE(decoder.pending());
  EXPECT_TRUE(decoder.flush_pending().empty());

  // Esc pressed twice, each settled by the wait: two Esc keys.
  Keys keys;
  // The flush between the two presses matters. Without it ESC ESC would be one sequence, for which
  // the table expects a single Alt+Esc, ext(1).
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(decoder.feed(27).empty());
    for (const PcKey& k : decoder.flush_pending()) keys.push_back(k);
  }
  EXPECT_EQ(keys, (Keys{chr(27), chr(27)}));
  EXPECT_FALSE(decoder.pending());
}

// Had ESC [ survived the reset, the A would complete it and give Up, ext(72). A plain A shows that
// both bytes are gone.
TEST(KeyDecoder, ResetForgetsAPendingSequence) {
  KeyDecoder decoder;
  decoder.feed(27);
  decoder.feed('[');
  decoder.reset();
  EXPECT_FALSE(decoder.pending());
  const KeyBatch a = decoder.feed('A');
  ASSERT_EQ(a.count, 1u);
  EXPECT_EQ(a.keys[0], chr('A'));
}

}  // namespace
}  // namespace nublo
