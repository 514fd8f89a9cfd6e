// SPDX-License-Identifier: MIT
#pragma once

#include <QRect>
#include <QScrollBar>

// A scroll bar, always shown, that is drawn again only when what it shows
// changes. In a long log the handle stays on the same pixels for thousands
// of appended lines, and drawing the two scroll bars is most of what a
// burst of appends costs to paint: the style draws lines along their
// length, which the toolkit fills in pieces on other threads.
class SteadyScrollBar : public QScrollBar
{
public:
    explicit SteadyScrollBar(Qt::Orientation orientation, QWidget *parent = nullptr);

    // setRange() for a bar of a scroll area that always shows it. The area
    // lays itself out again at every new range, to show or hide its bars,
    // and raises both as it does, which draws both again; a bar that is
    // always shown needs none of that. A value that the new range moves is
    // announced as always.
    void setShownRange(int minimum, int maximum);

    // Changes made while a Batch lives are looked at once, as they stand
    // when it ends: a range that grows and a value that follows it to the
    // end leave the handle where it was.
    class Batch
    {
    public:
        explicit Batch(SteadyScrollBar *bar);
        ~Batch();
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;

    private:
        SteadyScrollBar *m_bar;
    };

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // What a value or range change can alter in the drawing.
    struct Look
    {
        QRect slider;
        bool atMinimum = false;
        bool atMaximum = false;
        bool operator==(const Look &) const = default;
    };
    Look look() const;
    bool transient() const;
    void updateIfChanged();

    Look m_drawn; // as last drawn whole
    int m_batches = 0;
};
