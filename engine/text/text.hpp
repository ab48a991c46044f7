#pragma once

// Text helpers of the engine: UTF-8 sequences, text safe to print, file names of paths.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korvelin {

// Length of the well-formed UTF-8 sequence at text[i], or 0 when it is ill-formed (overlong
// forms, surrogates and values above U+10FFFF included). On failure `prefix`, when given, is
// the length of its longest well-formed prefix, at least 1: what one U+FFFD replaces.
std::size_t utf8_length(std::string_view text, std::size_t i, std::size_t* prefix = nullptr);

// Bytes as UTF-8 text; every ill-formed sequence becomes U+FFFD.
std::string decode_utf8(std::span<const std::uint8_t> bytes);

// C0 controls, DEL and C1 controls of UTF-8 text written as \xNN, so the text is safe to print
// on a terminal.
std::string escape_controls(std::string_view text);

// Any bytes as printable UTF-8 text: controls written as escape_controls() writes them, and each
// byte that is not part of a UTF-8 sequence as \xNN, so that the text stays valid UTF-8.
std::string escape_text(std::string_view text);

// The last component of a path: what follows its last / or \ or drive prefix.
std::string_view path_file_name(std::string_view path);

}  // namespace korvelin
