/*
 * Drives the message reporters and Qt's Russian texts through real widgets, so a QApplication has
 * to exist already. QtMessageReporter::show does not return while its box is open; the tests
 * therefore queue a zero-delay timer first, which fires inside the box's own event loop, finds the
 * box as the active modal widget, inspects it and closes it. What show returns is then compared
 * with the button that was pressed. The scripted reporter opens no box and is asked directly.
 */
#include "peripherals/common/MessageReporter.h"
#include "peripherals/common/QtTranslations.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <functional>

namespace vesk {
namespace {

// Runs the reporter while a timer answers the box it shows.
MessageResult showAndAnswer(const Message& message, std::function<void(QMessageBox&)> answer,
                            QString* shownText = nullptr) {
    // Has to be queued before show, which blocks until the box is closed. The pointer is copied
    // into the lambda, and what it points to outlives the call, as the timer fires before show
    // returns.
    QTimer::singleShot(0, [answer, shownText] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        // Read before the answer, because the answer closes the box.
        if (shownText)
            *shownText = box->text();
        answer(*box);
    });
    QtMessageReporter reporter;
    return reporter.show(message);
}

// The button must belong to the set the box was opened with: QMessageBox::button returns null for
// any other, and that would be dereferenced.
void press(QMessageBox& box, QMessageBox::StandardButton which) {
    box.button(which)->click();
}

TEST(QtMessageReporterTest, ReturnsTheButtonThatClosedTheBox) {
    struct Case {
        MessageButtons buttons;
        QMessageBox::StandardButton pressed;
        MessageResult expected;
    };
    // OkCancel and YesNo appear once for each of their buttons, so a reporter that returned a
    // fixed result for a set would fail one of the two rows.
    const Case cases[] = {
        {MessageButtons::Ok, QMessageBox::Ok, MessageResult::Ok},
        {MessageButtons::OkCancel, QMessageBox::Ok, MessageResult::Ok},
        {MessageButtons::OkCancel, QMessageBox::Cancel, MessageResult::Cancel},
        {MessageButtons::YesNo, QMessageBox::Yes, MessageResult::Yes},
        {MessageButtons::YesNo, QMessageBox::No, MessageResult::No},
    };
    for (const auto& c : cases) {
        Message message;
        message.caption = QStringLiteral("Предупреждение");
        message.text = QStringLiteral("text");
        message.buttons = c.buttons;
        EXPECT_EQ(showAndAnswer(message, [&c](QMessageBox& box) { press(box, c.pressed); }),
                  c.expected);
    }
}

// A box shown before its window opens is centred on the screen, not over where the window
// will be; once the window is shown, the box is centred over it.
TEST(QtMessageReporterTest, ABoxBeforeItsWindowIsShownIsCentredOnTheScreen) {
    QWidget window;
    // Large and in the corner, so that its centre lies away from that of the screen. On a screen
    // of 1920 by 1080 the centres would be (494, 468) and (959, 539), a manhattan distance of 536,
    // far beyond the 4 allowed below.
    window.setGeometry(0, 0, 990, 938);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const auto centreOfTheBox = [&window] {
        // Filled in by the timer through a reference, which is sound because show returns only
        // after the box has closed. Should no box appear, it stays at (0, 0).
        QPoint centre;
        QTimer::singleShot(0, [&centre] {
            QWidget* box = QApplication::activeModalWidget();
            ASSERT_NE(box, nullptr);
            // The frame counts as part of the box, and its place is taken before close.
            centre = box->frameGeometry().center();
            box->close();
        });
        Message message;
        message.text = QStringLiteral("text");
        message.parent = &window;
        QtMessageReporter reporter;
        reporter.show(message);
        return centre;
    };
    const QPoint before = centreOfTheBox();
    EXPECT_LE((before - screen.center()).manhattanLength(), 4) << before.x() << "," << before.y();
    // Keeps the window near the corner of the screen, so that a box still centred on the screen is
    // not mistaken for one centred over the window.
    window.move(screen.topLeft() + QPoint(10, 10));
    window.show();
    const QPoint over = centreOfTheBox();
    EXPECT_LE((over - window.frameGeometry().center()).manhattanLength(), 4)
        << over.x() << "," << over.y();
}

// Only the carriage return may go: the space in front of it belongs to the text and must stay.
TEST(QtMessageReporterTest, ShowsCrLfTextsWithPlainLineBreaks) {
    Message message;
    message.text = QStringLiteral("one \r\ntwo");
    QString shown;
    showAndAnswer(
        message, [](QMessageBox& box) { press(box, QMessageBox::Ok); }, &shown);
    EXPECT_EQ(shown, QStringLiteral("one \ntwo"));
}

TEST(QtMessageReporterTest, ButtonsAreCaptionedInRussian) {
    struct Case {
        MessageButtons buttons;
        QStringList captions;
        QMessageBox::StandardButton pressed;
        MessageResult expected;
    };
    // RetryDiscard is listed twice with the same captions, to press each of its buttons once.
    const Case cases[] = {
        {MessageButtons::Ok, {"OK"}, QMessageBox::Ok, MessageResult::Ok},
        {MessageButtons::OkCancel, {"OK", "Отмена"}, QMessageBox::Cancel, MessageResult::Cancel},
        {MessageButtons::YesNo, {"Да", "Нет"}, QMessageBox::No, MessageResult::No},
        {MessageButtons::RetryDiscard,
         {"Повторить", "Выйти без сохранения"},
         QMessageBox::Retry,
         MessageResult::Retry},
        {MessageButtons::RetryDiscard,
         {"Повторить", "Выйти без сохранения"},
         QMessageBox::Discard,
         MessageResult::Discard},
    };
    for (const auto& c : cases) {
        Message message;
        message.text = QStringLiteral("text");
        message.buttons = c.buttons;
        QStringList captions;
        const auto answer = [&captions, &c](QMessageBox& box) {
            // Collected before the press, while the box still has its buttons.
            for (QAbstractButton* button : box.buttons())
                captions << button->text();
            press(box, c.pressed);
        };
        EXPECT_EQ(showAndAnswer(message, answer), c.expected);
        // The order of the buttons in a box depends on the platform's style, so both lists are
        // sorted and only the captions are compared.
        captions.sort();
        QStringList expected = c.captions;
        expected.sort();
        EXPECT_EQ(captions, expected);
    }
}

TEST(QtTranslationsTest, QtsOwnTextsBecomeRussian) {
    ASSERT_TRUE(installQtTranslations(*QCoreApplication::instance()))
        << "Qt's translations are missing: scripts/install-deps installs qttranslations5-l10n";
    // Created after the translator is installed: the captions of standard buttons are looked up
    // when the buttons are made.
    QDialogButtonBox box(QDialogButtonBox::Cancel | QDialogButtonBox::Close);
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Отмена"));
    EXPECT_EQ(box.button(QDialogButtonBox::Close)->text(), QStringLiteral("Закрыть"));
}

// The queued answer is used up by the first show, so the second falls back to the default although
// that was set after queueing.
TEST(ScriptedMessageReporterTest, RecordsAndAnswersInOrder) {
    ScriptedMessageReporter reporter;
    reporter.queueAnswer(MessageResult::Cancel);
    reporter.setDefaultAnswer(MessageResult::Yes);
    Message message;
    message.text = QStringLiteral("a");
    EXPECT_EQ(reporter.show(message), MessageResult::Cancel);
    message.text = QStringLiteral("b");
    EXPECT_EQ(reporter.show(message), MessageResult::Yes);
    ASSERT_EQ(reporter.shown().size(), 2u);
    EXPECT_EQ(reporter.shown()[1].text, QStringLiteral("b"));
}

}  // namespace
}  // namespace vesk
