/*
 * Drives real modal boxes without a user and checks what they show and return. Since
 * showMessageBox blocks until its box ends, the tests go through showAndAct, which queues a
 * callback that runs inside the box's own event loop, looks at the box and closes it. What the
 * callback sees is copied into locals of the test and compared after the call returns. The last
 * test shows no box and checks only the mapping functions. The boxes need a QApplication to exist
 * already.
 */
#include "qtcommon/MessageBox.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QScreen>
#include <QTimer>

#include <functional>
#include <utility>
#include <vector>

namespace vesk::qtcommon {
namespace {

// Shows the box while a timer looks at it and ends it.
QMessageBox::StandardButton showAndAct(const MessageBoxContent& content,
                                       std::function<void(QMessageBox&)> act,
                                       QWidget* parent = nullptr) {
    // The timer must be queued before the blocking call below; it fires once exec() runs the event
    // loop, when the box is the active modal widget. The callback has to end the box, or
    // showMessageBox does not return.
    QTimer::singleShot(0, [act] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        act(*box);
    });
    return showMessageBox(content, parent);
}

TEST(MessageBox, ButtonsComeCaptionedInRussianAndTheOnePressedIsReturned) {
    struct Case {
        std::vector<QMessageBox::StandardButton> buttons;
        QStringList captions;  // in the order added
        QMessageBox::StandardButton pressed;
    };
    const Case cases[] = {
        {{QMessageBox::Ok}, {"OK"}, QMessageBox::Ok},
        {{QMessageBox::Ok, QMessageBox::Cancel}, {"OK", "Отмена"}, QMessageBox::Cancel},
        {{QMessageBox::Yes, QMessageBox::No}, {"Да", "Нет"}, QMessageBox::Yes},
        {{QMessageBox::Yes, QMessageBox::No}, {"Да", "Нет"}, QMessageBox::No},
        {{QMessageBox::Retry, QMessageBox::Discard},
         {"Повторить", "Выйти без сохранения"},
         QMessageBox::Discard},
    };
    for (const Case& c : cases) {
        MessageBoxContent content;
        content.title = QStringLiteral("Предупреждение");
        content.text = QStringLiteral("text");
        content.icon = QMessageBox::Warning;
        content.buttons = c.buttons;
        QStringList captions;
        QString title;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // Everything is read from the box here, because it is a local of showMessageBox and is
        // gone once that returns. The click comes last since it ends the box. Capturing by
        // reference is sound because the locals outlive the call.
        const auto act = [&](QMessageBox& box) {
            for (const QMessageBox::StandardButton button : c.buttons)
                captions << box.button(button)->text();
            title = box.windowTitle();
            icon = box.icon();
            box.button(c.pressed)->click();
        };
        // This call fills captions, title and icon, so it must come before the checks on them.
        EXPECT_EQ(showAndAct(content, act), c.pressed);
        EXPECT_EQ(captions, c.captions);
        EXPECT_EQ(title, content.title);
        EXPECT_EQ(icon, QMessageBox::Warning);
    }
}

TEST(MessageBox, ABoxEndedWithoutAButtonGivesNoButton) {
    MessageBoxContent content;
    content.buttons = {QMessageBox::Yes, QMessageBox::No};
    // done(0) ends the event loop without a click, so clickedButton() stays null.
    EXPECT_EQ(showAndAct(content, [](QMessageBox& box) { box.done(0); }), QMessageBox::NoButton);
}

TEST(MessageBox, ABoxThatStaysOnTopSaysSo) {
    for (const bool onTop : {false, true}) {
        MessageBoxContent content;
        content.buttons = {QMessageBox::Ok};
        content.staysOnTop = onTop;
        // Starts as the opposite of the expected value, so the check fails if the callback never
        // runs.
        bool flagged = !onTop;
        showAndAct(content, [&flagged](QMessageBox& box) {
            flagged = box.windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            box.button(QMessageBox::Ok)->click();
        });
        EXPECT_EQ(flagged, onTop);
    }
}

// Before its window is shown, a box is centred on the screen, not over where the window will
// be; once the window is shown, the box is centred over it.
TEST(MessageBox, ABoxBeforeItsWindowIsShownIsCentredOnTheScreen) {
    QWidget window;
    // The centre of this rectangle is (494, 468), where a box centred over the still hidden window
    // would land.
    window.setGeometry(0, 0, 990, 938);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Holds the window by reference, so the same call made before and after show() meets the two
    // cases.
    const auto centreOfTheBox = [&window] {
        QPoint centre;
        MessageBoxContent content;
        content.buttons = {QMessageBox::Ok};
        showAndAct(
            content,
            [&centre](QMessageBox& box) {
                // The position is taken while the box is still on screen, with its frame, to match
                // the window's frameGeometry() below.
                centre = box.frameGeometry().center();
                box.close();
            },
            &window);
        return centre;
    };
    const QPoint before = centreOfTheBox();
    // manhattanLength() adds the horizontal and vertical distances, which leaves room for rounding
    // and frame sizes: an offset of (2, -1) gives 3 and passes, (3, 2) gives 5 and fails.
    EXPECT_LE((before - screen.center()).manhattanLength(), 4) << before.x() << "," << before.y();
    window.move(screen.topLeft() + QPoint(10, 10));
    window.show();
    const QPoint over = centreOfTheBox();
    EXPECT_LE((over - window.frameGeometry().center()).manhattanLength(), 4)
        << over.x() << "," << over.y();
}

// Every program's reporter goes through these: each kind of box has its picture and buttons,
// and each button comes back as the result the programs compare against.
TEST(MessageBox, TheSharedMessageKindsMapOntoTheBoxAndBack) {
    const std::pair<MessageIcon, QMessageBox::Icon> icons[] = {
        {MessageIcon::None, QMessageBox::NoIcon},
        {MessageIcon::Information, QMessageBox::Information},
        {MessageIcon::Warning, QMessageBox::Warning},
        {MessageIcon::Question, QMessageBox::Question},
        {MessageIcon::Critical, QMessageBox::Critical},
    };
    for (const auto& [kind, icon] : icons)
        EXPECT_EQ(boxIcon(kind), icon) << static_cast<int>(kind);

    using Buttons = std::vector<QMessageBox::StandardButton>;
    const std::pair<MessageButtons, Buttons> buttons[] = {
        {MessageButtons::Ok, {QMessageBox::Ok}},
        {MessageButtons::OkCancel, {QMessageBox::Ok, QMessageBox::Cancel}},
        {MessageButtons::YesNo, {QMessageBox::Yes, QMessageBox::No}},
        {MessageButtons::RetryDiscard, {QMessageBox::Retry, QMessageBox::Discard}},
    };
    // Comparing vectors checks the order as well as the set, so No before Yes would fail.
    for (const auto& [kind, shown] : buttons)
        EXPECT_EQ(boxButtons(kind), shown) << static_cast<int>(kind);

    // The last two rows, NoButton and Abort, have no shared counterpart and go through the default
    // case of resultOf.
    const std::pair<QMessageBox::StandardButton, MessageResult> results[] = {
        {QMessageBox::Ok, MessageResult::Ok},
        {QMessageBox::Cancel, MessageResult::Cancel},
        {QMessageBox::Yes, MessageResult::Yes},
        {QMessageBox::No, MessageResult::No},
        {QMessageBox::Retry, MessageResult::Retry},
        {QMessageBox::Discard, MessageResult::Discard},
        {QMessageBox::NoButton, MessageResult::Closed},
        {QMessageBox::Abort, MessageResult::Closed},
    };
    for (const auto& [button, result] : results)
        EXPECT_EQ(resultOf(button), result) << button;
    // The codes the original tools compared against.
    EXPECT_EQ(static_cast<int>(MessageResult::Yes), 6);
    EXPECT_EQ(static_cast<int>(MessageResult::Discard), 8);
}

}  // namespace
}  // namespace vesk::qtcommon
