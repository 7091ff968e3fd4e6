/*
 * Implements the shared text helpers. Both integer parsers handle the sign themselves and pass the
 * rest to Magnitude. Hex decoding shares the 0x check with it and reads digits with the header's
 * helpers. Lists are split with the blanks around each item trimmed. File reading and the time of
 * day wrap the standard library, and no function keeps state between calls.
 */
#include <orx/text/Text.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace orx::text {

namespace {

// Two characters are enough, so "0x" alone counts as a prefix: Magnitude then has no digits and
// refuses it, while HexDecode decodes it to zero bytes and succeeds.
bool HasHexPrefix(std::string_view text) {
    return text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// The magnitude after the sign: decimal, or hex after 0x.
std::optional<uint64_t> Magnitude(std::string_view digits) {
    int base = 10;
    if (HasHexPrefix(digits)) {
        base = 16;
        digits.remove_prefix(2);
    }
    // from_chars takes no sign and no blank of its own, so none can slip in after the prefix.
    if (digits.empty())
        return std::nullopt;
    uint64_t value = 0;
    // from_chars reports a value beyond 64 bits as out of range, so "0x10000000000000000" is
    // refused. The end check refuses trailing characters such as the "a" in "12a".
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (ec != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<uint64_t> ParseUnsigned(std::string_view text) {
    if (!text.empty() && text[0] == '-')
        return std::nullopt;
    if (!text.empty() && text[0] == '+')
        text.remove_prefix(1);
    return Magnitude(text);
}

std::optional<int64_t> ParseSigned(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    std::optional<uint64_t> magnitude = Magnitude(text);
    if (!magnitude)
        return std::nullopt;
    constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (!negative) {
        if (*magnitude > kMax)
            return std::nullopt;
        return static_cast<int64_t>(*magnitude);
    }
    // A negative value may reach one past kMax: "-9223372036854775808" has magnitude 2^63 and is
    // accepted as the int64 minimum.
    if (*magnitude > kMax + 1)
        return std::nullopt;
    // The unsigned subtraction wraps, so 2^63 turns into the bit pattern of the int64 minimum, and
    // "-0" gives 0.
    return static_cast<int64_t>(0 - *magnitude);
}

std::vector<std::string> SplitList(std::string_view text, char separator) {
    std::vector<std::string> items;
    if (text.empty())
        return items;
    for (;;) {
        size_t end = text.find(separator);
        std::string_view item = text.substr(0, end);
        // An item of blanks only gives npos here and becomes an empty item. For " a b ", first is
        // 1 and last is 3, which keeps "a b".
        size_t first = item.find_first_not_of(" \t");
        size_t last = item.find_last_not_of(" \t");
        items.emplace_back(first == std::string_view::npos ? std::string_view()
                                                           : item.substr(first, last - first + 1));
        if (end == std::string_view::npos)
            return items;
        // A trailing separator leaves empty text, and the next pass turns that into a last empty
        // item, so "a," gives two items.
        text.remove_prefix(end + 1);
    }
}

std::string HexEncode(const uint8_t* data, size_t size) {
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i)
        AppendHexByte(text, data[i]);
    return text;
}

bool HexDecode(std::string_view text, std::vector<uint8_t>& bytes, std::string* error) {
    bytes.clear();
    const size_t start = HasHexPrefix(text) ? 2 : 0;
    const size_t digits = text.size() - start;
    if (digits % 2 != 0) {
        if (error)
            *error = "odd number of hex digits (" + std::to_string(digits) + ")";
        return false;
    }
    bytes.reserve(digits / 2);
    // The even digit count keeps text[i + 1] inside the text.
    for (size_t i = start; i < text.size(); i += 2) {
        const int high = HexDigitValue(text[i]);
        const int low = HexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) {
            if (error) {
                // The position counts from the start of the text, prefix included: "0xzz" reports
                // 'z' at position 2.
                const size_t at = high < 0 ? i : i + 1;
                *error = std::string("'") + text[at] + "' at position " + std::to_string(at) +
                         " is not a hex digit";
            }
            bytes.clear();
            return false;
        }
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return true;
}

bool ReadFile(const std::string& path, std::string& content, std::string& why) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The error_code overloads report failures in ec instead of throwing.
    if (!fs::is_regular_file(path, ec)) {
        why = fs::exists(path, ec) ? "not a regular file" : "no such file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = std::strerror(errno);
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // An empty file still succeeds: copying nothing sets failbit on text, not badbit on in, and
    // content becomes empty.
    if (in.bad()) {
        why = "read error";
        return false;
    }
    content = std::move(text).str();
    return true;
}

std::string TimeOfDay(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[16];
    // Sixteen characters hold "HH:MM:SS" and its terminator.
    std::strftime(text, sizeof text, "%H:%M:%S", &tm);
    return text;
}

}  // namespace orx::text
