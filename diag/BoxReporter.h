// The viewer's real message boxes; the rules only know the CDiagReporter seam.
#pragma once

#include "diag/rules/DiagReporter.h"

namespace vesk::diag {

// A QMessageBox over the application's active window (none when no window is active).
class CBoxReporter final : public CDiagReporter {
public:
    void show(const DiagBox& box) override;
};

}  // namespace vesk::diag
