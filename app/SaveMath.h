// The save dialogs' rules without a window: the size fields and their aspect ratio, the range
// fields' editing, the file list's filter, the result path, new folder names, and the file
// types of a save.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

// "Saving Out Options" size field on Enter or on leaving it. Ok: Value is the output size and
// the field shows it as a plain integer. Not Ok with Message: the message is shown and the
// field emptied; the output size keeps its previous value.
struct TSizeEntry {
    bool Ok;
    int Value;
    std::string Message;
};
TSizeEntry SizeFieldEntry(const std::string& text);
// "Keep Aspect Ratio": the other side for a new `value` of this side, given the reference
// size (refThis x refOther), to the nearest integer with halves to even.
int AspectSize(int value, int refThis, int refOther);

// "Save Start" / "Save End" after a change: the text put back, the caret, and whether the
// text changed.
struct TRangeEdit {
    std::string Text;
    int Caret;
    bool Changed;
};
TRangeEdit RangeFieldEdit(const std::string& text, int minimum, int maximum);
// The frame number a range field holds: its integer clamped to minimum .. maximum; text that
// is not a number counts as the minimum.
int RangeFieldValue(const std::string& text, int minimum, int maximum);

// A "Save as type:" filter "description|mask|description|mask..." as (description, mask) pairs.
std::vector<std::pair<std::string, std::string>> ParseFilter(const std::string& filter);
// Whether the file list shows an entry under a filter mask: everything for "*.*", else folders
// and files whose extension is the mask's (compared without regard to case).
bool FileListShows(const std::string& mask, const std::string& name, bool folder);
// Selecting a file: its name without the folder and without its last four characters.
std::string SelectedFileStem(const std::string& fileName);
// "Save": the typed name, its last four characters cut when it holds a "."; the result path is
// folder + "/" + that name. Empty when nothing is left of the name.
std::string SaveDialogPath(const std::string& folder, const std::string& name);
// "New Folder", or "New Folder 1", "New Folder 2", ... the first one `taken` says is free.
std::string NewFolderName(const std::function<bool(const std::string&)>& taken);

// The file types of an individual save and of a joined one.
extern const char* const IndividualSaveFilter;
extern const char* const JoinedSaveFilter;
// The extension the save appends for the chosen type (1-based filter index): ".AVI", ".BMP",
// ".TIF", ".JPG", ".BIN"; "" for any other index.
std::string SaveTypeExtension(int filterIndex);
// The ConvertBMP image type of an extension (".BMP" 1, ".TIF" 2, ".JPG" 3), 0 for others.
int SaveImageType(const std::string& extension);
// The question before a file is overwritten.
std::string OverwriteQuestion(const std::string& fileName);
