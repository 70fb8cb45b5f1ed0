#include "models/NotesModel.h"

void NotesModel::setSelection(std::optional<Destination> selection)
{
    if (selection == selection_)
        return;
    selection_ = std::move(selection);
    Q_EMIT selectionChanged();
}
