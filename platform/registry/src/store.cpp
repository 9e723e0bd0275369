/*
 * Keeps an in-memory registry of four root keys, each a tree of sub-keys and named values, and
 * converts it to and from the line-based .reg text. Parse reads the text one line at a time. Each
 * [path] section picks the current key, and each value line is applied to that key through Key's
 * Add, SetValue and RemoveValue. Serialize walks the tree depth first and writes each value in
 * text, dword or hex form, all of which Parse accepts. Sub-keys stay sorted by folded name so
 * lookups can binary-search, while values keep the order in which they were first set.
 */
#include "store.h"

#include <algorithm>
#include <cstdio>

namespace reg::detail {

// Root names in the same order as the root indices. RootIndex, RootIndexByName and the Hive
// constructor all index this array, and Serialize writes the roots in this order.
const std::array<const char*, kRootCount> kRootNames = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",
                                                        "HKEY_LOCAL_MACHINE", "HKEY_USERS"};

// Parse requires this as the first line, allowing only trailing spaces, tabs or carriage returns
// after it. Serialize writes it first, followed by a blank line.
const char* const kHeader = "Windows Registry Editor Version 5.00";

// Maps a root handle by its numeric value: 0x80000000 gives 0 and 0x80000003 gives 3 while
// kRootCount is 4. Any other handle, nullptr included, gives -1.
int RootIndex(HKEY key) {
    const auto v = reinterpret_cast<uintptr_t>(key);
    if (v >= 0x80000000u && v < 0x80000000u + kRootCount) return int(v - 0x80000000u);
    return -1;
}

// Linear search over the root names, ignoring ASCII case, so hkey_users gives the same index as
// HKEY_USERS.
int RootIndexByName(std::string_view name) {
    for (int i = 0; i < kRootCount; ++i)
        if (NameEquals(name, kRootNames[i])) return i;
    return -1;
}

// Only the names are set here; each root starts with no values and no sub-keys.
Hive::Hive() {
    for (int i = 0; i < kRootCount; ++i)
        roots[i].name = kRootNames[i];
}

// Upper-cases a-z and leaves every other byte unchanged, non-ASCII UTF-8 bytes included; the
// result is the sort key for sub-keys.
std::string Fold(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

// Applies the same rule as Fold without building strings: the lengths must match, then each byte
// pair is compared after upper-casing a-z.
bool NameEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = char(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = char(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// Rejects every byte below 0x20 and 0x7f, so tabs and line breaks are refused while bytes 0x80 and
// above pass. An empty name passes, which is how the default value is named.
bool ValidValueName(std::string_view name) {
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return (unsigned char)c < 0x20 || c == 0x7f; });
}

// Key names also need 1 to 255 bytes and no backslash, since a backslash separates path parts.
bool ValidKeyName(std::string_view name) {
    return !name.empty() && name.size() <= 255 && ValidValueName(name) &&
           name.find('\\') == std::string_view::npos;
}

// Doubled or trailing backslashes give empty parts that are skipped, so A, two backslashes, B,
// backslash gives {A, B}, and an empty path gives no parts and true. On a false return, parts may
// already hold the parts before the bad one.
bool SplitPath(std::string_view path, std::vector<std::string>* parts) {
    parts->clear();
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (!part.empty()) {
            if (!ValidKeyName(part)) return false;
            parts->emplace_back(part);
        }
        // Past the last part, end + 1 exceeds the size, which ends the loop; using <= in the
        // condition makes sure the text after the last backslash is still examined.
        start = end + 1;
    }
    return true;
}

// ---- Key ---------------------------------------------------------------------------------

namespace {
// Comparator for lower_bound that orders a sub-key by its folded name against an already folded
// target; it gives correct results only while subkeys stay sorted by Fold(name).
struct FoldLess {
    bool operator()(const Key& k, const std::string& folded) const { return Fold(k.name) < folded; }
};
} // namespace

// Binary search on the folded name. The first sub-key not less than the target is the match if one
// exists, and every comparison folds that sub-key's name again.
Key* Key::Find(std::string_view n) {
    const std::string f = Fold(n);
    auto it = std::lower_bound(subkeys.begin(), subkeys.end(), f, FoldLess{});
    return it != subkeys.end() && Fold(it->name) == f ? &*it : nullptr;
}

// Reuses the non-const search, which does not modify the key.
const Key* Key::Find(std::string_view n) const {
    return const_cast<Key*>(this)->Find(n);
}

// Inserting at the lower_bound position keeps subkeys sorted, which Find and Remove depend on. An
// existing sub-key is returned unchanged with its original spelling, and a new one stores n as
// given. Because insertion into the vector can move siblings, earlier pointers or references to
// this key's sub-keys may no longer be valid.
Key& Key::Add(std::string_view n, bool* created) {
    const std::string f = Fold(n);
    auto it = std::lower_bound(subkeys.begin(), subkeys.end(), f, FoldLess{});
    if (it != subkeys.end() && Fold(it->name) == f) {
        if (created) *created = false;
        return *it;
    }
    if (created) *created = true;
    Key k;
    k.name = std::string(n);
    return *subkeys.insert(it, std::move(k));
}

// Erasing the element drops the sub-key with its whole subtree. Returns false when no sub-key
// matches under the case rule.
bool Key::Remove(std::string_view n) {
    const std::string f = Fold(n);
    auto it = std::lower_bound(subkeys.begin(), subkeys.end(), f, FoldLess{});
    if (it == subkeys.end() || Fold(it->name) != f) return false;
    subkeys.erase(it);
    return true;
}

// Values are unsorted, so lookup is a linear scan with NameEquals.
Value* Key::FindValue(std::string_view n) {
    for (auto& v : values)
        if (NameEquals(v.name, n)) return &v;
    return nullptr;
}

const Value* Key::FindValue(std::string_view n) const {
    return const_cast<Key*>(this)->FindValue(n);
}

// Replacing an existing value keeps its stored name spelling and its position; only type and data
// change. A new name is appended, which keeps values in first-set order.
void Key::SetValue(std::string_view n, DWORD type, std::vector<BYTE> data) {
    if (Value* v = FindValue(n)) {
        v->type = type;
        v->data = std::move(data);
        return;
    }
    values.push_back(Value{std::string(n), type, std::move(data)});
}

// Erases the first match. SetValue never appends a second value under an equal name, so through it
// there is at most one match.
bool Key::RemoveValue(std::string_view n) {
    for (auto it = values.begin(); it != values.end(); ++it)
        if (NameEquals(it->name, n)) {
            values.erase(it);
            return true;
        }
    return false;
}

// ---- Parsing -----------------------------------------------------------------------------

namespace {

// Returns 0 to 15 for a hex digit of either case and -1 otherwise; callers check for a negative
// result before using the value.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Also strips carriage returns, so files with CRLF line ends parse the same as LF files.
std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Does not strip carriage returns, so callers trim the right side first.
std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    return s;
}

// Reads a quoted text at the start of s (s[0] == '"'), with \\ and \" escapes.
bool ReadQuoted(std::string_view& s, std::string* out, std::string* reason) {
    // On success, s is advanced past the closing quote so the caller sees what follows. On
    // failure, s is left unchanged and reason says why. Every other character, control characters
    // included, is copied as it is.
    out->clear();
    size_t i = 1;
    for (;;) {
        if (i >= s.size()) {
            *reason = "missing closing quote";
            return false;
        }
        char c = s[i];
        if (c == '"') break;
        if (c == '\\') {
            // A backslash must be followed by another backslash or a quote. So C:, backslash, t
            // fails as a bad escape, and a lone backslash before the closing quote does too,
            // instead of ending the text.
            if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) {
                *reason = "bad escape (only \\\\ and \\\" are allowed)";
                return false;
            }
            out->push_back(s[i + 1]);
            i += 2;
            continue;
        }
        out->push_back(c);
        ++i;
    }
    s.remove_prefix(i + 1);
    return true;
}

// Items are one or two hex digits separated by commas, with spaces allowed around each item; "0a,
// f,ff" gives {0x0a, 0x0f, 0xff}. Blank input gives no bytes, but an empty item, such as one after
// a trailing comma, fails.
bool ParseHexList(std::string_view s, std::vector<BYTE>* out, std::string* reason) {
    out->clear();
    s = TrimLeft(TrimRight(s));
    if (s.empty()) return true;
    size_t start = 0;
    while (true) {
        size_t end = s.find(',', start);
        std::string_view item = TrimLeft(
            TrimRight(s.substr(start, end == std::string_view::npos ? s.npos : end - start)));
        if (item.empty() || item.size() > 2 || HexDigit(item[0]) < 0 ||
            (item.size() == 2 && HexDigit(item[1]) < 0)) {
            *reason = "bad hex byte '" + std::string(item) + "'";
            return false;
        }
        int v = HexDigit(item[0]);
        if (item.size() == 2) v = v * 16 + HexDigit(item[1]);
        out->push_back(BYTE(v));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return true;
}

} // namespace

// Builds a fresh hive, so every key and value comes from the text and nothing is merged into an
// existing hive. On failure, error (when not null) gets a 1-based line number and a reason, and no
// hive is returned.
std::optional<Hive> Parse(std::string_view text, ParseError* error) {
    Hive hive;
    std::vector<std::string_view> lines;
    // A three-byte prefix, when present, is skipped before the header is checked.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    // Splits on newline only. Using <= makes text that ends in a newline produce a final empty
    // line, which the loop below skips as blank.
    for (size_t pos = 0; pos <= text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    auto fail = [&](int line, std::string reason) -> std::optional<Hive> {
        if (error) *error = ParseError{line, std::move(reason)};
        return std::nullopt;
    };
    if (lines.empty() || TrimRight(lines[0]) != kHeader)
        return fail(1, std::string("missing header \"") + kHeader + "\"");

    Key* current = nullptr;
    bool deleting = false; // inside a [-...] section: its values are ignored
    for (size_t n = 1; n < lines.size(); ++n) {
        const int lineNo = int(n) + 1;
        std::string_view line = TrimLeft(TrimRight(lines[n]));
        if (line.empty() || line[0] == ';') continue;
        std::string reason;
        // A section line selects the key that the following value lines apply to. For [-path], the
        // key and its subtree are removed if they exist, and values up to the next section are
        // checked but dropped.
        if (line[0] == '[') {
            if (line.back() != ']') return fail(lineNo, "key line without closing ']'");
            std::string_view path = line.substr(1, line.size() - 2);
            deleting = !path.empty() && path[0] == '-';
            if (deleting) path.remove_prefix(1);
            size_t cut = path.find('\\');
            // The first path part must name a root, ignoring ASCII case. For a bare root such as
            // [HKEY_USERS], cut is npos and the root itself is selected.
            int root = RootIndexByName(path.substr(0, cut));
            if (root < 0)
                return fail(lineNo, "unknown root key '" + std::string(path.substr(0, cut)) + "'");
            std::vector<std::string> parts;
            std::string_view rest = cut == std::string_view::npos ? "" : path.substr(cut + 1);
            // A root followed by a backslash and nothing else fails here, because SplitPath
            // returns no parts.
            if (!SplitPath(rest, &parts) || (cut != std::string_view::npos && parts.empty()))
                return fail(lineNo, "bad key name");
            // SplitPath drops empty parts without complaint, so doubled or trailing backslashes
            // are rejected here explicitly.
            if (rest.find("\\\\") != std::string_view::npos ||
                (!rest.empty() && rest.back() == '\\'))
                return fail(lineNo, "empty key name in path");
            Key* k = &hive.roots[root];
            // Walks down the path while keeping the parent. A missing part ends the walk with
            // nothing removed, and a bare root has no parent, so it is never removed.
            if (deleting) {
                Key* parent = nullptr;
                for (const auto& p : parts) {
                    parent = k;
                    k = k ? k->Find(p) : nullptr;
                    if (!k) break;
                }
                if (k && parent) parent->Remove(parts.back());
                current = nullptr;
                continue;
            }
            // Add creates each missing part, so a section line alone creates the key and all its
            // parents.
            for (const auto& p : parts)
                k = &k->Add(p);
            current = k;
            continue;
        }
        if (line[0] != '"' && line[0] != '@')
            return fail(lineNo, "line is neither a key, a value nor a comment");
        std::string name;
        if (line[0] == '@') {
            line.remove_prefix(1);
        } else if (!ReadQuoted(line, &name, &reason)) {
            return fail(lineNo, "value name: " + reason);
        }
        line = TrimLeft(line);
        if (line.empty() || line[0] != '=') return fail(lineNo, "missing '=' after value name");
        line = TrimLeft(line.substr(1));
        // Checked after the name and = so that syntax errors are reported first. In a deleting
        // section current is null, yet value lines are still allowed.
        if (!current && !deleting) return fail(lineNo, "value outside of a key");
        // ReadQuoted accepts control characters, so the name is checked here.
        if (!ValidValueName(name)) return fail(lineNo, "control character in value name");

        DWORD type = REG_SZ;
        std::vector<BYTE> data;
        bool remove = false;
        // Data forms: - deletes the value, quoted text becomes REG_SZ bytes plus one zero
        // terminator, dword: takes one to eight hex digits, and hex or hex(type) takes a byte
        // list.
        if (line == "-") {
            remove = true;
        } else if (line[0] == '"') {
            std::string s;
            if (!ReadQuoted(line, &s, &reason)) return fail(lineNo, "text value: " + reason);
            if (!TrimLeft(line).empty()) return fail(lineNo, "characters after the closing quote");
            data.assign(s.begin(), s.end());
            data.push_back(0);
        } else if (line.substr(0, 6) == "dword:") {
            std::string_view digits = line.substr(6);
            if (digits.empty() || digits.size() > 8 ||
                !std::all_of(digits.begin(), digits.end(), [](char c) { return HexDigit(c) >= 0; }))
                return fail(lineNo, "bad dword '" + std::string(digits) + "'");
            // Example: dword:c gives v = 12, stored little-endian as {0x0c, 0, 0, 0}. More than
            // eight digits fail before this point, so v cannot overflow.
            uint32_t v = 0;
            for (char c : digits)
                v = v * 16 + uint32_t(HexDigit(c));
            type = REG_DWORD;
            data = {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)};
        } else if (line.substr(0, 3) == "hex") {
            std::string_view rest = line.substr(3);
            type = REG_BINARY;
            // hex(t) sets the type from up to eight hex digits, so hex(7): gives type 7, while
            // plain hex: keeps REG_BINARY.
            if (!rest.empty() && rest[0] == '(') {
                size_t close = rest.find(')');
                std::string_view t = rest.substr(1, close == rest.npos ? 0 : close - 1);
                if (close == rest.npos || t.empty() || t.size() > 8 ||
                    !std::all_of(t.begin(), t.end(), [](char c) { return HexDigit(c) >= 0; }))
                    return fail(lineNo, "bad hex type");
                type = 0;
                for (char c : t)
                    type = type * 16 + DWORD(HexDigit(c));
                rest.remove_prefix(close + 1);
            }
            if (rest.empty() || rest[0] != ':') return fail(lineNo, "missing ':' after hex");
            std::string bytes(rest.substr(1));
            // Long hex values continue on following lines after a trailing backslash.
            while (!bytes.empty() && TrimRight(bytes).back() == '\\') {
                bytes = std::string(TrimRight(bytes));
                bytes.pop_back();
                if (n + 1 >= lines.size() || TrimLeft(TrimRight(lines[n + 1])).empty())
                    return fail(int(n) + 1, "hex continuation without a following line");
                ++n;
                bytes += std::string(TrimLeft(TrimRight(lines[n])));
            }
            if (!ParseHexList(bytes, &data, &reason)) return fail(int(n) + 1, reason);
        } else {
            return fail(lineNo, "unknown value data");
        }
        // Value lines in a deleting section are fully parsed for errors, then ignored.
        if (deleting) continue;
        // Removing a value that does not exist is not an error.
        if (remove)
            current->RemoveValue(name);
        else
            current->SetValue(name, type, std::move(data));
    }
    return hive;
}

// ---- Writing -----------------------------------------------------------------------------

namespace {

// Accepts only well-formed UTF-8. The lead byte gives the number of continuation bytes (0 to 3,
// with 9 marking a byte that cannot start a sequence), and each continuation byte must have the
// form 10xxxxxx.
bool ValidUtf8(const BYTE* p, size_t n) {
    size_t i = 0;
    while (i < n) {
        const BYTE c = p[i];
        const size_t extra = c < 0x80         ? 0
                             : (c >> 5) == 6  ? 1
                             : (c >> 4) == 14 ? 2
                             : (c >> 3) == 30 ? 3
                                              : 9;
        // extra >= n - i means fewer than extra bytes remain after the lead byte.
        if (extra > 3 || (extra > 0 && extra >= n - i)) return false;
        for (size_t k = 1; k <= extra; ++k)
            if ((p[i + k] >> 6) != 2) return false;
        // Overlong forms and surrogates are not plain UTF-8 text.
        const BYTE d = extra ? p[i + 1] : 0;
        // Leads 0xC0 and 0xC1 only give overlong forms. After E0 the second byte must be at least
        // A0, and ED with A0 or above is a surrogate. After F0 it must be at least 90, and F4
        // needs it below 90 to stay at or under U+10FFFF.
        if (extra == 1 && c < 0xC2) return false;
        if (extra == 2 && ((c == 0xE0 && d < 0xA0) || (c == 0xED && d >= 0xA0))) return false;
        if (extra == 3 && ((c == 0xF0 && d < 0x90) || c > 0xF4 || (c == 0xF4 && d >= 0x90)))
            return false;
        i += extra + 1;
    }
    return true;
}

// A REG_SZ that can be written as "text": one terminator, nothing else the line format would
// not keep.
bool TextForm(const Value& v) {
    // Every byte before the final zero must be 0x20 or above and not 0x7f. That also excludes
    // embedded zeros, so exactly one terminator is present; any other REG_SZ is written in hex
    // form.
    if (v.type != REG_SZ || v.data.empty() || v.data.back() != 0) return false;
    const size_t n = v.data.size() - 1;
    for (size_t i = 0; i < n; ++i)
        if (v.data[i] < 0x20 || v.data[i] == 0x7f) return false;
    return ValidUtf8(v.data.data(), n);
}

// Escapes only backslash and quote, the two escapes ReadQuoted accepts; control characters are
// kept out earlier by name validation and by TextForm.
void AppendQuoted(std::string& out, std::string_view s) {
    out += '"';
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
}

// An empty name is written as @ and read back as the default value.
void AppendValue(std::string& out, const Value& v) {
    if (v.name.empty())
        out += '@';
    else
        AppendQuoted(out, v.name);
    out += '=';
    char buf[32];
    if (TextForm(v)) {
        AppendQuoted(
            out, std::string_view(reinterpret_cast<const char*>(v.data.data()), v.data.size() - 1));
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
        uint32_t d = uint32_t(v.data[0]) | uint32_t(v.data[1]) << 8 | uint32_t(v.data[2]) << 16 |
                     uint32_t(v.data[3]) << 24;
        std::snprintf(buf, sizeof buf, "dword:%08x", d);
        out += buf;
    } else {
        // A REG_SZ that fails TextForm, such as text with a line break, is also written as
        // hex(type) with its raw bytes.
        if (v.type == REG_BINARY) {
            out += "hex:";
        } else {
            std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
            out += buf;
        }
        // lineStart marks the start of the current output line. out always holds the header line
        // by now, so rfind finds a newline.
        size_t lineStart = out.rfind('\n') + 1;
        for (size_t i = 0; i < v.data.size(); ++i) {
            std::snprintf(buf, sizeof buf, "%02x", v.data[i]);
            out += buf;
            if (i + 1 < v.data.size()) {
                out += ',';
                // Once a line is longer than 76 characters after a comma, it ends with a backslash
                // and continues indented by two spaces. lineStart points at those spaces so they
                // count toward the next line's length. No break follows the last byte, so a
                // continuation always has bytes after it.
                if (out.size() - lineStart > 76) {
                    out += "\\\n  ";
                    lineStart = out.size() - 2;
                }
            }
        }
    }
    out += '\n';
}

// A non-root key always gets a section, even without values, so empty keys survive a round trip; a
// root gets one only when it has values, since Parse starts with all roots present. Sub-keys
// follow their parent in sorted order, with the path extended by a backslash and the name.
void AppendKey(std::string& out, const Key& key, const std::string& path, bool isRoot) {
    if (!isRoot || !key.values.empty()) {
        out += '[' + path + "]\n";
        for (const auto& v : key.values)
            AppendValue(out, v);
        out += '\n';
    }
    for (const auto& sub : key.subkeys)
        AppendKey(out, sub, path + '\\' + sub.name, false);
}

} // namespace

// Roots are written in array order, each followed recursively by its subtree.
std::string Serialize(const Hive& hive) {
    std::string out = std::string(kHeader) + "\n\n";
    for (const auto& root : hive.roots)
        AppendKey(out, root, root.name, true);
    return out;
}

} // namespace reg::detail
