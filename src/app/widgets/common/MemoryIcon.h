#pragma once

#include "assistant/MemoryStore.h"

#include <QLabel>

// The symbol of a memory's kind in the accent colour: a seal for a
// correction, a person for a fact. Callers add tooltips.
class MemoryIcon : public QLabel {
    Q_OBJECT

public:
    explicit MemoryIcon(Memory::Kind kind, QWidget* parent = nullptr);

    Memory::Kind kind() const { return kind_; }
    static QString symbolName(Memory::Kind kind);

private:
    Memory::Kind kind_;
};
