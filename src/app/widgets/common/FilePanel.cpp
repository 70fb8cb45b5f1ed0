/*
 * Builds Qt's widget file dialog and puts a wrapped message label in a row freed at the top of its
 * grid. The label carries a fixed object name, by which message finds it again later.
 */
#include "widgets/common/FilePanel.h"

#include "models/AppSettings.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <vector>

namespace FilePanel {

namespace {

const QString messageName = QStringLiteral("panelMessage");

// Moves every item of the grid a row down, so row 0 is free.
void freeTopRow(QGridLayout* grid)
{
    struct Placed {
        QLayoutItem* item;
        int row, column, rows, columns;
    };
    std::vector<Placed> placed;
    // Backwards, since takeAt shifts the items after i and so leaves the indices still to come
    // valid. The position is read first, while the grid still holds the item.
    for (int i = grid->count() - 1; i >= 0; --i) {
        Placed p{nullptr, 0, 0, 0, 0};
        grid->getItemPosition(i, &p.row, &p.column, &p.rows, &p.columns);
        p.item = grid->takeAt(i);
        placed.push_back(p);
    }
    for (const Placed& p : placed)
        grid->addItem(p.item, p.row + 1, p.column, p.rows, p.columns);
}

} // namespace

QFileDialog* make(QWidget* parent, const QString& title, const QString& message)
{
    AppSettings::keepQtStatePrivate();
    auto* panel = new QFileDialog(parent, title);
    // Set before the layout is touched: a native dialog would not show the grid.
    panel->setOption(QFileDialog::DontUseNativeDialog, true);
    panel->setWindowModality(Qt::WindowModal);
    auto* label = new QLabel(message, panel);
    label->setObjectName(messageName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (auto* grid = qobject_cast<QGridLayout*>(panel->layout())) {
        freeTopRow(grid);
        grid->addWidget(label, 0, 0, 1, grid->columnCount());
    } else if (panel->layout()) {
        // In a layout that is no grid the label goes in last.
        panel->layout()->addWidget(label);
    }
    return panel;
}

QLabel* message(const QFileDialog* panel) { return panel->findChild<QLabel*>(messageName); }

} // namespace FilePanel
