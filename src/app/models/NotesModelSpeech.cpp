// Speech into notes: voice notes, dictation bound to its note, and the queue
// of recordings written out one at a time. No audio is kept.
#include "models/NotesModel.h"

#include "models/DictationText.h"
#include "models/SpeechModel.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>

void NotesModel::setSpeech(SpeechModel* speech) { speech_ = speech; }

SpeechModel* NotesModel::speech() const { return speech_; }

void NotesModel::clearDictateInto()
{
    if (!dictateInto_)
        return;
    dictateInto_.reset();
    Q_EMIT dictateIntoChanged();
}

void NotesModel::newVoiceNote()
{
    if (!speech_)
        return;
    if (speech_->phase().kind != SpeechModel::Phase::Kind::available) {
        speech_->setOfferDownload(true);
        return;
    }
    if (speech_->isBusy())
        return;
    const QLocale locale;
    const QDateTime now = QDateTime::currentDateTime();
    // A colon is no good in a file name; times are written with dots instead.
    QString when = locale.toString(now.date(), QLocale::ShortFormat) + u' ' +
                   locale.toString(now.time(), QLocale::ShortFormat);
    when.replace(u':', u'.');
    QString note;
    try {
        note = store_.createNote(currentFolder(), tr("Voice Note %1").arg(when));
    } catch (const std::exception& error) {
        setError(describe(error));
        return;
    }
    reloadTree();
    dictateInto_ = note;
    Q_EMIT dictateIntoChanged();
    setSelection(Destination::note(note));
}

void NotesModel::deliverDictation(const QString& text)
{
    if (!dictationNote_) {
        // Not bound to a note: it goes where the user is.
        if (openNote_)
            edit(appendingDictation(text_, text));
        return;
    }
    const QString note = *dictationNote_;
    dictationNote_.reset();
    if (openNote_ == note) {
        edit(appendingDictation(text_, text));
        return;
    }
    try {
        if (QFileInfo(note).isFile()) {
            store_.write(appendingDictation(store_.read(note), text), note);
            return;
        }
    } catch (const std::exception&) {
        // Kept below, like a note that is gone.
    }
    try {
        const QString kept = keepRecovered(QFileInfo(note).fileName(), text);
        setError(tr("The dictation for “%1” could not be added to it; it was kept in “%2”.")
                     .arg(QFileInfo(note).fileName(), kept));
    } catch (const std::exception& error) {
        setError(describe(error));
    }
}

void NotesModel::queueRecording(const QString& recording, const std::optional<QString>& folder)
{
    recordings_.push_back({recording, folder});
    if (recordings_.size() == 1)
        nextRecording();
}

void NotesModel::nextRecording()
{
    if (recordings_.empty() || !speech_)
        return;
    speech_->transcribeFile(recordings_.front().document, this, [this](const SpeechModel::FileResult& result) {
        finishRecording(result.text, result.error, result.cancelled);
    });
}

// The transcript in a note in the recording's folder (the top level once that
// folder is gone), else in the recovered folder: it is never lost.
void NotesModel::makeRecordingNote(const PendingImport& recording, const QString& text)
{
    const bool folderGone = recording.folder && !QFileInfo(*recording.folder).isDir();
    const QString title = QFileInfo(recording.document).completeBaseName();
    QString note;
    try {
        note = store_.createNote(folderGone ? std::nullopt : recording.folder, title);
        store_.write(text, note);
    } catch (const std::exception& failure) {
        try {
            const QString kept = keepRecovered(title + QStringLiteral(".md"), text);
            setError(tr("The text of “%1” could not be written into a note; it was kept in “%2”.")
                         .arg(QFileInfo(recording.document).fileName(), kept));
        } catch (const std::exception&) {
            setError(describe(failure));
        }
        if (note.isEmpty()) {
            reloadTree();
            return;
        }
    }
    reloadTree();
    justImported_ = note;
    Q_EMIT justImportedChanged();
    setSelection(Destination::note(note));
}

// May run before transcribeFile returned (a refusal completes at once).
void NotesModel::finishRecording(const QString& text, const std::optional<QString>& error, bool cancelled)
{
    if (recordings_.empty())
        return;
    const PendingImport head = recordings_.front();
    recordings_.pop_front();
    if (error)
        setError(QFileInfo(head.document).fileName() + QStringLiteral(": ") + *error);
    else if (!cancelled)
        makeRecordingNote(head, text + u'\n');
    nextRecording();
}
