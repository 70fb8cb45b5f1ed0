/*
 * Builds the open dialog for documents, optionally with recordings, and can run it to the end. The
 * file extensions become patterns that match in either case, and these are joined into one name
 * filter. chooser() only sets the dialog up, so its caller must show and delete it; choose() does
 * both and hands back the paths.
 */
#include "widgets/notes/DocumentTextChooser.h"

#include "models/SpeechModel.h"
#include "widgets/common/FilePanel.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <algorithm>

namespace DocumentText {

QString anyCasePattern(const QString& extension)
{
    QString pattern = QStringLiteral("*.");
    for (const QChar c : extension) {
        // A character without case goes in as it is, so "mp3" gives "*.[mM][pP]3".
        if (c.toLower() == c.toUpper())
            pattern += c;
        else
            pattern += u'[' + c.toLower() + c.toUpper() + u']';
    }
    return pattern;
}

QFileDialog* chooser(QWidget* parent, bool multiple, bool audio, const QString& title)
{
    QStringList extensions = DocumentText::extensions();
    if (audio)
        extensions += SpeechModel::audioExtensions();
    // Sorted after the audio extensions join, so both kinds mix in one alphabetical list.
    std::sort(extensions.begin(), extensions.end());
    QStringList patterns;
    for (const QString& extension : extensions)
        patterns.append(anyCasePattern(extension));
    const QString kind = audio ? QCoreApplication::translate("DocumentText", "Documents and recordings")
                               : QCoreApplication::translate("DocumentText", "Documents");
    const QString notesTitle = audio
        ? QCoreApplication::translate("DocumentText", "Choose documents or recordings to make notes of.")
        : QCoreApplication::translate("DocumentText", "Choose documents to bring in.");
    const QString message = audio
        ? QCoreApplication::translate("DocumentText", "PDF, Word, RTF, OpenDocument, text — or a recording to write "
                                                      "out. Everything is read on this computer.")
        : QCoreApplication::translate("DocumentText", "PDF, Word, RTF, OpenDocument or text. The text is read on "
                                                      "this computer.");
    QFileDialog* dialog = FilePanel::make(parent, title.isEmpty() ? notesTitle : title, message);
    dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Qt takes the patterns from between the parentheses, split at spaces.
    dialog->setNameFilter(kind + QStringLiteral(" (") + patterns.join(u' ') + u')');
    return dialog;
}

QStringList choose(QWidget* parent, bool multiple, bool audio, const QString& title)
{
    QFileDialog* dialog = chooser(parent, multiple, audio, title);
    QStringList files;
    // selectedFiles() can name something even after a cancel, so it is read only on acceptance,
    // and before the dialog is deleted.
    if (dialog->exec() == QDialog::Accepted)
        files = dialog->selectedFiles();
    delete dialog;
    return files;
}

} // namespace DocumentText
