#include "widgets/update/AgreementView.h"

#include "models/UpdateModel.h"
#include "update/Agreement.h"
#include "update/QuorinVersion.h"
#include "widgets/common/QuorinMark.h"
#include "widgets/common/Symbols.h"

#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

constexpr int leastTextHeight = 120;

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// The sections as text with bold titles, never parsed as markup: each title
// 14 px below the section before it, its body 4 px below the title.
void fill(QTextEdit* edit, const QString& language, bool hasUpdateAddress)
{
    QTextCursor cursor(edit->document());
    QTextCharFormat body;
    QTextCharFormat title;
    title.setFontWeight(QFont::Bold);
    QTextBlockFormat titleBlock;
    QTextBlockFormat bodyBlock;
    bodyBlock.setTopMargin(4);
    bool first = true;
    for (const Agreement::Section& section : Agreement::sections(language, hasUpdateAddress)) {
        if (first)
            cursor.setBlockFormat(titleBlock);
        else
            cursor.insertBlock(titleBlock);
        first = false;
        titleBlock.setTopMargin(14);
        cursor.insertText(section.title, title);
        cursor.insertBlock(bodyBlock);
        cursor.insertText(section.body, body);
    }
    edit->moveCursor(QTextCursor::Start);
}

} // namespace

AgreementView::AgreementView(UpdateModel& updates, const QString& language, bool reading, QWidget* parent)
    : QWidget(parent), updates_(updates)
{
    setAccessibleName(tr("Licence Agreement"));
    // No least height: in a short window the text gives up the room that the
    // title, the question and the buttons need.
    setMinimumWidth(560);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header(language));

    text_ = new QTextEdit(this);
    text_->setReadOnly(true);
    // Selected with the mouse, or whole with Ctrl+A; keyboard selection would
    // show a text caret in a text nobody can type into.
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text_->setAcceptRichText(false);
    text_->document()->setDocumentMargin(20);
    // A lighter field than the window, outlined by a faint line; with the
    // keyboard (it scrolls the text) by a ring in the accent instead, as wide
    // as line and padding together so that the text stays where it is.
    const QColor line = Symbols::quaternary(this);
    text_->setStyleSheet(QStringLiteral("QTextEdit { background: %1; border: 1px solid rgba(%2, %3, %4, %5); padding: 1px; }"
                                        "QTextEdit:focus { border: 2px solid palette(highlight); padding: 0px; }")
                             .arg(palette().color(QPalette::AlternateBase).name())
                             .arg(line.red())
                             .arg(line.green())
                             .arg(line.blue())
                             .arg(line.alpha()));
    fill(text_, language, updates_.hasUpdateAddress());
    // The text never shrinks below a few lines, however short the window.
    text_->setMinimumHeight(leastTextHeight);
    column->addWidget(text_, 1);

    auto* bottom = new QWidget(this);
    auto* bottomLayout = new QVBoxLayout(bottom);
    bottomLayout->setContentsMargins(20, 20, 20, 20);
    bottomLayout->setSpacing(8);
    if (reading) {
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        close_ = new QPushButton(tr("Close"), bottom);
        close_->setDefault(true);
        connect(close_, &QPushButton::clicked, this, &AgreementView::closeRequested);
        row->addWidget(close_);
        bottomLayout->addLayout(row);
    } else {
        bottomLayout->addWidget(question());
    }
    column->addWidget(bottom);
}

QWidget* AgreementView::header(const QString& language)
{
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(24, 24, 24, 14);
    row->setSpacing(12);
    row->addWidget(new QuorinMark(40, header));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    QLabel* title = plainLabel(Agreement::title(language), header);
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    titles->addWidget(title);
    QLabel* version = plainLabel(QStringLiteral("Quorin ") + QuorinVersion::current(), header);
    version->setForegroundRole(QPalette::PlaceholderText);
    titles->addWidget(version);
    row->addLayout(titles, 1);
    return header;
}

QWidget* AgreementView::question()
{
    auto* box = new QWidget(this);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // Without an update address there is nothing to ask: the agreement alone
    // is accepted, with updates off.
    if (updates_.hasUpdateAddress())
        addUpdateQuestion(column, box);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 6, 0, 0);
    quit_ = new QPushButton(tr("Quit"), box);
    accept_ = new QPushButton(tr("Accept"), box);
    accept_->setEnabled(!choices_);
    row->addWidget(quit_);
    row->addStretch(1);
    row->addWidget(accept_);
    column->addLayout(row);

    connect(accept_, &QPushButton::clicked, this, [this] {
        if (!choices_)
            updates_.accept(false);
        else if (QAbstractButton* chosen = choices_->checkedButton())
            updates_.accept(choices_->id(chosen) == 1);
    });
    connect(quit_, &QPushButton::clicked, this, &AgreementView::quitRequested);
    // Outside a dialog a default button has no key; Return presses "Accept" only while it is enabled,
    // and "Quit" while it has the keyboard.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (quit_->hasFocus())
                quit_->click();
            else if (accept_->isEnabled())
                accept_->click();
        });
    }
    return box;
}

void AgreementView::addUpdateQuestion(QVBoxLayout* column, QWidget* box)
{
    QLabel* ask = plainLabel(tr("May Quorin keep itself up to date?"), box);
    QFont bold = ask->font();
    bold.setBold(true);
    ask->setFont(bold);
    column->addWidget(ask);

    choices_ = new QButtonGroup(box);
    choices_->setExclusive(true);
    auto* options = new QWidget(box);
    options->setAccessibleName(tr("Updates"));
    auto* optionColumn = new QVBoxLayout(options);
    optionColumn->setContentsMargins(0, 0, 0, 0);
    auto* yes = new QRadioButton(tr("Yes – ask me every second week whether Quorin may look for a new version, and "
                                    "then install it automatically"),
        options);
    auto* no = new QRadioButton(tr("No – Quorin never looks for new versions"), options);
    choices_->addButton(yes, 1);
    choices_->addButton(no, 0);
    optionColumn->addWidget(yes);
    optionColumn->addWidget(no);
    column->addWidget(options);

    QLabel* note = plainLabel(tr("New versions are digitally signed and installed only after the signature has been "
                                 "checked. Your conversations, notes and models are not touched. You can change this "
                                 "in Settings."),
        box);
    note->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(note);
    // "Accept" is made after the question, and waits for an answer.
    connect(choices_, &QButtonGroup::idClicked, this, [this] { accept_->setEnabled(true); });
}
