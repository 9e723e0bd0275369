/*
 * Parses option strings of the form "-KEY number -KEY number ..." into a DriverOptions record, and
 * narrows 16-bit option text to 8-bit characters beforehand. ParseOptionString walks the text with
 * a Cursor and folds each key's letters into a 32-bit code. It checks that code against the codes
 * built by Key, then calls ParseNumber for the value and stores it, truncated or scaled, into the
 * matching field. Parsing stops at the first bad token and reports its offset; fields set before
 * that token keep their new values.
 */
#include "options.h"

#include <cctype>

namespace vidordrv {
namespace {

// Packs one byte per character, first character highest. At compile time it yields the same code
// ParseOptionString builds from uppercased key letters, so "PO" or "ZQA" can be switch labels. A
// key of more than four characters shifts its first characters out.
constexpr uint32_t Key(const char* s) {
    uint32_t k = 0;
    for (; *s; ++s)
        k = (k << 8) | static_cast<uint8_t>(*s);
    return k;
}

// A zero byte or a line break ends the option text, so a string may stop short of its length.
bool IsEnd(char c) {
    return c == 0 || c == '\n' || c == '\r';
}
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
// The cast to unsigned char keeps bytes above 0x7F from reaching std::isalnum as negative values,
// which the C library does not accept.
bool IsAlnum(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// Letters give 10..35, so one routine serves bases 2, 8, 10 and 16. The value 99 exceeds every
// base, so any other character fails the base check in ParseNumber.
int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

struct Cursor {
    const char* text;
    size_t len;
    size_t pos = 0;
    // Reads past len return 0, which IsEnd treats as the end, so the text needs no terminator
    // within len.
    char Peek() const { return pos < len ? text[pos] : 0; }
    bool AtEnd() const { return IsEnd(Peek()); }
    void SkipBlanks() {
        while (IsBlank(Peek()))
            ++pos;
    }
};

// Number: optional blanks, optional sign, digits with an optional base letter before the first
// nonzero digit, optional decimal point and ignored digits. Ends at a blank or the end of text.
bool ParseNumber(Cursor& c, uint32_t& value) {
    c.SkipBlanks();
    bool negative = false;
    if (c.Peek() == '+' || c.Peek() == '-') {
        negative = c.Peek() == '-';
        ++c.pos;
    }
    uint32_t base = 10;
    bool baseChosen = false, sawNonzero = false, sawDigit = false, fraction = false;
    uint32_t v = 0;
    while (!c.AtEnd() && !IsBlank(c.Peek())) {
        char ch = c.Peek();
        // A base letter is taken only before the decimal point and before any nonzero digit.
        // "0x10" gives 16 because the leading zero adds nothing. "0xb" gives 11 because once the
        // base is chosen, 'b' is a digit. "1x" fails because 'x' is then digit 33 in base 10.
        if (!fraction && !baseChosen && !sawNonzero) {
            uint32_t b = 0;
            if (ch == 'x' || ch == 'X')
                b = 16;
            else if (ch == 'o' || ch == 'O')
                b = 8;
            else if (ch == 'b' || ch == 'B')
                b = 2;
            if (b != 0) {
                base = b;
                baseChosen = true;
                ++c.pos;
                continue;
            }
        }
        if (ch == '.' && !fraction) {
            fraction = true;
            ++c.pos;
            continue;
        }
        int d = DigitValue(ch);
        // Digits after the point are still checked against the base, so "o1.9" fails even though
        // the 9 would be ignored. A second point also fails here, as value 99.
        if (d >= static_cast<int>(base)) return false;
        if (!fraction) {
            v = v * base + static_cast<uint32_t>(d); // wraps like the 32-bit original
            if (d != 0) sawNonzero = true;
            sawDigit = true;
        }
        ++c.pos;
    }
    // A sign or point alone, or an empty token, gives no value.
    if (!sawDigit) return false;
    // Negative numbers wrap modulo 2^32: "-5" stores 0xFFFFFFFB.
    value = negative ? 0u - v : v;
    return true;
}

} // namespace

OptionParse ParseOptionString(const char* text, size_t len, DriverOptions& o) {
    Cursor c{text, len};
    for (;;) {
        c.SkipBlanks();
        if (c.AtEnd()) return {true, 0};
        size_t tokenPos = c.pos;
        // Error positions point at the start of the token, the '-', not at the bad character.
        if (c.Peek() != '-') return {false, tokenPos};
        ++c.pos;
        if (!IsAlnum(c.Peek())) return {false, tokenPos};
        uint32_t key = 0;
        while (IsAlnum(c.Peek())) {
            key = (key << 8) |
                  static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(c.Peek())));
            ++c.pos;
        }
        // Characters after the key that are not letters or digits are skipped up to the next
        // blank. In "-PO=5 10" the key is PO and the value is 10.
        while (!c.AtEnd() && !IsBlank(c.Peek()))
            ++c.pos;
        uint32_t v = 0;
        // Only known keys reach ParseNumber; an unknown key fails at its own position without its
        // value being read.
        switch (key) {
        case Key("PO"):
        case Key("XM"):
        case Key("XU"):
        case Key("BI"):
        case Key("WD"):
        case Key("WT"):
        case Key("X1"):
        case Key("X2"):
        case Key("X3"):
        case Key("IM"):
        case Key("MB"):
        case Key("MH"):
        case Key("IA"):
        case Key("QP"):
        case Key("DM"):
        case Key("MO"):
        case Key("QU"):
        case Key("QS"):
        case Key("MU"):
        case Key("ZQA"):
        case Key("ZQB"):
            break;
        default:
            return {false, tokenPos};
        }
        if (!ParseNumber(c, v)) return {false, tokenPos};
        // Byte fields keep the low 8 bits and word fields the low 16, so "-XM 300" stores 44.
        const uint8_t b = static_cast<uint8_t>(v);
        const uint16_t w = static_cast<uint16_t>(v);
        switch (key) {
        case Key("PO"):
            o.PO = v;
            break;
        case Key("XM"):
            o.XM = b;
            break;
        case Key("XU"):
            o.XU = b;
            break;
        case Key("BI"):
            o.BI = b;
            break;
        case Key("WD"):
            o.WD = b;
            break;
        case Key("WT"):
            o.WT = b;
            break;
        case Key("X1"):
            o.X1 = b;
            break;
        case Key("X2"):
            o.X2 = b;
            break;
        // ZQA and ZQB store into the same field as X3.
        case Key("X3"):
        case Key("ZQA"):
        case Key("ZQB"):
            o.X3 = b;
            break;
        case Key("IM"):
            // These values are read in KiB and stored in bytes: "-IM 16384" stores 16777216. A
            // value of 4194304 KiB or more wraps.
            o.IM = v * 1024u;
            break;
        case Key("MB"):
            o.MB = v * 1024u;
            break;
        case Key("MH"):
            o.MH = v * 1024u;
            break;
        case Key("IA"):
            o.IA = v * 1024u;
            break;
        case Key("QP"):
            o.QP = w;
            break;
        case Key("DM"):
            o.DM = w;
            break;
        case Key("MO"):
            o.MO = w;
            break;
        case Key("QU"):
            o.QU = b;
            break;
        case Key("QS"):
            o.QS = b;
            break;
        case Key("MU"):
            o.MU = b;
            break;
        default:
            break;
        }
    }
}

bool NarrowOptionText(const uint16_t* wide, size_t count, char* out) {
    for (size_t i = 0; i < count; ++i) {
        // Any unit above 0xFF stops the copy; the units before it are already written to out.
        if (wide[i] > 0xFF) return false;
        out[i] = static_cast<char>(wide[i]);
    }
    return true;
}

} // namespace vidordrv
