// Characters between UTF-8 and the two-byte Shift-JIS codes of JIS X 0208, through iconv.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace story {

// Decodes one UTF-8 character at s[pos]; advances pos. nullopt for a malformed sequence (pos
// then moves past its first byte).
std::optional<char32_t> next_utf8(std::string_view s, size_t& pos);
void append_utf8(std::string& out, char32_t c);

// The double-byte Shift-JIS code of c (lead byte << 8 | trail byte), if JIS X 0208 has it.
// Where plain Shift-JIS has no mapping but the common Windows variant maps c onto a JIS X 0208
// code (FULLWIDTH TILDE to WAVE DASH and the like), that code is taken.
std::optional<uint16_t> to_sjis(char32_t c);
// The character of a double-byte Shift-JIS code, if it has one that maps back to the same code.
std::optional<char32_t> from_sjis(uint16_t code);

// The nearest plain ASCII spelling of c (é gives e, ① gives (1)), or empty when there is none.
std::string ascii_fallback(char32_t c);

// The forms of c in JIS X 0208, for a character the font does not have: a compatibility
// ideograph's canonical form (U+FA3F gives 憎), a kanji's variants that JIS X 0208 codes (鷗 gives
// 鴎), the halves of the vertical kana repeat mark spelled across (〳 gives ／, 〵 gives ＼).
// Empty when there is none.
std::vector<std::string> jis_forms(char32_t c);

// The full-width form of a printable half-width ASCII character (space becomes U+3000).
char32_t full_width(char32_t c);

}  // namespace story
