#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

// Whether and when the user accepted the agreement, the update consent and
// when the user was last asked about a new version: agreement.json in the
// data folder.
struct AgreementState {
    std::optional<int> acceptedVersion;
    std::optional<QDateTime> acceptedAt;
    bool updateChecks = false;
    std::optional<QDateTime> lastAsked;
    std::optional<QDateTime> lastChecked;

    bool operator==(const AgreementState&) const = default;

    // An acceptance of the current agreement version or a later one.
    bool accepted() const;

    // Records acceptance of the current agreement with the update choice.
    void accept(bool updateChecks, const QDateTime& now);
    // Accepted, consenting, and the latest of the three dates at least 14 days
    // before now. Dates after now are passed over: a clock that was once set
    // ahead must not stop the questions until that date.
    bool shouldAsk(const QDateTime& now) const;

    // The state in the file; a missing, unreadable or malformed file gives the
    // initial state, never a part of it.
    static AgreementState load(const QString& path);
    static AgreementState decode(const QByteArray& json);
    // Pretty-printed JSON with sorted keys; absent fields are left out.
    QByteArray encode() const;
    // Creates the folder (0700) and replaces the file (0600) atomically.
    // Throws QuorinError::fileUnwritable.
    void save(const QString& path) const;
};
