// Fuzz target for the visible (%v) and quoted (%q) renderings.
//
// Any bytes, NULs included, are rendered with %0.*v and %0.*q and compared
// with a plain reference written straight from the byte tables; the quoted
// text must decode back to the very bytes it came from, each escape naming
// exactly one byte. A cut rendering must be a prefix of the whole one, and
// the bare %v and %.*q forms must stop at the first NUL.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "minisyslog/printk.h"

namespace {

constexpr int GUARD = 32;
constexpr unsigned char FILL = 0x5A;

[[noreturn]] void finding(const char *what) {
    std::fprintf(stderr, "render_fuzz: %s\n", what);
    std::abort();
}

std::string reference_visible(const unsigned char *bytes, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        unsigned b = bytes[i];
        if (b >= 128) {
            out += "M-";
            b -= 128;
        }
        if ((b >= 32 && b <= 126) || b == 9) {
            out += static_cast<char>(b);
        } else {
            out += '^';
            out += static_cast<char>(b ^ 64);
        }
    }
    return out;
}

std::string reference_quoted(const unsigned char *bytes, std::size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned b = bytes[i];
        if (b == '"' || b == '\\') {
            out += '\\';
            out += static_cast<char>(b);
        } else if ((b >= 32 && b <= 126) || b >= 160) {
            out += static_cast<char>(b);
        } else if (b == 8) {
            out += "\\b";
        } else if (b == 9) {
            out += "\\t";
        } else if (b == 10) {
            out += "\\n";
        } else if (b == 12) {
            out += "\\f";
        } else {
            out += "\\x";
            out += digits[b >> 4];
            out += digits[b & 15];
        }
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;  // the engine writes lower-case digits only
}

// Decodes a quoted rendering; false on any escape that does not name exactly
// one byte, or on a byte that should have been escaped.
bool decode_quoted(const std::string &text, std::string &bytes) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c != '\\') {
            if (c < 32 || (c >= 127 && c < 160) || c == '"')
                return false;
            bytes += static_cast<char>(c);
            continue;
        }
        if (++i == text.size())
            return false;
        switch (text[i]) {
        case '\\': bytes += '\\'; break;
        case '"': bytes += '"'; break;
        case 'b': bytes += '\b'; break;
        case 't': bytes += '\t'; break;
        case 'n': bytes += '\n'; break;
        case 'f': bytes += '\f'; break;
        case 'x': {
            if (i + 2 >= text.size())
                return false;
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high < 0 || low < 0)
                return false;
            const int value = high * 16 + low;
            // Only bytes without a shorter form are written as \x escapes.
            if (!(value < 32 || (value >= 127 && value < 160)) || value == 8 || value == 9 ||
                value == 10 || value == 12)
                return false;
            bytes += static_cast<char>(value);
            i += 2;
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

// Formats into a buffer of exactly size bytes followed by guard bytes and
// checks the engine's general promises on the way.
// With number_first, the number is passed ahead of the source (for a star).
std::string render(int size, const char *format, bool number_first, int number,
                   const char *source) {
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[size + GUARD]);
    std::memset(buffer.get(), FILL, size + GUARD);
    char *out = reinterpret_cast<char *>(buffer.get());
    const int result = number_first ? printk_snprintf(out, size, format, number, source)
                                    : printk_snprintf(out, size, format, source);
    for (int i = size; i < size + GUARD; ++i)
        if (buffer[i] != FILL)
            finding("stored past the size");
    if (result < 0 || result > size - 1 || out[result] != '\0' ||
        std::strlen(out) != static_cast<std::size_t>(result))
        finding("result is not the stored text's length");
    return std::string(out, result);
}

std::string render(int size, const char *format, int number, const char *source) {
    return render(size, format, true, number, source);
}

std::string render(int size, const char *format, const char *source) {
    return render(size, format, false, 0, source);
}

void check_equal(const std::string &got, const std::string &expected, const char *what) {
    if (got != expected)
        finding(what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t length) {
    FuzzedDataProvider input(data, length);
    const unsigned cut_choice = input.ConsumeIntegral<std::uint16_t>();
    const unsigned precision_choice = input.ConsumeIntegral<std::uint16_t>();
    const std::vector<unsigned char> source_bytes = input.ConsumeRemainingBytes<unsigned char>();
    if (source_bytes.empty())
        return 0;
    const int count = static_cast<int>(source_bytes.size());

    // Exactly the source bytes, nothing behind them: %0.*v must not look
    // for a NUL.
    std::unique_ptr<char[]> raw(new char[count]);
    std::memcpy(raw.get(), source_bytes.data(), count);

    const std::string visible = reference_visible(source_bytes.data(), count);
    const std::string quoted = reference_quoted(source_bytes.data(), count);
    const int room = 4 * count + 16;  // four characters per byte at most

    check_equal(render(room, "%0.*v", count, raw.get()), visible, "%0.*v differs from the table");
    const std::string got_quoted = render(room, "%0.*q", count, raw.get());
    check_equal(got_quoted, quoted, "%0.*q differs from the table");
    std::string decoded;
    if (!decode_quoted(got_quoted, decoded))
        finding("%0.*q holds an escape that names no single byte");
    if (decoded.size() != source_bytes.size() ||
        std::memcmp(decoded.data(), source_bytes.data(), source_bytes.size()) != 0)
        finding("%0.*q does not decode to its source");

    // Cut anywhere: a prefix of the whole rendering, exactly size - 1 long.
    const int cut_visible = 1 + static_cast<int>(cut_choice % (visible.size() + 1));
    check_equal(render(cut_visible, "%0.*v", count, raw.get()), visible.substr(0, cut_visible - 1),
                "cut %0.*v is not a prefix");
    const int cut_quoted = 1 + static_cast<int>(cut_choice % (quoted.size() + 1));
    check_equal(render(cut_quoted, "%0.*q", count, raw.get()), quoted.substr(0, cut_quoted - 1),
                "cut %0.*q is not a prefix");

    // Without the 0 flag the source ends at its first NUL; a precision above
    // 0 limits the bytes taken, never the characters stored.
    std::unique_ptr<char[]> text(new char[count + 1]);
    std::memcpy(text.get(), source_bytes.data(), count);
    text[count] = '\0';
    const std::size_t text_length = std::strlen(text.get());
    const unsigned char *text_bytes = reinterpret_cast<const unsigned char *>(text.get());
    check_equal(render(room, "%v", text.get()), reference_visible(text_bytes, text_length),
                "%v does not stop at the NUL");
    const int precision = static_cast<int>(precision_choice % (count + 2)) - 1;
    const std::size_t limited =
        precision > 0 && static_cast<std::size_t>(precision) < text_length ? precision : text_length;
    check_equal(render(room, "%.*q", precision, text.get()), reference_quoted(text_bytes, limited),
                "%.*q takes the wrong number of bytes");

    // Ordinary text around the directive survives; a width, given or taken
    // through '*', stores no pad characters.
    check_equal(render(room + 8, "<%7v>", text.get()),
                "<" + reference_visible(text_bytes, text_length) + ">", "%7v is padded or loses text");
    check_equal(render(room + 8, "%*q|", 50, text.get()),
                reference_quoted(text_bytes, text_length) + "|", "%*q is padded or loses text");
    return 0;
}
