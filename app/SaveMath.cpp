/*
 * Holds the save dialogs' text and number rules with no widgets involved, so each can be checked
 * on plain strings. The rules cover size entry and aspect-ratio scaling, live clamping of range
 * fields, filter parsing and matching, result paths, free folder names, and the mapping from type
 * index to extension and image type. Two helpers support them: ParseInt accepts a whole text as
 * one integer, and Upper compares extensions regardless of case.
 */
#include "SaveMath.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace {

std::string Upper(std::string s) {
    // Characters are cast to unsigned char because toupper is undefined for negative char values.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Succeeds only when the whole text is one integer that fits in long long. Empty text, a leading
// '+', blanks and trailing characters all fail; a leading '-' is accepted.
bool ParseInt(const std::string& text, long long& value) {
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, value);
    return r.ec == std::errc() && r.ptr == end;
}

} // namespace

TSizeEntry SizeFieldEntry(const std::string& text) {
    const std::string message = "Please enter only numerical numbers.";
    // An emptied field has nothing to take and nothing to complain about.
    if (text.empty()) return {false, 0, ""};
    // Digits only, so a sign or blank is rejected with the message.
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return {false, 0, message};
    long long v = 0;
    // Values above 1,000,000, and digit strings too long for long long, get the message too. "0"
    // is accepted as 0.
    if (!ParseInt(text, v) || v > 1000000) return {false, 0, message};
    return {true, static_cast<int>(v), ""};
}

int AspectSize(int value, int refThis, int refOther) {
    // A zero or negative reference side returns the other side unchanged instead of dividing by
    // zero.
    if (refThis <= 0) return refOther;
    const double w0 = refThis;
    // The expression reduces to value / refThis × refOther. At 640 x 480, a value of 320 gives (1
    // − 50/100) × 480 = 240. nearbyint in the default rounding mode rounds halves to even.
    return static_cast<int>(std::nearbyint((1 - ((w0 - value) / (w0 / 100)) / 100) * refOther));
}

TRangeEdit RangeFieldEdit(const std::string& text, int minimum, int maximum) {
    if (text.empty()) return {text, 0, false};
    std::string t = text;
    // Everything from the first '.' is dropped, so "3.7" becomes "3".
    if (const size_t dot = t.find('.'); dot != std::string::npos) t.erase(dot);
    // Only the first '-' after position 0 is removed; a leading '-' stays.
    if (const size_t minus = t.find('-', 1); minus != std::string::npos) t.erase(minus, 1);
    // A lone "-" is left for the user to continue. Text that still does not parse, such as "12a",
    // is kept as typed.
    if (t != "-" && !t.empty()) {
        long long v = 0;
        if (ParseInt(t, v) && (v < minimum || v > maximum))
            t = std::to_string(std::clamp<long long>(v, minimum, maximum));
    }
    // With limits 1 to 500, "7000" becomes "500", and the caret goes to position 3, the shorter of
    // the two lengths.
    const int caret = static_cast<int>(std::min(text.size(), t.size()));
    return {t, caret, t != text};
}

int RangeFieldValue(const std::string& text, int minimum, int maximum) {
    long long v = 0;
    // Unparsable text, including an empty field, reads as the minimum.
    if (!ParseInt(text, v)) return minimum;
    return static_cast<int>(std::clamp<long long>(v, minimum, maximum));
}

std::vector<std::pair<std::string, std::string>> ParseFilter(const std::string& filter) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Splits at every '|'. Consecutive parts then pair up as description and mask, and an unpaired
    // last part is dropped, so "A|*.a|B" gives one pair.
    for (size_t bar; (bar = filter.find('|', start)) != std::string::npos; start = bar + 1)
        parts.push_back(filter.substr(start, bar - start));
    parts.push_back(filter.substr(start));
    std::vector<std::pair<std::string, std::string>> pairs;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) pairs.emplace_back(parts[i], parts[i + 1]);
    return pairs;
}

bool FileListShows(const std::string& mask, const std::string& name, bool folder) {
    // The filters are written with stray blanks ("| *.BMP").
    const auto first = mask.find_first_not_of(' ');
    const std::string m = first == std::string::npos ? "" : mask.substr(first);
    // Folders always show, so the user can still navigate under any filter.
    if (m == "*.*" || folder) return true;
    const size_t maskDot = m.rfind('.'), nameDot = name.rfind('.');
    if (maskDot == std::string::npos || nameDot == std::string::npos) return false;
    // Compares from the last dot of each, upper-cased, so "*.AVI" matches "clip.avi". A name
    // without a dot never matches.
    return Upper(m.substr(maskDot)) == Upper(name.substr(nameDot));
}

std::string SelectedFileStem(const std::string& fileName) {
    const size_t slash = fileName.find_last_of('/');
    const std::string name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    // Cuts four characters whether or not they form an extension. Names shorter than four become
    // empty.
    return name.substr(0, name.size() >= 4 ? name.size() - 4 : 0);
}

std::string SaveDialogPath(const std::string& folder, const std::string& name) {
    std::string n = name;
    // Any '.' anywhere triggers the cut: "take1.avi" becomes "take1", and "a.b" becomes empty,
    // which then returns "".
    if (n.find('.') != std::string::npos) n.erase(n.size() >= 4 ? n.size() - 4 : 0);
    if (n.empty()) return "";
    return folder + "/" + n;
}

std::string NewFolderName(const std::function<bool(const std::string&)>& taken) {
    std::string name = "New Folder";
    // Asks `taken` before each candidate: "New Folder", then "New Folder 1", "New Folder 2" and so
    // on.
    for (int n = 1; taken(name); ++n) name = "New Folder " + std::to_string(n);
    return name;
}

// Five types in the order that SaveTypeExtension numbers 1 to 5.
const char* const IndividualSaveFilter =
    "Windows Video File (AVI)|*.AVI|Windows Bitmap (BMP)| *.BMP|Tagged Image File Format (TIFF)|*.tif|Joint "
    "Photographics Experts Group (JPEG)|*.jpg|Binary Kavik Image Data (BIN)|*.bin";
const char* const JoinedSaveFilter = "Windows Video File (AVI) |*.AVI";

std::string SaveTypeExtension(int filterIndex) {
    static const char* const extensions[] = {".AVI", ".BMP", ".TIF", ".JPG", ".BIN"};
    // Indexes outside 1 to 5 give "".
    return filterIndex >= 1 && filterIndex <= 5 ? extensions[filterIndex - 1] : "";
}

int SaveImageType(const std::string& extension) {
    const std::string e = Upper(extension);
    // Case-insensitive. ".AVI", ".BIN" and any other extension give 0.
    return e == ".BMP" ? 1 : e == ".TIF" ? 2 : e == ".JPG" ? 3 : 0;
}

std::string OverwriteQuestion(const std::string& fileName) {
    return fileName + " already exists. Do you want to overwrite it.";
}
