#include "util/Utf8.h"

#include <cstdint>

namespace pelicote::text {

namespace {

// Length of the sequence that `lead` starts and the bounds of its second byte, which is where
// overlong forms, surrogates and values above U+10FFFF show; 0 for a byte that cannot lead.
struct Lead {
    int length;
    uint8_t second_min;
    uint8_t second_max;
};

Lead classify(uint8_t lead) {
    if (lead < 0x80) return {1, 0, 0};
    if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
    if (lead == 0xE0) return {3, 0xA0, 0xBF};
    if (lead == 0xED) return {3, 0x80, 0x9F};
    if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
    if (lead == 0xF0) return {4, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
    if (lead == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

bool is_continuation(uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        const Lead lead = classify(static_cast<uint8_t>(bytes[i]));
        if (lead.length == 0 || i + lead.length > bytes.size()) return false;
        if (lead.length > 1) {
            const auto second = static_cast<uint8_t>(bytes[i + 1]);
            if (second < lead.second_min || second > lead.second_max) return false;
            for (int k = 2; k < lead.length; ++k)
                if (!is_continuation(static_cast<uint8_t>(bytes[i + k]))) return false;
        }
        i += static_cast<size_t>(lead.length);
    }
    return true;
}

void append_utf8(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

}  // namespace pelicote::text
