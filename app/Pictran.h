// Our stand-in for the outside image conversion library: one call writes one numbered
// still picture of a saved range.
#pragma once

#include <QImage>

#include <string>

// Image types of ConvertBMP.
enum TPictranType { ptBMP = 1, ptTIF = 2, ptJPG = 3 };

// The number of a frame in a file name: zero-padded to `digits` digits, a leading "-" for
// negative frames (frame -12 at 4 digits is "-0012", frame 5 is "0005"). Longer numbers stay
// whole. The file-input reader forms the same names.
std::string PadFrameNumber(int frame, int digits);

// basePath + PadFrameNumber(frame, digits) + ".BMP" / ".TIF" / ".JPG".
std::string PictranFileName(const std::string& basePath, int imageType, int frame, int digits);

// Writes `bitmap` as picture `frame` of the range starting at basePath. 0 when written;
// -1 for an unknown type or a file that could not be written (no partial file is left).
int ConvertBMP(const std::string& basePath, int imageType, const QImage& bitmap, int frame, int digits);

// Digits of the number in a saved range's names: those of last - first (at least 1).
int RangeDigits(int first, int last);
