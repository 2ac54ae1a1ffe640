// Text helpers of mp2dec: printf-style formatting into a string, message lines, JSON strings.
#pragma once

#include <string>

namespace mp2dec {

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));

// Appends "mp2dec: NAME: TEXT\n" to `to`.
void line(std::string &to, const std::string &name, const std::string &text);

// A JSON string literal of any bytes: UTF-8 sequences as they are, control characters, quote and
// backslash escaped, and each byte that is not part of valid UTF-8 as \udcXX (the lone surrogate
// U+DC00 + byte that Python's "surrogateescape" uses, so os.fsencode gives the original name back).
std::string json_string(const std::string &s);

}  // namespace mp2dec
