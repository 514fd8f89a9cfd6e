// SPDX-License-Identifier: MIT
#include "steadyscrollbar.h"

#include <QPaintEvent>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>

SteadyScrollBar::SteadyScrollBar(Qt::Orientation orientation, QWidget *parent) : QScrollBar(orientation, parent) {}

SteadyScrollBar::Batch::Batch(SteadyScrollBar *bar) : m_bar(bar)
{
    ++m_bar->m_batches;
}

SteadyScrollBar::Batch::~Batch()
{
    if (--m_bar->m_batches == 0)
        m_bar->updateIfChanged();
}

void SteadyScrollBar::setShownRange(int minimum, int maximum)
{
    // A transient bar is shown and hidden by the area's layout.
    const bool valueStays = value() >= minimum && value() <= std::max(minimum, maximum);
    if (!valueStays || transient()) {
        setRange(minimum, maximum);
        return;
    }
    const QSignalBlocker quiet(this);
    setRange(minimum, maximum);
}

SteadyScrollBar::Look SteadyScrollBar::look() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    // A style may draw an arrow as disabled at its end of the range.
    return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
            option.sliderPosition <= option.minimum, option.sliderPosition >= option.maximum};
}

bool SteadyScrollBar::transient() const
{
    return style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, this);
}

void SteadyScrollBar::updateIfChanged()
{
    // A transient bar shows itself at every change.
    if (look() != m_drawn || transient())
        update();
}

void SteadyScrollBar::sliderChange(SliderChange change)
{
    // Whatever else changes the drawing (a resize, the style, the palette,
    // hovering, pressing) draws the bar again by itself.
    if (change == SliderOrientationChange)
        QScrollBar::sliderChange(change);
    else if (m_batches == 0)
        updateIfChanged();
}

void SteadyScrollBar::paintEvent(QPaintEvent *event)
{
    // Only a whole drawing is known to show the current look everywhere.
    if (event->region().contains(rect()))
        m_drawn = look();
    QScrollBar::paintEvent(event);
}
