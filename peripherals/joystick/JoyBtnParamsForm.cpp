/*
 * Builds and runs the dialog that picks a button's action. prepare() turns the current code into a
 * checked radio button and a camera number, exec() lets the user change them, and chosenCode()
 * turns them back into a code. The position of a radio button equals the numeric value of its
 * AssignmentChoice, which links the caption table, m_radio and the casts; reordering one means
 * reordering the others.
 */
#include "peripherals/joystick/JoyBtnParamsForm.h"

#include <QButtonGroup>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

namespace vesk::joystick {

namespace {

struct RadioPlace {
    const char16_t* caption;
    int x;
    int y;
};

// RadioButton1 .. RadioButton10, in the order of AssignmentChoice.
constexpr RadioPlace kRadios[] = {
    {u"Нет действий", 16, 16},          {u"Выбор камеры №", 16, 56},
    {u"Увеличение № камеры", 16, 170},  {u"Уменьшение № камеры", 16, 200},
    {u"Масштаб:увеличение", 232, 16},   {u"Масштаб:уменьшение", 232, 44},
    {u"Фокус: ближе", 232, 94},         {u"Фокус: дальше", 232, 122},
    {u"Диафрагрма: открыть", 232, 172}, {u"Диафрагрма: закрыть", 232, 200},
};

}  // namespace

TJoyBtnParamsForm::TJoyBtnParamsForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("JoyBtnParamsForm"));
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    setFixedSize(449, 264);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);

    auto* group = new QButtonGroup(this);
    const QFont radioFont(QStringLiteral("Tahoma"), 10);
    for (int i = 0; i < 10; ++i) {
        auto* radio = new QRadioButton(QString::fromUtf16(kRadios[i].caption), this);
        radio->setObjectName(QStringLiteral("RadioButton%1").arg(i + 1));
        radio->setFont(radioFont);
        radio->setGeometry(kRadios[i].x, kRadios[i].y, 210, 24);
        // The group keeps the ten buttons exclusive, so chosenCode() can stop at the first checked
        // one.
        group->addButton(radio, i);
        m_radio[i] = radio;
    }

    m_CamEdit = new QSpinBox(this);
    m_CamEdit->setObjectName(QStringLiteral("CamEdit"));
    m_CamEdit->setGeometry(36, 86, 80, 22);
    m_CamEdit->setRange(kFirstCamera, kLastCamera);

    m_OkBtn = new QPushButton(QStringLiteral("OK"), this);
    m_OkBtn->setObjectName(QStringLiteral("OkBtn"));
    m_OkBtn->setGeometry(358, 228, 75, 25);
    m_OkBtn->setDefault(true);
    connect(m_OkBtn, &QPushButton::clicked, this, &QDialog::accept);
}

QRadioButton* TJoyBtnParamsForm::radioButton(AssignmentChoice choice) const {
    return m_radio[static_cast<int>(choice)];
}

// Resets whatever an earlier use left behind, then selects the choice for code. An unknown code
// selects None, so confirming without a change yields kNoAction in its place.
void TJoyBtnParamsForm::prepare(int index, int code, bool zAxisZoom) {
    setWindowTitle(QStringLiteral("Выбор назначения  кнопки №") + QString::number(index + 1));
    m_CamEdit->setRange(kFirstCamera, kLastCamera);
    m_CamEdit->setValue(kFirstCamera);
    // Disabling stops the user from picking zoom, but setChecked() below still works on a disabled
    // button, so a zoom code already assigned stays selected and is returned.
    radioButton(AssignmentChoice::ZoomIn)->setEnabled(!zAxisZoom);
    radioButton(AssignmentChoice::ZoomOut)->setEnabled(!zAxisZoom);
    const AssignmentChoice choice = choiceForCode(code);
    if (choice == AssignmentChoice::Camera)
        m_CamEdit->setValue(code);
    radioButton(choice)->setChecked(true);
    m_OkBtn->setFocus();
}

int TJoyBtnParamsForm::chosenCode() const {
    for (int i = 0; i < 10; ++i) {
        // With index 1 checked and 17 in the camera box the result is 17; with index 4 checked,
        // ZoomIn, it is 20011 and the camera number is ignored.
        if (m_radio[i]->isChecked())
            return codeForChoice(static_cast<AssignmentChoice>(i), m_CamEdit->value());
    }
    return kNoAction;
}

// code is both input and output: it sets the opening choice and is overwritten after the loop. The
// result of exec() is not used, so closing by the title bar counts like OK.
void TJoyBtnParamsForm::SelectAssignment(int index, int& code, bool zAxisZoom) {
    prepare(index, code, zAxisZoom);
    exec();
    code = chosenCode();
}

}  // namespace vesk::joystick
