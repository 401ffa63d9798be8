// Message-box seam of the log viewer: every box the viewer shows goes through a
// CDiagReporter, so that tests record what was shown instead of showing it.
#pragma once

#include "qtcommon/MessageTypes.h"

#include <QString>

#include <vector>

namespace vesk::diag {

struct DiagBox {
    MessageIcon icon = MessageIcon::Critical;  // the viewer shows Warning and Critical ones
    QString title;
    QString text;
};

class CDiagReporter {
public:
    virtual ~CDiagReporter() = default;
    // Shows the box modally (one OK button) over the application's active window.
    virtual void show(const DiagBox& box) = 0;
};

// Keeps every box in order and shows nothing.
class CRecordingReporter final : public CDiagReporter {
public:
    void show(const DiagBox& box) override { _shown.push_back(box); }
    const std::vector<DiagBox>& shown() const { return _shown; }
    void clear() { _shown.clear(); }

private:
    std::vector<DiagBox> _shown;
};

}  // namespace vesk::diag
