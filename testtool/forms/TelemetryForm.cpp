/*
 * Shows one camera's live picture, edits its telemetry settings and steers it through the
 * telemetry library. Showing copies the stored settings to m_working, initialises the inputs and
 * starts the timers. OnTim follows the selected row: a new row moves the capture and loads the
 * controls, an unchanged row copies the controls back to m_working. OnId fetches frames, and ImOut
 * draws those tagged for the selected camera. While control is on, OnTim rests and the buttons
 * send commands with m_state over the open port. Closing ends a held movement, then the port, then
 * the capture.
 */
#include "testtool/forms/TelemetryForm.h"

#include "qtcommon/Codec1251.h"
#include "testtool/checks/FrameCheck.h"
#include "testtool/checks/IpTestRules.h"
#include "testtool/forms/FrameImage.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <utility>

namespace vesk::testtool {

namespace {

// The form library's colours that the form uses.
const QColor Window(255, 255, 255);
const QColor Menu(240, 240, 240);
const QColor MedGray(160, 160, 164);
const QColor Red(255, 0, 0);
const QColor Green(0, 128, 0);

constexpr std::int32_t IpImageKind = 5;
constexpr int ImageWidth = 384;
constexpr int ImageHeight = 256;

// Sets two roles because entry fields take their background from Base, while combo boxes may be
// drawn with Button, depending on the style.
void setFieldColour(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    p.setColor(QPalette::Base, colour);
    p.setColor(QPalette::Button, colour);
    w->setPalette(p);
}

void setTextColour(QPushButton* b, const QColor& colour) {
    QPalette p = b->palette();
    p.setColor(QPalette::ButtonText, colour);
    b->setPalette(p);
}

QLabel* label(QWidget* parent, const QString& text, int x, int y, int w = 90, int h = 18) {
    auto* l = new QLabel(text, parent);
    l->setGeometry(x, y, w, h);
    return l;
}

// The small pictures shown while camera control is on.
QPixmap controlMark(const QColor& colour) {
    QPixmap pixmap(24, 24);
    // A new pixmap has undefined content, so it is cleared first; the corners around the circle
    // then stay transparent.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(colour);
    p.setPen(Qt::black);
    p.drawEllipse(3, 3, 18, 18);
    return pixmap;
}

}  // namespace

TeleAddressSpin::TeleAddressSpin(std::function<void(int)> refused, QWidget* parent)
    : QSpinBox(parent), m_refused(std::move(refused)) {
    setRange(MinTeleAddress, MaxTeleAddress);
    // While digits are being typed no value change is announced; checkTyped judges the entry when
    // editing ends, by Enter or loss of focus.
    setKeyboardTracking(false);
    connect(this, &QSpinBox::editingFinished, this, [this] { checkTyped(); });
}

// Steps by arrow, key or wheel arrive here, and steppedTeleAddress picks the next address in place
// of QSpinBox's plain addition. The result becomes the one checkTyped falls back to.
void TeleAddressSpin::stepBy(int steps) {
    setValue(steppedTeleAddress(value(), steps));
    m_lastGood = value();
}

void TeleAddressSpin::setAddress(int address) {
    setValue(address);
    m_lastGood = value();
}

// A typed number can lie within the spin box's range and still be no valid address. Such a number
// is replaced by the last good address before m_refused is called, so if the message takes the
// focus and ends editing again, the restored value is checked and not the refused one.
void TeleAddressSpin::checkTyped() {
    if (validTeleAddress(value())) {
        m_lastGood = value();
        return;
    }
    const int refused = value();
    setValue(m_lastGood);
    if (m_refused)
        m_refused(refused);
}

// The title bar has no close button; the form is left by "Выход" or Esc, which both come to done()
// and so to OnCl. Only widgets, connections and timers are made here. The inputs are initialised
// by OnSh, anew at each showing.
TVeskTM::TVeskTM(LiveFormServices services, TelemetryLibrary& library, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_s(services),
      m_library(library) {
    setObjectName("VeskTM");
    setWindowTitle("Телеметрия");
    setFixedSize(684, 629);

    // Cameras and their settings.
    label(this, "ТМвкл          Камеры", 8, 8, 200);
    m_clbCams = new QListWidget(this);
    m_clbCams->setObjectName("clbCams");
    m_clbCams->setGeometry(8, 26, 270, 296);
    m_stCN = label(this, "", 8, 330, 270);
    m_stCN->setObjectName("stCN");
    m_lTelem = label(this, "", 8, 350, 270);
    m_lTelem->setObjectName("lTelem");
    label(this, "СОМ-порт", 8, 382);
    m_cmbCOM = new QComboBox(this);
    m_cmbCOM->setObjectName("cmbCOM");
    m_cmbCOM->setGeometry(100, 378, 178, 24);
    label(this, "Протокол", 8, 412);
    m_cmbPRO = new QComboBox(this);
    m_cmbPRO->setObjectName("cmbPRO");
    m_cmbPRO->setGeometry(100, 408, 178, 24);
    label(this, "Адрес", 8, 442);
    m_speADD = new TeleAddressSpin(
        [this](int address) { m_s.reporter.show(addressRefusal(address)); }, this);
    m_speADD->setObjectName("speADD");
    m_speADD->setGeometry(100, 438, 178, 24);
    label(this, "Скорость", 8, 472);
    m_cmbSPD = new QComboBox(this);
    m_cmbSPD->setObjectName("cmbSPD");
    m_cmbSPD->setGeometry(100, 468, 178, 24);
    m_bbSave = new QPushButton("Сохранить", this);
    m_bbSave->setObjectName("bbSave");
    m_bbSave->setGeometry(8, 508, 130, 28);
    m_bbCancel = new QPushButton("Отменить", this);
    m_bbCancel->setObjectName("bbCancel");
    m_bbCancel->setGeometry(148, 508, 130, 28);

    // The picture and camera control.
    auto* frame = new QLabel(this);
    frame->setGeometry(290, 6, ImageWidth + 4, ImageHeight + 4);
    frame->setFrameShape(QFrame::Box);
    frame->setFrameShadow(QFrame::Sunken);
    m_Image1 = new FrameImage(this);
    m_Image1->setObjectName("Image1");
    m_Image1->setGeometry(292, 8, ImageWidth, ImageHeight);
    m_Image1->hide();
    m_stCHeader = label(this, "  Управление  камерой  ", 292, 272, 384, 20);
    m_stCHeader->setObjectName("stCHeader");
    m_bbONOFF = new QPushButton(this);
    m_bbONOFF->setObjectName("bbONOFF");
    m_bbONOFF->setGeometry(292, 296, 120, 28);
    m_Image2 = new QLabel(this);
    m_Image2->setGeometry(424, 298, 24, 24);
    m_Image2->setPixmap(controlMark(Red));
    m_Image3 = new QLabel(this);
    m_Image3->setGeometry(452, 298, 24, 24);
    m_Image3->setPixmap(controlMark(Green));

    // Records with each button the command sent on press and the one that ends it on release:
    // TeleLensStop for zoom, focus and iris, TeleMoveStop for the directions.
    auto button = [this](const char* name, const QString& text, int x, int y, int w, int h,
                         TVeskTeleFunction pressed, TVeskTeleFunction released) {
        auto* b = new QToolButton(this);
        b->setObjectName(name);
        b->setText(text);
        b->setGeometry(x, y, w, h);
        m_commandButtons.push_back({b, pressed, released});
    };
    label(this, "Масштаб", 292, 336);
    button("sbSCP", "+", 292, 356, 40, 30, TeleZoomIn, TeleLensStop);
    button("sbSCM", "-", 336, 356, 40, 30, TeleZoomOut, TeleLensStop);
    label(this, " Фокус ", 392, 336);
    button("sbFCP", "+", 392, 356, 40, 30, TeleFocusFar, TeleLensStop);
    button("sbFCM", "-", 436, 356, 40, 30, TeleFocusNear, TeleLensStop);
    label(this, " Диафр ", 492, 336);
    button("sbIRP", "+", 492, 356, 40, 30, TeleIrisOpen, TeleLensStop);
    button("sbIRM", "-", 536, 356, 40, 30, TeleIrisClose, TeleLensStop);
    label(this, " Повороты", 292, 396);
    button("sbUPLF", "↖", 292, 416, 40, 40, TeleUpLeft, TeleMoveStop);
    button("sbUP", "↑", 336, 416, 40, 40, TeleUp, TeleMoveStop);
    button("sbUPRG", "↗", 380, 416, 40, 40, TeleUpRight, TeleMoveStop);
    button("sbLF", "←", 292, 460, 40, 40, TeleLeft, TeleMoveStop);
    button("sbRG", "→", 380, 460, 40, 40, TeleRight, TeleMoveStop);
    button("sbDNLF", "↙", 292, 504, 40, 40, TeleDownLeft, TeleMoveStop);
    button("sbDN", "↓", 336, 504, 40, 40, TeleDown, TeleMoveStop);
    button("sbDNRG", "↘", 380, 504, 40, 40, TeleDownRight, TeleMoveStop);
    for (const CommandButton& c : m_commandButtons) {
        // c is captured by value, so the handlers do not depend on the vector's storage. m_held
        // remembers the stop command while the button is down, for the case that the form closes
        // before the release.
        connect(c.button, &QAbstractButton::pressed, this, [this, c] {
            send(c.pressed);
            m_held = c.released;
        });
        connect(c.button, &QAbstractButton::released, this, [this, c] {
            m_held.reset();
            send(c.released);
        });
    }
    label(this, " Скорость ", 440, 396);
    m_SBLR = new QScrollBar(Qt::Horizontal, this);
    m_SBLR->setObjectName("SBLR");
    m_SBLR->setGeometry(440, 420, 236, 18);
    m_SBUD = new QScrollBar(Qt::Horizontal, this);
    m_SBUD->setObjectName("SBUD");
    m_SBUD->setGeometry(440, 446, 236, 18);
    for (QScrollBar* bar : {m_SBLR, m_SBUD}) {
        bar->setRange(0, 99);
        connect(bar, &QScrollBar::sliderReleased, this, [this] { OnScrll(); });
        // During a drag the values in between are ignored and sliderReleased takes the final one;
        // changes by key, wheel or setValue are taken at once.
        connect(bar, &QScrollBar::valueChanged, this, [this, bar] {
            if (!bar->isSliderDown())
                OnScrll();
        });
    }
    m_panKOOR = new QWidget(this);
    m_panKOOR->setGeometry(440, 476, 236, 68);
    label(m_panKOOR, "Тестовые  координаты", 4, 2, 228);
    m_bu001 = new QPushButton(" 0°  0°  x1", m_panKOOR);
    m_bu001->setObjectName("bu001");
    m_bu001->setGeometry(4, 26, 110, 28);
    m_bu002 = new QPushButton("180° 45° x2", m_panKOOR);
    m_bu002->setObjectName("bu002");
    m_bu002->setGeometry(122, 26, 110, 28);
    m_panKOOR->hide();
    m_ButtCalibra = new QPushButton("ВКЛ. калибровку", this);
    m_ButtCalibra->setObjectName("ButtCalibra");
    m_ButtCalibra->setGeometry(292, 556, 140, 28);
    m_ButtCalibra->hide();  // never shown: the installer cannot start the calibration
    m_lbMon = new QListWidget(this);
    m_lbMon->setObjectName("lbMon");
    m_lbMon->setGeometry(440, 548, 120, 70);
    m_lbMon->hide();
    m_ButExitTM = new QPushButton("Выход", this);
    m_ButExitTM->setObjectName("ButExitTM");
    m_ButExitTM->setGeometry(576, 590, 100, 30);
    // Two lines beside "Выход", so that a refusal is read whole.
    m_StatusBar = new QLabel(this);
    m_StatusBar->setObjectName("StatusBar");
    m_StatusBar->setWordWrap(true);
    m_StatusBar->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_StatusBar->setGeometry(8, 582, 560, 44);

    connect(m_bbSave, &QPushButton::clicked, this, [this] { bbSaveClick(); });
    connect(m_bbCancel, &QPushButton::clicked, this, [this] { bbCancelClick(); });
    connect(m_bbONOFF, &QPushButton::clicked, this, [this] { bbONOFFClick(); });
    connect(m_bu001, &QPushButton::clicked, this, [this] { bu001Click(); });
    connect(m_bu002, &QPushButton::clicked, this, [this] { bu002Click(); });
    connect(m_ButtCalibra, &QPushButton::clicked, this, [this] { ButtCalibraClick(); });
    connect(m_ButExitTM, &QPushButton::clicked, this, [this] { reject(); });

    // Creation: the marks of all inputs cleared, control off.
    m_s.shared.inputs.clearMarks();
    m_Timer1 = new QTimer(this);
    m_Timer1->setInterval(100);
    connect(m_Timer1, &QTimer::timeout, this, [this] { OnTim(); });
    m_Timer2 = new QTimer(this);
    m_Timer2->setInterval(200);
    connect(m_Timer2, &QTimer::timeout, this, [this] { OnTim2(); });
    // Runs for the whole life of the form; OnTim2 returns at once while no calibration is active.
    m_Timer2->start();
    m_idle = new QTimer(this);
    // Interval 0 fires whenever the event loop has nothing else to do, which makes OnId the idle
    // polling.
    m_idle->setInterval(0);
    connect(m_idle, &QTimer::timeout, this, [this] { OnId(); });
}

// Covers destruction without a preceding done(). The stop command has to go out before m_openCom
// becomes 0, because send() drops commands without an open port.
TVeskTM::~TVeskTM() {
    if (m_openCom != 0) {
        stopHeld();
        m_state.com = m_openCom;
        m_library.VeskCamTele_Close(m_state);
        m_openCom = 0;
    }
}

QString TVeskTM::statusText() const {
    return m_StatusBar->text();
}

// The initialisation errors of the inputs stay in front of whatever is shown: with errors "A", the
// text "B" gives "A" and "B" on two lines, and an empty text leaves "A". The label is set only on
// a change, since this is called for every drawn frame.
void TVeskTM::showStatus(const std::string& text) {
    const std::string shown =
        m_inputErrors.empty() || text.empty() ? m_inputErrors + text : m_inputErrors + "\n" + text;
    const QString q = QString::fromStdString(shown);
    if (m_StatusBar->text() != q)
        m_StatusBar->setText(q);
}

// The exchange empties m_held before sending, so a second call sends nothing.
void TVeskTM::stopHeld() {
    // A camera told to move keeps moving until it is told to stop.
    if (const std::optional<TVeskTeleFunction> stop = std::exchange(m_held, std::nullopt))
        send(*stop);
}

// Finds a button by its press command; the stop commands are shared by several buttons and find
// none, giving null.
QAbstractButton* TVeskTM::commandButton(TVeskTeleFunction pressed) const {
    for (const CommandButton& c : m_commandButtons)
        if (c.pressed == pressed)
            return c.button;
    return nullptr;
}

// Spontaneous show events come from the window system, for example on restoring a minimised
// window, and must not start the whole setup again.
void TVeskTM::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous())
        OnSh();
}

// accept() and reject() both end here, so the port and the inputs are released however the dialog
// is closed.
void TVeskTM::done(int result) {
    OnCl();
    QDialog::done(result);
}

// A row outside the list has no item and counts as unchecked.
bool TVeskTM::checked(int index) const {
    const QListWidgetItem* item = m_clbCams->item(index);
    return item != nullptr && item->checkState() == Qt::Checked;
}

TeleControls TVeskTM::controls() const {
    return {m_cmbCOM->currentIndex(), m_cmbPRO->currentIndex(), m_speADD->value(),
            m_cmbSPD->currentIndex()};
}

void TVeskTM::showControls(const TeleControls& c) {
    m_cmbCOM->setCurrentIndex(c.comItem);
    // A protocol the library does not list stays stored: nothing is selected.
    m_cmbPRO->setCurrentIndex(c.protocolItem < m_cmbPRO->count() ? c.protocolItem : -1);
    m_speADD->setAddress(c.address);
    m_cmbSPD->setCurrentIndex(c.speedItem);
}

// Prepares a showing from scratch, since the form object can be shown repeatedly. The order
// matters: the inputs are counted before the camera list and the requests are built from them, and
// OnTim runs only when m_working, the list and the requests are ready, because it uses all three.
void TVeskTM::OnSh() {
    InputCaptureState& capture = m_s.shared.inputs;
    capture.clearMarks();
    capture.requestCount = {};
    m_teleMark = {};
    m_requests = {};
    m_lastRequest = {};
    m_framesDrawn = 0;
    m_selectedInput.reset();
    m_held.reset();
    m_inputErrors.clear();
    showStatus({});
    const std::int32_t boardCount = m_s.detection.BoardCount;
    m_inputs = countTeleInputs(m_s.files.ChannelsCopy(), boardCount, ipInputIndex(m_s.detection),
                               ipCameraCount(m_s.config, m_s.detection));

    m_controlOn = false;
    SetCMode(false);
    m_openCom = 0;

    m_cameraCount = telemetryCameraCount(m_s.config.LastCamera, m_s.config.ChanBNC);
    m_clbCams->clear();
    m_cmbCOM->clear();
    m_cmbPRO->clear();
    m_cmbSPD->clear();
    for (int i = 1; i <= 32; ++i)
        m_cmbCOM->addItem(QString::number(i));
    // The library numbers protocols from 1 and the combo box from 0, so item 0 is protocol 1.
    const std::int32_t protocols = m_library.VeskCamTele_GetProtocolCount();
    for (std::int32_t m = 1; m <= protocols; ++m)
        m_cmbPRO->addItem(qtcommon::fromCp1251(m_library.VeskCamTele_GetProtocolName(m)));
    for (const char* speed : SpeedItems)
        m_cmbSPD->addItem(speed);
    // Reported once per form object, not at every showing.
    if (!m_library.isLoaded() && !m_libraryReported) {
        m_libraryReported = true;
        m_s.reporter.show({"Ошибка", m_library.error(), MessageIcon::Critical});
    }

    // Edits go to this copy only; "Сохранить" carries it into the configuration and "Отменить"
    // overwrites it from there.
    m_working = m_s.config.TeleData;
    for (int w = 0; w < m_cameraCount; ++w) {
        auto* item = new QListWidgetItem(QString::fromStdString(cameraLine(w, m_s.config.ChanBNC)),
                                         m_clbCams);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        // A nonzero first element of an entry means that the camera has telemetry; the same
        // element is compared with IpTeleProtocol further down.
        const bool on = m_working[static_cast<std::size_t>(w)][0] != 0;
        item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        m_teleMark[static_cast<std::size_t>(w)] = on;
    }
    // No row can equal -2, so the next OnTim takes the path for a new selection and loads the
    // controls instead of storing them.
    m_previous = -2;
    m_selected = firstTelemetryEntry(m_working);
    // The first entry with telemetry may lie beyond the listed cameras; the first row is selected
    // then.
    m_clbCams->setCurrentRow(m_selected < m_cameraCount ? m_selected : 0);

    std::int32_t& modeWord = m_s.shared.params.CaptureMode[0];
    for (std::int32_t b = 0; b < m_inputs.boardCount; ++b) {
        const auto i = static_cast<std::size_t>(b);
        const std::int32_t cameras = m_inputs.cameras[i];
        capture.requestCount[i] = cameras;
        if (cameras == 0)
            continue;
        capture.offArgument[i] = TeleOffArgument;
        const TeleInputCapture c = teleInputCapture(m_s.config, b, cameras, modeWord);
        // A nonzero result is a failure. No requests are built for such an input, which makes
        // InitSelectedBlastCam return before asking it for a picture.
        if (m_s.driver.DDLLDigInit(b, c.mode, c.p3, TeleOffArgument, c.p5, 0) != 0) {
            // The other inputs' cameras stay usable; this one's show no picture.
            OutError(b);
            capture.initialised[i] = 0;
            if (!m_inputErrors.empty())
                m_inputErrors += ',';
            m_inputErrors += initialisationErrorText(b);
            showStatus({});
            continue;
        }
        capture.initialised[i] = 1;
        // firstPlace counts from 1. With ChanBNC = 1 and firstPlace = 17 the base is 1 + 17 - 1 =
        // 17, the same number that OnTim computes for row 16 as m_cameraShown and ImOut compares
        // with the frame's tag.
        const std::int32_t base = m_s.config.ChanBNC + m_inputs.firstPlace[i] - 1;
        for (std::int32_t k = 0; k < cameras; ++k)
            m_requests[i].push_back(teleRequest(m_s.config.Bls[i].type, base, k));
    }
    // OnId fetches nothing while this mark is 0.
    capture.started[0] = 1;
    // Called directly so that the first camera's capture and settings are in place before either
    // timer fires.
    OnTim();
    m_SBLR->setValue(50);
    m_SBUD->setValue(50);
    m_Timer1->start();
    m_idle->start();
}

void TVeskTM::OutError(std::int32_t board) {
    m_s.reporter.show({"Ошибка", initialisationErrorText(board), MessageIcon::Critical});
}

// Compares the current row with that of the previous pass to decide which way the settings travel.
// On the same row the controls are stored in m_working; on a new row they are loaded from it
// first, since storing would write the previous camera's settings into the new camera's entry. An
// empty selection (-1) counts as row 0.
void TVeskTM::OnTim() {
    m_selected = std::max(0, m_clbCams->currentRow());
    m_cameraShown = m_selected + m_s.config.ChanBNC;
    m_teleMark[static_cast<std::size_t>(m_selected)] = checked(m_selected);
    m_selectedInput = inputOfCamera(m_inputs, m_selected);
    if (m_selected == m_previous) {
        DispPropFromTable(1);
    } else {
        // Hidden until a frame of the new camera arrives, so that the old picture is not taken for
        // it.
        m_Image1->hide();
        showStatus({});
        if (m_selectedInput)
            InitSelectedBlastCam(*m_selectedInput,
                                 placeOnInput(m_inputs, *m_selectedInput, m_selected));
        DispPropFromTable(0);
    }
    m_previous = m_selected;
}

// Moves the capture to one camera. At most one input runs at a time, so the loop looks only at the
// first running one and stops it if it is not the wanted input. When the camera is on the input
// already running, there is no stop and the new request is simply issued.
void TVeskTM::InitSelectedBlastCam(std::int32_t input, std::int32_t place) {
    InputCaptureState& capture = m_s.shared.inputs;
    for (std::int32_t b = 0; b < m_inputs.boardCount; ++b) {
        const auto i = static_cast<std::size_t>(b);
        if (capture.running[i] == 0)
            continue;
        if (b != input) {
            m_s.driver.DDLLDigReq(b, 0, m_requests[i]);
            capture.running[i] = 0;
        }
        break;
    }
    const auto i = static_cast<std::size_t>(input);
    // The requests are empty if the input failed to initialise. The previous input has been
    // stopped by now, so nothing is captured until another camera is selected.
    if (place < 0 || static_cast<std::size_t>(place) >= m_requests[i].size())
        return;
    m_s.driver.DDLLDigReq(input, 1,
                          std::span(m_requests[i]).subspan(static_cast<std::size_t>(place), 1));
    // OnCl needs this place to stop exactly the request that was started.
    m_lastRequest[i] = place;
    capture.running[i] = 1;
}

// The protocol field is set apart because it stays usable when the IP protocol greys out the other
// three.
void TVeskTM::setSettingsColour(const QColor& colour, bool withProtocol) {
    for (QWidget* w : std::initializer_list<QWidget*>{m_cmbCOM, m_speADD, m_cmbSPD})
        setFieldColour(w, colour);
    if (withProtocol)
        setFieldColour(m_cmbPRO, colour);
}

// Flag 0 loads the selected camera's entry into the controls, flag 1 stores the controls in the
// entry. A camera without the telemetry tick has its entry reset in either case.
void TVeskTM::DispPropFromTable(int flag) {
    TeleEntry& entry = m_working[static_cast<std::size_t>(m_selected)];
    m_stCN->setText("  Камера :  " + QString::number(m_selected + 1));
    if (!m_teleMark[static_cast<std::size_t>(m_selected)]) {
        m_lTelem->setText("Телеметрия  :   нет");
        // With flag 1 the disabled fields keep what they show, so ticking the camera again on the
        // same row stores those values anew.
        if (flag == 0)
            showControls(UncheckedControls);
        for (QWidget* w : std::initializer_list<QWidget*>{m_cmbCOM, m_cmbPRO, m_speADD, m_cmbSPD})
            w->setEnabled(false);
        setSettingsColour(Menu, true);
        entry = uncheckedEntry();
        return;
    }
    m_lTelem->setText("Телеметрия  :   есть");
    for (QWidget* w : std::initializer_list<QWidget*>{m_cmbCOM, m_cmbPRO, m_speADD, m_cmbSPD})
        w->setEnabled(!m_controlOn);
    setSettingsColour(Window, true);
    if (flag == 1)
        storeControls(controls(), entry);
    else
        showControls(loadControls(entry));
    // Comes after the storing or loading, so the values derived from the camera's input and place
    // replace what the controls put into the entry. Port, address and speed are locked, while the
    // protocol can still be changed to leave this mode.
    if (entry[0] == IpTeleProtocol) {
        const std::int32_t board = m_selectedInput.value_or(-1);
        applyIpProtocol({ipInputNumber(m_s.detection, board),
                         board >= 0 ? placeOnInput(m_inputs, board, m_selected) : 0},
                        entry);
        for (QWidget* w : std::initializer_list<QWidget*>{m_cmbCOM, m_speADD, m_cmbSPD})
            w->setEnabled(false);
        setSettingsColour(MedGray, false);
    }
}

// Builds m_state anew from the camera's entry and the two speed sliders. It has to succeed before
// InitCOM, which takes the port from m_state.
bool TVeskTM::CheckTM() {
    if (!m_teleMark[static_cast<std::size_t>(m_selected)]) {
        m_s.reporter.show(
            {"Ошибка", "Выбранная камера не имеет телеметрии", MessageIcon::Critical});
        return false;
    }
    m_state = teleStateFor(m_working[static_cast<std::size_t>(m_selected)],
                           static_cast<std::uint8_t>(m_SBLR->value()),
                           static_cast<std::uint8_t>(m_SBUD->value()));
    return true;
}

// Closes the port in use and opens the one in m_state. m_openCom stays 0 if opening fails, so
// send() then drops every command.
bool TVeskTM::InitCOM(std::int32_t type, std::int32_t place) {
    const std::uint8_t remembered = m_state.com;
    // m_state already names the new port, so the open one is put in for the close and the new one
    // restored afterwards.
    if (m_openCom != 0)
        m_state.com = m_openCom;
    m_library.VeskCamTele_Close(m_state);
    m_state.com = remembered;
    m_openCom = 0;
    std::int32_t result = 0;
    if (type == TypeIpInput) {
        // Each input takes 32 numbers: input 2 with place 0 gives (2 - 1) * 32 + 0 = 32.
        const std::int32_t input = m_inputs.placeInput[static_cast<std::size_t>(m_selected)];
        result = m_library.VeskCamTele_Open(m_state, (input - 1) * 32 + place, 0);
    } else {
        // Integer division passes the thousands of the address: 2005 gives 2, and anything below
        // 1000 gives 0.
        result = m_library.VeskCamTele_Open(m_state, 0,
                                            static_cast<std::uint8_t>(m_speADD->value() / 1000));
    }
    if (result != 0) {
        m_s.reporter.show({"Ошибка", "Ошибка инициализации ", MessageIcon::Critical});
        return false;
    }
    m_openCom = remembered;
    return true;
}

void TVeskTM::setCameraButtonsEnabled(bool on) {
    for (const CommandButton& c : m_commandButtons)
        c.button->setEnabled(on);
    m_SBLR->setEnabled(on);
    m_SBUD->setEnabled(on);
}

// Switching off only changes the controls and cannot fail; the port stays open until the next
// InitCOM, OnCl or the destructor closes it. Switching on first needs a camera with telemetry and
// an opened port, and touches the controls only after both, so a refusal leaves them in the off
// state.
bool TVeskTM::SetCMode(bool on) {
    const bool ipProtocol = m_working[static_cast<std::size_t>(m_selected)][0] == IpTeleProtocol;
    if (!on) {
        setTextColour(m_bbONOFF, Green);
        m_bbONOFF->setText("Включить");
        m_stCHeader->setText(" Управление камерой     ВЫКЛЮЧЕНО ");
        for (QWidget* w : std::initializer_list<QWidget*>{m_cmbCOM, m_speADD, m_cmbSPD})
            w->setEnabled(!ipProtocol);
        setSettingsColour(ipProtocol ? MedGray : Menu, false);
        m_clbCams->setEnabled(true);
        m_cmbPRO->setEnabled(true);
        setFieldColour(m_cmbPRO, Window);
        setCameraButtonsEnabled(false);
        m_ButtCalibra->setEnabled(false);
        m_Image2->hide();
        m_Image3->hide();
        return true;
    }
    if (!CheckTM())
        return false;
    // placeInput counts inputs from 1, with 0 for none; in that case type and firstIndex fall back
    // to 0 instead of reading index -1.
    const std::int32_t input = m_inputs.placeInput[static_cast<std::size_t>(m_selected)];
    const std::int32_t type =
        input > 0 ? m_s.config.Bls[static_cast<std::size_t>(input - 1)].type : 0;
    const std::int32_t firstIndex =
        input > 0 ? m_inputs.firstPlace[static_cast<std::size_t>(input - 1)] - 1 : 0;
    if (!InitCOM(type, type == TypeIpInput ? 0 : m_selected - firstIndex))
        return false;
    setTextColour(m_bbONOFF, Red);
    m_bbONOFF->setText("Выключить");
    m_stCHeader->setText(" Управление камерой     ВКЛЮЧЕНО ");
    setSettingsColour(ipProtocol ? MedGray : Menu, false);
    setFieldColour(m_cmbPRO, Menu);
    // The selection and the settings are locked because the port was opened for exactly this
    // camera and entry.
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_clbCams, m_cmbPRO, m_cmbCOM, m_speADD, m_cmbSPD})
        w->setEnabled(false);
    setCameraButtonsEnabled(true);
    m_Image2->show();
    m_Image3->show();
    return true;
}

// OnTim is halted while control is on, so neither the selection nor m_working changes under the
// open port; the picture goes on, as m_idle drives it. If switching on fails, the timer runs
// again.
void TVeskTM::bbONOFFClick() {
    if (!m_controlOn) {
        m_controlOn = SetCMode(true);
        if (m_controlOn)
            m_Timer1->stop();
        else
            m_Timer1->start();
        // Item 0 of the combo box is protocol 1, hence the + 1.
        m_panKOOR->setVisible(m_library.VeskCamTele_CamExtraMode(m_cmbPRO->currentIndex() + 1));
        return;
    }
    SetCMode(false);
    m_controlOn = false;
    m_Timer1->start();
}

// Without an open port the command is dropped silently, so callers need not check for one.
void TVeskTM::send(TVeskTeleFunction command) {
    if (m_openCom != 0)
        m_library.VeskCamTele_WriteTele(m_state, command);
}

// Sends nothing: the speeds go out with the next command. The bars' range of 0 to 99 fits the
// byte.
void TVeskTM::OnScrll() {
    m_state.panSpeed = static_cast<std::uint8_t>(m_SBLR->value());
    m_state.tiltSpeed = static_cast<std::uint8_t>(m_SBUD->value());
}

// The target must be in m_state before the command is sent, since the library is given that state
// along with it.
void TVeskTM::bu001Click() {
    m_state.panTarget = TestCoordinatesHome.pan;
    m_state.tiltTarget = TestCoordinatesHome.tilt;
    m_state.zoom = TestCoordinatesHome.zoom;
    send(TeleGoToTarget);
}

void TVeskTM::bu002Click() {
    m_state.panTarget = TestCoordinatesTurned.pan;
    m_state.tiltTarget = TestCoordinatesTurned.tilt;
    m_state.zoom = TestCoordinatesTurned.zoom;
    send(TeleGoToTarget);
}

// Takes at most one frame per pass, from the selected camera's input only. The driver call fills
// m_description and the shared buffer, which ImOut then reads, so ImOut is called only after a
// successful fetch.
void TVeskTM::OnId() {
    if (!isVisible() || m_s.shared.inputs.started[0] == 0 || !m_selectedInput)
        return;
    const std::int32_t input = *m_selectedInput;
    if (!m_s.driver.DDLLGetVideoOut(input, m_description, m_s.shared.frameBuffer.bytes()))
        return;
    const auto i = static_cast<std::size_t>(input);
    const std::int32_t kind =
        m_s.config.Bls[i].type == TypeIpInput ? IpImageKind : m_s.detection.BoardKind[i];
    // A detected kind of 0 is drawn the same way as the picture of an IP input.
    ImOut(kind == 0 ? IpImageKind : kind);
}

// Draws the frame just fetched. The tag is checked first, because after a change of selection
// frames of the previous camera can still arrive and must not appear under the new one.
void TVeskTM::ImOut(std::int32_t kind) {
    if (m_description.tag != m_cameraShown) {
        // A frame of another camera of the form's requests is one still under way from an
        // earlier selection; any other tag names no camera of the form.
        const bool ours = std::any_of(m_requests.begin(), m_requests.end(), [&](const auto& r) {
            return std::any_of(r.begin(), r.end(),
                               [&](const CaptureRequest& q) { return q.tag == m_description.tag; });
        });
        if (!ours)
            showStatus(foreignTagText(m_description.tag));
        return;
    }
    // Only this kind has its signal flag looked at; the blue picture is drawn without reading the
    // frame buffer.
    if (kind == IpImageKind && m_description.noSignal != 0) {
        m_Image1->fill(ImageWidth, ImageHeight, QColor(0, 0, NoSignalBlue));
    } else {
        // The description is checked against the buffer before any pixel is read; without a valid
        // frame there is only an error text.
        const FrameCheck checked =
            checkFrame(m_description, m_s.shared.frameBuffer.bytes(), PixelFormat::Yuyv);
        if (!checked.frame) {
            // The picture of an earlier frame would pass for this camera's.
            m_Image1->hide();
            showStatus(checked.error);
            return;
        }
        const FrameView& frame = *checked.frame;
        // The bitmap takes the frame's size, so source and target match and the widget does the
        // stretching.
        const Rgb32Bitmap bitmap = m_Image1->bitmap(frame.width, frame.height);
        if (kind == IpImageKind)
            drawFrame(frame, m_tables, bitmap);
        else
            drawLiveFrame(frame, kind, m_tables, bitmap);
    }
    ++m_framesDrawn;
    m_Image1->refresh();
    // Removes an earlier refusal now that a picture has come; the initialisation errors of the
    // inputs remain.
    showStatus({});
}

// Does not read the controls, since OnTim has been copying them into m_working. The changes are
// made in a copy of the file image, so the comparison shows whether there is anything to write.
void TVeskTM::bbSaveClick() {
    cfg::Cfg1Image image = m_s.files.Cfg1Image();
    storeTeleData(m_working, image);
    // Nothing edited: the file keeps what it holds and is not written.
    if (image != m_s.files.Cfg1Image()) {
        m_s.files.Cfg1Image() = image;
        m_s.files.SaveFileCfg1();  // WriteRegistryTM; a failure is reported by the files
    }
    // Done even if nothing was written, so a later cancel returns to this state.
    m_s.config.TeleData = m_working;
}

void TVeskTM::bbCancelClick() {
    m_Timer1->stop();
    m_working = m_s.config.TeleData;
    // Makes the next OnTim load the restored entry; otherwise it would store the discarded values
    // from the controls again.
    m_previous = -2;
    m_selected = firstTelemetryEntry(m_working);
    m_clbCams->setCurrentRow(m_selected);
    // While control is on the timer has to stay stopped, as bbONOFFClick left it.
    if (!m_controlOn)
        m_Timer1->start();
}

// The timers stop first, so no pass starts a capture or fetches a frame during the shutdown. The
// held movement is ended while the port is still open, and each input's capture is stopped before
// the input itself is switched off.
void TVeskTM::OnCl() {
    m_Timer1->stop();
    m_idle->stop();
    m_Image1->hide();
    if (m_openCom != 0) {
        stopHeld();
        m_state.com = m_openCom;
        m_library.VeskCamTele_Close(m_state);
        m_openCom = 0;
    }
    m_held.reset();
    InputCaptureState& capture = m_s.shared.inputs;
    for (std::int32_t b = 0; b < m_inputs.boardCount; ++b) {
        const auto i = static_cast<std::size_t>(b);
        // Only one camera of an input is requested at a time, so the stop names just the last one.
        if (capture.running[i] != 0 && !m_requests[i].empty())
            m_s.driver.DDLLDigReq(
                b, 0,
                std::span(m_requests[i]).subspan(static_cast<std::size_t>(m_lastRequest[i]), 1));
        // Mode 0 switches the input off, with the argument that OnSh noted for it; inputs that
        // failed to initialise are left out.
        if (capture.initialised[i] != 0)
            m_s.driver.DDLLDigInit(b, 0, 0, capture.offArgument[i], 0, 0);
    }
}

// Starts or stops the calibration in turn. Setting the sliders to 99 also stores that speed in
// m_state through their valueChanged handlers.
void TVeskTM::ButtCalibraClick() {
    if (!m_calibration.active()) {
        m_lbMon->clear();
        setTextColour(m_ButtCalibra, Red);
        m_ButtCalibra->setText("ВЫКЛ. калибровку");
        m_SBLR->setValue(99);
        m_SBUD->setValue(99);
        m_calibration.start();
        return;
    }
    setTextColour(m_ButtCalibra, Green);
    m_ButtCalibra->setText("ВКЛ. калибровку");
    m_calibration.stop();
}

// Carries out what the calibration asks for on this tick, given the current zoom: at most one zoom
// command first, then the caption and the result.
void TVeskTM::OnTim2() {
    if (!m_calibration.active())
        return;
    const LensCalibration::Step step = m_calibration.step(m_state.zoom);
    if (step.send == LensCalibration::Action::ZoomOut)
        send(TeleZoomOut);
    else if (step.send == LensCalibration::Action::ZoomIn)
        send(TeleZoomIn);
    if (step.caption)
        setWindowTitle(QString::fromStdString(*step.caption));
    if (step.result) {
        // The wait holds up this handler, so the next step cannot begin before the result is
        // listed.
        m_s.clock.sleepFor(std::chrono::milliseconds(1000));
        m_lbMon->addItem(QString::fromStdString(*step.result));
    }
    if (step.finished) {
        setTextColour(m_ButtCalibra, Green);
        m_ButtCalibra->setText("Switch ON calibration");
    }
}

}  // namespace vesk::testtool
