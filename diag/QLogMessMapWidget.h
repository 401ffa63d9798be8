// A painted strip that shows over a time range where log messages occur and how severe
// they are, with a slider that selects a period inside the range.
//
// Kinds: 0 the map of all messages of a module (one pair of pixel rows per log file, by the
// log-file index the model keeps in `reserved2`), 1 the map of one log file (a vertical line
// per column), 2 the graph of one counter (its calls per second as bars). Every kind draws a
// time grid and, when shown, the slider and the frame of the period under the mouse.
//
// The records belong to the model and must outlive the map; they are in time order and may
// grow between paints (painting continues where it stopped) or be refilled (a list that got
// shorter is painted again from the start).
//
// Mouse: a press outside the slider centres it on the mouse and emits valueChanged, then
// clicked(id, value); a press inside starts a drag that emits valueChanged only on the
// release. Moving without a button shows the hover frame (sliderGeomChanged(true));
// leaving emits hoverStopped().
#pragma once

#include "diag/rules/LogMesRows.h"
#include "diag/rules/MessMapRules.h"

#include <QPixmap>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

namespace vesk::diag {

class QLogMessMapWidget : public QWidget {
    Q_OBJECT

public:
    enum Kind { AllMessages = 0, LogFileMessages = 1, CounterGraph = 2 };

    // Value starts at the minimum; kind 2 takes its scale top from the records now. A range
    // without length shows nothing but the frame.
    QLogMessMapWidget(CLogMesRecordsView records, int kind, int minimum, int maximum, int id,
                      QWidget* parent = nullptr);
    ~QLogMessMapWidget() override;

    // A new range; painting starts again from the first record.
    void setRange(int minimum, int maximum);
    // Width of the period in seconds, at most the range; 0 or the whole range hides the slider.
    void setRangeWidth(int seconds);

    int kind() const { return _kind; }
    int id() const { return _id; }
    int minimum() const { return _minimum; }
    int maximum() const { return _maximum; }
    int value() const { return _value; }
    int dragValue() const { return _dragValue; }
    int rangeWidth() const { return _rangeWidth; }
    SliderGeometry slider() const { return {_sliderLeft, _sliderRight, _sliderWidth}; }
    bool sliderShown() const { return _sliderShown; }
    void setSliderShown(bool shown);
    int hoverValue() const { return _hoverValue; }
    SliderGeometry hover() const { return {_hoverLeft, _hoverRight, _hoverWidth}; }
    bool hoverShown() const { return _hoverShown; }
    unsigned scaleTop() const { return _scaleTop; }

public slots:
    // Kept within [minimum, maximum - range width]; emits sliderGeomChanged(false) and
    // valueChanged when the value changes.
    void setValue(int value);

signals:
    void valueChanged(int value);
    void clicked(int id, int value);
    void sliderGeomChanged(bool isHoverOnly);
    void hoverStopped();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    MapScale _scale() const { return {_minimum, _maximum, width()}; }
    void _placeSlider(int value);
    void _placeHover(int value);
    int _valueAt(const QMouseEvent* event) const;
    bool _insideSlider(const QMouseEvent* event) const;
    void _paintCache();
    void _clearColumn();
    void _drawMark(QPainter& painter, const StLogMesProps& record, int column, int step,
                   std::size_t count);
    void _takeCounterValue(const StLogMesProps& record, std::size_t count);
    void _drawBar(QPainter& painter, int column, int step, std::size_t count, double msPerPixel);

    CLogMesRecordsView _records;
    int _kind;
    int _minimum;
    int _maximum;
    int _id;
    int _rangeWidth = 0;
    int _value = 0;
    int _dragValue = 0;
    int _sliderLeft = 0;
    int _sliderRight = 0;
    int _sliderWidth = 0;
    bool _dragging = false;
    bool _sliderShown = true;
    int _hoverValue = 0;
    int _hoverLeft = 0;
    int _hoverRight = 0;
    int _hoverWidth = 0;
    bool _hoverShown = false;
    std::unique_ptr<QPixmap> _cache;
    int _cacheWidth = 0;
    int _cacheHeight = 0;
    long long _itemsDrawn = -1;
    int _nextColumn = 1;
    // Severity drawn in the current column per pixel row (kind 0) or in entry 0; one entry
    // per pixel row of the map, so any height works.
    std::vector<std::uint8_t> _columnTypes;
    unsigned _scaleTop = 0;
    double _valueSum = 0;
    double _periodSum = 0;
    int _valueCount = 0;
    std::int32_t _barColour = 0;
    int _barStart = 0;
};

}  // namespace vesk::diag
