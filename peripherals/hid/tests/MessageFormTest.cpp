/*
 * Tests the message dialog in two ways. Layout and time-out rules are checked on a TMessageForm
 * that prepare() fills and the test then measures, with the timer handler called by hand where
 * steps count. Buttons, keys and the close box are tried through ShowMessageForm(), which blocks
 * until the dialog ends, so the action is scheduled beforehand and runs inside the dialog's event
 * loop. Sizes, flags and step counts are expected as exact numbers, so changing such a rule in the
 * dialog means changing it here too.
 */
#include "peripherals/hid/MessageForm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace vesk {
namespace {

QPushButton* button(const TMessageForm& form, const char* name) {
    auto* found = form.findChild<QPushButton*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Asks for each button's own hidden state, so it also works on a form that was prepared but not
// shown.
std::set<std::string> visibleButtons(const TMessageForm& form) {
    std::set<std::string> names;
    for (const char* name : {"YesBtn", "NoBtn", "OKBtn", "CancelBtn"}) {
        if (!button(form, name)->isHidden()) {
            names.insert(name);
        }
    }
    return names;
}

TEST(MessageFormTest, FlagsChooseTheButtonsPlacedFromTheRight) {
    struct Case {
        int flags;
        std::vector<std::string> rightToLeft;
    };
    // Flag 1 adds CancelBtn, and flag 4 puts YesBtn and NoBtn in the place of OKBtn; 5 is both
    // together. The names are listed from the right edge inwards, the order in which the positions
    // are checked.
    const Case cases[] = {
        {0, {"OKBtn"}},
        {1, {"CancelBtn", "OKBtn"}},
        {4, {"NoBtn", "YesBtn"}},
        {5, {"CancelBtn", "NoBtn", "YesBtn"}},
    };
    for (const Case& c : cases) {
        TMessageForm form;
        form.prepare(0, QStringLiteral("Текст"), QStringLiteral("Заголовок"), c.flags);
        const std::set<std::string> expected(c.rightToLeft.begin(), c.rightToLeft.end());
        EXPECT_EQ(visibleButtons(form), expected) << "flags " << c.flags;
        int x = form.width();
        for (const std::string& name : c.rightToLeft) {
            QPushButton* b = button(form, name.c_str());
            // Each button is 72 wide with a gap of 10 to its right, measured from the form's edge
            // or from the button before it. In a form 350 wide with flags 5, CancelBtn is at 268,
            // NoBtn at 186 and YesBtn at 104.
            EXPECT_EQ(b->x(), x - 72 - 10) << name << " flags " << c.flags;
            EXPECT_EQ(b->size(), QSize(72, 22));
            x = b->x();
        }
    }
}

TEST(MessageFormTest, CaptionTextAndSizeFollowTheMessage) {
    TMessageForm form;
    form.prepare(0, QStringLiteral("Удалить ключ выбранного пользователя?"),
                 QStringLiteral("Подтверждение"), 1);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("   Подтверждение"));
    auto* text = form.findChild<QLabel*>(QStringLiteral("StaticText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), QStringLiteral("Удалить ключ выбранного пользователя?"));
    // The width is the text's plus 50 but at least 350, so a short message keeps the dialog at
    // 350.
    EXPECT_EQ(form.width(), std::max(350, text->width() + 50));
    EXPECT_EQ(form.height(), 138) << "a short message gets the least height";
    EXPECT_TRUE(form.findChild<QProgressBar*>(QStringLiteral("ProgressBar"))->isHidden());

    // A long message widens and heightens the dialog up to its limits.
    QString longText;
    for (int i = 0; i < 40; ++i) {
        longText += QStringLiteral("Строка сообщения номер %1 довольно длинная\r\n").arg(i);
    }
    // The same form is prepared a second time, so prepare() has to replace the text and size of
    // the first message. The label found above stays in use, which is why the pointer to it is
    // still good below.
    form.prepare(0, longText, QStringLiteral("x"), 0);
    EXPECT_EQ(form.height(), 350);
    // Too tall for the dialog: the text scrolls, and its scroll bar is added to the width.
    EXPECT_EQ(form.width(),
              text->width() + 50 + form.style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    EXPECT_GT(form.width(), 350);
}

// How many lines a label shows its text in.
int shownLines(const QLabel& label) {
    // Whole-number division, so a remainder of less than one line spacing does not count as
    // another line.
    return label.height() / QFontMetrics(label.font()).lineSpacing();
}

TEST(MessageFormTest, LongLinesWrapAndTheDialogStaysOnTheScreen) {
    const QString path =
        QStringLiteral("/home/operator/VeskCenter/installation-2019/Configs/VeskCenter.cfg");
    // The piece is 22 characters long, so this is 330 characters without a single blank where a
    // line could end.
    const QString longPath = QString(QStringLiteral("/very-long-folder-name")).repeated(15);
    const QString cases[] = {
        QStringLiteral("Не удалось записать \"%1\": нет прав на запись в папку \"%2\"")
            .arg(path, path),
        QStringLiteral("Файл \"%1\" не прочитан.").arg(longPath),
        QString(400, QLatin1Char('x')),  // not even a path
    };
    for (const QString& message : cases) {
        SCOPED_TRACE(message.toStdString());
        TMessageForm form;
        form.prepare(0, message, QStringLiteral("Ошибка"), 0);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        auto* text = form.findChild<QLabel*>(QStringLiteral("StaticText"));
        ASSERT_NE(text, nullptr);
        // 560 is the widest the text may get; anything longer has to go into more lines. With the
        // margin of 50 the form is then at most 610 wide, plus the scroll bar where there is one.
        EXPECT_LE(text->width(), 560);
        // + the scroll bar's width when the wrapped text is taller than the dialog.
        EXPECT_GE(form.width(), std::max(350, text->width() + 50));
        EXPECT_LE(form.width(),
                  std::max(350, text->width() + 50 +
                                    form.style()->pixelMetric(QStyle::PM_ScrollBarExtent)));
        EXPECT_LE(form.width(), screen.width());
        EXPECT_LE(form.height(), screen.height());
        // Wrapped into as many lines as its length needs.
        const int advance = QFontMetrics(text->font()).horizontalAdvance(message);
        // The division gives a lower bound: text 1200 pixels long in a label 560 wide needs at
        // least 2 full lines. Fewer would mean that part of the message is cut off.
        EXPECT_GE(shownLines(*text), advance / text->width()) << text->height();
        // Line breaks are all that was added (none of the messages holds one).
        EXPECT_TRUE(text->text().remove(QLatin1Char('\n')) == message)
            << text->text().toStdString();
        // A text that fits is shown whole, without a scroll bar.
        if (form.height() < 350) {
            EXPECT_GE(form.findChild<QScrollArea*>(QStringLiteral("TextArea"))->height(),
                      text->height());
        }
    }
}

// A word wider than a line (a path) is broken where the line is full, with nothing added but
// the line break: zero-width break points, which the installed Tahoma draws as blanks, showed
// "(/ dev/ null:". Every line of the label is a piece of the message, in order, and no line
// is wider than the label in the font it is drawn in.
TEST(MessageFormTest, LongWordsBreakWithNothingAddedButLineBreaks) {
    const struct {
        QString message;
        bool broken;  // wider than a line
    } cases[] = {
        {QStringLiteral("Папка \"/dev/null\" не подходит (/dev/null: это не папка)\r\n"
                        "Программа завершается."),
         false},
        {QStringLiteral("Файл \"%1\" не прочитан.")
             .arg(QString(QStringLiteral("/very-long-folder-name")).repeated(15)),
         true},
        {QStringLiteral("C:\\VESK\\") + QString(300, QChar(0x0416)) +
             QStringLiteral("\r\n\r\nконец"),
         true},
    };
    for (const auto& [message, broken] : cases) {
        SCOPED_TRACE(message.toStdString());
        TMessageForm form;
        form.prepare(0, message, QStringLiteral("Ошибка"), 0);
        auto* label = form.findChild<QLabel*>(QStringLiteral("StaticText"));
        ASSERT_NE(label, nullptr);
        const QString shown = label->text();
        QString expected = message;
        // The label holds single line feeds, so the message is brought to the same form before the
        // two are compared.
        expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        // The message's characters in order; the lines between them are the only addition.
        const QStringList lines = shown.split(QLatin1Char('\n'));
        // The position in the message up to which the lines have been matched. Each line must
        // begin exactly there, so a lost, added or moved character fails at once.
        int at = 0;
        for (const QString& line : lines) {
            ASSERT_EQ(at, expected.indexOf(line, at)) << line.toStdString();
            at += line.size();
            // The message's own line feed is stepped over; a break that the dialog added has no
            // character to skip. If "abcdef" is shown as "abc" and "def", the position is 3 after
            // the first line, finds "d" there and stays, and the second line takes it to 6, the
            // full length.
            if (at < expected.size() && expected[at] == QLatin1Char('\n'))
                ++at;
        }
        EXPECT_EQ(at, expected.size()) << shown.toStdString();
        // A message with two line feeds has three lines of its own, so only a fourth shows that a
        // long word was broken. The short message must not gain one.
        EXPECT_EQ(broken, lines.size() > expected.count(QLatin1Char('\n')) + 1);
        const QFontMetrics metrics(label->font());
        // Blanks at the ends of a line are left out of the measurement, so a space left where a
        // line was broken does not make it too wide.
        for (const QString& line : lines)
            EXPECT_LE(metrics.horizontalAdvance(line.trimmed()), label->width())
                << line.toStdString();
        // The text the label lays out is the one shown: it breaks it nowhere else.
        EXPECT_EQ(shownLines(*label), lines.size());
    }
}

// A blank line of a message is one line of the dialog, not two.
TEST(MessageFormTest, ABlankLineIsDrawnOnce) {
    const struct {
        QString message;
        QString shown;
    } cases[] = {
        {QStringLiteral("Ключ записан.\r\n\r\nЗакройте программу."),
         QStringLiteral("Ключ записан.\n\nЗакройте программу.")},
        {QStringLiteral("Первая\n\n\nЧетвёртая"), QStringLiteral("Первая\n\n\nЧетвёртая")},
        {QStringLiteral("\r\nПосле пустой"), QStringLiteral("\nПосле пустой")},
    };
    for (const auto& [message, shown] : cases) {
        SCOPED_TRACE(message.toStdString());
        TMessageForm form;
        form.prepare(0, message, QStringLiteral("Сообщение"), 0);
        auto* label = form.findChild<QLabel*>(QStringLiteral("StaticText"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text().toStdString(), shown.toStdString());
        // Counting the lines from the height catches a blank line that is drawn twice even though
        // the text is right. The first message has two line feeds once its pairs are joined, so it
        // must be three lines high.
        EXPECT_EQ(shownLines(*label), shown.count(QLatin1Char('\n')) + 1) << label->height();
    }
}

TEST(MessageFormTest, AVeryLongMessageScrollsAboveTheButtons) {
    QString longText;
    for (int i = 0; i < 200; ++i)
        longText += QStringLiteral("Строка %1 очень длинного сообщения об ошибке\r\n").arg(i);
    TMessageForm form;
    // Both a time-out and a second button are asked for, so the progress bar and the buttons are
    // all present and can be checked against the text area.
    form.prepare(5, longText, QStringLiteral("Ошибка"), 1);
    form.show();
    // The scroll bar's range and visibility are settled as the shown window handles its events, so
    // these have to run before anything is measured.
    QCoreApplication::processEvents();
    EXPECT_EQ(form.height(), 350) << "the height rule stays";
    auto* area = form.findChild<QScrollArea*>(QStringLiteral("TextArea"));
    ASSERT_NE(area, nullptr);
    EXPECT_TRUE(area->verticalScrollBar()->isVisible());
    for (const char* name : {"OKBtn", "CancelBtn"}) {
        EXPECT_GE(button(form, name)->y(), area->geometry().bottom()) << name;
    }
    auto* bar = form.findChild<QProgressBar*>(QStringLiteral("ProgressBar"));
    EXPECT_GE(bar->y(), area->geometry().bottom());
    // The last line can be scrolled to.
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    const QLabel* text = form.findChild<QLabel*>(QStringLiteral("StaticText"));
    // Scrolled to the end, the label sits at a negative y and its lower edge meets the bottom of
    // the viewport. A label 3000 high in a viewport of 250 would be at y -2750.
    EXPECT_EQ(text->y() + text->height(), area->viewport()->height());
}

TEST(MessageFormTest, TimeOutFiveClosesWithCancelAfter44Steps) {
    TMessageForm form;
    form.prepare(5, QStringLiteral("Данный ключ уже привязан к пользователю"),
                 QStringLiteral("Предупреждение"), 0);
    auto* bar = form.findChild<QProgressBar*>(QStringLiteral("ProgressBar"));
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->isHidden());
    // Nine steps are counted for a second, so 5 seconds give 5 * 9 = 45.
    EXPECT_EQ(bar->maximum(), 45);
    form.show();
    // No event loop runs here, so the form's own timer adds nothing and the steps are just these
    // calls. The dialog has to outlast 43 of them and close on the 44th, one short of the bar's
    // maximum.
    for (int step = 1; step <= 43; ++step) {
        form.TimerTimer();
        ASSERT_TRUE(form.isVisible()) << "closed after step " << step;
    }
    EXPECT_EQ(form.resultCode(), kMsgResultNone);
    form.TimerTimer();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.resultCode(), kMsgResultCancel);
}

TEST(MessageFormTest, TheBarLengthFollowsTheTimeOut) {
    struct Case {
        int seconds;
        bool barShown;
        int maximum;
    };
    // Nine steps a second give 9 and 45; zero and negative times mean no time-out and no bar. The
    // largest int times 9 would not fit in an int, so it is held to the 86400 seconds of a day,
    // which makes 777600 steps.
    const Case cases[] = {
        {1, true, 9},
        {5, true, 45},
        {0, false, 0},
        {-3, false, 0},
        // A time-out too long to count in steps is cut to a day, not overflowed.
        {0x7FFFFFFF, true, 9 * 86400},
    };
    for (const Case& c : cases) {
        TMessageForm form;
        form.prepare(c.seconds, QStringLiteral("?"), QStringLiteral("c"), 0);
        auto* bar = form.findChild<QProgressBar*>(QStringLiteral("ProgressBar"));
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(!bar->isHidden(), c.barShown) << c.seconds;
        // Without a bar its maximum has no meaning, so the zeros in those rows are not compared.
        if (c.barShown) {
            EXPECT_EQ(bar->maximum(), c.maximum) << c.seconds;
        }
    }
}

TEST(MessageFormTest, WithoutTimeOutTheTimerNeverCloses) {
    TMessageForm form;
    form.prepare(0, QStringLiteral("?"), QStringLiteral("c"), 1);
    form.show();
    // 200 steps are more than four times the 44 that end a five-second dialog.
    for (int step = 0; step < 200; ++step) {
        form.TimerTimer();
    }
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.resultCode(), kMsgResultNone);
}

// Runs ShowMessageForm and, once its dialog is up, does `act` with it.
template <typename Act>
int showAndAct(int timeout, int flags, Act act) {
    // Scheduled before the call below, because ShowMessageForm() returns only when the dialog has
    // ended; the timer fires inside its event loop. The action is copied into the lambda, as it
    // runs later. The second timer is tied to the form, so it lapses when the dialog is destroyed
    // first.
    QTimer::singleShot(50, [act] {
        auto* form = qobject_cast<TMessageForm*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        // A dialog that the action leaves open is closed (result 0), so the test ends.
        QTimer::singleShot(3000, form, [form] { form->close(); });
        act(*form);
    });
    return ShowMessageForm(timeout, QStringLiteral("Текст"), QStringLiteral("Заголовок"), flags);
}

TEST(MessageFormTest, EachButtonGivesItsResult) {
    const std::map<std::string, std::pair<int, int>> cases = {
        {"YesBtn", {4, kMsgResultYes}},
        {"NoBtn", {4, kMsgResultNo}},
        {"OKBtn", {1, kMsgResultOk}},
        {"CancelBtn", {1, kMsgResultCancel}},
    };
    for (const auto& [name, flagsAndResult] : cases) {
        // A copy with a name of its own, because a structured binding cannot be captured by a
        // lambda before C++20.
        const std::string buttonName = name;
        const int result = showAndAct(0, flagsAndResult.first, [buttonName](TMessageForm& form) {
            button(form, buttonName.c_str())->click();
        });
        EXPECT_EQ(result, flagsAndResult.second) << name;
    }
}

TEST(MessageFormTest, TheCloseBoxGivesZero) {
    EXPECT_EQ(showAndAct(0, 1, [](TMessageForm& form) { form.close(); }), kMsgResultNone);
}

TEST(MessageFormTest, EscGivesTheVisibleCancelButtonsResult) {
    bool stayedOpen = false;
    const auto esc = [&stayedOpen](TMessageForm& form) {
        QTest::keyClick(&form, Qt::Key_Escape);
        stayedOpen = form.isVisible();
        // With no cancel button the key changes nothing, so the dialog is closed by hand to let
        // ShowMessageForm() return. That gives kMsgResultNone, which the calls expecting Cancel or
        // No would notice.
        if (stayedOpen) {
            form.close();
        }
    };
    EXPECT_EQ(showAndAct(0, 1, esc), kMsgResultCancel);
    // With all three of Yes, No and Cancel present, Esc means Cancel; No takes its place only
    // where CancelBtn is not shown.
    EXPECT_EQ(showAndAct(0, 5, esc), kMsgResultCancel);
    EXPECT_EQ(showAndAct(0, 4, esc), kMsgResultNo);
    // The variable holds the outcome of the latest call, the one with flags 4.
    EXPECT_FALSE(stayedOpen);
    // OK alone: no cancel button, Esc does nothing.
    EXPECT_EQ(showAndAct(0, 0, esc), kMsgResultNone);
    EXPECT_TRUE(stayedOpen);
}

TEST(MessageFormTest, EnterPressesTheDefaultButton) {
    const auto enter = [](TMessageForm& form) { QTest::keyClick(&form, Qt::Key_Return); };
    EXPECT_EQ(showAndAct(0, 0, enter), kMsgResultOk);
    // The default button is the agreeing one, OK or Yes, even when Cancel or No stands beside it.
    EXPECT_EQ(showAndAct(0, 1, enter), kMsgResultOk);
    EXPECT_EQ(showAndAct(0, 4, enter), kMsgResultYes);
}

TEST(MessageFormTest, ARealTimeOutEndsTheDialogOnItsOwn) {
    QElapsedTimer elapsed;
    elapsed.start();
    // The only test that lets the dialog's own timer run it down. One second makes a bar of 9, and
    // the dialog closes one step earlier, on the 8th.
    const int result = ShowMessageForm(1, QStringLiteral("Текст"), QStringLiteral("c"), 0);
    EXPECT_EQ(result, kMsgResultCancel);
    // 8 steps of 110 ms.
    EXPECT_GE(elapsed.elapsed(), 8 * 110 - 20);
    EXPECT_LT(elapsed.elapsed(), 10000);
}

TEST(MessageFormTest, TheReporterPassesButtonsAndTimeOut) {
    EXPECT_EQ(messageFormFlags(MessageButtons::Ok), 0);
    EXPECT_EQ(messageFormFlags(MessageButtons::OkCancel), 1);
    EXPECT_EQ(messageFormFlags(MessageButtons::YesNo), 4);

    // Clicks OK long before the five seconds are over, so the Ok result comes from the button; a
    // time-out would end the dialog with Cancel. The visible bar shows that the reporter passed
    // the time-out on.
    QTimer::singleShot(50, [] {
        auto* form = qobject_cast<TMessageForm*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        EXPECT_FALSE(form->findChild<QProgressBar*>(QStringLiteral("ProgressBar"))->isHidden());
        button(*form, "OKBtn")->click();
    });
    MessageFormReporter reporter;
    Message message;
    message.caption = QStringLiteral("Предупреждение");
    message.text = QStringLiteral("Текст");
    message.timeoutSeconds = 5;
    EXPECT_EQ(reporter.show(message), MessageResult::Ok);
}

}  // namespace
}  // namespace vesk
