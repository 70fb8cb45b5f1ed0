/*
 * Keeps the sidebar's content as a tree of rows and serves it to the view. On a reload, build() or
 * buildResults() makes a fresh tree from the notes and chats or from the stored search results;
 * merge() then walks it beside the shown tree, with align() removing, inserting and moving rows
 * where the two differ. Rows live on the heap and model indexes point straight at them, so a row
 * that stays keeps its address and only its texts are replaced. Each row also stores its position,
 * which has to be right again before a change is announced as finished.
 */
#include "widgets/shell/SidebarModel.h"

#include "models/ChatModel.h"
#include "models/ConversationList.h"
#include "models/FieldText.h"
#include "widgets/common/Symbols.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QSet>
#include <QIcon>
#include <QMimeData>
#include <QPainter>
#include <QPalette>
#include <QUrl>

// Owns its children and points back to its parent; the root has no parent and is not shown itself.
// Indexes hold the address of a row, so a row must outlive the indexes in use for it.
struct SidebarModel::Row {
    RowKind kind = RowKind::placeholder;
    QString title;
    QString subtitle;
    std::optional<Destination> destination;
    QString path;
    QString symbol;
    // A search result: neither dragged nor renamed.
    bool result = false;
    Row* parent = nullptr;
    // Position in the parent's children, kept so that indexOf() needs no search; renumber()
    // restores it after each change in align().
    int number = 0;
    std::vector<std::unique_ptr<Row>> children;

    // The reference returned stays good while more children are added, because the vector moves
    // only the pointers, not the rows.
    Row& add(RowKind rowKind, const QString& rowTitle)
    {
        auto row = std::make_unique<Row>();
        row->kind = rowKind;
        row->title = rowTitle;
        row->parent = this;
        row->number = int(children.size());
        children.push_back(std::move(row));
        return *children.back();
    }
};

namespace {

using RowKind = SidebarModel::RowKind;

QIcon symbol(const QString& name)
{
    // Drawn once per name: data() is asked for every visible row.
    static QHash<QString, QIcon> icons;
    auto found = icons.find(name);
    if (found == icons.end()) {
        // The page rows have coloured icons of their own, drawn in the
        // selection's text colour when selected: the accent would vanish on it.
        QIcon icon;
        if (!name.startsWith(u':')) {
            icon = Symbols::icon(name, Symbols::secondary(nullptr));
        } else {
            const QIcon drawn(name);
            for (const qreal scale : {1.0, 2.0}) {
                const QPixmap normal = drawn.pixmap(QSize(16, 16), scale);
                QPixmap selected = normal;
                QPainter painter(&selected);
                // SourceIn keeps the shape's transparency and replaces its colours. The fill below
                // is sized in device pixels, up to 32 by 32 at scale 2, which more than covers the
                // 16 by 16 area the painter sees.
                painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
                painter.fillRect(QRect(QPoint(), selected.size()), QGuiApplication::palette().color(QPalette::HighlightedText));
                painter.end();
                icon.addPixmap(normal, QIcon::Normal);
                icon.addPixmap(selected, QIcon::Selected);
            }
        }
        found = icons.insert(name, icon);
    }
    return *found;
}

} // namespace

SidebarModel::SidebarModel(NotesModel& notes, ChatModel& chat, QObject* parent)
    : QAbstractItemModel(parent), notes_(notes), chat_(chat), root_(std::make_unique<Row>())
{
    // Filled directly, without signals: no view can be attached yet.
    build(*root_);
}

// Defined here because the root's unique_ptr needs the complete Row to delete it.
SidebarModel::~SidebarModel() = default;

void SidebarModel::reload()
{
    // Only a scratch tree: rows new to the list are moved out of it, the texts of the others are
    // copied, and the rest is dropped on return.
    auto fresh = std::make_unique<Row>();
    if (results_)
        buildResults(*fresh);
    else
        build(*fresh);
    merge(*root_, *fresh);
}

namespace {

// Whether two rows are the same row across reloads; the title may change.
bool sameRow(const SidebarModel::Row& a, const SidebarModel::Row& b)
{
    // A section has neither path nor destination, so its title is what tells two sections apart;
    // for other kinds a new title is a change to the same row, not a new row.
    return a.kind == b.kind && a.result == b.result && a.path == b.path && a.destination == b.destination
        && (a.kind != RowKind::section || a.title == b.title);
}

// The same, as a key to look rows up by.
QString keyOf(const SidebarModel::Row& row)
{
    // Has to tell rows apart just as sameRow() does: align() finds a key in its set and then looks
    // for the row with sameRow(), counting on a match. A field added to one belongs in the other.
    QString key = QString::number(int(row.kind)) + (row.result ? u'r' : u'b') + row.path;
    if (row.destination)
        key += u'\x1f' + QString::number(int(row.destination->kind)) + row.destination->conversation.toString()
            + row.destination->path;
    if (row.kind == RowKind::section)
        key += u'\x1f' + row.title;
    return key;
}

} // namespace

void SidebarModel::renumber(Row& parent, size_t from)
{
    for (size_t i = from; i < parent.children.size(); ++i)
        parent.children[i]->number = int(i);
}

void SidebarModel::merge(Row& kept, Row& fresh)
{
    // The sizes are compared first because std::equal reads as many fresh rows as there are kept
    // ones.
    const bool aligned = kept.children.size() == fresh.children.size()
        && std::equal(kept.children.begin(), kept.children.end(), fresh.children.begin(),
                      [](const auto& a, const auto& b) { return sameRow(*a, *b); });
    if (!aligned)
        align(kept, fresh);
    for (size_t i = 0; i < fresh.children.size(); ++i) {
        if (!fresh.children[i])
            continue; // inserted whole
        // After align() both lists have the same length and order, so position i is the same row
        // in both.
        Row& row = *kept.children[i];
        const Row& incoming = *fresh.children[i];
        // Kind, path, destination and the result mark are already equal by sameRow(); only these
        // three can differ.
        if (row.title != incoming.title || row.subtitle != incoming.subtitle || row.symbol != incoming.symbol) {
            row.title = incoming.title;
            row.subtitle = incoming.subtitle;
            row.symbol = incoming.symbol;
            const QModelIndex index = indexOf(&row);
            Q_EMIT dataChanged(index, index);
        }
        merge(row, *fresh.children[i]);
    }
}

// Removes, moves and inserts rows under kept until they are the rows under
// fresh; a row inserted is taken from fresh, which keeps a null in its place.
void SidebarModel::align(Row& kept, Row& fresh)
{
    const QModelIndex parent = indexOf(&kept);
    QSet<QString> wanted;
    for (const auto& row : fresh.children)
        wanted.insert(keyOf(*row));
    // Rows that are gone, in runs from the last.
    for (size_t end = kept.children.size(); end > 0;) {
        if (wanted.contains(keyOf(*kept.children[end - 1]))) {
            --end;
            continue;
        }
        size_t begin = end - 1;
        while (begin > 0 && !wanted.contains(keyOf(*kept.children[begin - 1])))
            --begin;
        beginRemoveRows(parent, int(begin), int(end - 1));
        kept.children.erase(kept.children.begin() + qsizetype(begin), kept.children.begin() + qsizetype(end));
        // Before endRemoveRows(), as views may ask for indexes and parents from within its signal.
        renumber(kept, begin);
        endRemoveRows();
        end = begin;
    }
    // Every kept row is now wanted: walk the fresh rows, moving a kept one
    // up to its place or inserting a new one.
    QSet<QString> present;
    for (const auto& row : kept.children)
        present.insert(keyOf(*row));
    // Positions before this one already match. From A B C to C A X B: C moves up from 2 to 0, A
    // fits, X is inserted at 2, and B fits.
    for (size_t at = 0; at < fresh.children.size(); ++at) {
        Row& incoming = *fresh.children[at];
        if (at < kept.children.size() && sameRow(*kept.children[at], incoming))
            continue;
        size_t found = kept.children.size();
        // A kept row with this key can only be further down, as long as siblings have distinct
        // keys; the search therefore starts at the current place.
        if (present.contains(keyOf(incoming)))
            for (found = at; !sameRow(*kept.children[found], incoming);)
                ++found;
        if (found == kept.children.size()) {
            beginInsertRows(parent, int(at), int(at));
            // The subtree comes along whole: its rows point to this row, whose address does not
            // change, so only this parent pointer needs setting.
            incoming.parent = &kept;
            kept.children.insert(kept.children.begin() + qsizetype(at), std::move(fresh.children[at]));
            renumber(kept, at);
            endInsertRows();
        } else {
            // Qt takes the target as the row to move in front of. It is always above the source
            // here, so it is simply the new position.
            beginMoveRows(parent, int(found), int(found), parent, int(at));
            std::rotate(kept.children.begin() + qsizetype(at), kept.children.begin() + qsizetype(found),
                        kept.children.begin() + qsizetype(found) + 1);
            renumber(kept, at);
            endMoveRows();
        }
    }
}

void SidebarModel::showResults(
    std::optional<std::pair<std::vector<ConversationHit>, std::vector<NotesModel::NoteHit>>> results)
{
    results_ = std::move(results);
    reload();
}

void SidebarModel::setShowsAllConversations(bool all) { showsAll_ = all; }

void SidebarModel::refreshAges()
{
    if (results_)
        return; // results show snippets, not ages
    const ConversationList& saved = chat_.saved();
    const QDateTime now = now_();
    for (const auto& section : root_->children) {
        if (section->kind != RowKind::section)
            continue;
        for (const auto& row : section->children) {
            // The destination is read only for conversation rows, where build() has set it; the
            // "more" row takes the -1 and is passed over.
            const int found = row->kind == RowKind::conversation ? saved.find(row->destination->conversation) : -1;
            if (found < 0)
                continue;
            const QString age = SidebarModel::age(saved.conversations()[size_t(found)].updated, now);
            if (age == row->subtitle)
                continue;
            row->subtitle = age;
            const QModelIndex index = indexOf(row.get());
            // Only the text is announced: age() gives some text in each case, so the line count
            // stays at one and no height changes.
            Q_EMIT dataChanged(index, index, {SubtitleRole});
        }
    }
}

// Serves both the constructor, on the real root, and reload(), on a scratch one; so it emits no
// signals and touches only the tree it is given.
void SidebarModel::build(Row& root) const
{
    struct Page {
        QString title;
        const char* symbol;
        Destination::Kind kind;
    };
    const Page pages[] = {
        {tr("Chat with Redor"), ":/icons/chat.svg", Destination::Kind::chat},
        {tr("Write"), ":/icons/write.svg", Destination::Kind::write},
        {tr("Memory"), ":/icons/memory.svg", Destination::Kind::memory},
    };
    for (const Page& page : pages) {
        Row& row = root.add(RowKind::page, page.title);
        row.symbol = QLatin1String(page.symbol);
        row.destination = Destination::of(page.kind);
    }
    const std::vector<StoredConversation>& saved = chat_.saved().conversations();
    if (!saved.empty()) {
        Row& section = root.add(RowKind::section, tr("Conversations"));
        // With 40 saved, 15 rows and "Show All 40" are listed, or 40 rows and "Show Fewer"; with
        // 15 or fewer the extra row is left out.
        const size_t shown = showsAll_ ? saved.size() : std::min<size_t>(saved.size(), firstConversations);
        const QDateTime now = now_();
        for (size_t i = 0; i < shown; ++i) {
            Row& row = section.add(RowKind::conversation, saved[i].title);
            row.subtitle = age(saved[i].updated, now);
            row.destination = Destination::conversationWith(saved[i].id);
        }
        if (saved.size() > firstConversations)
            section.add(RowKind::more, showsAll_ ? tr("Show Fewer") : tr("Show All %1").arg(saved.size()));
    }
    Row& header = root.add(RowKind::notesHeader, notes_.rootName());
    // The path is part of the row's identity: with another notes folder the header is replaced
    // along with its outline.
    header.path = notes_.store().root();
    if (notes_.tree().empty())
        header.add(RowKind::placeholder, tr("No notes yet"));
    addOutline(header, notes_.tree());
}

void SidebarModel::addOutline(Row& parent, const std::vector<NoteNode>& nodes) const
{
    for (const NoteNode& node : nodes) {
        Row& row = parent.add(node.isFolder ? RowKind::folder : RowKind::note, node.name());
        row.path = node.path;
        row.symbol = node.isFolder ? QStringLiteral("folder") : QStringLiteral("document");
        row.destination = node.isFolder ? Destination::folder(node.path) : Destination::note(node.path);
        if (node.children)
            addOutline(row, *node.children);
    }
}

void SidebarModel::buildResults(Row& root) const
{
    // Reads results_ unchecked, so a search has to be set, as reload() makes sure.
    const auto& [conversations, notes] = *results_;
    if (conversations.empty() && notes.empty())
        root.add(RowKind::placeholder, tr("Nothing found"));
    if (!conversations.empty()) {
        Row& section = root.add(RowKind::section, tr("Conversations"));
        for (const ConversationHit& hit : conversations) {
            Row& row = section.add(RowKind::conversation, hit.title);
            row.subtitle = hit.snippet;
            // Gives the snippet two lines in data() and keeps these rows apart from browsing ones
            // in sameRow().
            row.result = true;
            row.destination = Destination::conversationWith(hit.id);
        }
    }
    if (!notes.empty()) {
        Row& section = root.add(RowKind::section, notes_.rootName());
        for (const NotesModel::NoteHit& hit : notes) {
            // Drops only the last suffix: "plan.v2.md" is shown as "plan.v2".
            Row& row = section.add(RowKind::note, QFileInfo(hit.path).completeBaseName());
            row.subtitle = hit.snippet;
            row.path = hit.path;
            row.symbol = QStringLiteral("document");
            row.result = true;
            row.destination = Destination::note(hit.path);
        }
    }
}

const SidebarModel::Row* SidebarModel::rowAt(const QModelIndex& index) const
{
    // Qt's invalid index stands for the hidden root, so callers that mean a real row check
    // isValid() themselves.
    return index.isValid() ? static_cast<const Row*>(index.internalPointer()) : root_.get();
}

QModelIndex SidebarModel::indexOf(const Row* row) const
{
    if (!row || row == root_.get())
        return {};
    return createIndex(row->number, 0, const_cast<Row*>(row));
}

QModelIndex SidebarModel::find(const Destination& destination) const
{
    // Depth first, as the rows are shown; folders and notes are found by path.
    std::vector<const Row*> pending = {root_.get()};
    while (!pending.empty()) {
        const Row* row = pending.back();
        pending.pop_back();
        if (row->destination == destination)
            return indexOf(row);
        // Pushed in reverse, so that the first child is taken off the stack first.
        for (auto child = row->children.rbegin(); child != row->children.rend(); ++child)
            pending.push_back(child->get());
    }
    return {};
}

QModelIndex SidebarModel::notesHeader() const
{
    for (const auto& row : root_->children)
        if (row->kind == RowKind::notesHeader)
            return indexOf(row.get());
    return {};
}

std::optional<Destination> SidebarModel::destination(const QModelIndex& index)
{
    const QVariant value = index.data(DestinationRole);
    if (!value.isValid())
        return std::nullopt;
    return value.value<Destination>();
}

SidebarModel::RowKind SidebarModel::kind(const QModelIndex& index)
{
    // An invalid index has no data, and the resulting 0 would read as RowKind::page.
    return index.isValid() ? RowKind(index.data(KindRole).toInt()) : RowKind::placeholder;
}

QModelIndex SidebarModel::index(int row, int column, const QModelIndex& parent) const
{
    const Row* owner = rowAt(parent);
    if (column != 0 || row < 0 || row >= int(owner->children.size()))
        return {};
    return createIndex(row, 0, owner->children[size_t(row)].get());
}

QModelIndex SidebarModel::parent(const QModelIndex& child) const
{
    if (!child.isValid())
        return {};
    // A top-level row's parent is the root, which indexOf() turns into the invalid index Qt
    // expects.
    return indexOf(static_cast<const Row*>(child.internalPointer())->parent);
}

int SidebarModel::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return 0;
    return int(rowAt(parent)->children.size());
}

int SidebarModel::columnCount(const QModelIndex&) const { return 1; }

QVariant SidebarModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    const Row& row = *rowAt(index);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return row.title;
    case Qt::ToolTipRole:
        if (row.kind == RowKind::notesHeader && !results_)
            return tr("Drop here to move to the top level");
        if (row.kind == RowKind::conversation)
            return row.title;
        return {};
    case Qt::AccessibleTextRole:
        switch (row.kind) {
        case RowKind::folder:
            return tr("%1, folder").arg(row.title);
        case RowKind::note:
            return tr("%1, note").arg(row.title);
        case RowKind::conversation:
            return tr("%1, conversation").arg(row.title);
        case RowKind::page:
            return tr("%1, page").arg(row.title);
        default:
            return row.title;
        }
    case Qt::DecorationRole:
        return row.symbol.isEmpty() ? QVariant() : QVariant(symbol(row.symbol));
    case DestinationRole:
        return row.destination ? QVariant::fromValue(*row.destination) : QVariant();
    case KindRole:
        return int(row.kind);
    case PathRole:
        return row.path.isEmpty() ? QVariant() : QVariant(row.path);
    case SubtitleRole:
        return row.subtitle.isEmpty() ? QVariant() : QVariant(row.subtitle);
    case SubtitleLinesRole:
        // The delegate sizes rows by this: none without text, two for a search snippet, one for an
        // age.
        return row.subtitle.isEmpty() ? 0 : row.result ? 2 : 1;
    default:
        return {};
    }
}

// The inline rename: spaces and tabs around the name are dropped, and an
// empty or unchanged name renames nothing. The rename runs after the editor
// has closed, since it reloads every row.
bool SidebarModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    const Row& row = *rowAt(index);
    if (role != Qt::EditRole || !index.isValid() || (row.kind != RowKind::folder && row.kind != RowKind::note))
        return false;
    const QString name = FieldText::trimmedSpaces(value.toString());
    if (name.isEmpty() || name == row.title)
        return false;
    // Path and name are copied, since the row may be gone when the call runs; with the model as
    // context, the call is dropped if the model is destroyed first. The row's title is not touched
    // here.
    QMetaObject::invokeMethod(
        this, [this, path = row.path, name] { notes_.rename(path, name); }, Qt::QueuedConnection);
    return true;
}

Qt::ItemFlags SidebarModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    const Row& row = *rowAt(index);
    switch (row.kind) {
    case RowKind::page:
    case RowKind::conversation:
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    case RowKind::note:
    case RowKind::folder: {
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (!row.result)
            flags |= Qt::ItemIsEditable | Qt::ItemIsDragEnabled;
        if (row.kind == RowKind::folder)
            flags |= Qt::ItemIsDropEnabled;
        return flags;
    }
    case RowKind::notesHeader:
        return results_ ? Qt::ItemIsEnabled : Qt::ItemIsEnabled | Qt::ItemIsDropEnabled;
    case RowKind::more:
    case RowKind::section:
    case RowKind::placeholder:
        return Qt::ItemIsEnabled;
    }
    return Qt::ItemIsEnabled;
}

QStringList SidebarModel::mimeTypes() const { return {QStringLiteral("text/uri-list")}; }

QMimeData* SidebarModel::mimeData(const QModelIndexList& indexes) const
{
    QList<QUrl> urls;
    for (const QModelIndex& index : indexes)
        if (const QString path = index.data(PathRole).toString(); !path.isEmpty())
            urls.append(QUrl::fromLocalFile(path));
    // Has no parent: whoever asked for the data owns it.
    auto* mime = new QMimeData;
    mime->setUrls(urls);
    return mime;
}

// Drops are handled by the view, which hands them to the notes model.
Qt::DropActions SidebarModel::supportedDropActions() const { return Qt::CopyAction | Qt::MoveAction; }

Qt::DropActions SidebarModel::supportedDragActions() const { return Qt::CopyAction | Qt::MoveAction; }

QString SidebarModel::age(const QDateTime& then, const QDateTime& now)
{
    const qint64 seconds = then.secsTo(now);
    // Also covers a time in the future, which gives negative seconds.
    if (seconds < 60)
        return tr("just now");
    if (seconds < 3600)
        return tr("%n minute(s) ago", nullptr, int(seconds / 60));
    if (seconds < 86400)
        return tr("%n hour(s) ago", nullptr, int(seconds / 3600));
    // From 24 hours on, calendar days count: Monday 23:00 seen on Wednesday 01:00 is 26 hours but
    // two dates apart, so it reads as 2 days.
    const qint64 days = then.date().daysTo(now.date());
    if (days <= 1)
        return tr("yesterday");
    if (days < 7)
        return tr("%n day(s) ago", nullptr, int(days));
    // Division rounds down: 30 days are 4 weeks, 31 are 1 month, 364 are 12 months.
    if (days < 31)
        return tr("%n week(s) ago", nullptr, int(days / 7));
    if (days < 365)
        return tr("%n month(s) ago", nullptr, int(days / 30));
    return tr("%n year(s) ago", nullptr, int(days / 365));
}
