/*
 * Shows rich text at its full height, so that the surrounding view scrolls rather than the text.
 * Both a new document size and a new width lead to fitHeight, which fixes the widget's height.
 */
#include "widgets/chat/BubbleText.h"

#include "models/ChatText.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QResizeEvent>
#include <QScrollBar>
#include <cmath>

BubbleText::BubbleText(QWidget* parent) : QTextBrowser(parent)
{
    // With its own link handling off, the browser does not navigate, and a click arrives only as
    // anchorClicked, where the scheme check decides.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse
                            | Qt::LinksAccessibleByKeyboard);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Tab leaves the body; selecting stays with the mouse and the arrows.
    setTabChangesFocus(true);
    document()->setDocumentMargin(10);
    connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl& url) {
        if (ChatText::isOpenable(url.toString()))
            QDesktopServices::openUrl(url);
    });
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, &BubbleText::fitHeight);
}

// Both hints repeat the current height, which fitHeight has set; only the width is left to the
// layout.
QSize BubbleText::sizeHint() const { return {200, height()}; }
QSize BubbleText::minimumSizeHint() const { return {50, height()}; }

void BubbleText::resizeEvent(QResizeEvent* event)
{
    QTextBrowser::resizeEvent(event);
    // fitHeight causes resize events of its own. Reacting to the width alone keeps those from
    // starting another round.
    if (event->size().width() != lastWidth_) {
        lastWidth_ = event->size().width();
        fitHeight();
    }
}

void BubbleText::fitHeight()
{
    // Rounded up so that the last line is not cut: 40.2 becomes 41, plus the frame on both sides.
    const int wanted = int(std::ceil(document()->size().height())) + 2 * frameWidth();
    if (wanted != height())
        setFixedHeight(std::max(wanted, fontMetrics().height()));
    // Selecting or moving the cursor can scroll the text even without scroll bars, so it is put
    // back to the top.
    verticalScrollBar()->setValue(0);
}
