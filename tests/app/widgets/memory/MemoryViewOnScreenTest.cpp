// The memory page in a real window: Tab goes through it in the order shown,
// each stop in view, and a memory added shows where the list begins.
#include "AppTestSupport.h"
#include "models/Background.h"
#include "models/MemoryModel.h"
#include "widgets/memory/MemoryRow.h"
#include "widgets/memory/MemoryView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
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

// The page shown over a list longer than it holds.
struct LongMemoryList : ::testing::Test {
    TestEnv env;
    MemoryModel memory{std::make_unique<MemoryStore>(MemoryStore::defaultURL()),
                       std::make_unique<FeedbackLog>(FeedbackLog::defaultURL())};
    std::unique_ptr<MemoryView> view;
    QScrollArea* scroll = nullptr;

    void SetUp() override
    {
        memory.setEnabled(false);
        for (int i = 0; i < 40; ++i)
            memory.add(QStringLiteral("Minde %1").arg(i), Memory::Kind::fact);
        view = std::make_unique<MemoryView>(memory, [] {});
        view->resize(560, 460);
        view->show();
        view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        scroll = view->findChild<QScrollArea*>();
        ASSERT_TRUE(scroll);
        ASSERT_TRUE(waitFor([&] { return scroll->verticalScrollBar()->maximum() > 0; }, 3000));
    }
    void TearDown() override
    {
        view.reset();
        Background::waitForIdle();
    }
    bool inView(const QWidget* widget) const
    {
        const QRect shown(widget->mapTo(scroll->viewport(), QPoint(0, 0)), widget->size());
        return scroll->viewport()->rect().contains(shown);
    }
};

// Tab or Shift+Tab into the list from the controls around it brings the
// stop into view, wherever the list was scrolled.
TEST_F(LongMemoryList, TabIntoTheListShowsTheStop)
{
    QScrollBar* bar = scroll->verticalScrollBar();
    const struct {
        const char* name;
        QWidget* from;
        int scrolled;
        Qt::KeyboardModifiers modifiers;
        QWidget* stop;
    } cases[] = {
        {"Tab from the field", view->addField(), bar->maximum(), Qt::NoModifier, view->rows().first()->field()},
        {"Shift+Tab from the footer", view->feedbackLabel()->parentWidget()->findChild<QPushButton*>(), 0,
         Qt::ShiftModifier, view->rows().last()->deleteButton()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.from);
        bar->setValue(c.scrolled);
        c.from->setFocus(Qt::TabFocusReason);
        QTest::keyClick(c.from, Qt::Key_Tab, c.modifiers);
        QTest::qWait(50);
        ASSERT_EQ(QApplication::focusWidget(), c.stop);
        EXPECT_TRUE(inView(c.stop));
    }
}

// With the list scrolled down, a memory added from the field is brought into
// view as the first row, at both window sizes.
TEST_F(LongMemoryList, AnAddedMemoryShowsAsTheFirstRow)
{
    QScrollBar* bar = scroll->verticalScrollBar();
    for (const QSize size : {QSize(560, 460), QSize(800, 700)}) {
        SCOPED_TRACE(size.height());
        const QString text = QStringLiteral("Jeg er %1 høj").arg(size.height());
        view->resize(size);
        ASSERT_TRUE(waitFor([&] { return bar->maximum() > 0; }, 3000));
        bar->setValue(bar->maximum());
        view->addField()->setFocus();
        QTest::keyClicks(view->addField(), text);
        QTest::keyClick(view->addField(), Qt::Key_Return);
        QTest::qWait(200);
        MemoryRow* first = view->rows().first();
        ASSERT_EQ(first->item().text, text);
        EXPECT_TRUE(inView(first)) << first->mapTo(scroll->viewport(), QPoint(0, 0)).y() << " in a view "
                                   << scroll->viewport()->height() << " high";
    }
}

} // namespace
