#pragma once

#include "notes/NoteDocument.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <optional>

class QTextBlock;
class QTextDocument;
class QWidget;

// How a note looks: fonts, block spacing and colours, all derived from the
// note properties of a block or run and never read back. Sizes are given for
// a 13-pixel interface font and scaled by the application font.
class NoteStyle {
public:
    struct Colors {
        QColor text;
        QColor secondary;
        QColor separator;
        QColor accent;
    };

    NoteStyle(qreal scale, Colors colors);
    // The application font's scale and the widget's palette.
    static NoteStyle forWidget(const QWidget* widget);
    static qreal scaleForAppFont();

    qreal scale() const { return scale_; }
    qreal px(qreal size) const { return size * scale_; }
    const Colors& colors() const { return colors_; }
    // Space kept around the text, left and right, top and bottom.
    qreal insetX() const { return px(22); }
    qreal insetY() const { return px(14); }

    QFont baseFont(NoteBlockKind kind) const;
    QFont font(NoteBlockKind kind, int inlineStyle) const;
    // The note properties and the spacing that goes with them.
    QTextBlockFormat blockFormat(NoteBlockKind kind, int indent, const std::optional<QString>& language = {}) const;
    // A run's look, laid over the document's format by the highlighter.
    QTextCharFormat runFormat(NoteBlockKind kind, int inlineStyle, bool link) const;

    // The note properties of a block or run.
    static NoteBlockKind kind(const QTextBlockFormat& format);
    static NoteBlockKind kind(const QTextBlock& block);
    static int indent(const QTextBlockFormat& format);
    static std::optional<QString> language(const QTextBlockFormat& format);
    static int inlineStyle(const QTextCharFormat& format);
    // The styles that assistive technology reads from the document itself.
    static void setAccessibleStyle(QTextCharFormat& format, int inlineStyle);

    // The list items of the blocks from..to, and of those below as far as
    // their levels follow from them, whose level is not the one the note
    // reads back: (block position, level read back).
    static QList<std::pair<int, int>> unreadLevels(const QTextDocument& document, int from, int to);

    // Sets the spacing of the blocks from..to after their note properties,
    // and the accessible styles of their runs, in one edit step.
    void formatBlocks(QTextDocument& document, int from, int to) const;
    // Gives a freshly read document its spacing, insets and accessible
    // styles; done before the document is shown, with undo off.
    void prepare(QTextDocument& document) const;

private:
    qreal scale_;
    Colors colors_;
    mutable QHash<int, QTextCharFormat> runFormats_;
};
