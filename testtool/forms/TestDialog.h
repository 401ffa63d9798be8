// A test form shown modally by the launchers: each showing runs FormShow() once and the
// closing that follows runs FormClose() once, so a form left without being shown (or shown
// again by the window system) neither starts nor stops its test twice.
#pragma once

#include <QDialog>

class QShowEvent;

namespace vesk::testtool {

class TestDialog : public QDialog {
public:
    using QDialog::QDialog;

protected:
    // Between FormShow and FormClose; set before FormShow runs, cleared before FormClose.
    bool formShown() const { return m_shown; }

    virtual void FormShow() = 0;
    virtual void FormClose() = 0;

    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    bool m_shown = false;
};

}  // namespace vesk::testtool
