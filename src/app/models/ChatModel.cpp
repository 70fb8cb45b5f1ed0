/*
 * Finds, downloads and loads the language model, and restores and stores the user's settings. The
 * phase drives it: locating leads to loading or missing, a finished download leads to loading, and
 * loading ends in ready or failed. The slow steps run as Background jobs that work on copies; what
 * they produce is posted back and applied to the members on the GUI thread, so those need no lock.
 * A format change goes through the same loading step, with the old format carried along in case
 * the new one fails.
 */
#include "models/ChatModel.h"

#include "assistant/Redor.h"
#include "assistant/SystemPrompt.h"
#include "base/AppFolders.h"
#include "model/LanguageModel.h"
#include "model/ModelStore.h"
#include "models/AppSettings.h"
#include "models/Background.h"
#include "models/ErrorText.h"
#include "models/LocaleText.h"
#include "models/MemoryModel.h"

#include <QDir>

namespace {

const QString weightFormatKey = QStringLiteral("weightFormat");
const QString systemPromptKey = QStringLiteral("systemPrompt");
const QString useNotesKey = QStringLiteral("useNotes");

// Makes two spellings of one folder comparable: a relative path is resolved against the current
// directory, and dots and extra slashes are folded, so "/a/b/../notes/" becomes "/a/notes". No
// path stays no path, which equals only another missing one.
std::optional<QString> standardised(const std::optional<QString>& path)
{
    if (!path)
        return std::nullopt;
    return QDir::cleanPath(QDir(*path).absolutePath());
}

} // namespace

QString ChatModel::downloadDetail(const ModelStore::Progress& progress, const QLocale& locale)
{
    const QString received = LocaleText::decimal(double(progress.received) / 1e9, 2, locale);
    // A server that sends no length: the received amount alone, never a negative total.
    if (progress.expected < 1)
        return tr("%1 — %2 GB").arg(progress.file, received);
    return tr("%1 — %2 of %3 GB").arg(progress.file, received, LocaleText::decimal(double(progress.expected) / 1e9, 2, locale));
}

ChatModel::ChatModel(EngineMaker maker, QObject* parent)
    : QObject(parent),
      maker_(std::move(maker)),
      turns_(this),
      store_(ConversationStore::defaultFolder()),
      saved_(this)
{
    // An empty std::function throws when called, so the default goes in before locate() can start
    // a load.
    if (!maker_)
        maker_ = [](const QString& folder, WeightFormat format) { return std::make_shared<Redor>(folder, format); };
    notesMaker_ = &NotesAnswering::fromIndex;
    // A missing entry and one that fromRawValue() does not know both fall back to the configured
    // format.
    const auto stored = AppSettings::readString(*AppSettings::open(), weightFormatKey);
    weightFormat_ = stored ? WeightFormats::fromRawValue(*stored).value_or(WeightFormats::configured())
                           : WeightFormats::configured();
    systemPrompt_ = AppSettings::readString(*AppSettings::open(), systemPromptKey).value_or(SystemPrompt::standard.toString());
    useNotes_ = AppSettings::readBool(*AppSettings::open(), useNotesKey, false);
    memory_ = std::make_unique<MemoryModel>(std::make_unique<MemoryStore>(MemoryStore::defaultURL()),
                                            std::make_unique<FeedbackLog>(FeedbackLog::defaultURL()));
    saved_.reset(store_.all());
    // A model found on disk starts loading here, but its result is a queued call, so the
    // constructor returns with the phase at loading or missing.
    locate();
}

// Does not wait for running jobs. They share the flag, so raising it reaches them after the model
// is gone, and Home drops whatever they still post.
ChatModel::~ChatModel() { stop_->stop(); }

void ChatModel::setPhase(Phase phase)
{
    // All four fields are compared, so a download step that changes only the fraction or the
    // detail is still announced.
    if (phase == phase_)
        return;
    phase_ = std::move(phase);
    Q_EMIT phaseChanged();
}

void ChatModel::setGenerating(bool on)
{
    if (on == generating_)
        return;
    generating_ = on;
    Q_EMIT generatingChanged();
}

void ChatModel::setErrorMessage(std::optional<QString> message)
{
    errorMessage_ = std::move(message);
    Q_EMIT errorMessageChanged();
}

void ChatModel::setNotesStatus(std::optional<QString> status)
{
    notesStatus_ = std::move(status);
    Q_EMIT notesStatusChanged();
}

void ChatModel::setDraft(const QString& draft)
{
    draft_ = draft;
    Q_EMIT draftChanged();
}

void ChatModel::setSystemPrompt(const QString& prompt)
{
    systemPrompt_ = prompt;
    // The standard prompt is stored as no entry at all, so the next start takes
    // SystemPrompt::standard again instead of a saved copy of it.
    if (prompt == SystemPrompt::standard)
        AppSettings::open()->remove(systemPromptKey);
    else
        AppSettings::open()->setValue(systemPromptKey, prompt);
    Q_EMIT settingsChanged();
}

void ChatModel::setUseNotes(bool on)
{
    useNotes_ = on;
    AppSettings::open()->setValue(useNotesKey, on);
    Q_EMIT settingsChanged();
}

void ChatModel::setNotesRoot(std::optional<QString> root)
{
    // Compared before the move below empties root. Another spelling of the same folder keeps the
    // index; a different folder drops it, and send() makes a new one when notes are next used.
    const bool same = standardised(root) == standardised(notesRoot_);
    notesRoot_ = std::move(root);
    if (!same)
        noteIndex_.reset();
}

bool ChatModel::canSend() const
{
    return phase_.kind == Phase::Kind::ready && !generating_ && !draft_.trimmed().isEmpty();
}

void ChatModel::locate()
{
    setPhase(Phase::of(Phase::Kind::locating));
    if (const auto folder = ModelStore::locate())
        load(*folder, std::nullopt);
    else
        setPhase(Phase::of(Phase::Kind::missing));
}

// `previous` is set for a reload after a format change: the new format is
// stored only once its engine is ready, and a failure goes back to the old
// one, so a format that cannot load never fails every later start.
void ChatModel::load(const QString& folder, std::optional<WeightFormat> previous)
{
    setPhase(Phase::of(Phase::Kind::loading));
    modelPath_ = folder;
    // Copied here because the job must not read members, and so that the format stored later is
    // the one this engine was made with.
    const WeightFormat format = weightFormat_;
    Background::run([this, home = Background::Home(this), maker = maker_, folder, format, previous] {
        std::shared_ptr<Redor> engine;
        QString error;
        try {
            engine = maker(folder, format);
        } catch (const std::exception& e) {
            error = errorText(e);
        }
        // A null engine is the mark of failure. A maker that returns null without throwing ends in
        // failed too, with an empty detail.
        home.post([this, engine, error, format, previous] {
            if (!engine) {
                if (previous)
                    weightFormat_ = *previous;
                setPhase(Phase{Phase::Kind::failed, {}, 0, error});
                Q_EMIT settingsChanged();
                return;
            }
            if (previous)
                AppSettings::open()->setValue(weightFormatKey, WeightFormats::rawValue(format));
            // The engine is in place before the phase turns ready: phaseChanged runs direct slots
            // at once, and send() needs engine_.
            engine_ = engine;
            onGPU_ = engine->model().usesGPU();
            // On the CPU the model runs BF16 whatever was chosen, and says so.
            weightLabel_ = WeightFormats::label(engine->model().weightFormat());
            setPhase(Phase::of(Phase::Kind::ready));
            Q_EMIT engineChanged();
            memory_->useEngine(engine);
        });
    });
}

void ChatModel::download()
{
    setPhase(Phase{Phase::Kind::downloading, {}, 0, tr("starting…")});
    Background::run([this, home = Background::Home(this)] {
        try {
            const QString folder = ModelStore::download(ModelStore::downloadDirectory(), [this, home](const ModelStore::Progress& p) {
                // Progress counts only while the phase is still downloading, so a late report
                // cannot replace loading or failed.
                home.post([this, p, detail = downloadDetail(p)] {
                    if (phase_.kind == Phase::Kind::downloading)
                        setPhase(Phase{Phase::Kind::downloading, p.file, p.fraction(), detail});
                });
            });
            home.post([this, folder] { load(folder, std::nullopt); });
        } catch (const std::exception& e) {
            home.post([this, error = errorText(e)] { setPhase(Phase{Phase::Kind::failed, {}, 0, error}); });
        }
    });
}

void ChatModel::setWeightFormat(WeightFormat format)
{
    // A running reply or task holds its own reference to the engine, so resetting engine_ then
    // would not free it. As load() leaves ready at once, a second change has to wait until this
    // one has ended.
    if (format == weightFormat_ || phase_.kind != Phase::Kind::ready || generating_)
        return;
    const WeightFormat previous = weightFormat_;
    weightFormat_ = format;
    Q_EMIT settingsChanged();
    // Both models let the old engine go before the new one is built, so two
    // never sit in memory together.
    engine_.reset();
    memory_->useEngine(nullptr);
    Q_EMIT engineChanged();
    load(modelPath_, previous);
}
