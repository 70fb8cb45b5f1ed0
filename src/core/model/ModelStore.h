#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUrl>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

class StopFlag;

// Where the language model lives: its published repository and pinned
// revision, the files of a model folder, the download folder, the places
// searched for a complete folder, and the program's data folder. Every call
// reads the environment and the file system afresh.
namespace ModelStore {

inline constexpr QStringView repository = u"danish-foundation-models/DAD-Uviva-v1.5";
inline constexpr QStringView revision = u"521b40b36a79918014544b970d4c2669ff1530eb";
inline constexpr std::array<QStringView, 3> requiredFiles{u"config.json", u"tokenizer.json", u"model.safetensors"};
inline constexpr std::array<QStringView, 5> downloadFiles{
    u"config.json", u"tokenizer.json", u"tokenizer_config.json", u"chat_template.jinja", u"model.safetensors"};
// Pinned SHA-256 per file name. Files without an entry are checked against
// the digest the hub states for them at the pinned revision.
inline const std::map<QStringView, QStringView> checksums{};

// The inactivity limit of a transfer: no byte for this long ends it.
inline constexpr std::chrono::milliseconds transferTimeout{60'000};

// The part of the repository after its last "/".
QString folderName();
QString downloadDirectory();

// True when every required file exists in the folder (links followed).
bool isComplete(const QString& folder);
// HF_HUB_CACHE, HF_HOME/hub, ~/.cache/huggingface/hub, in this order.
QStringList huggingFaceCaches();
// Snapshot folders of a repository ("organisation/name"), root by root,
// newest first within a root.
QStringList cacheSnapshots(QStringView repositoryId);
QStringList candidates(const std::optional<QString>& explicitPath = std::nullopt);
// With an explicit path only that folder is tried.
std::optional<QString> locate(const std::optional<QString>& explicitPath = std::nullopt);
// "DAD-Uviva v1.5" for the download folder and for a cache snapshot alike.
QString displayName(const QString& folder);

// One report during a transfer.
struct Progress {
    QString file;
    int64_t received = 0;
    int64_t expected = 0; // -1 when the server gives no length

    double fraction() const { return expected > 0 ? double(received) / double(expected) : 0.0; }
};
using ProgressHandler = std::function<void(const Progress&)>;

// Bounds on one fetch: a body (or a stated Content-Length) longer than
// maxBytes ends it, and so does the flag once set (quitting stops a download).
struct FetchLimit {
    int64_t maxBytes = -1; // negative: no cap
    const StopFlag* stop = nullptr;
};

// Fetches every missing download file into the folder and returns it. Blocks
// the calling thread, which runs its own event loop meanwhile: call it from a
// worker thread, with a QCoreApplication in the process (QtNetwork needs one).
// Throws QuorinError or std::filesystem::filesystem_error. A second download
// into the same folder while one runs is refused.
QString download(const QString& folder, const ProgressHandler& progress,
    std::chrono::milliseconds inactivityTimeout = transferTimeout);

// Fetches one file over https (plain http only from a loopback address) into
// "<destination>.partial", checks the SHA-256 when one is given and only then
// moves it to the destination. Blocks the calling thread like download().
void fetch(const QUrl& source, const QString& destination, const QString& name,
    const std::optional<QString>& sha256, const ProgressHandler& progress,
    std::chrono::milliseconds inactivityTimeout = transferTimeout, const FetchLimit& limit = {});

} // namespace ModelStore

// The same for the speech model hviske-v6, whose folder sits beside the
// language model's.
namespace SpeechModelStore {

inline constexpr QStringView repository = u"syvai/hviske-v6";
inline constexpr QStringView revision = u"323b5ffdf54ef22196340a0b37cb11e668fefc5a";
inline constexpr std::array<QStringView, 3> requiredFiles = ModelStore::requiredFiles;
inline constexpr std::array<QStringView, 5> downloadFiles{
    u"config.json", u"tokenizer.json", u"model.safetensors", u"README.md", u"NOTICE"};
inline const std::map<QStringView, QStringView> checksums{};
inline constexpr int64_t downloadBytes = 2'480'000'000;

QString downloadDirectory();
bool isComplete(const QString& folder);
QStringList candidates();
std::optional<QString> locate();
QString download(const QString& folder, const ModelStore::ProgressHandler& progress,
    std::chrono::milliseconds inactivityTimeout = ModelStore::transferTimeout);

} // namespace SpeechModelStore
