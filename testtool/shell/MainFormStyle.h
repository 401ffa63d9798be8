// Colours and places of the main form's controls.
#pragma once

#include <QColor>

namespace vesk::testtool::style {

// The installation's system colours.
inline const QColor Menu(240, 240, 240);
inline const QColor BtnFace(240, 240, 240);
inline const QColor Light3D(227, 227, 227);
inline const QColor Teal(0, 128, 128);
inline const QColor Silver(192, 192, 192);
inline const QColor Gray(128, 128, 128);
inline const QColor Lime(0, 255, 0);
inline const QColor Green(0, 128, 0);
inline const QColor Yellow(255, 255, 0);
inline const QColor Aqua(0, 255, 255);
inline const QColor LineGrey(0xAA, 0xAA, 0xAA);

// Inputs: one row each from the top of the input column.
inline constexpr int InputTop = 36;
inline constexpr int InputPitch = 24;
inline constexpr int InputPanelX = 600;
inline constexpr int InputPanelWidth = 170;
// Switchers: one block each.
inline constexpr int SwitcherTop = 36;
inline constexpr int SwitcherPitch = 96;
inline constexpr int OutputBoxX = 330;
inline constexpr int FirstOutputBoxWidth = 16;
// The row of the camera numbering under the switchers; the DI boards below it.
inline constexpr int NumberingTop = 620;
inline constexpr int DIBoardsTop = 652;
inline constexpr int DIBoardPitch = 62;
inline constexpr int DIBoardRight = 980;
// The strip of the main buttons and the status bar under the frame bevel.
inline constexpr int BottomStrip = 76;

}  // namespace vesk::testtool::style
