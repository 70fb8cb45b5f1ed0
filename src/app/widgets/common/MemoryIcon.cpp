/*
 * Shows a memory's kind as a tinted symbol in a fixed square as high as a line of the label's
 * font, so it lines up with text.
 */
#include "widgets/common/MemoryIcon.h"

#include "widgets/common/QuorinMark.h"
#include "widgets/common/Symbols.h"

MemoryIcon::MemoryIcon(Memory::Kind kind, QWidget* parent) : QLabel(parent), kind_(kind)
{
    const int size = fontMetrics().height();
    setPixmap(Symbols::icon(symbolName(kind), QuorinColor::accent(), size).pixmap(size, size));
    setFixedSize(size, size);
}

QString MemoryIcon::symbolName(Memory::Kind kind)
{
    return kind == Memory::Kind::correction ? QStringLiteral("seal") : QStringLiteral("person");
}
