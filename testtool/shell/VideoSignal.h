// The main form's side of the video-signal link: the button "Анализ видеосигнала", the
// 200 ms supervision timer, the idle handler that serves the analysis program, and the end of
// the link when the main form closes. The link itself is VideoLink's.
#pragma once

#include "testtool/checks/VideoLink.h"

#include <QObject>

#include <filesystem>

class QTimer;

namespace vesk::testtool {

class TMainFormT;
class VeskTestContext;

class VideoSignal : public QObject {
    Q_OBJECT
public:
    // `programFolder`: where "VESK_VS.exe" is started from.
    VideoSignal(TMainFormT& form, const std::filesystem::path& programFolder);
    ~VideoSignal() override;

    // "Анализ видеосигнала": the buttons off, the block served, the program started.
    void BuVSClick();
    // The main form closes: an attached program is told, the block released.
    void FormClose();

    void Timer5Timer();
    void AppEvIdle();

    VideoLink& link() { return m_link; }

private:
    // The buttons as they are when no test runs.
    void buttonsBack();

    TMainFormT& m_form;
    VeskTestContext& m_ctx;
    VideoLink m_link;
    QTimer* m_Timer5 = nullptr;
    QTimer* m_idle = nullptr;
};

}  // namespace vesk::testtool
