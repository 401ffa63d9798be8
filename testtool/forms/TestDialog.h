// A test form shown modally by the launchers: each showing runs FormShow() once and the
// closing that follows runs FormClose() once, so a form left without being shown (or shown
// again by the window system) neither starts nor stops its test twice. The forms' status bar
// and idle polling are made here too.
#pragma once

#include <QDialog>

#include <functional>

class QShowEvent;
class QStatusBar;
class QTimer;

namespace vesk::testtool {

class TestDialog : public QDialog {
public:
    using QDialog::QDialog;

protected:
    // Between FormShow and FormClose; set before FormShow runs, cleared before FormClose.
    bool formShown() const { return m_shown; }

    virtual void FormShow() = 0;
    virtual void FormClose() = 0;

    // A status bar without a size grip, named as the form's description names it; the form
    // places it along its bottom.
    QStatusBar* addStatusBar(const QString& objectName);

    // Idle polling, the way the tests ran their frames: `step` runs whenever the event queue
    // is empty, from startIdle() until stopIdle().
    void setIdleStep(std::function<void()> step);
    void startIdle();
    void stopIdle();

    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    bool m_shown = false;
    QTimer* m_idle = nullptr;
};

}  // namespace vesk::testtool
