/*
 * Names and writes numbered stills of a saved range: the frame number is zero-padded to a set
 * width, the extension follows the image type, and ConvertBMP returns 0 when the still was written
 * and -1 otherwise.
 */
#include "Pictran.h"

#include "ImageFiles.h"

#include <cstdlib>

std::string PadFrameNumber(int frame, int digits) {
    const bool negative = frame < 0;
    // Taken as long long so the lowest int also has a positive magnitude.
    std::string digitsText = std::to_string(std::llabs(static_cast<long long>(frame)));
    if (int(digitsText.size()) < digits)
        digitsText.insert(0, size_t(digits) - digitsText.size(), '0');
    return negative ? "-" + digitsText : digitsText;
}

std::string PictranFileName(const std::string& basePath, int imageType, int frame, int digits) {
    const char* ext = imageType == ptBMP ? ".BMP" : imageType == ptTIF ? ".TIF" : imageType == ptJPG ? ".JPG" : "";
    return basePath + PadFrameNumber(frame, digits) + ext;
}

int ConvertBMP(const std::string& basePath, int imageType, const QImage& bitmap, int frame, int digits) {
    const std::string path = PictranFileName(basePath, imageType, frame, digits);
    switch (imageType) {
    case ptBMP:
        return SaveBMP(bitmap, path) ? 0 : -1;
    case ptTIF:
        return SaveTIFF(bitmap, path) ? 0 : -1;
    case ptJPG:
        return SaveJPEG(bitmap, path) ? 0 : -1;
    default:
        return -1;
    }
}

int RangeDigits(int first, int last) {
    // first 0, last 250 gives span 250, so 3 digits.
    const long long span = std::llabs(static_cast<long long>(last) - first);
    return int(std::to_string(span).size());
}
