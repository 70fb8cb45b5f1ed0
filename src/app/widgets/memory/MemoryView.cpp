#include "widgets/memory/MemoryView.h"

#include "models/MemoryModel.h"
#include "widgets/common/Annotation.h"
#include "widgets/common/FileManager.h"
#include "widgets/common/FilePanel.h"
#include "widgets/common/FlatButton.h"
#include "widgets/memory/MemoryRow.h"
#include "widgets/common/QuorinMark.h"
#include "widgets/common/Symbols.h"
#include "widgets/common/TabChain.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

namespace {

QLabel* symbol(const QString& name, const QColor& color, int size, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(Symbols::icon(name, color, size).pixmap(size, size));
    return label;
}

QLabel* secondaryText(const QString& text, QWidget* parent, qreal scale)
{
    QLabel* label = Annotation::label(text, parent, scale);
    Symbols::setTextColor(label, Symbols::secondary(parent));
    return label;
}

} // namespace

MemoryView::MemoryView(MemoryModel& memory, std::function<void()> openChat, QWidget* parent)
    : QWidget(parent), memory_(memory), openChat_(std::move(openChat))
{
    setAccessibleName(tr("Memory"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header());
    layout->addWidget(Annotation::divider(this));
    layout->addWidget(content(), 1);
    layout->addWidget(Annotation::divider(this));
    layout->addWidget(footer());

    alert_ = new QMessageBox(QMessageBox::Warning, tr("Memory"), QString(), QMessageBox::Ok, this);
    alert_->setTextFormat(Qt::PlainText);
    connect(alert_, &QMessageBox::finished, this, [this] { memory_.setErrorMessage(std::nullopt); });

    connect(&memory_, &MemoryModel::memoriesChanged, this, &MemoryView::showMemories);
    connect(&memory_, &MemoryModel::indexingChanged, this, &MemoryView::showIndexing);
    connect(&memory_, &MemoryModel::errorMessageChanged, this, &MemoryView::showError);
    connect(&memory_, &MemoryModel::enabledChanged, this, [this] { enabled_->setChecked(memory_.enabled()); });
    showMemories();
    showIndexing();
}

QWidget* MemoryView::header()
{
    auto* box = new QWidget(this);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(8);

    auto* title = new QHBoxLayout;
    title->setSpacing(10);
    title->addWidget(symbol(QStringLiteral("brain"), QuorinColor::accent(), 22, box));
    QLabel* name = Annotation::label(tr("Memory"), box);
    Symbols::setFontScale(name, 1.4, true);
    title->addWidget(name);
    title->addStretch();
    enabled_ = new QCheckBox(tr("Use in conversations"), box);
    enabled_->setChecked(memory_.enabled());
    connect(enabled_, &QCheckBox::toggled, this, [this](bool on) { memory_.setEnabled(on); });
    title->addWidget(enabled_);
    column->addLayout(title);

    QLabel* intro = secondaryText(tr("Redor does not learn from conversations. Instead Quorin keeps these notes and shows "
                                     "Redor the ones that fit each question. Everything stays on this computer."),
                                  box, 0.95);
    intro->setWordWrap(true);
    column->addWidget(intro);

    auto* addRow = new QHBoxLayout;
    draft_ = new QLineEdit(box);
    draft_->setPlaceholderText(tr("Something Redor should know, e.g. “I'm vegetarian”"));
    draft_->setAccessibleName(tr("New memory"));
    add_ = new QPushButton(tr("Add"), box);
    addRow->addWidget(draft_, 1);
    addRow->addWidget(add_);
    column->addLayout(addRow);
    const auto blank = [this] { return draft_->text().trimmed().isEmpty(); };
    add_->setEnabled(false);
    connect(draft_, &QLineEdit::textChanged, this, [this, blank] { add_->setEnabled(!blank()); });
    connect(draft_, &QLineEdit::returnPressed, this, &MemoryView::add);
    connect(add_, &QPushButton::clicked, this, &MemoryView::add);

    column->addWidget(secondaryText(tr("Tip: in the chat, start a message with “Husk at …” or “Remember: …”."), box, 0.85));
    return box;
}

QWidget* MemoryView::content()
{
    content_ = new QStackedWidget(this);

    auto* empty = new QWidget(content_);
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setSpacing(8);
    emptyColumn->addStretch();
    emptyColumn->addWidget(symbol(QStringLiteral("brain"), Symbols::tertiary(this), 36, empty), 0, Qt::AlignHCenter);
    emptyColumn->addWidget(secondaryText(tr("Nothing remembered yet"), empty, 1.0), 0, Qt::AlignHCenter);
    emptyColumn->addSpacing(4);
    back_ = new QPushButton(tr("Back to Chat"), empty);
    connect(back_, &QPushButton::clicked, this, [this] {
        if (openChat_)
            openChat_();
    });
    emptyColumn->addWidget(back_, 0, Qt::AlignHCenter);
    emptyColumn->addStretch();
    content_->addWidget(empty);

    auto* scroll = scroll_ = new QScrollArea(content_);
    TabChain::keepFocusInView(scroll);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab brings each row into view; a stop on the list itself would show nothing.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* inner = new QWidget(scroll);
    list_ = new QVBoxLayout(inner);
    list_->setContentsMargins(20, 8, 20, 8);
    list_->setSpacing(6);
    list_->addStretch();
    scroll->setWidget(inner);
    content_->addWidget(scroll);
    return content_;
}

QWidget* MemoryView::footer()
{
    auto* box = footer_ = new QWidget(this);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(12);
    progress_ = new QProgressBar(box);
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(48, 8);
    indexingText_ = secondaryText(QString(), box, 0.85);
    feedbackCount_ = secondaryText(QString(), box, 0.85);
    auto* exportButton = new FlatButton(tr("Export Feedback…"), box);
    exportButton->setToolTip(tr("Save your ratings and corrections as a file, e.g. to share with Danish Foundation Models"));
    auto* folder = new QToolButton(box);
    folder->setAutoRaise(true);
    folder->setIcon(Symbols::icon(QStringLiteral("folder"), Symbols::secondary(this)));
    folder->setToolTip(tr("Show the memory file in the file manager"));
    folder->setAccessibleName(tr("Show the memory file in the file manager"));
    row->addWidget(progress_);
    row->addWidget(indexingText_);
    row->addStretch();
    row->addWidget(feedbackCount_);
    row->addWidget(exportButton);
    row->addWidget(folder);
    connect(exportButton, &QPushButton::clicked, this, &MemoryView::exportFeedback);
    connect(folder, &QToolButton::clicked, this, &MemoryView::showFolder);
    return box;
}

QList<MemoryRow*> MemoryView::rows() const
{
    QList<MemoryRow*> out;
    for (int i = 0; i < list_->count(); ++i)
        if (auto* row = qobject_cast<MemoryRow*>(list_->itemAt(i)->widget()))
            out.append(row);
    return out;
}

bool MemoryView::showsEmptyState() const { return content_->currentIndex() == 0; }

void MemoryView::add()
{
    if (!memory_.add(draft_->text(), Memory::Kind::fact))
        return;
    draft_->clear();
    // The newest memory is the first row: scrolled down, the list would hide it.
    scroll_->verticalScrollBar()->setValue(0);
}

namespace {
constexpr int rowBatch = 50;
}

// Rows are kept by id and updated in place, so a row being edited keeps its
// focus and its typing when another memory changes. Only rows whose memory
// or place changed are touched: an edit among thousands stays cheap.
void MemoryView::showMemories()
{
    const auto& all = memory_.memories();
    QSet<QString> ids;
    ids.reserve(qsizetype(all.size()));
    for (const Memory& memory : all)
        ids.insert(memory.id);
    for (auto it = rows_.begin(); it != rows_.end();) {
        if (ids.contains(it.key())) {
            ++it;
            continue;
        }
        // A row may be gone from inside its own button's click. Its memory is
        // gone: losing the focus must not save it again.
        MemoryRow* row = it.value();
        row->field()->blockSignals(true);
        list_->removeWidget(row);
        order_.removeOne(row);
        row->hide();
        row->deleteLater();
        it = rows_.erase(it);
    }
    const auto same = [](const Memory& a, const Memory& b) {
        return a.text == b.text && a.pinned == b.pinned && a.kind == b.kind && a.created == b.created;
    };
    int position = 0;
    int made = 0;
    bool placed = false;
    for (auto it = all.rbegin(); it != all.rend(); ++it, ++position) {
        MemoryRow* row = rows_.value(it->id);
        if (!row) {
            // While the page is hidden, as it is at start, new rows are made a
            // batch at a time over the next turns of the event loop, so a
            // long list never holds up the window. Shown, the page makes
            // them all at once: one layout pass instead of one per batch.
            if (made == rowBatch && !isVisible()) {
                if (!moreRows_) {
                    moreRows_ = true;
                    QTimer::singleShot(0, this, [this] {
                        moreRows_ = false;
                        showMemories();
                    });
                }
                break;
            }
            row = new MemoryRow(memory_, *it, list_->parentWidget());
            // Showing thousands of rows at once costs a long first paint:
            // beyond the first screenfuls they stay hidden, and revealRows()
            // shows them a batch a turn once the page is up.
            if (made >= rowBatch || revealing_ || (!isVisible() && order_.size() >= rowBatch)) {
                row->hide();
                revealLater();
            }
            rows_.insert(it->id, row);
            ++made;
        } else if (!same(row->item(), *it)) {
            row->setItem(*it);
        }
        if (order_.value(position) == row)
            continue;
        if (const qsizetype at = order_.indexOf(row); at >= 0) {
            order_.remove(at);
            list_->removeWidget(row);
        }
        order_.insert(position, row);
        list_->insertWidget(position, row);
        placed = true;
        // Tab goes through the rows as they are shown. A row made last at the
        // end of the list is in place already; Qt walks the window's chain
        // to place each control, which thousands of rows must not cost.
        if (position + 1 < order_.size())
            TabChain::placeAfter(position == 0 ? static_cast<QWidget*>(add_) : order_.at(position - 1)->deleteButton(), row);
    }
    // The footer, made before any row, follows the last.
    if (placed)
        TabChain::placeAfter(order_.last()->deleteButton(), footer_);
    content_->setCurrentIndex(all.empty() ? 0 : 1);
}

void MemoryView::revealLater()
{
    if (revealing_)
        return;
    revealing_ = true;
    if (isVisible())
        QTimer::singleShot(0, this, &MemoryView::revealRows);
}

// Top down, so the rows the user scrolls to come first.
void MemoryView::revealRows()
{
    if (!isVisible())
        return; // the next show goes on
    // Showing a child lays out its visible parent at once: with the list's
    // layout off, a batch costs one pass over the list instead of one per row.
    list_->setEnabled(false);
    int shown = 0;
    for (MemoryRow* row : std::as_const(order_)) {
        if (!row->isHidden())
            continue;
        if (shown == rowBatch)
            break;
        row->show();
        ++shown;
    }
    list_->setEnabled(true);
    list_->activate();
    if (shown == rowBatch)
        QTimer::singleShot(0, this, &MemoryView::revealRows);
    else
        revealing_ = false;
}

void MemoryView::showIndexing()
{
    const int count = memory_.indexing();
    progress_->setVisible(count > 0);
    indexingText_->setVisible(count > 0);
    indexingText_->setText(tr("Indexing %1…").arg(count));
}

void MemoryView::showError()
{
    if (!memory_.errorMessage() || !isVisible())
        return;
    alert_->setText(*memory_.errorMessage());
    if (!alert_->isVisible())
        alert_->open();
}

void MemoryView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (revealing_)
        QTimer::singleShot(0, this, &MemoryView::revealRows);
    countFeedback();
    showError();
}

void MemoryView::countFeedback()
{
    const QFileInfo log(memory_.feedback().url());
    const qint64 size = log.exists() ? log.size() : -2;
    const QDateTime time = log.lastModified();
    if (size == logSize_ && time == logTime_)
        return;
    logSize_ = size;
    logTime_ = time;
    const int count = int(memory_.feedback().entries().size());
    feedbackCount_->setText(tr("%n rating(s) and correction(s)", nullptr, count));
}

QFileDialog* MemoryView::feedbackPanel(QWidget* parent)
{
    QFileDialog* panel = FilePanel::make(
        parent, tr("Export Feedback"),
        tr("Your ratings and corrections, one per line. Nothing is sent anywhere; share the file only if you want to."));
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->selectFile(QDir::home().filePath(QStringLiteral("quorin-feedback.jsonl")));
    return panel;
}

void MemoryView::exportFeedback()
{
    if (!memory_.hasFeedbackToExport())
        return;
    const std::unique_ptr<QFileDialog> panel(feedbackPanel(this));
    if (panel->exec() == QDialog::Accepted && !panel->selectedFiles().isEmpty())
        memory_.exportFeedback(panel->selectedFiles().first());
}

void MemoryView::showFolder()
{
    if (const auto folder = memory_.memoryFolder())
        FileManager::show(*folder);
}
