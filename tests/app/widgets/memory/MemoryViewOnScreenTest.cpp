// The memory page in a real window: Tab goes through it in the order shown.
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

} // namespace
