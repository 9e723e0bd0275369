// The imaging component's still-picture readers and writers: TIFF (libtiff), JPEG
// (libjpeg-turbo) and BMP, always to and from 24-bit RGB pictures.
#pragma once

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <string>

// Readers: the first picture of the file as RGB888; `image` is left as it was on failure.
bool LoadTIFF(const std::string& path, QImage& image);
bool LoadJPEG(const std::string& path, QImage& image);
bool LoadBMP(const std::string& path, QImage& image);

// Writers: the picture in 24-bit colour. False when the file cannot be written; nothing is
// left behind then.
bool SaveTIFF(const QImage& image, const std::string& path);
bool SaveJPEG(const QImage& image, const std::string& path, int quality = 90);
bool SaveBMP(const QImage& image, const std::string& path);

// BITMAPFILEHEADER: the 14 bytes in front of a BMP file's BITMAPINFOHEADER.
#pragma pack(push, 1)
struct TBitmapFileHeader {
    uint16_t bfType;      // "BM"
    uint32_t bfSize;      // bytes in the file
    uint16_t bfReserved1;
    uint16_t bfReserved2;
    uint32_t bfOffBits;   // offset of the pixel rows
};
#pragma pack(pop)
static_assert(sizeof(TBitmapFileHeader) == 14);
static_assert(offsetof(TBitmapFileHeader, bfSize) == 2);
static_assert(offsetof(TBitmapFileHeader, bfOffBits) == 10);

// The whole head of a 24-bit BMP of that size (file header and info header, 54 bytes),
// little-endian.
void BmpHead24(int width, int height, uint8_t out[54]);
