// TJoyBtnParamsForm: the modal dialog that assigns one joystick button its action.
#pragma once

#include "peripherals/joystick/ButtonActions.h"

#include <QDialog>

#include <array>

class QRadioButton;
class QSpinBox;
class QPushButton;

namespace vesk::joystick {

class TJoyBtnParamsForm : public QDialog {
    Q_OBJECT

public:
    explicit TJoyBtnParamsForm(QWidget* parent = nullptr);

    // Shows the dialog for button index 0..31 and puts the chosen code into code. However
    // the dialog is closed, the choice is taken. The zoom choices are offered only while
    // the Z axis does not drive the zoom.
    void SelectAssignment(int index, int& code, bool zAxisZoom);

    // The two halves of SelectAssignment around the modal loop.
    void prepare(int index, int code, bool zAxisZoom);
    int chosenCode() const;

    QRadioButton* radioButton(AssignmentChoice choice) const;
    QSpinBox* camEdit() const { return m_CamEdit; }

private:
    std::array<QRadioButton*, 10> m_radio{};
    QSpinBox* m_CamEdit = nullptr;
    QPushButton* m_OkBtn = nullptr;
};

}  // namespace vesk::joystick
