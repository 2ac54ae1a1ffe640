/*
 * Builds the strings mp2dec prints: formatted text, message lines and JSON literals. json_string()
 * walks its input by utf8_length(), which decides whether bytes are copied or escaped one at a
 * time.
 */
#include "text.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace mp2dec {

std::string fmt(const char *f, ...) {
    va_list ap;
    va_start(ap, f);
    va_list again;
    // The measuring pass uses up ap, so the writing pass needs its own copy.
    va_copy(again, ap);
    const int n = std::vsnprintf(nullptr, 0, f, ap);
    va_end(ap);
    // A formatting error gives an empty string. The second pass writes n + 1 bytes, the last being
    // the string's own terminator.
    std::string out(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0) std::vsnprintf(out.data(), size_t(n) + 1, f, again);
    va_end(again);
    return out;
}

void line(std::string &to, const std::string &name, const std::string &text) {
    to += "mp2dec: " + name + ": " + text + "\n";
}

namespace {

// Length of the valid UTF-8 sequence at s[i] (shortest form, no surrogates, at most U+10FFFF),
// or 0.
size_t utf8_length(const std::string &s, size_t i) {
    const auto b = [&](size_t k) { return uint8_t(s[i + k]); };
    const uint8_t c = b(0);
    size_t n;
    uint32_t cp;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
        n = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
        n = 4, cp = c & 0x07;
    else
        return 0;
    // Must precede the loop, which reads up to n - 1 bytes ahead.
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(k) & 0x3F);
    }
    // Rejects overlong forms: E0 80 80 decodes to 0, below 0x800. Two-byte ones already fail
    // because C0 and C1 are no lead bytes.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    return n;
}

}  // namespace

std::string json_string(const std::string &s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = uint8_t(s[i]);
        const size_t n = utf8_length(s, i);
        if (n == 0) {
            // Only bytes from 0x80 up get here. Moving on by one byte lets a valid sequence right
            // behind it still be found.
            out += fmt("\\udc%02x", c);
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c == 0x7F) {
            out += fmt("\\u%04x", c);
        } else {
            out.append(s, i, n);
        }
        i += n;
    }
    return out + "\"";
}

}  // namespace mp2dec
