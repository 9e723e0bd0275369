// The picture the splash and About boxes show, drawn rather than shipped as a file.
#pragma once

#include <QPixmap>

// A stylised camera head with the product name, on black.
QPixmap KavikLogo(int width, int height);
