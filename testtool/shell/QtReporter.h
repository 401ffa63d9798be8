// The program's message boxes: a modal QMessageBox in front of the program's windows.
// "System-modal" boxes of the original stay on top of other windows as well.
#pragma once

#include "testtool/core/Reporter.h"

class QWidget;

namespace vesk::testtool {

class QtReporter final : public Reporter {
public:
    MessageResult show(const Message& message) override;
    // The window the boxes are modal to once it is shown (none: the application).
    void setParent(QWidget* parent) { m_parent = parent; }

private:
    QWidget* m_parent = nullptr;
};

}  // namespace vesk::testtool
