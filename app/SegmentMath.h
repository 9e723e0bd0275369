// Memory segments without a window: dividing the board memory, the post-trigger count of each
// trigger position, locating a finished capture in its ring, the custom trigger dialog's
// figures, and the "Segments.bin" file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fgrabwrapper.h"

// Items of TRiggerCombo.
enum TriggerPosition { TriggerStart = 0, TriggerCenter = 1, TriggerEnd = 2, TriggerCustom = 3 };

// ---- Dividing the memory --------------------------------------------------------------------

struct SegmentLayout {
    int Length = 0; // buffers per segment (L)
    int Count = 0;  // segments (n)
    // The custom length did not fit even once: one segment of all buffers was built instead and
    // the settings must fall back to one segment.
    bool FellBack = false;
};

// numSegs 1, 2, 4, 8, 16, or 0 for the custom length (seconds when customUnits, else frames).
// A custom length that is no number or not positive counts as too long.
SegmentLayout PlanSegments(int totalBuffers, int numSegs, const std::string& customLen,
                           bool customUnits, int frameRate);
// Segment k covers L*k+1 .. L*k+L; its trigger buffer holds a placeholder until analysed.
std::vector<TMemSegment> MakeSegments(const SegmentLayout& layout);
// The error BuildSegments shows for a row before falling back to one segment.
std::string NoSegmentsMessage(const std::string& rowCaption);

// ---- Arming and analysis --------------------------------------------------------------------

// Frames captured after the trigger for a trigger position, B = buffers per segment.
int PostTriggerCount(int position, int bufferCount, int customOffset);
// TriggerDelay of a segment: the post-trigger count, plus StartBuffer when it is not 1.
int SegmentTriggerDelay(int masterDelay, int startBuffer);
// Milliseconds until the part of the segment before the trigger is full (ArmDelay interval).
int ArmDelayInterval(int bufferCount, int masterDelay, int frameRate);
// The buffer the software trigger waits for after reading `captured`.
int SoftwareTriggerTarget(const TMemSegment& s, int captured, int bufferCount);
// Follows the board round the segment's ring from the buffer read when the software trigger
// was pressed. Done once the board has moved on as far as the target, also when a reading came
// late and the target went by unseen: waiting for an exact match would then wait a whole ring,
// or for ever while nothing else stops the board.
class TRingFollower {
public:
    TRingFollower(const TMemSegment& s, int captured, int target);
    // Takes the next reading of the last captured buffer.
    bool Reached(int captured);

private:
    int Advance(int from, int to) const;
    int ring_, last_, moved_ = 0, distance_;
};
// Locates the finished capture: `lastBuffer` and `capturedAgain` are two readings of the last
// captured buffer. Fills TriggerBuffer, FirstBuffer, LastBuffer, FirstFrame, LastFrame and sets
// Analysed to 1.
void AnalyseSegment(TMemSegment& s, int bufferCount, int lastBuffer, int capturedAgain);
// The board buffer holding frame `frame` of an analysed segment.
int BufferOfFrame(const TMemSegment& s, int bufferCount, int frame);

// ---- Custom trigger dialog ------------------------------------------------------------------

struct CustomTriggerFigures {
    int Before = 0; // RBF
    int After = 0;  // REF (never negative)
    double BeforeSeconds = 0, AfterSeconds = 0;
    double BeforePercent = 0, AfterPercent = 0;
};
CustomTriggerFigures CustomTriggerAt(int totalFrames, float framePeriod, int position);
// Where the bar opens for a post-trigger count.
int CustomTriggerStartPosition(int totalFrames, int customOffset);
// General format with 6 significant digits, as the dialogs show seconds and percentages.
std::string General6(double value);

// ---- Memory segmentation dialog -------------------------------------------------------------

// Items of the segment-count list ("1", "2", "4", "8", "16", "Custom") and the setting NumSegs
// each stands for (0: custom length). An unknown count shows "1".
int NumSegsOfItem(int item);
int ItemOfNumSegs(int numSegs);
// A typed record length: digits and at most one "."; no "." at all when counted in frames.
enum class TRecordLengthCheck { Ok, Invalid, DotInFrames };
TRecordLengthCheck CheckRecordLength(const std::string& text, bool frames);
// A custom length in frames shorter than this is refused on OK.
constexpr int MinimumCustomFrames = 10;
// The four read-outs: the whole memory and one segment, in seconds (6 significant digits) and
// in frames; "00000000" each without a camera.
struct TRecordFigures {
    std::string MaxTime, MaxFrames, AvTime, AvFrames;
};
TRecordFigures RecordFigures(bool camera, int totalBuffers, int bufferCount, int frameRate);

extern const char* const RecordLengthMessage;   // "Please enter a whole/decimal number only."
extern const char* const MinimumFramesMessage;  // "The Minimum number of frames is 10."
extern const char* const SetWithoutCameraMessage;

// ---- "Segments.bin" -------------------------------------------------------------------------

// A 32-bit little-endian signed field of a stored record.
void PutField(uint8_t (&dst)[4], int v);
int GetField(const uint8_t (&src)[4]);

#pragma pack(push, 1)
struct SegmentEntryBytes {
    uint8_t StartBuffer[4];
    uint8_t EndBuffer[4];
    uint8_t TriggerBuffer[4];
    uint8_t TriggerDelay[4];
    uint8_t Analysed;
    uint8_t FirstFrame[4];
    uint8_t LastFrame[4];
    uint8_t FirstBuffer[4];
    uint8_t LastBuffer[4];
};
struct CameraRecordHeadBytes {
    uint8_t CameraNumber[4];
    uint8_t FrameRate[4];
    uint8_t Shutter[4];
};
#pragma pack(pop)
static_assert(sizeof(SegmentEntryBytes) == 33);
static_assert(offsetof(SegmentEntryBytes, TriggerDelay) == 12);
static_assert(offsetof(SegmentEntryBytes, Analysed) == 16);
static_assert(offsetof(SegmentEntryBytes, FirstFrame) == 17);
static_assert(offsetof(SegmentEntryBytes, LastBuffer) == 29);
static_assert(sizeof(CameraRecordHeadBytes) == 12);
static_assert(offsetof(CameraRecordHeadBytes, Shutter) == 8);

// One segment entry in its 33 bytes (MasterDelay is not stored), and back: the stored fields
// over a copy of `base`, which keeps the rest.
SegmentEntryBytes EncodeSegmentEntry(const TMemSegment& s);
TMemSegment DecodeSegmentEntry(const SegmentEntryBytes& e, const TMemSegment& base);
// A segment that holds a recording points inside itself and spans it exactly.
bool RecordingFitsSegment(const TMemSegment& s);

// One camera's record: what SaveSegments writes and LoadSegments reads back.
struct CameraSegments {
    int CameraNumber = 0;
    int FrameRate = 0;
    int Shutter = 0;
    std::vector<TMemSegment> Segments;
};

extern const char* const SegmentsFileName; // "Segments.bin"

std::vector<uint8_t> EncodeSegments(const std::vector<CameraSegments>& cameras);
// Reads `bytes` against the cameras as they are now (numbers, segment count and bounds). On any
// mismatch returns false with the reason and leaves `out` untouched.
bool DecodeSegments(const std::vector<uint8_t>& bytes, const std::vector<CameraSegments>& current,
                    std::vector<CameraSegments>& out, std::string& reason);

// Creates or replaces the file with `bytes`, synced to the disk unless `sync` is false; "" or
// the error text (the file is removed then).
std::string WriteFileDurably(const std::string& path, const std::vector<uint8_t>& bytes,
                             bool sync = true);
// Writes the file through a temporary file and a rename, so a failure leaves the old file.
// Returns "" or the error text.
std::string WriteSegmentsFile(const std::string& path, const std::vector<CameraSegments>& cameras);
// Reads and checks the file; "" on success, else the message to show (nothing is changed).
std::string ReadSegmentsFile(const std::string& path, const std::vector<CameraSegments>& current,
                             std::vector<CameraSegments>& out);
