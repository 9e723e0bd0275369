// The measurement tools' state that outlives a single frame: grid, cross hair, colours and the
// reticle's points. The main window keeps one; the save-out burns the same overlays into saved
// frames from it, so both draw through the functions below.
#pragma once

#include "ToolsMath.h"

#include <QColor>

class QImage;
class QPainter;
class QPoint;

struct TToolsState {
    // Grid as last drawn: type, spacing in picture pixels (FreqSpin / CalFactor), rotation in
    // degrees (0 .. 89) and centre in picture pixels (0, 0: the picture centre).
    bool GridOn = false;
    int GridType = GridX;
    double GridSpacing = 0;
    int GridRotation = 0;
    int GridCentreX = 0, GridCentreY = 0;

    bool CrossHairOn = false;

    // CRColour cross hair, GRColour grid, RColour reticle, MTcrossColour measure and calibrate.
    QColor CRColour{Qt::yellow};
    QColor GRColour{Qt::yellow};
    QColor RColour{Qt::yellow};
    QColor MTcrossColour{Qt::yellow};

    // "Burn Onto Images": the reticle's points are drawn on the frames they belong to.
    bool RetBurn = false;
    TReticleTable ReticlePoints;
};

// The grid's geometry for a picture of width x height, in picture pixels (zoom 1): the view
// scales the picture, so a grid drawn into it follows the zoom.
TGridView GridViewOf(const TToolsState& s, int width, int height);

// Overlays drawn into a picture in picture pixels. Each draws nothing when its tool is off (the
// reticle: when RetBurn is off or the frame has no points).
void DrawGrid(QImage& picture, const TToolsState& s);
// The camera's own circles of the polar grid, red, [k x spacing] about the grid centre; they lie
// beneath the grid's circles and part from them when the spacing is no whole number of pixels.
void DrawPolarGrid(QImage& picture, const TToolsState& s);
void DrawReticle(QImage& picture, const TToolsState& s, int frame);
void DrawCrossHair(QImage& picture, const TToolsState& s);
// Solid bars of the pen's width through the middle column and row, as an aliased line of that
// width would cover them; drawn by hand so the frame-grab thread needs no painter.
void DrawCrossHairBars(QImage& picture, QRgb colour, int penWidth);
// A plus sign of two strokes from -5 to +5 about a point, solid pen of width 1.
void DrawMarkCross(QPainter& p, const QPoint& at, const QColor& colour);
