#include "AppTestSupport.h"
#include "models/NotesModel.h"
#include "widgets/common/FilePanel.h"
#include "widgets/memory/MemoryView.h"
#include "widgets/notes/DocumentTextChooser.h"
#include "widgets/notes/NotesFolderDialog.h"

#include <QFileDialog>
#include <QLabel>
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

} // namespace
