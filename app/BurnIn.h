// Burn-in overlays of a saved picture: the grid, the reticle marks, the frame information line
// and the cross hair, drawn onto the picture that is written.
#pragma once

#include "ToolsState.h"

#include <QImage>
#include <QPoint>
#include <QSize>

#include <string>
#include <vector>

// The grid centre on a W x H picture: moved to (W/2, H/2) when it lies outside.
QPoint SaveGridCentre(int cx, int cy, int width, int height);
// The straight lines of grid types 0-2 on a W x H picture (centre as given).
std::vector<TGridLine> SaveGridLines(const TToolsState& tools, int width, int height);
// The polar grid's radii: 1, then nearest(k x spacing) for k = 0, 1, ... while below W and H.
std::vector<int> SaveGridRadii(double spacing, int width, int height);
// A reticle mark's coordinate on the saved picture: nearest(v / (display / requested)).
int SaveMarkCoordinate(int value, int display, int requested);

// Red grid lines or circles around the (possibly moved) centre, when the grid is on.
void BurnGrid(QImage& bitmap, const TToolsState& tools);
// With "Burn Onto Images", the marks of `frame` (x and y non-zero): a cross of 5-pixel arms
// and the label on white at (x+5, y+5), positions scaled from the display size to the
// requested size.
void BurnReticle(QImage& bitmap, const TToolsState& tools, int frame, QSize display, QSize requested);
// The frame information line at (10, 10), black on white, in the given point size.
void BurnFrameInfo(QImage& bitmap, const std::string& text, int fontSize);
// With the cross hair on: lines 5 pixels wide in its colour through the middle, down and across.
void BurnCrossHair(QImage& bitmap, const TToolsState& tools);
