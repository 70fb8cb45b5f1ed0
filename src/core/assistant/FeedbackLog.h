#pragma once

#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

// The user's ratings and corrections of replies, one JSON line each, oldest
// first. The file only grows; the user may export it.
class FeedbackLog {
public:
    enum class Rating { good, bad };

    struct Entry {
        QDateTime created;
        QString model;
        QString system;
        QString question;
        QString answer;
        std::optional<Rating> rating;
        std::optional<QString> correction;

        bool operator==(const Entry&) const = default;
    };

    // Touches no file.
    explicit FeedbackLog(QString url) : url_(std::move(url)) {}

    static QString defaultURL();
    const QString& url() const { return url_; }

    // Appends one entry; the first one creates the folder and the file.
    // Throws QuorinError; an existing log is never replaced.
    void record(const QString& question, const QString& answer, const QString& system, std::optional<Rating> rating,
                const std::optional<QString>& correction);
    // Every readable entry in file order; broken lines are skipped. Never fails.
    std::vector<Entry> entries() const;

    static QByteArray encode(const Entry& entry);
    static std::optional<Entry> decode(const QByteArray& line);

private:
    QString url_;
};
