#pragma once

#include "AppTestSupport.h"
#include "models/Background.h"
#include "models/NotesModel.h"
#include "models/QuorinApp.h"
#include "widgets/shell/MainWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

// A person's pace at the keyboard: timers such as the autosave and the
// folder watcher fire between the keys.
inline constexpr int kKeyPauseMs = 120;

// Presses a key where the focus is, as a person does, then pauses.
inline void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget* focus = QApplication::focusWidget();
    ASSERT_TRUE(focus) << "the key would go nowhere";
    QTest::keyClick(focus, key, modifiers);
    QTest::qWait(kKeyPauseMs);
}

// Types Latin-1 text one key at a time where the focus is.
inline void typeText(const QString& text)
{
    for (QChar c : text) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus) << "typed text would go nowhere";
        QTest::keyClicks(focus, QString(c));
        QTest::qWait(kKeyPauseMs);
    }
}

// Whether the widget looks otherwise with the keyboard than without: the
// keyboard is taken from it for a moment and given back, as Tab gives it.
inline bool showsKeyboardFocus(QWidget* widget)
{
    const QImage marked = widget->grab().toImage();
    widget->clearFocus();
    const QImage plain = widget->grab().toImage();
    widget->setFocus(Qt::TabFocusReason);
    return marked != plain;
}

// A control as a person would name it in a report.
inline std::string describe(const QWidget* widget)
{
    QString name = widget->accessibleName();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget); button && name.isEmpty())
        name = button->text();
    return (QString::fromLatin1(widget->metaObject()->className()) + u' ' + name).toStdString();
}

// Tabs once round the window from the control that has the keyboard, back to
// it; returns the stops in order, and names each that shows nothing of having
// the keyboard in `unmarked`.
inline QList<QWidget*> tabRound(std::vector<std::string>& unmarked, int limit = 120)
{
    QWidget* start = QApplication::focusWidget();
    QList<QWidget*> stops;
    if (!start)
        return stops;
    for (int press = 0; press < limit; ++press) {
        QWidget* before = QApplication::focusWidget();
        QTest::keyClick(before, Qt::Key_Tab);
        // A text that types Tab itself is left with Ctrl+Tab.
        if (QApplication::focusWidget() == before && before != start)
            QTest::keyClick(before, Qt::Key_Tab, Qt::ControlModifier);
        QTest::qWait(10);
        QWidget* focus = QApplication::focusWidget();
        if (!focus)
            break;
        stops.append(focus);
        if (!showsKeyboardFocus(focus))
            unmarked.push_back(describe(focus));
        if (focus == start)
            break;
    }
    return stops;
}

// The main window shown and active, over a scripted engine, in the test's
// own folders.
struct ShownWindow : ::testing::Test {
    TestEnv env;
    std::shared_ptr<ScriptedEngine> scripted = std::make_shared<ScriptedEngine>(env.path() + QStringLiteral("/engine"));
    std::shared_ptr<Redor> engine{scripted, scripted->engine.get()};
    // The language model is ready only once this is set.
    std::atomic<bool> loaded{true};
    // A build with an update address, unless a test takes it away before open().
    UpdateModel::Seams updateSeams = withUpdateAddress(env);
    std::unique_ptr<QuorinApp> app;
    std::unique_ptr<MainWindow> window;
    QString root;

    void SetUp() override
    {
        qputenv("QUORIN_MODEL", (env.path() + QStringLiteral("/engine")).toUtf8());
        writeFile(env.path() + QStringLiteral("/engine/config.json"), "{}");
        writeFile(env.path() + QStringLiteral("/engine/model.safetensors"), "");
        writeAgreement(3);
        root = NoteStore::defaultRoot();
        open();
    }
    void TearDown() override { close(); }
    // The app and its window as at a start, from what is on disk.
    void open()
    {
        app = std::make_unique<QuorinApp>(
            [this](const QString&, WeightFormat) {
                while (!loaded)
                    QThread::msleep(2);
                return engine;
            },
            updateSeams);
        window = std::make_unique<MainWindow>(*app);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    void close()
    {
        loaded = true;
        window.reset();
        Background::waitForIdle();
        app.reset();
    }
    QString at(const QString& relative) const { return root + u'/' + relative; }
    // Long enough for an edit to be saved and the folder watcher to see it.
    static void waitForSaveAndWatcher() { QTest::qWait(NotesModel::saveDelayMs + NotesModel::refreshDelayMs + 600); }
};
