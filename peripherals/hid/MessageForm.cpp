#include "peripherals/hid/MessageForm.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStringList>
#include <QStyle>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>

namespace vesk {

namespace {

constexpr int kDesignClientWidth = 344;
constexpr int kDesignClientHeight = 179;
constexpr int kMinWidth = 350;
constexpr int kMinHeight = 138;
constexpr int kMaxHeight = 350;
// Longer lines wrap: a readable width, and the dialog stays on any screen.
constexpr int kMaxTextWidth = 560;
// Kept free around the dialog on the screen (its frame and title bar).
constexpr int kScreenMargin = 40;
constexpr int kButtonWidth = 72;
constexpr int kButtonHeight = 22;
constexpr int kButtonGap = 10;
constexpr int kProgressHeight = 13;
constexpr int kTextLeft = 16;
constexpr int kTextRight = 8;
constexpr int kTextTop = 8;
// Buttons stand this far above the progress bar.
constexpr int kButtonBottomGap = 4;
// The dialog's height less the height of its text area: the margin above the text, a gap,
// the buttons and the progress bar.
constexpr int kTextAreaOverhead =
    kTextTop + kButtonGap / 2 + kButtonHeight + kButtonBottomGap + kProgressHeight;
// A day: the bar's maximum (9 steps a second) then stays far inside int.
constexpr int kMaxTimeoutSeconds = 24 * 60 * 60;

QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->resize(kButtonWidth, kButtonHeight);
    button->setAutoDefault(false);
    return button;
}

// Message texts are written with Windows line ends; a label wants "\n".
QString displayText(const QString& text) {
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

// A label wraps only between words, and a word wider than the label (a path) would run past
// its edge. The text is broken here, as the label would break it, and anywhere inside a word
// that is wider than `width`; only line breaks are added, nothing that a font could draw.
QString wrappedText(const QString& text, const QFont& font, int width) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QStringList lines;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font);
        layout.setTextOption(option);
        layout.beginLayout();
        // An empty paragraph gets one empty line from the layout: a blank line stays one.
        bool laidOut = false;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            lines << paragraph.mid(line.textStart(), line.textLength());
            laidOut = true;
        }
        layout.endLayout();
        if (!laidOut)
            lines << QString();
    }
    return lines.join(QLatin1Char('\n'));
}

QRect availableScreenArea(const QWidget* widget) {
    const QScreen* screen = widget->screen();
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

}  // namespace

TMessageForm::TMessageForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::CustomizeWindowHint) {
    setObjectName(QStringLiteral("MessageForm"));
    setWindowTitle(QStringLiteral("MessageBox"));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    setMinimumSize(kMinWidth, kMinHeight);
    setMaximumHeight(kMaxHeight);
    resize(kDesignClientWidth, kDesignClientHeight);

    // The text scrolls when it is taller than the dialog may be.
    m_TextArea = new QScrollArea(this);
    m_TextArea->setObjectName(QStringLiteral("TextArea"));
    m_TextArea->setFrameShape(QFrame::NoFrame);
    m_TextArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_TextArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_TextArea->setBackgroundRole(QPalette::Window);
    m_TextArea->viewport()->setBackgroundRole(QPalette::Window);
    m_StaticText = new QLabel;
    m_StaticText->setObjectName(QStringLiteral("StaticText"));
    QFont bold(QStringLiteral("MS Sans Serif"), 10);
    bold.setBold(true);
    m_StaticText->setFont(bold);
    m_StaticText->setWordWrap(true);
    m_StaticText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_TextArea->setWidget(m_StaticText);

    m_YesBtn = makeButton(this, "YesBtn", QStringLiteral("Да"));
    m_NoBtn = makeButton(this, "NoBtn", QStringLiteral("Нет"));
    m_OKBtn = makeButton(this, "OKBtn", QStringLiteral("OK"));
    m_CancelBtn = makeButton(this, "CancelBtn", QStringLiteral("Отмена"));
    connect(m_YesBtn, &QPushButton::clicked, this, [this] { buttonClicked(kMsgResultYes); });
    connect(m_NoBtn, &QPushButton::clicked, this, [this] { buttonClicked(kMsgResultNo); });
    connect(m_OKBtn, &QPushButton::clicked, this, [this] { buttonClicked(kMsgResultOk); });
    connect(m_CancelBtn, &QPushButton::clicked, this, [this] { buttonClicked(kMsgResultCancel); });

    m_ProgressBar = new QProgressBar(this);
    m_ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    m_ProgressBar->setTextVisible(false);
    m_ProgressBar->setRange(0, 100);
    m_ProgressBar->setValue(0);

    m_Timer = new QTimer(this);
    m_Timer->setObjectName(QStringLiteral("Timer"));
    m_Timer->setInterval(kTimerIntervalMs);
    connect(m_Timer, &QTimer::timeout, this, &TMessageForm::TimerTimer);

    placeButtons();
}

TMessageForm::~TMessageForm() = default;

void TMessageForm::prepare(int timeoutSeconds, const QString& text, const QString& caption,
                           int flags) {
    const bool yesNo = (flags & kMsgFlagYesNo) != 0;
    m_YesBtn->setVisible(yesNo);
    m_NoBtn->setVisible(yesNo);
    m_OKBtn->setVisible(!yesNo);
    m_CancelBtn->setVisible((flags & kMsgFlagCancel) != 0);
    // Enter presses the shown one of the two default buttons.
    m_YesBtn->setDefault(yesNo);
    m_OKBtn->setDefault(!yesNo);

    setWindowTitle(QStringLiteral("   ") + caption);
    const QString shown = displayText(text);

    // The text is as wide as its longest line, up to kMaxTextWidth, where it wraps; the
    // dialog is the text's size + 50 within its height limits and the screen. A text
    // taller than that scrolls, beside the buttons instead of under them.
    const QRect screen = availableScreenArea(this);
    const int widest = std::max(kMinWidth, screen.width() - kScreenMargin);
    const int tallest = std::clamp(screen.height() - kScreenMargin, kMinHeight, kMaxHeight);
    const QFontMetrics metrics(m_StaticText->font());
    int natural = 1;
    for (const QString& line : shown.split(QLatin1Char('\n')))
        natural = std::max(natural, metrics.horizontalAdvance(line) + 2);
    const int textWidth = std::min({natural, kMaxTextWidth, widest - 50});
    m_StaticText->setText(wrappedText(shown, m_StaticText->font(), textWidth));
    const int textHeight = m_StaticText->heightForWidth(textWidth);
    m_StaticText->resize(textWidth, textHeight);

    // The buttons and the bar below the text take 2 pixels more than the 50 added.
    const int height =
        std::clamp(textHeight + std::max(50, kTextAreaOverhead), kMinHeight, tallest);
    const bool scrolls = textHeight > textAreaHeight(height);
    const int scrollBar = scrolls ? style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 0;
    const int width = std::clamp(textWidth + 50 + scrollBar, kMinWidth, widest);
    setMaximumHeight(tallest);
    resize(width, height);

    m_progressShown = timeoutSeconds > 0;
    if (m_progressShown) {
        const int seconds = std::min(timeoutSeconds, kMaxTimeoutSeconds);
        m_ProgressBar->setRange(0, kStepsPerSecond * seconds);
        m_ProgressBar->setValue(0);
    }
    m_ProgressBar->setVisible(m_progressShown);
    placeButtons();
}

int TMessageForm::textAreaHeight(int formHeight) {
    return formHeight - kTextAreaOverhead;
}

void TMessageForm::placeButtons() {
    m_TextArea->setGeometry(kTextLeft, kTextTop, width() - kTextLeft - kTextRight,
                            textAreaHeight(height()));
    const int buttonTop = height() - kProgressHeight - kButtonBottomGap - kButtonHeight;
    // From the right: CancelBtn, OKBtn, NoBtn, each 10 pixels left of the previous one;
    // YesBtn 10 pixels left of the last placed.
    int x = width();
    for (QPushButton* button : {m_CancelBtn, m_OKBtn, m_NoBtn, m_YesBtn}) {
        if (button->isHidden()) {
            continue;
        }
        x = x - button->width() - kButtonGap;
        button->move(x, buttonTop);
    }
    m_ProgressBar->setGeometry(0, height() - kProgressHeight, width(), kProgressHeight);
}

void TMessageForm::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    placeButtons();
}

void TMessageForm::buttonClicked(int code) {
    m_result = code;
    done(code);
}

void TMessageForm::TimerTimer() {
    if (!isActiveWindow()) {
        raise();
        activateWindow();
    }
    if (!m_progressShown) {
        return;
    }
    m_ProgressBar->setValue(m_ProgressBar->value() + 1);
    if (m_ProgressBar->value() >= m_ProgressBar->maximum() - 1) {
        m_Timer->stop();
        m_result = kMsgResultCancel;
        done(kMsgResultCancel);
    }
}

void TMessageForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Esc answers as the visible cancel button would; with none shown it does nothing.
        if (!m_CancelBtn->isHidden()) {
            m_CancelBtn->click();
        } else if (!m_NoBtn->isHidden()) {
            m_NoBtn->click();
        }
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

int ShowMessageForm(int timeoutSeconds, const QString& text, const QString& caption, int flags) {
    TMessageForm form;
    form.prepare(timeoutSeconds, text, caption, flags);
    form.timer()->start();
    form.exec();
    form.timer()->stop();
    return form.resultCode();
}

int messageFormFlags(MessageButtons buttons) {
    switch (buttons) {
        case MessageButtons::OkCancel:
        case MessageButtons::RetryDiscard:  // not asked by this tool: OK and Отмена stand in
            return kMsgFlagCancel;
        case MessageButtons::YesNo:
            return kMsgFlagYesNo;
        case MessageButtons::Ok:
            break;
    }
    return 0;
}

MessageResult MessageFormReporter::show(const Message& message) {
    const auto result = static_cast<MessageResult>(ShowMessageForm(
        message.timeoutSeconds, message.text, message.caption, messageFormFlags(message.buttons)));
    if (message.buttons == MessageButtons::RetryDiscard) {
        if (result == MessageResult::Ok)
            return MessageResult::Retry;
        if (result == MessageResult::Cancel)
            return MessageResult::Discard;
    }
    return result;
}

}  // namespace vesk
