// AVI writing primitives shared by every AVI save, the reporting of Video for Windows
// errors, the companion information text, and the codec-compatible frame sizes.
#pragma once

#include "VFW.h"

#include <QImage>

#include <string>

// Opens an AVI read-only with its first video stream and both info records; 0, or -1 when
// the open or any of the three calls fails (nothing is left open then).
int OpenAVIVideo(const std::string& path, vfw::PAVIFILE& file, vfw::PAVISTREAM& stream, vfw::AVIFILEINFOA& fileInfo,
                 vfw::AVISTREAMINFOA& streamInfo);

// Copies a packed bitmap (header, colour table for 8 bits, rows) unscaled onto `target` from
// (0, 0): width x height, no more than the packed bitmap holds.
void DrawPackedDIB(const void* packed, QImage& target, int width, int height);

// 0; -1 when the bitmap cannot be converted or the write failed; -5 when the stream refused
// the frame format (index 0 sets it). Index -1 sets nothing and writes nothing.
int WriteAVIFrame(vfw::PAVISTREAM stream, const QImage& bitmap, int index);

// The name ReportAVIError shows for a code: the published one, or "Unknown Error " and the
// code in upper-case hexadecimal (32-bit two's complement for negatives).
std::string AVIErrorText(vfw::HRESULT code);
// false for 0; otherwise shows operation + " : " + AVIErrorText(code) and returns true.
bool ReportAVIError(const std::string& operation, vfw::HRESULT code);

// Frame sizes codecs accept: width raised to the next of 320 .. 1280, height to the next
// of 240 .. 1024; beyond the tables, up to the next multiple of 16 (the macroblock).
int CodecWidth(int width);
int CodecHeight(int height);

// The camera facts and range of one camera in the companion text.
struct TInfoTextCamera {
    bool Mono = false;
    std::string SerialNumber, ModelInfo, ProductID;
    int Version = 0;
    int FrameRate = 0;
    int Shutter = 0;
    int Segment = 1; // 1-based memory segment
    int StartFrame = 0, EndFrame = 0;
    std::string Comment;
};

// The text beside a single-camera save, and beside a two-camera save.
std::string InfoText(const TInfoTextCamera& camera);
std::string CombinedInfoText(const TInfoTextCamera& first, const TInfoTextCamera& second);
// The AVI's path with its last four characters replaced by ".txt".
std::string InfoTextPath(const std::string& aviPath);
// Creates the text file new; false when it cannot be written.
bool WriteInfoText(const std::string& aviPath, const std::string& text);

// The codec's name as the save dialog shows it: "Full Frames (Uncompressed)" for "DIB ",
// else the codec's short name; "" for a handler this machine does not have.
std::string CodecDisplayName(vfw::DWORD handler);

// The codec probe of the automatic-download settings: a probe AVI "delme.AVI" in `folder`
// (ending in "/"), the codec dialog pre-set to handler and quality; on OK both are replaced.
// The probe file is deleted. True when the operator chose a codec.
bool ChooseCodecProbe(const std::string& folder, int& handler, int& quality);

// The save dialog's "Settings": the probe "PPDelMe.avi" in `folder`, the codec dialog pre-set
// to the stored choice; on OK the settings CodecFCC, CodecQual and CodecName passed in take
// it. False when the probe cannot be created (no dialog then) or the dialog is cancelled.
bool ChooseSaveCodec(const std::string& folder, int& codecFCC, int& codecQual, std::string& codecName);
