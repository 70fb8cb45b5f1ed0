#pragma once

#include <QString>
#include <exception>
#include <string>

// A failure of the update check or the self-update. Its text is fixed per
// case; the update model shows none of them, quorin-dev prints them.
class UpdateFailure : public std::exception {
public:
    explicit UpdateFailure(QString description)
        : description_(std::move(description))
        , what_(description_.toStdString())
    {
    }
    const QString& description() const { return description_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    QString description_;
    std::string what_;
};
