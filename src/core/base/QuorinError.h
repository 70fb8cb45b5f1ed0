#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

// The core's one error type. Its English description reaches the user unchanged.
class QuorinError : public std::exception {
public:
    enum class Kind {
        fileUnreadable,
        badSafetensors,
        missingTensor,
        wrongShape,
        unsupportedDType,
        badConfig,
        badTokenizer,
        promptTooLong,
        modelNotFound,
        download,
        speechUnavailable,
        fileUnwritable,
        trash,
        gpuFailed,
    };

    static QuorinError fileUnreadable(const QString& path);
    static QuorinError badSafetensors(const QString& detail);
    static QuorinError missingTensor(const QString& name);
    static QuorinError wrongShape(const QString& name, std::vector<int64_t> expected, std::vector<int64_t> found);
    static QuorinError unsupportedDType(const QString& name, const QString& dtype);
    static QuorinError badConfig(const QString& detail);
    static QuorinError badTokenizer(const QString& detail);
    // What did not fit in the window: the user's message alone, the message
    // behind the system text (prompt, pinned memories, summary), or a run of
    // the network past its last position.
    enum class TooLong { message, withSystem, run };
    static QuorinError promptTooLong(int64_t tokens, int64_t limit, TooLong what = TooLong::message);
    static QuorinError modelNotFound(const QStringList& places);
    static QuorinError download(const QString& detail);
    static QuorinError speechUnavailable(const QString& detail);
    // A file or folder that could not be created, written or replaced; detail is the system's reason.
    static QuorinError fileUnwritable(const QString& path, const QString& detail);
    // A file that could not be moved to the Trash.
    static QuorinError trash(const QString& path);
    // A GPU command, allocation or wait that failed while the model ran.
    static QuorinError gpuFailed(const QString& detail);

    Kind kind() const { return kind_; }
    // The path, detail or tensor name the case carries.
    const QString& text() const { return text_; }
    const QString& dtype() const { return dtype_; }
    // The system's reason for a failed write.
    const QString& detail() const { return detail_; }
    const std::vector<int64_t>& expected() const { return expected_; }
    const std::vector<int64_t>& found() const { return found_; }
    int64_t tokens() const { return tokens_; }
    int64_t limit() const { return limit_; }
    TooLong tooLong() const { return tooLong_; }
    const QStringList& places() const { return places_; }

    QString description() const;
    const char* what() const noexcept override { return what_.c_str(); }

private:
    explicit QuorinError(Kind kind, QString text = {});
    QuorinError& finish();

    Kind kind_;
    QString text_;
    QString dtype_;
    QString detail_;
    std::vector<int64_t> expected_;
    std::vector<int64_t> found_;
    int64_t tokens_ = 0;
    int64_t limit_ = 0;
    TooLong tooLong_ = TooLong::message;
    QStringList places_;
    std::string what_;
};
