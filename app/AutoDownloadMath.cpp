/*
 * Helpers for the automatic download that use no window. They choose folder names by probing an
 * existence test that the caller supplies, build date and file-name texts, read free space through
 * std::filesystem, and provide the checks behind the settings dialog's fields. Nothing here
 * creates folders or writes files.
 */
#include "AutoDownloadMath.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <filesystem>

const char* const RangeTextMessage = "Please enter only numerical data only.";
const char* const FileNameMessage = "Please enter a filename with no '.' or '\\'.";
const char* const EmptyNameMessage = "Please enter a file name.";
const char* const FolderErrorMessage = "ERROR: Unable to create folder!";

std::string NumberedFolder(const std::string& parent, const std::string& name, const TPathExists& exists,
                           int from) {
    // With 'Session 1' and 'Session 2' present and a start of 1, the third probe returns parent +
    // '/Session 3'.
    for (int n = from;; ++n) {
        const std::string path = parent + "/" + name + " " + std::to_string(n);
        if (!exists(path)) return path;
    }
}

std::string SessionFolder(const std::string& savePath, const TPathExists& exists) {
    return NumberedFolder(savePath, "Session", exists);
}

std::string CameraFolder(const std::string& session, const std::string& caption, const TPathExists& exists) {
    // 'Cam' gives 'Cam 1', then 'Cam 2' and so on. 'Cam2' stays 'Cam2' while it is free, then
    // becomes 'Cam2 2', 'Cam2 3' and so on.
    const bool digit = !caption.empty() && std::isdigit(static_cast<unsigned char>(caption.back()));
    if (!digit) return NumberedFolder(session, caption, exists);
    const std::string plain = session + "/" + caption;
    return exists(plain) ? NumberedFolder(session, caption, exists, 2) : plain;
}

std::string SegmentFolder(const std::string& cameraFolder, int segmentIndex) {
    return cameraFolder + "/Segmemt " + std::to_string(segmentIndex + 1);
}

namespace {

std::string TwoDigits(int v) {
    char text[8];
    // Folding into 0..99 first keeps the text at two digits for years and negatives: 2024 gives
    // '24' and -3 gives '97'.
    std::snprintf(text, sizeof text, "%02d", ((v % 100) + 100) % 100);
    return text;
}

} // namespace

std::string DownloadDateText(const rt::DateTime& t) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char* month = t.month >= 1 && t.month <= 12 ? months[t.month - 1] : "???";
    return TwoDigits(t.day) + " " + month + " " + TwoDigits(t.year);
}

std::string DownloadTimeText(const rt::DateTime& t) {
    return TwoDigits(t.hour) + " " + TwoDigits(t.minute);
}

std::string AutoAVIName(const std::string& fileName, bool dateTime, const rt::DateTime& t) {
    if (!dateTime) return fileName + ".AVI";
    return fileName + " " + DownloadDateText(t) + " " + DownloadTimeText(t) + ".AVI";
}

int AutoImageType(int fileType) {
    switch (fileType) {
    // The list order (TIFF 1, BMP 2) differs from the returned type codes, so this switch maps one
    // to the other; AVI and BIN give 0.
    case AutoTIFF: return 2;
    case AutoBMP: return 1;
    case AutoJPEG: return 3;
    default: return 0;
    }
}

long long WholeMegabytes(uintmax_t bytes) {
    // Integer division truncates: 1,572,863 bytes give 1.
    return static_cast<long long>(bytes / 1024 / 1024);
}

std::string SpaceProbeFolder(const std::string& savePath) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path p = savePath;
    // Walks upward until a directory is found. For '/data/new/run' with only '/data' existing, it
    // returns '/data'. A relative path with no existing part runs out to empty and gives '.'. An
    // is_directory error counts as not a directory.
    while (!p.empty()) {
        if (fs::is_directory(p, ec)) return p.string();
        const fs::path up = p.parent_path();
        // The root is its own parent, which ends the walk.
        if (up == p) break;
        p = up;
    }
    return ".";
}

long long FreeMegabytes(const std::string& savePath) {
    std::error_code ec;
    const auto space = std::filesystem::space(SpaceProbeFolder(savePath), ec);
    // A failed measurement gives 0, which is below AutoMinimumMB.
    return ec ? 0 : WholeMegabytes(space.available);
}

std::string LowSpaceMessage(long long megabytes) {
    return "There is only " + std::to_string(megabytes) +
           " MB free on the current disk drive.\rAuto Download, recursive arming and trigger will be cancelled.";
}

bool RangeTextAllowed(const std::string& text) {
    // An empty text passes, and '-' may appear anywhere.
    for (char c : text)
        if (!(c >= '0' && c <= '9') && c != '-') return false;
    return true;
}

bool FileNameAllowed(const std::string& text) {
    // "/" is this system's folder separator, as "\" is the other one's.
    return text.find_first_of(".\\/") == std::string::npos;
}

std::string WholeNumber(const std::string& text, int& value) {
    char* stop = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &stop, 10);
    // strtoll would skip leading white space, so such text is refused here, as is an empty text.
    const bool blank = text.empty() || std::isspace(static_cast<unsigned char>(text[0]));
    // '12a' fails because stop is not at the end, and '3000000000' fails the int range; '-5' is
    // accepted.
    if (blank || *stop != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return "'" + text + "' is not a valid integer value";
    value = static_cast<int>(v);
    return "";
}
