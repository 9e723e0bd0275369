// The automatic download without a window: the numbered folder tree, the file names, the
// free-space rule and the typing rules of its settings dialog.
#pragma once

#include <runtime/runtime.h>

#include <cstdint>
#include <functional>
#include <string>

// Items of the file-format list (Settings.AutoFileType).
enum TAutoFileType { AutoAVI = 0, AutoTIFF = 1, AutoBMP = 2, AutoJPEG = 3, AutoBIN = 4 };

// True when the folder or file exists.
using TPathExists = std::function<bool(const std::string&)>;

// parent + "/" + name + " " + n, n the smallest from `from` up that does not exist yet.
std::string NumberedFolder(const std::string& parent, const std::string& name, const TPathExists& exists,
                           int from = 1);
// The download folder: "Session n" under the save path.
std::string SessionFolder(const std::string& savePath, const TPathExists& exists);
// A camera's folder: its caption; numbered from 1 when the caption does not end in a digit,
// else unchanged while free and numbered from 2 once taken.
std::string CameraFolder(const std::string& session, const std::string& caption, const TPathExists& exists);
// Segment i (0-based): "Segmemt " + (i + 1); stored trees are spelled so.
std::string SegmentFolder(const std::string& cameraFolder, int segmentIndex);

// "dd mmm yy" (English month abbreviations) and "hh mm".
std::string DownloadDateText(const rt::DateTime& t);
std::string DownloadTimeText(const rt::DateTime& t);
// F + ".AVI", or F + " " + date + " " + time + ".AVI" with the date and time on.
std::string AutoAVIName(const std::string& fileName, bool dateTime, const rt::DateTime& t);
// The image type of the save for a list item: TIFF 2, BMP 1, JPEG 3; 0 for the others.
int AutoImageType(int fileType);

// Below this many megabytes on the save drive there is no download.
constexpr long long AutoMinimumMB = 100;
// Whole megabytes (1024 x 1024 bytes).
long long WholeMegabytes(uintmax_t bytes);
// The folder whose file system is measured: the save path or its nearest existing parent,
// else the current folder.
std::string SpaceProbeFolder(const std::string& savePath);
// Free megabytes of that file system; 0 when it cannot be measured.
long long FreeMegabytes(const std::string& savePath);
std::string LowSpaceMessage(long long megabytes);

// Typing rules of the settings dialog: the range fields take digits and "-"; the name takes
// no "." and no folder separator.
bool RangeTextAllowed(const std::string& text);
bool FileNameAllowed(const std::string& text);

// The whole number in text; "" or the conversion's message ("'x' is not a valid integer value").
std::string WholeNumber(const std::string& text, int& value);

extern const char* const RangeTextMessage;  // "Please enter only numerical data only."
extern const char* const FileNameMessage;   // "Please enter a filename with no '.' or '\'."
extern const char* const EmptyNameMessage;  // "Please enter a file name."
extern const char* const FolderErrorMessage; // "ERROR: Unable to create folder!"
