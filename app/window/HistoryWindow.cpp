/*
 * Builds the call history window over a TCallHistoryModel and turns the user's typing, scope
 * buttons, sorting, clicks and menu choices into calls on the model or into OnOpen with a model
 * row. On each model reset it recounts and selects the first row; inserted rows only recount. A
 * change of the current row re-enables the row menu's actions from that row's ValueRole data. An
 * event filter on the search box and the table sends arrow keys to the table and Enter to
 * OpenCurrent. A show by the program puts search, scope, sort, selection and focus back with
 * Reset.
 */
#include "HistoryWindow.h"

#include "CallHistoryModel.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

// The side of the room before each time, in which an unseen call's dot sits.
constexpr int kMarkSize = 12;

// A dot in the colour of the selection, white on a selected row, so that it shows on both.
QIcon UnseenDot(const QPalette& palette) {
    // The icon keeps one pixmap per mode, and the view draws the Selected one on a selected row.
    QIcon icon;
    const std::pair<QIcon::Mode, QPalette::ColorRole> looks[] = {
        {QIcon::Normal, QPalette::Highlight}, {QIcon::Selected, QPalette::HighlightedText}};
    for (const auto& [mode, role] : looks) {
        // Drawn at twice the size, so that it stays round on a screen that scales.
        QPixmap pixmap(2 * kMarkSize, 2 * kMarkSize);
        // A 24×24 pixmap at ratio 2 is 12×12 logical pixels, so the painter's coordinates below
        // are logical.
        pixmap.setDevicePixelRatio(2);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.color(QPalette::Active, role));
        // With kMarkSize 12 this is QRectF(2, 2, 8, 8): a dot 8 across with 2 of room on every
        // side of the 12-pixel mark.
        painter.drawEllipse(QRectF(2, 2, kMarkSize - 4, kMarkSize - 4));
        painter.end();
        icon.addPixmap(pixmap, mode);
    }
    return icon;
}

// Draws an unseen call's row bold with a dot before its time, and shows a cell's whole text as
// a tooltip only where the cell cuts it short.
class TCallRowDelegate : public QStyledItemDelegate {
public:
    // The dot's colours are taken once, from the view's palette when the delegate is made, and
    // kept in the const FDot.
    explicit TCallRowDelegate(QWidget* view)
        : QStyledItemDelegate(view), FDot(UnseenDot(view->palette())) {}

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        // sizeHint's width is what the cell's whole text needs. If that fits in the cell's rect,
        // for example 120 needed in a 150-wide cell, any shown tooltip is hidden and the event is
        // taken. In a 100-wide cell the base class handles the tooltip as usual.
        if (event->type() == QEvent::ToolTip &&
            sizeHint(option, index).width() <= option.rect.width()) {
            QToolTip::hideText();
            return true;
        }
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // UnseenRole alone decides both the bold font and the dot.
        const bool unseen = index.data(TCallHistoryModel::UnseenRole).toBool();
        if (unseen) {
            option->font.setBold(true);
            // The metrics must follow the bold font, or the style measures and elides the text
            // with the regular font's widths.
            option->fontMetrics = QFontMetrics(option->font);
        }
        if (index.column() == TCallHistoryModel::Cas) {
            // Every row keeps the room, so that the times stand aligned.
            option->features |= QStyleOptionViewItem::HasDecoration;
            // Every row of the time column gets the same 12×12 mark; a read row gets an empty icon
            // in the same room.
            option->decorationSize = QSize(kMarkSize, kMarkSize);
            option->icon = unseen ? FDot : QIcon();
        }
    }

private:
    const QIcon FDot;
};

} // namespace

THistoryWindow::THistoryWindow(TCallHistoryModel& model, QWidget* parent)
    : QWidget(parent, Qt::Window), FModel(model) {
    using Scope = TCallHistoryModel::Scope;
    setObjectName(QStringLiteral("HistoryWindow"));
    setWindowTitle(QStringLiteral("Historie hovorů"));
    setWindowIcon(QIcon(QStringLiteral(":/velora/icon.png")));
    resize(820, 520);

    auto* column = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    column->addLayout(top);
    Search = new QLineEdit(this);
    Search->setObjectName(QStringLiteral("HistorySearch"));
    Search->setPlaceholderText(QStringLiteral("Hledat číslo nebo jméno"));
    Search->setAccessibleName(QStringLiteral("Hledat číslo nebo jméno"));
    Search->setClearButtonEnabled(true);
    top->addWidget(Search, 1);
    top->addSpacing(8);

    // The group is exclusive, so checking one scope button unchecks the previous one.
    auto* scopes = new QButtonGroup(this);
    const auto addScope = [&](const QString& text, const QString& name, const QString& hint,
                              Scope scope) {
        auto* button = new QPushButton(text, this);
        button->setCheckable(true);
        // Room around the text, which some styles leave out for a long word.
        button->setMinimumWidth(button->sizeHint().width() +
                                2 * button->fontMetrics().averageCharWidth());
        // A click leaves the cursor where it was, so that typing goes on into the search box.
        button->setFocusPolicy(Qt::TabFocus);
        button->setAccessibleName(name);
        button->setAccessibleDescription(hint);
        button->setToolTip(hint);
        scopes->addButton(button);
        top->addWidget(button);
        // toggled fires for the button losing its check too. The guard makes each switch call
        // SetScope only once, with the newly checked scope.
        connect(button, &QPushButton::toggled, this, [this, scope](bool checked) {
            if (checked)
                FModel.SetScope(scope);
        });
        return button;
    };
    ShowAll = addScope(QStringLiteral("&Vše"), QStringLiteral("Vše"),
                       QStringLiteral("Všechny hovory"), Scope::All);
    ShowToday = addScope(QStringLiteral("&Dnes"), QStringLiteral("Dnes"),
                         QStringLiteral("Jen dnešní hovory"), Scope::Today);
    ShowUnseen = addScope(QStringLiteral("&Nezobrazené"), QStringLiteral("Nezobrazené"),
                          QStringLiteral("Jen hovory, které jste ještě neviděli"), Scope::Unseen);
    // Checking the button that matches the model's current scope also calls SetScope with that
    // same scope, since the connection already exists.
    ShowAll->setChecked(model.ShownScope() == Scope::All);
    ShowToday->setChecked(model.ShownScope() == Scope::Today);
    ShowUnseen->setChecked(model.ShownScope() == Scope::Unseen);

    Table = new QTableView(this);
    Table->setObjectName(QStringLiteral("HistoryTable"));
    Table->setAccessibleName(QStringLiteral("Hovory"));
    // The model is set before the selection model is connected below: Table->selectionModel()
    // exists only once a model is set.
    Table->setModel(&model);
    // The delegate is parented to the table and goes with it.
    Table->setItemDelegate(new TCallRowDelegate(Table));
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setSelectionMode(QAbstractItemView::SingleSelection);
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->setAlternatingRowColors(true);
    Table->setWordWrap(false);
    Table->setContextMenuPolicy(Qt::CustomContextMenu);
    // Rows of one fixed height keep a quarter of a million calls cheap to lay out.
    Table->verticalHeader()->hide();
    Table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Every row is one line of the table's font plus 8 pixels.
    Table->verticalHeader()->setDefaultSectionSize(Table->fontMetrics().height() + 8);
    Table->horizontalHeader()->setStretchLastSection(true);
    Table->horizontalHeader()->setHighlightSections(false);
    // The indicator is set before sorting is turned on, because enabling sorting sorts by the
    // current indicator: by time, newest first.
    Table->horizontalHeader()->setSortIndicator(TCallHistoryModel::Cas, Qt::DescendingOrder);
    Table->setSortingEnabled(true);
    Table->setColumnWidth(TCallHistoryModel::Cas, 180);
    Table->setColumnWidth(TCallHistoryModel::Volajici, 150);
    Table->setColumnWidth(TCallHistoryModel::Jmeno, 220);
    column->addWidget(Table, 1);

    Count = new QLabel(this);
    Count->setObjectName(QStringLiteral("HistoryCount"));
    Count->setAccessibleName(QStringLiteral("Počet hovorů"));
    column->addWidget(Count);

    setTabOrder(Search, ShowAll);
    setTabOrder(ShowAll, ShowToday);
    setTabOrder(ShowToday, ShowUnseen);
    setTabOrder(ShowUnseen, Table);

    RowMenu = new QMenu(this);
    RowMenu->setAccessibleName(QStringLiteral("Hovor"));
    // The three actions act on the table's current row, read through CurrentValue or OpenCurrent.
    OpenCall =
        RowMenu->addAction(QStringLiteral("Otevřít v okně"), this, [this] { OpenCurrent(); });
    CopyNumber = RowMenu->addAction(QStringLiteral("Kopírovat číslo"), this, [this] {
        QApplication::clipboard()->setText(CurrentValue(TCallHistoryModel::Volajici));
    });
    CopyName = RowMenu->addAction(QStringLiteral("Kopírovat jméno"), this, [this] {
        QApplication::clipboard()->setText(CurrentValue(TCallHistoryModel::Jmeno));
    });

    connect(Search, &QLineEdit::textChanged, this,
            [this](const QString& text) { FModel.SetFilter(text); });
    connect(Search, &QLineEdit::returnPressed, this, [this] { OpenCurrent(); });
    // A double click passes the clicked row itself, not the current row.
    connect(Table, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (OnOpen)
            OnOpen(index.row());
    });
    // A right click on empty space below the rows opens no menu. Selecting the row first makes it
    // current, so the menu's actions and their enabled state follow the clicked call.
    connect(Table, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = Table->indexAt(at);
        if (!index.isValid())
            return;
        Table->selectRow(index.row());
        RowMenu->popup(Table->viewport()->mapToGlobal(at));
    });
    connect(Table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { EnableRowActions(); });
    // A search, a filter or a sort shows other calls: the first of them is the one at hand.
    connect(&model, &QAbstractItemModel::modelReset, this, [this] {
        ShowCount();
        SelectFirst();
    });
    // New rows change only the count; the selection and the current row stay.
    connect(&model, &QAbstractItemModel::rowsInserted, this, [this] { ShowCount(); });
    // Arrow keys in the search box move through the calls, Enter in the table opens one.
    Search->installEventFilter(this);
    Table->installEventFilter(this);
    // The first count and selection, before the model has been reset at all.
    ShowCount();
    SelectFirst();
}

void THistoryWindow::Reset() {
    // Clearing a non-empty search emits textChanged, which calls SetFilter with an empty text.
    // Checking "Vše" calls SetScope(All) unless it was checked already.
    Search->clear();
    ShowAll->setChecked(true);
    // With sorting on, setting the indicator sorts the model again by time, newest first.
    Table->horizontalHeader()->setSortIndicator(TCallHistoryModel::Cas, Qt::DescendingOrder);
    SelectFirst();
    Search->setFocus();
}

void THistoryWindow::SelectFirst() {
    // An empty model selects nothing; EnableRowActions then disables all three menu entries.
    if (FModel.rowCount() > 0)
        Table->selectRow(0);
    EnableRowActions();
}

void THistoryWindow::OpenCurrent() {
    // Without a current row the first row is opened, so Enter in the search box opens the top
    // result. With no rows, 0 < 0 fails and nothing is raised.
    const int row = Table->currentIndex().isValid() ? Table->currentIndex().row() : 0;
    if (row < FModel.rowCount() && OnOpen)
        OnOpen(row);
}

void THistoryWindow::ShowCount() {
    const QLocale locale;
    // For example, all 340 calls shown gives "Hovorů: 340", and 12 found gives "Nalezeno 12 z 340
    // hovorů". The numbers are formatted in the default locale.
    if (FModel.rowCount() == FModel.CallCount())
        Count->setText(QStringLiteral("Hovorů: %1").arg(locale.toString(FModel.CallCount())));
    else
        Count->setText(
            QStringLiteral("Nalezeno %1 z %2 hovorů")
                .arg(locale.toString(FModel.rowCount()), locale.toString(FModel.CallCount())));
}

void THistoryWindow::EnableRowActions() {
    OpenCall->setEnabled(Table->currentIndex().isValid());
    CopyNumber->setEnabled(!CurrentValue(TCallHistoryModel::Volajici).isEmpty());
    // A name made only of blanks counts as no name, while any non-empty number enables copying it.
    CopyName->setEnabled(!CurrentValue(TCallHistoryModel::Jmeno).trimmed().isEmpty());
}

QString THistoryWindow::CurrentValue(int column) const {
    const QModelIndex current = Table->currentIndex();
    if (!current.isValid())
        return {};
    // Reads the other column's ValueRole in the current row, not the text shown in the cell.
    return FModel.index(current.row(), column).data(TCallHistoryModel::ValueRole).toString();
}

bool THistoryWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Enter in the table opens the current call; returning true keeps the table from handling the
    // key itself.
    if (watched == Table && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        OpenCurrent();
        return true;
    }
    if (watched == Search && (key == Qt::Key_Down || key == Qt::Key_Up || key == Qt::Key_PageDown ||
                              key == Qt::Key_PageUp)) {
        // Focus moves to the table and the same key event is delivered there, so the first Down
        // already moves the selection. Returning true keeps the search box from handling it too.
        Table->setFocus();
        QApplication::sendEvent(Table, event);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void THistoryWindow::keyPressEvent(QKeyEvent* event) {
    // The search box and the table leave Escape to the window.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Only Escape without modifiers closes; Shift+Escape and the like go to the base class.
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void THistoryWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Shown again by the program, not merely brought back by the window manager: start afresh.
    if (!event->spontaneous())
        Reset();
}
