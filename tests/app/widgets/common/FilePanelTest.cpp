#include "AppTestSupport.h"
#include "models/NotesModel.h"
#include "widgets/common/FilePanel.h"
#include "widgets/memory/MemoryView.h"
#include "widgets/notes/DocumentTextChooser.h"
#include "widgets/notes/NotesFolderDialog.h"

#include <QDirIterator>
#include <QFileDialog>
#include <QLabel>
#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Every open and save panel of the program says what it is for, in the
// panel itself, wrapped, above the files.
TEST(FilePanels, EachShowsItsMessageInThePanel)
{
    TestEnv env;
    NotesModel notes;
    struct Case {
        const char* name;
        std::function<QFileDialog*()> make;
        QString message;
    };
    const QString documents = QStringLiteral("PDF, Word, RTF, OpenDocument or text. The text is read on this computer.");
    const QString recordings = QStringLiteral(
        "PDF, Word, RTF, OpenDocument, text — or a recording to write out. Everything is read on this computer.");
    const Case cases[] = {
        {"import documents", [] { return DocumentText::chooser(nullptr, true, false); }, documents},
        {"import documents or recordings", [] { return DocumentText::chooser(nullptr, true, true); }, recordings},
        {"open on the writing page", [] { return DocumentText::chooser(nullptr, false, true, QStringLiteral("Open")); },
         recordings},
        {"notes folder", [&notes] { return NotesFolderDialog::make(nullptr, notes); },
         QStringLiteral("Choose the folder Quorin keeps its notes in. Existing Markdown files there are shown as notes.")},
        {"feedback export", [] { return MemoryView::feedbackPanel(nullptr); },
         QStringLiteral("Your ratings and corrections, one per line. Nothing is sent anywhere; share the file only if "
                        "you want to.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QFileDialog> panel(c.make());
        panel->setAttribute(Qt::WA_DeleteOnClose, false);
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        QLabel* message = FilePanel::message(panel.get());
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->text(), c.message);
        EXPECT_TRUE(message->isVisible());
        EXPECT_NE(panel->windowTitle(), c.message);
        panel->hide();
    }
}

// Qt's dialog writes down the folders it was shown when it closes. That list
// is as private as the settings: in a file of the user's alone, in a folder
// of the user's alone, or nowhere.
TEST(FilePanels, TheFoldersVisitedStayPrivate)
{
    UmaskScope umask;
    TestEnv env;
    // As a program started here: Qt fixes the folder of its own settings when it first needs it.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, env.configHome());
    const QString visited = env.home() + QStringLiteral("/letters-from-the-doctor");
    ASSERT_TRUE(QDir().mkpath(visited));
    {
        std::unique_ptr<QFileDialog> panel(FilePanel::make(nullptr, QStringLiteral("Open"), QStringLiteral("A text.")));
        panel->setAttribute(Qt::WA_DeleteOnClose, false);
        panel->setDirectory(visited);
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        panel->hide();
    }
    QDirIterator files(env.configHome(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        if (!fileText(file).contains(QStringLiteral("letters-from-the-doctor")))
            continue;
        SCOPED_TRACE(file.toStdString());
        EXPECT_EQ(fileMode(file), 0600);
        EXPECT_EQ(fileMode(QFileInfo(file).path()), 0700);
    }
}

} // namespace
