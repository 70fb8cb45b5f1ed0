// The memory page in a real window: Tab goes through it in the order shown,
// and a memory added shows where the list begins.
#include "AppTestSupport.h"
#include "models/Background.h"
#include "models/MemoryModel.h"
#include "widgets/memory/MemoryRow.h"
#include "widgets/memory/MemoryView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

QString describe(const QWidget* widget)
{
    if (!widget)
        return QStringLiteral("nothing");
    if (auto* row = qobject_cast<const MemoryRow*>(widget->parentWidget()))
        return row->item().text + u' ' + (widget == row->field() ? QStringLiteral("text") : widget->accessibleName());
    if (!widget->accessibleName().isEmpty())
        return widget->accessibleName();
    if (auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    return QString::fromLatin1(widget->metaObject()->className());
}

// Rows added one by one, as a person adds them, tab newest first like the
// list, between the field that adds them and the footer.
TEST(MemoryPageOnScreen, TabFollowsTheOrderShown)
{
    TestEnv env;
    MemoryModel memory{std::make_unique<MemoryStore>(MemoryStore::defaultURL()),
                       std::make_unique<FeedbackLog>(FeedbackLog::defaultURL())};
    memory.setEnabled(false);
    MemoryView view(memory, [] {});
    view.resize(700, 600);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    for (const char* text : {"første", "anden", "tredje"}) {
        view.addField()->setFocus();
        QTest::keyClicks(view.addField(), QString::fromUtf8(text));
        QTest::keyClick(view.addField(), Qt::Key_Return);
    }
    QTest::qWait(20);

    QStringList expected{describe(view.enabledSwitch()), describe(view.addField())};
    for (MemoryRow* row : view.rows())
        for (QWidget* control : {static_cast<QWidget*>(row->field()), static_cast<QWidget*>(row->pinButton()),
                                 static_cast<QWidget*>(row->deleteButton())})
            expected.append(describe(control));
    ASSERT_EQ(view.rows().first()->item().text, QStringLiteral("tredje"));

    view.enabledSwitch()->setFocus(Qt::TabFocusReason);
    QStringList visited{describe(QApplication::focusWidget())};
    for (qsizetype i = 1; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.append(describe(QApplication::focusWidget()));
    }
    EXPECT_EQ(visited.join(u", ").toStdString(), expected.join(u", ").toStdString());
    // The footer follows the last row.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(describe(QApplication::focusWidget()), QStringLiteral("Export Feedback…"));
    Background::waitForIdle();
}

// With the list scrolled down, a memory added from the field is brought into
// view as the first row, at both window sizes.
TEST(MemoryPageOnScreen, AnAddedMemoryShowsAsTheFirstRow)
{
    TestEnv env;
    MemoryModel memory{std::make_unique<MemoryStore>(MemoryStore::defaultURL()),
                       std::make_unique<FeedbackLog>(FeedbackLog::defaultURL())};
    memory.setEnabled(false);
    for (int i = 0; i < 40; ++i)
        memory.add(QStringLiteral("Minde %1").arg(i), Memory::Kind::fact);
    MemoryView view(memory, [] {});
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    auto* scroll = view.findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    QScrollBar* bar = scroll->verticalScrollBar();
    for (const QSize size : {QSize(560, 460), QSize(800, 700)}) {
        SCOPED_TRACE(size.height());
        const QString text = QStringLiteral("Jeg er %1 høj").arg(size.height());
        view.resize(size);
        ASSERT_TRUE(waitFor([&] { return bar->maximum() > 0; }, 3000));
        bar->setValue(bar->maximum());
        view.addField()->setFocus();
        QTest::keyClicks(view.addField(), text);
        QTest::keyClick(view.addField(), Qt::Key_Return);
        QTest::qWait(200);
        MemoryRow* first = view.rows().first();
        ASSERT_EQ(first->item().text, text);
        const QRect shown(first->mapTo(scroll->viewport(), QPoint(0, 0)), first->size());
        EXPECT_TRUE(scroll->viewport()->rect().contains(shown))
            << shown.y() << " in a view " << scroll->viewport()->height() << " high";
    }
    Background::waitForIdle();
}

} // namespace
