#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <initializer_list>
#include <iterator>
#include <optional>

// A stretch of text with one style and at most one link, as a value.
struct NoteRun {
    static constexpr int bold = 1;
    static constexpr int italic = 2;
    static constexpr int strike = 4;
    static constexpr int code = 8;

    NoteRun() = default;
    NoteRun(QString text, int style = 0, std::optional<QString> link = std::nullopt)
        : text(std::move(text)), style(style), link(std::move(link))
    {
    }

    QString text;
    int style = 0;
    std::optional<QString> link;

    bool operator==(const NoteRun&) const = default;
};

// One run as it stands in its list: views into the list's text and links,
// valid while the list is alive and unchanged.
struct NoteRunView {
    QStringView text;
    int style = 0;
    std::optional<QStringView> link;

    NoteRun toRun() const;
};

// A block's runs in order. The text is held once and each run is a start,
// a style and a link: a line of many short runs ("*a*a*a") costs a few
// bytes a run rather than a string each. Runs are kept as appended, empty
// ones and equal neighbours too. A block's text is counted in int.
class NoteRuns {
public:
    NoteRuns() = default;
    NoteRuns(std::initializer_list<NoteRun> runs);
    NoteRuns(const QList<NoteRun>& runs);

    qsizetype size() const { return spans_.size(); }
    bool isEmpty() const { return spans_.isEmpty(); }
    NoteRunView operator[](qsizetype r) const;
    NoteRunView last() const { return (*this)[size() - 1]; }
    // The text of all runs in order.
    const QString& text() const { return text_; }
    QList<NoteRun> toList() const;

    void clear();
    void reserve(qsizetype runs, qsizetype units);
    void append(QStringView text, int style = 0, std::optional<QStringView> link = std::nullopt);
    void append(const NoteRun& run) { append(run.text, run.style, run.link ? std::optional<QStringView>(*run.link) : std::nullopt); }
    void append(const NoteRunView& run) { append(run.text, run.style, run.link); }
    // Adds text to the last run.
    void extendLast(QStringView text);

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = NoteRunView;
        using difference_type = qsizetype;
        using pointer = void;
        using reference = NoteRunView;

        const_iterator() = default;
        const_iterator(const NoteRuns* runs, qsizetype r) : runs_(runs), r_(r) {}
        NoteRunView operator*() const { return (*runs_)[r_]; }
        const_iterator& operator++()
        {
            ++r_;
            return *this;
        }
        const_iterator operator++(int)
        {
            const const_iterator was = *this;
            ++r_;
            return was;
        }
        bool operator==(const const_iterator& other) const { return r_ == other.r_; }

    private:
        const NoteRuns* runs_ = nullptr;
        qsizetype r_ = 0;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // Equal when the runs are: texts, styles and links alike.
    friend bool operator==(const NoteRuns& a, const NoteRuns& b);

private:
    struct Span {
        int from; // the run's text runs from here to the next run's start
        int format;
    };
    struct Format {
        int style;
        int link; // into links_, or -1
        bool operator==(const Format&) const = default;
    };
    int format(int style, std::optional<QStringView> link);
    qsizetype end(qsizetype r) const { return r + 1 < spans_.size() ? spans_[r + 1].from : text_.size(); }

    QString text_;
    QList<Span> spans_;
    QList<Format> formats_;
    QStringList links_;
};
