// The viewer's font. The forms ask for "Tahoma" at 8 points, and their fixed sizes (the
// 122-pixel time column, the 80-pixel width box, the 50-pixel date buttons) are made for it.
// scripts/install-deps installs a font with Tahoma's metrics under that family name (Wine's,
// from Debian's fonts-wine); where it is missing, a sans-serif of about its width stands in.
#pragma once

#include <QFont>
#include <QStringList>

namespace vesk::diag {

// The family the forms ask for.
inline constexpr const char* ViewerFontFamily = "Tahoma";
inline constexpr int ViewerFontPointSize = 8;

// The stand-ins for Tahoma, in the order they are tried.
QStringList viewerFontSubstitutes();

// Makes "Tahoma" resolve to itself or its stand-ins and gives the application that font at
// 8 points. Run once, after the application object exists.
void useViewerFont();

}  // namespace vesk::diag
