#include "peripherals/common/MessageReporter.h"
#include "peripherals/common/QtTranslations.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <functional>

namespace vesk {
namespace {

// Runs the reporter while a timer answers the box it shows.
MessageResult showAndAnswer(const Message& message, std::function<void(QMessageBox&)> answer,
                            QString* shownText = nullptr) {
    QTimer::singleShot(0, [answer, shownText] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        if (shownText)
            *shownText = box->text();
        answer(*box);
    });
    QtMessageReporter reporter;
    return reporter.show(message);
}

void press(QMessageBox& box, QMessageBox::StandardButton which) {
    box.button(which)->click();
}

TEST(QtMessageReporterTest, ReturnsTheButtonThatClosedTheBox) {
    struct Case {
        MessageButtons buttons;
        QMessageBox::StandardButton pressed;
        MessageResult expected;
    };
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
            for (QAbstractButton* button : box.buttons())
                captions << button->text();
            press(box, c.pressed);
        };
        EXPECT_EQ(showAndAnswer(message, answer), c.expected);
        captions.sort();
        QStringList expected = c.captions;
        expected.sort();
        EXPECT_EQ(captions, expected);
    }
}

TEST(QtTranslationsTest, QtsOwnTextsBecomeRussian) {
    ASSERT_TRUE(installQtTranslations(*QCoreApplication::instance()))
        << "Qt's translations are missing: scripts/install-deps installs qttranslations5-l10n";
    QDialogButtonBox box(QDialogButtonBox::Cancel | QDialogButtonBox::Close);
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Отмена"));
    EXPECT_EQ(box.button(QDialogButtonBox::Close)->text(), QStringLiteral("Закрыть"));
}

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
