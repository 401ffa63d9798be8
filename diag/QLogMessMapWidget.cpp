/*
 * Paints log records into a cached pixmap, lays a time grid and a slider over it, and lets the
 * mouse move the slider. paintEvent calls _paintCache when the record count differs from what was
 * drawn; that walks pixel columns and records together and hands records to _drawMark or, for
 * counter graphs, to _takeCounterValue, with _drawBar closing the column. _itemsDrawn and
 * _nextColumn hold the place to resume, and -1 in _itemsDrawn asks for a full repaint. The slider
 * has two values: _dragValue follows the mouse, and _value is the committed one that valueChanged
 * reports.
 */
#include "diag/QLogMessMapWidget.h"

#include "devlib/core/LogMessage.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace vesk::diag {

namespace {

const QColor kNormalColour(0x51, 0xAB, 0x43);

QString legendRow(const char* colour, const char* text, const char* width = nullptr) {
    return QStringLiteral(
               "<TR><TD><TABLE BORDER=1 CELLSPACING=0 CELLPADDING=0 STYLE='border-color: gray; "
               "border-style: solid'><TR><TD WIDTH=16 HEIGHT=12 BGCOLOR='") +
           QLatin1String(colour) + QStringLiteral("'></TD></TR></TABLE></TD><TD") +
           (width ? QStringLiteral(" WIDTH=") + QLatin1String(width) : QString()) +
           QLatin1Char('>') + QString::fromUtf8(text) + QStringLiteral("</TD></TR>");
}

QString mapToolTip(int kind) {
    if (kind == QLogMessMapWidget::CounterGraph)
        return {};
    const QString head =
        kind == QLogMessMapWidget::AllMessages
            ? QStringLiteral(
                  "<B>Карта всех лог-сообщений.</B><BR>\nТочки обозначают наличие "
                  "различных лог-сообщений в этот период. Цвета точек обозначают тип "
                  "этих лог-сообщений:")
            : QStringLiteral(
                  "<B>Карта строк сообщений в лог-файле.</B><BR>\nВертикальные линии "
                  "обозначают строки сообщений в лог-файле. Цвет линий обозначает тип "
                  "лог-сообщений:");
    return head + QStringLiteral("<TABLE BORDER=0 CELLSPACING=2 CELLPADDING=0>") +
           legendRow("#99FF66", "&nbsp;-&nbsp;сообщения&nbsp;о&nbsp;нормальной&nbsp;работе",
                     "280") +
           legendRow("yellow", "&nbsp;-&nbsp;предупреждения, обратить внимание&nbsp;&nbsp;") +
           legendRow("red", "&nbsp;-&nbsp;проблемы или ошибки&nbsp;&nbsp;") +
           legendRow("gainsboro", "&nbsp;-&nbsp;нет сообщений в лог-файле за этот период") +
           QStringLiteral("</TABLE>");
}

QColor withAlpha(QColor colour, int alpha) {
    colour.setAlpha(alpha);
    return colour;
}

// Drops the top byte, so a negative stored value works too: -1 gives opaque white.
QColor rgb(std::int32_t colour) {
    return QColor::fromRgb(static_cast<QRgb>(colour) & 0xFFFFFFu);
}

}  // namespace

QLogMessMapWidget::QLogMessMapWidget(CLogMesRecordsView records, int kind, int minimum, int maximum,
                                     int id, QWidget* parent)
    : QWidget(parent),
      _records(records),
      _kind(kind),
      _minimum(minimum),
      _maximum(maximum),
      _id(id) {
    // Without tracking, Qt sends move events only while a button is down, and the hover frame
    // would not follow the mouse.
    setMouseTracking(true);
    setRange(minimum, maximum);
    setValue(0);
    setToolTip(mapToolTip(kind));
    // Read once: records that arrive later do not change the scale, and _drawBar cuts their bars
    // at the full height.
    if (kind == CounterGraph)
        _scaleTop = counterScaleTop(records, id);
}

QLogMessMapWidget::~QLogMessMapWidget() = default;

void QLogMessMapWidget::setRange(int minimum, int maximum) {
    _minimum = minimum;
    _maximum = maximum;
    // Makes the next paint start over, because the column of a record depends on the range.
    _nextColumn = 1;
    _itemsDrawn = -1;
    // The slider keeps its value but moves with the new scale.
    _placeSlider(_dragValue);
    // Brings the value into the new range. It returns early when the value already fits, which is
    // why the slider is placed separately above.
    setValue(_value);
    update();
}

void QLogMessMapWidget::setRangeWidth(int seconds) {
    // A reversed range counts as 0. In a range of 3600 s, a width of 600 shows the slider, while
    // 5000 is cut to 3600 and hides it.
    const auto range = static_cast<int>(std::max<std::int64_t>(0, _scale().range()));
    _rangeWidth = std::min(seconds, range);
    _sliderShown = _rangeWidth != 0 && _rangeWidth != range;
    _placeSlider(_dragValue);
    update();
}

void QLogMessMapWidget::setSliderShown(bool shown) {
    _sliderShown = shown;
    update();
}

void QLogMessMapWidget::setValue(int value) {
    // The upper limit is applied last and so wins if the two conflict. With a range of 0 to 3600
    // and a width of 600, 3500 becomes 3000. An unchanged value returns without signals, so maps
    // that set each other's value do not loop.
    value = std::max(value, _minimum);
    value = std::min(value, _maximum - _rangeWidth);
    if (value == _value)
        return;
    _value = _dragValue = value;
    _placeSlider(value);
    update();
    emit sliderGeomChanged(false);
    emit valueChanged(value);
}

void QLogMessMapWidget::_placeSlider(int value) {
    const SliderGeometry g = sliderGeometry(_scale(), _rangeWidth, value);
    _sliderLeft = g.left;
    _sliderRight = g.right;
    _sliderWidth = g.width;
}

void QLogMessMapWidget::_placeHover(int value) {
    const SliderGeometry g = sliderGeometry(_scale(), _rangeWidth, value);
    _hoverLeft = g.left;
    _hoverRight = g.right;
    _hoverWidth = g.width;
}

// Uses the width of the slider as last placed, so _placeSlider must have run for the current size
// and range.
int QLogMessMapWidget::_valueAt(const QMouseEvent* event) const {
    return valueAtPixel(_scale(), _rangeWidth, _sliderWidth, qRound(event->localPos().x()));
}

bool QLogMessMapWidget::_insideSlider(const QMouseEvent* event) const {
    const int x = qRound(event->localPos().x());
    return _sliderLeft <= x && x <= _sliderRight;
}

void QLogMessMapWidget::mousePressEvent(QMouseEvent* event) {
    const bool inside = _insideSlider(event);
    if (inside && _sliderShown) {
        _hoverShown = false;
        update();
    }
    if (inside) {
        _dragging = true;
    } else {
        _dragValue = _valueAt(event);
        _placeSlider(_dragValue);
        update();
        emit sliderGeomChanged(false);
        if (_dragValue != _value) {
            _dragging = false;
            _value = _dragValue;
            emit valueChanged(_value);
        }
    }
    // Sent after valueChanged, so that it carries the new value; for a press inside the slider
    // that is still the value before the drag.
    emit clicked(_id, _value);
}

void QLogMessMapWidget::mouseMoveEvent(QMouseEvent* event) {
    if ((event->buttons() & Qt::LeftButton) && _dragging) {
        _hoverShown = false;
        // Only _dragValue moves here; _value waits for the release, so listeners of valueChanged
        // are not called at every mouse step.
        _dragValue = _valueAt(event);
        _placeSlider(_dragValue);
        update();
        emit sliderGeomChanged(false);
        return;
    }
    if (_insideSlider(event) && _sliderShown) {
        // Over the slider the labels show the slider's own period.
        _hoverShown = false;
        _hoverValue = _dragValue;
        _hoverLeft = _sliderLeft;
        _hoverRight = _sliderRight;
        _hoverWidth = _sliderWidth;
    } else {
        _hoverShown = true;
        _hoverValue = _valueAt(event);
        _placeHover(_hoverValue);
    }
    update();
    emit sliderGeomChanged(true);
}

void QLogMessMapWidget::mouseReleaseEvent(QMouseEvent* event) {
    _dragging = false;
    if (_rangeWidth <= 0)
        return;
    if (_insideSlider(event)) {
        if (_sliderShown)
            _hoverShown = false;
        _dragValue = _valueAt(event);
        _placeSlider(_dragValue);
        update();
        emit sliderGeomChanged(false);
    }
    if (_dragValue != _value) {
        _value = _dragValue;
        emit valueChanged(_value);
    }
}

void QLogMessMapWidget::leaveEvent(QEvent* event) {
    _hoverShown = false;
    update();
    emit hoverStopped();
    QWidget::leaveEvent(event);
}

void QLogMessMapWidget::resizeEvent(QResizeEvent* event) {
    // Slider pixels depend on the width. The cache needs nothing here: paintEvent sees the new
    // size and rebuilds it.
    _placeSlider(_dragValue);
    update();
    emit sliderGeomChanged(false);
    QWidget::resizeEvent(event);
}

void QLogMessMapWidget::_clearColumn() {
    if (_kind == AllMessages)
        std::fill(_columnTypes.begin(), _columnTypes.end(), MapNothing);
    else if (!_columnTypes.empty())
        _columnTypes[0] = MapNothing;
}

// Several records may fall on one spot; takeMapSeverity decides, from the severity already noted
// there, whether this one is painted. In a map of all messages, log-file index 3 with step 2 gets
// row 7, and files beyond the height share row h. A widget too low for a row gives a negative y
// and draws nothing.
void QLogMessMapWidget::_drawMark(QPainter& painter, const StLogMesProps& record, int column,
                                  int step, std::size_t count) {
    const int h = height() - 2;
    const MapSeverity severity = mapSeverityOfType(record.type);
    const int y = _kind == AllMessages ? std::min(record.reserved2 * step + 1, h) : 0;
    if (y < 0 || static_cast<std::size_t>(y) >= _columnTypes.size() ||
        !takeMapSeverity(_columnTypes[static_cast<std::size_t>(y)], severity))
        return;
    const QColor colour = severity == MapError     ? QColor(Qt::red)
                          : severity == MapWarning ? QColor(Qt::yellow)
                                                   : kNormalColour;
    if (_kind == AllMessages) {
        painter.fillRect(column, y, 2, 2, colour);
        return;
    }
    painter.setPen(colour);
    painter.drawLine(column, 1, column, h);
    // Matches the step of 2 that _paintCache uses with so few records, so lines in neighbouring
    // columns join without a gap.
    if (count < static_cast<std::size_t>(width() - 2))
        painter.drawLine(column + 1, 1, column + 1, h);
}

void QLogMessMapWidget::_takeCounterValue(const StLogMesProps& record, std::size_t count) {
    double rate = 0;
    if (record.type != LogMesPerfStats || record.counterID != _id || !counterRate(record, rate))
        return;
    // With more records than pixels, the values of a column are summed for an average; otherwise
    // the latest report replaces the earlier ones.
    if (count > static_cast<std::size_t>(width() - 2)) {
        _valueSum += rate;
        _periodSum += record.period;
        ++_valueCount;
    } else {
        _valueSum = rate;
        _periodSum = record.period;
        _valueCount = 1;
    }
    _barColour = record.color;
}

void QLogMessMapWidget::_drawBar(QPainter& painter, int column, int step, std::size_t count,
                                 double msPerPixel) {
    if (_valueCount == 0 || _scaleTop == 0)
        return;
    const int h = height() - 2;
    // The average is scaled to the height: values 20 and 40 with a scale top of 60 fill 25 of 50
    // pixels. The check above keeps both divisors from being 0.
    const int bar =
        std::min<int>(h, static_cast<int>(std::lround(h * (_valueSum / _valueCount) / _scaleTop)));
    if (bar <= 0)
        return;  // the values carry into the next column
    const QColor full = rgb(_barColour);
    const QColor light = withAlpha(full, 100);
    if (count > static_cast<std::size_t>(width() - 2)) {
        painter.setPen(light);
        for (int x = column; x < column + step; ++x)
            painter.drawLine(x, h - bar + 1, x, h);
        painter.setPen(full);
        painter.drawLine(column, h - bar, column + step - 1, h - bar);
    } else {
        // One report covers its whole period: the bar reaches back over it.
        const double periodMs = _periodSum / _valueCount * 1000;
        // A bar normally starts where the previous one ended. Only a gap longer than the period
        // plus 500 ms moves the start: at 1000 ms per pixel, a 10 s report in column 101 after a
        // bar ending at 51 starts at 91, since 50000 > 10500.
        if ((column - _barStart) * msPerPixel > periodMs + 500)
            _barStart = column - static_cast<int>(std::lround(periodMs / msPerPixel));
        painter.setPen(light);
        painter.setBrush(light);
        painter.drawRect(QRect(QPoint(_barStart + 1, h - bar + 1), QPoint(column, h - 1)));
        painter.setPen(full);
        painter.drawLine(_barStart + 1, h - bar, column + 1, h - bar);
        _barStart = column;
    }
    _valueSum = 0;
    _periodSum = 0;
    _valueCount = 0;
}

void QLogMessMapWidget::_paintCache() {
    const std::size_t n = _records.size();
    const int p = width() - 2;
    const int h = height() - 2;
    QPainter painter(_cache.get());
    std::size_t i = 0;
    int column = 1;
    bool resumed = false;
    if (_itemsDrawn < 0 || n < static_cast<std::size_t>(_itemsDrawn)) {
        painter.setPen(QColor(0x7F, 0x7F, 0x7F));
        painter.setBrush(QColor(Qt::gray));
        painter.drawRect(0, 0, p + 1, h + 1);
        // Sums left over from the earlier painting would otherwise carry into the first column.
        _valueSum = _periodSum = 0;
        _valueCount = 0;
        _barStart = 0;
    } else {
        i = static_cast<std::size_t>(_itemsDrawn);
        column = _nextColumn;
        resumed = true;
    }
    if (n > 0 && _scale().usable()) {
        const double msPerPixel = static_cast<double>(_scale().range()) * 1000 / p;
        const int step = (_kind == AllMessages || n < static_cast<std::size_t>(p)) ? 2 : 1;
        const int end = p - p % step;
        int started = column;
        for (int g = column; g < end && i < n; g += step) {
            started = g;
            // The column painting stopped in keeps what it showed.
            if (!(resumed && g == column))
                _clearColumn();
            const double columnEnd = mapColumnEndMs(_scale(), g, step);
            // Records are in time order, so one index moves forward through them while the columns
            // advance, and no record is taken twice in a pass.
            for (; i < n && _records.dateTime(i) < columnEnd; ++i) {
                if (_kind == CounterGraph) {
                    // Only counter reports count; the other rows are passed by their type.
                    if (_records.type(i) == LogMesPerfStats)
                        _takeCounterValue(_records[i], n);
                } else
                    _drawMark(painter, _records[i], g, step, n);
            }
            if (_kind == CounterGraph)
                _drawBar(painter, g, step, n, msPerPixel);
        }
        // Remembers the last column worked on, not the one after it, because records that arrive
        // later may still belong to it.
        _nextColumn = started;
    }
    _itemsDrawn = static_cast<long long>(i);
}

void QLogMessMapWidget::paintEvent(QPaintEvent*) {
    if (width() <= 0 || height() <= 0)
        return;
    const int p = width() - 2;
    const int h = height() - 2;
    // A new size invalidates the pixmap, the place to resume and _columnTypes, which needs an
    // entry for each pixel row that _drawMark may use.
    if (!_cache || _cacheWidth != width() || _cacheHeight != height()) {
        _cache = std::make_unique<QPixmap>(size());
        _cacheWidth = width();
        _cacheHeight = height();
        _itemsDrawn = -1;
        _columnTypes.assign(static_cast<std::size_t>(height()), MapNothing);
    }
    const std::size_t n = _records.size();
    if (_itemsDrawn < 0 || n != static_cast<std::size_t>(_itemsDrawn))
        _paintCache();

    // The grid, slider and hover frame stay out of the cached pixmap, so they can change without
    // the marks beneath them being lost.
    QPainter painter(this);
    painter.drawPixmap(0, 0, *_cache);

    const TimeDivision grid = calcTimeDivisions(_scale().range(), p);
    if (grid.pixels > 0 && grid.pixels < p) {
        int k = 1;
        for (int x = grid.pixels; x < p; x += grid.pixels, ++k) {
            if (k % 10 == 0) {
                painter.setPen(QColor(0, 0, 0, 100));
                painter.drawLine(x, 0, x, height() - 1);
            } else {
                painter.setPen(QColor(0, 0, 0, 55));
                painter.drawLine(x, 1, x, h);
            }
        }
    }
    // With h below 10 the step h / 10 would be 0 and the loop would never end. With h = 50 the
    // lines fall at 1, 6, 11 and so on.
    if (_kind == CounterGraph && h / 10 > 0) {
        painter.setPen(QColor(0, 0, 0, 30));
        for (int y = 1; y <= h; y += h / 10)
            painter.drawLine(1, y, p, y);
    }
    // A slider narrower than 7 pixels is not drawn, but _insideSlider still tests its edges.
    if (_sliderShown && _sliderWidth >= 7) {
        painter.setPen(QColor(0, 0, 0));
        painter.setBrush(QColor(0, 0, 0, 55));
        painter.drawRect(QRect(QPoint(_sliderLeft, 0), QPoint(_sliderLeft + _sliderWidth - 1, h)));
    }
    if (_hoverShown && _hoverWidth >= 7) {
        painter.setPen(QColor(0, 0, 0, 90));
        painter.setBrush(QColor(0, 0, 0, 30));
        painter.drawRect(QRect(QPoint(_hoverLeft, 0), QPoint(_hoverLeft + _hoverWidth - 1, h)));
    }
}

}  // namespace vesk::diag
