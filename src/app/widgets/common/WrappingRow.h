#pragma once

#include <QLayout>
#include <vector>

// A toolbar row that never squeezes a control below the size its words
// need: where the width is too small for all of them, the controls go on
// onto further lines. Trailing controls sit at the right end of the first
// line with room for them; a divider shows only between two controls on the
// same line. A control wider than the whole row gets the row's width.
class WrappingRow : public QLayout {
public:
    enum class Place { leading, trailing, divider };

    explicit WrappingRow(QWidget* parent = nullptr);
    ~WrappingRow() override;

    void addWidget(QWidget* widget, Place place = Place::leading);

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    struct Entry {
        QLayoutItem* item;
        Place place;
    };
    // Places the shown entries in rect, or only measures; the height used.
    int arrange(const QRect& rect, bool apply) const;

    std::vector<Entry> entries_;
};
