// TMainFormT, VeskTest's main form: start-up and close, the configuration view, its editing
// and applying, the equipment search, and the switcher-link and monitor dialogs it opens.
//
// The form keeps per-position tables of its controls, filled once, so that the other parts
// of the program address controls by index. It works on the program's context object; the
// test launchers reach it through setLaunchers() and the accessors below.
#pragma once

#include "platform/InstanceLock.h"
#include "testtool/core/EquipDerivation.h"
#include "testtool/shell/MainFormLaunchers.h"
#include "testtool/shell/VeskTestContext.h"
#include "testtool/shell/ViewRules.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <memory>

class QButtonGroup;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTimer;

namespace vesk::testtool {

class ClickPanel;

class TMainFormT : public QWidget {
    Q_OBJECT
public:
    explicit TMainFormT(VeskTestContext& context, QWidget* parent = nullptr);
    ~TMainFormT() override;

    // The steps of the form's creation: the instance lock "VESK_CENTER", the configuration
    // files, the capture driver, the board inputs reconciled with the configuration, the
    // driver version, the first view. False when the program must end (the reason has been
    // shown); exitCode() is its exit code.
    bool FormCreate();
    bool created() const { return m_created; }
    int exitCode() const { return m_exitCode; }

    VeskTestContext& context() { return m_ctx; }
    void setLaunchers(std::unique_ptr<MainFormLaunchers> launchers);

    // The configuration view (whole, or its parts) and the button states.
    void ViewConfig();
    void initMForm();
    void ValuesToScr();
    ScreenValues ValuesFromScr() const;
    void EnablesColors();
    void Visibles();
    void VisiblesRemove();
    void TestButtons(int mode);
    void MainButtons(const MainButtonStates& states);
    // Stores the driver version in "CfgTest.bin".
    void WriteDrvVers(std::int32_t version);

    // Editing: "Редактировать", "Отменить", "Применить", "Удаление оборудования", and the
    // 200 ms numbering timer's step.
    void ButKonClick();
    void DelKonfClick();
    void SetKonfClick();
    void DelOldBtnClick();
    void OnTim1();
    // A click on a link box (after the box changed its state).
    void outputBoxClicked(int switcher, int output);
    void inputBoxClicked(int input);
    // "Поиск нового оборудования". Refused while one runs.
    void TestBtnClick();
    bool searching() const { return m_searching; }
    // The "Конфигурация" panel of switcher s (0-based) and the dialogs it opens.
    void konfigPanelClicked(int s);
    void ConfigHalvor(int s);
    void ConfigMons(int s);
    // The About box.
    void FormDblClick();

    // Controls by position, for the launchers and the test forms.
    QSpinBox* cameraSpin(int input) const { return m_inputs.at(input).cameras; }
    QPushButton* inputTestButton(int input) const { return m_inputs.at(input).test; }
    QPushButton* inputSyncButton(int input) const { return m_inputs.at(input).sync; }
    QPushButton* consoleTestButton(int s) const { return m_switchers.at(s).consoleTest; }
    QPushButton* diTestButton(int k) const { return m_diBoards.at(k).test; }
    QPushButton* wdTestButton() const { return m_wdBoard.test; }
    QPushButton* setupButton() const { return m_JustDisp; }
    QPushButton* telemetryButton() const { return m_Telem; }
    QPushButton* internalWatchdogButton() const { return m_BuTestWDI; }
    QPushButton* videoSignalButton() const { return m_BuVS; }
    QSpinBox* firstCameraSpin() const { return m_CSpinBN; }
    QLineEdit* lastCameraEdit() const { return m_Label2; }
    QPushButton* applyButton() const { return m_SetKonf; }
    QPushButton* cancelButton() const { return m_DelKonf; }
    QPushButton* editButton() const { return m_ButKon; }
    QPushButton* removeButton() const { return m_DelOldBtn; }
    QPushButton* exitButton() const { return m_OKBitBtn; }
    QCheckBox* outputBox(int s, int k) const { return m_switchers.at(s).outputs.at(k); }
    QCheckBox* linkBox(int input) const { return m_inputs.at(input).link; }
    QLabel* inputPanel(int input) const { return m_inputs.at(input).panel; }
    QLabel* switcherPanel(int s) const { return m_switchers.at(s).panel; }
    QLabel* diBoardPanel(int k) const { return m_diBoards.at(k).panel; }
    QLabel* wdBoardPanel() const { return m_wdBoard.panel; }
    ClickPanel* diInputPanel(int k, int link, int input) const;
    ClickPanel* konfigPanel(int s) const;
    QLabel* watchdogMark(int input) const { return m_inputs.at(input).wd; }
    // The switcher (0-based) chosen in the channel set-up group; -1 when none.
    int selectedSetupSwitcher() const;
    QString statusText() const;
    void setStatusText(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct InputControls {
        QLabel* panel = nullptr;
        QCheckBox* link = nullptr;
        QLabel* wd = nullptr;
        QSpinBox* cameras = nullptr;
        QPushButton* test = nullptr;
        QPushButton* sync = nullptr;
        QPoint anchor;
    };
    struct BranchRow {
        QCheckBox* on = nullptr;
        QSpinBox* modules = nullptr;
        QLabel* text = nullptr;
        QLabel* cameras = nullptr;
    };
    struct SwitcherControls {
        QLabel* panel = nullptr;
        ClickPanel* konfig = nullptr;
        QLabel* console = nullptr;  // "Пульт"
        QPushButton* consoleTest = nullptr;
        std::array<QCheckBox*, 4> outputs{};
        std::array<QPoint, 4> anchors{};
        std::array<BranchRow, 4> branch{};
        QPoint spinPlace;
    };
    struct DIBoardControls {
        QLabel* panel = nullptr;
        QPushButton* test = nullptr;
        QLabel* firstNumber = nullptr;
        QLabel* lastNumber = nullptr;
        QLabel* ruler = nullptr;
        QLabel* open = nullptr;
        ClickPanel* allNC = nullptr;
        QLabel* legendNC = nullptr;
        ClickPanel* allNO = nullptr;
        QLabel* legendNO = nullptr;
        std::array<std::array<ClickPanel*, 11>, 4> inputs{};
    };

    void buildControls();
    void buildDIBoard(DIBoardControls& board, int links);
    void placeDIBoards();
    void setFormHeight();
    void viewInputs();
    void viewSwitchers();
    void viewDIBoards();
    void diModeColours();
    void diInputClicked(int board, int link, int input);
    void diAllClicked(int board, bool normallyClosed);
    DIBoardEntry& diEntry(int board);
    bool diPanelShown(int board, int link, int input) const;
    void placeCameraSpins();
    void setSpin(QSpinBox* spin, int maximum, int value);
    void linkClicked(const LinkClick& click);
    void refreshAfterLinks();
    void readBranchControls();
    void setupClicked();

    VeskTestContext& m_ctx;
    std::unique_ptr<MainFormLaunchers> m_launchers;
    platform::InstanceLock m_centerLock;
    bool m_created = false;
    int m_exitCode = 0;
    bool m_searching = false;
    int m_heightBase = DesignClientHeight;
    // The screen copies at the start of an edit; a cancel puts them back with the record.
    ScreenCopies m_screenCopy;

    std::array<InputControls, InputCountMax> m_inputs{};
    std::array<SwitcherControls, SwitcherCount> m_switchers{};
    std::array<DIBoardControls, DIBoardCount> m_diBoards{};
    DIBoardControls m_wdBoard;

    QFrame* m_Bevel1 = nullptr;
    QLabel* m_allCamerasLabel = nullptr;  // "Всего камер"
    QSpinBox* m_CSpinBN = nullptr;
    QLineEdit* m_Label2 = nullptr;
    QCheckBox* m_kbdWD = nullptr;
    QLabel* m_kbdWDLabel = nullptr;
    QPushButton* m_ButKon = nullptr;
    QPushButton* m_SetKonf = nullptr;
    QPushButton* m_DelKonf = nullptr;
    QPushButton* m_DelOldBtn = nullptr;
    QPushButton* m_TestBtn = nullptr;
    QPushButton* m_OKBitBtn = nullptr;
    QPushButton* m_Telem = nullptr;
    QPushButton* m_BuTestWDI = nullptr;
    QPushButton* m_BuVS = nullptr;
    QPushButton* m_JustDisp = nullptr;
    QLabel* m_setupPanel = nullptr;
    QWidget* m_rgSelKom = nullptr;
    QButtonGroup* m_setupGroup = nullptr;
    std::vector<QRadioButton*> m_setupItems;
    std::vector<int> m_setupSwitchers;
    QLabel* m_StatusBar1 = nullptr;
    QTimer* m_Timer1 = nullptr;
    QTimer* m_Timer2 = nullptr;
};

}  // namespace vesk::testtool
