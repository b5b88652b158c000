// Conversions between fixed-width texts and numbers, picture copies, trimming and case.
// The fixed-width outputs are not terminated.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "xbase4/core.h"

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Copies at most max characters of a fixed-width text into buffer and terminates it.
size_t bounded_copy(char *buffer, size_t max, const char *text, int16_t len) {
    size_t n = 0;
    if (text != nullptr && len > 0) {
        n = static_cast<size_t>(len) < max ? static_cast<size_t>(len) : max;
        const void *nul = std::memchr(text, '\0', n);
        if (nul != nullptr) n = static_cast<size_t>(static_cast<const char *>(nul) - text);
        std::memcpy(buffer, text, n);
    }
    buffer[n] = '\0';
    return n;
}

// Steps over the leading blanks and an optional sign of a number's text.
const char *skip_blanks_and_sign(const char *p, bool *negative) {
    while (is_space(*p)) ++p;
    *negative = false;
    if (*p == '+' || *p == '-') *negative = *p++ == '-';
    return p;
}

// A value exactly halfway between two results rounds away from zero (2.5 gives 3, 0.125
// with two decimals 0.13), as stored numbers always have; the C library would round such
// ties to the even digit. value = M * 2^E with M odd lies halfway at `decimals` places
// exactly when E = -(decimals + 1).
bool halfway(double magnitude, int decimals) {
    if (magnitude == 0.0) return false;
    int exponent = 0;
    const double fraction = std::frexp(magnitude, &exponent);
    uint64_t mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
    exponent -= 53;
    while ((mantissa & 1u) == 0) {
        mantissa >>= 1;
        ++exponent;
    }
    return exponent == -(decimals + 1);
}

// The digits of magnitude rounded to decimals places, without the point, with leading
// zeros removed for values below 1; *point is where the decimal point goes. Zero is a
// value below 1 like any other, so it fits wherever 0.001 does (width 3, 2 decimals: ".00").
void fixed_digits(double magnitude, int decimals, char *digits, size_t room, int *point) {
    if (halfway(magnitude, decimals)) magnitude = std::nextafter(magnitude, HUGE_VAL);
    char text[400];
    const int n = std::snprintf(text, sizeof(text), "%.*f", decimals, magnitude);
    size_t i = 0;
    while (i < static_cast<size_t>(n) && text[i] >= '0' && text[i] <= '9') ++i;
    *point = static_cast<int>(i);
    size_t out = 0;
    for (size_t k = 0; k < i && out + 1 < room; ++k) digits[out++] = text[k];
    if (i < static_cast<size_t>(n)) {
        ++i;  // the point
        if (*point == 1 && text[0] == '0') {
            out = 0;
            *point = 0;
            while (i < static_cast<size_t>(n) && text[i] == '0') {
                --*point;
                ++i;
            }
        }
        for (; i < static_cast<size_t>(n) && out + 1 < room; ++i) digits[out++] = text[i];
    }
    digits[out] = '\0';
}

}  // namespace

double c4str_to_double(const char *text, int16_t len) {
    char buffer[50];
    bounded_copy(buffer, sizeof(buffer) - 1, text, len);
    bool negative;
    const char *p = skip_blanks_and_sign(buffer, &negative);
    // A number starts with a digit or with a point and a digit: a second sign, "inf" or
    // "nan" in a field is text, not a value.
    const bool digit_next = *p >= '0' && *p <= '9';
    if (!digit_next && !(*p == '.' && p[1] >= '0' && p[1] <= '9')) return 0.0;
    double value = 0.0;
    const char *end = buffer + std::strlen(buffer);
    const std::from_chars_result r = std::from_chars(p, end, value, std::chars_format::general);
    if (r.ec == std::errc::invalid_argument) return 0.0;
    if (r.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: which one the exponent's sign tells.
        const char *e = p;
        while (e < r.ptr && *e != 'e' && *e != 'E') ++e;
        const bool tiny = e + 1 < r.ptr && e[1] == '-';
        value = tiny ? 0.0 : HUGE_VAL;
    }
    return negative ? -value : value;
}

// Decimal text to a 32-bit integer as the C library does: blanks, a sign, digits; a value
// beyond the range gives the nearest limit.
int32_t c4str_to_long(const char *text, int16_t len) {
    char buffer[128];
    bounded_copy(buffer, sizeof(buffer) - 1, text, len);
    bool negative;
    const char *p = skip_blanks_and_sign(buffer, &negative);
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > 2147483648LL) value = 2147483648LL;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    return static_cast<int32_t>(value);
}

int16_t c4str_to_int(const char *text, int16_t len) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(c4str_to_long(text, len)) & 0xFFFF));
}

void c4dtoa45(double value, char *out, int16_t width, int16_t decimals) {
    if (width < 0 || width > 128 || decimals < 0 || decimals >= width) err4fatal(ERR4_INFO, "c4dtoa45()");
    std::memset(out, '0', static_cast<size_t>(width));
    if (!std::isfinite(value)) {
        std::memset(out, '*', static_cast<size_t>(width));
        return;
    }

    int d = 0;
    int iw = width;
    if (decimals > 0) {
        d = decimals;
        if (d > 15) d = 15;
        iw = width - d - 1;
        out[iw] = '.';
    }

    const bool negative = std::signbit(value) && value != 0.0;
    char digits[400];
    int dp = 0;
    fixed_digits(std::fabs(value), d, digits, sizeof(digits), &dp);
    const int digit_count = static_cast<int>(std::strlen(digits));

    int sp;
    if (dp > 0)
        sp = iw - dp - 1;
    else
        sp = iw == 1 ? 0 : iw - 2;

    if (dp > iw || (sp < 0 && negative)) {
        std::memset(out, '*', static_cast<size_t>(width));
        return;
    }

    if (dp > 0) {
        std::memset(out, ' ', static_cast<size_t>(iw - dp));
        const int take = dp < digit_count ? dp : digit_count;
        std::memcpy(out + iw - dp, digits, static_cast<size_t>(take));
        if (take < dp && iw > 0) out[iw - 1] = '0';
    } else if (iw > 0) {
        std::memset(out, ' ', static_cast<size_t>(iw - 1));
    }

    if (negative) out[sp] = '-';

    if (d > 0) {
        int p = iw + 1;
        int from = 0;
        if (dp >= 0) {
            from = dp < digit_count ? dp : digit_count;
        } else {
            p += -dp;
            d -= -dp;
        }
        int remaining = digit_count - from;
        int n = d < remaining ? d : remaining;
        if (n > width - p) n = width - p;
        if (n > 0) std::memcpy(out + p, digits + from, static_cast<size_t>(n));
    }
}

void c4long_to_str(int32_t value, char *out, int16_t width) {
    const int w = width < 0 ? -static_cast<int>(width) : width;
    if (w == 0) return;
    uint32_t v = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    for (int i = w - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    if (v > 0) {
        std::memset(out, '*', static_cast<size_t>(w));
        return;
    }
    if (width > 0)
        for (int i = 0; i <= width - 2 && out[i] == '0'; ++i) out[i] = ' ';
    if (value < 0) {
        if (out[0] != ' ') {
            std::memset(out, '*', static_cast<size_t>(w));
            return;
        }
        for (int i = w - 1; i >= 0; --i)
            if (out[i] == ' ') {
                out[i] = '-';
                break;
            }
    }
}

void c4picture_copy(char *target, const char *source, const char *target_picture, const char *source_picture) {
    std::strcpy(target, target_picture);
    size_t i = 0;
    while (source_picture[i] != '\0' && source[i] != '\0') {
        const char c = source_picture[i];
        const char *hit = std::strchr(target_picture, c);
        if (hit == nullptr) {
            ++i;
            continue;
        }
        size_t k = static_cast<size_t>(hit - target_picture);
        target[k] = source[i++];
        while (source_picture[i] == c && source[i] != '\0') {
            if (target_picture[k + 1] == c) target[++k] = source[i];
            ++i;
        }
    }
}

void c4trim_size(char *text, int16_t size) {
    if (text == nullptr || size <= 0) return;
    int end = 0;
    while (end < size && text[end] != '\0') ++end;
    if (end == size) {
        end = size - 1;
        text[end] = '\0';
    }
    for (int i = end - 1; i >= 0 && (text[i] == ' ' || text[i] == '\0'); --i) text[i] = '\0';
}

char *c4to_upper(char *text) {
    if (text == nullptr) return nullptr;
    for (char *p = text; *p != '\0'; ++p)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    return text;
}

char *c4to_lower(char *text) {
    if (text == nullptr) return nullptr;
    for (char *p = text; *p != '\0'; ++p)
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    return text;
}

int16_t c4shift_count(uint32_t value) {
    int16_t count = 0;
    while (value > 1) {
        value >>= 1;
        ++count;
    }
    return count;
}
