#include "widgets/chat/LanguageSection.h"

#include "models/AppLanguage.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

LanguageSection::LanguageSection(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setSpacing(4);
    auto* form = new QFormLayout;
    picker_ = new QComboBox(this);
    // Language names are shown as written, whatever the interface language.
    picker_->addItem(tr("Same as the system"), QString());
    picker_->addItem(QStringLiteral("Dansk"), QStringLiteral("da"));
    picker_->addItem(QStringLiteral("English"), QStringLiteral("en"));
    picker_->setCurrentIndex(picker_->findData(AppLanguage::current()));
    form->addRow(tr("Language"), picker_);
    column->addLayout(form);
    note_ = new QLabel(tr("Takes effect the next time Quorin starts."), this);
    note_->setTextFormat(Qt::PlainText);
    note_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(note_);
    // Read before the user can change anything here. A choice made earlier in
    // this run still waits for the restart.
    note_->setVisible(AppLanguage::current() != AppLanguage::atLaunch());
    connect(picker_, &QComboBox::activated, this, &LanguageSection::chosen);
}

bool LanguageSection::showsRestartNote() const { return !note_->isHidden(); }

void LanguageSection::chosen(int index)
{
    const QString code = picker_->itemData(index).toString();
    AppLanguage::set(code);
    note_->setVisible(code != AppLanguage::atLaunch());
}
