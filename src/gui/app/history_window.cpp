/*
 * Shows the recorded upgrade runs in a table, exports them as CSV, and adds the menu actions for
 * the history and the support bundle. reload reads the history into m_runs and builds the table
 * and the summary from it; the export writes that same m_runs, so the file matches what is on
 * screen. The constructor sets up the widgets, calls reload, and only then sizes the window from
 * the filled columns. The support bundle needs no window of its own and works through a file
 * dialog and message boxes.
 */
#include "gui/app/history_window.h"

#include "core/history/support_bundle.h"
#include "platform/trace.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

namespace qv {

const QString HistoryWindow::kTitle = QStringLiteral("Upgrade history");
const QString HistoryWindow::kMenuText = QStringLiteral("Upgrade history…");
const QString HistoryWindow::kBundleMenuText = QStringLiteral("Save support bundle…");

namespace {

// The order here has to match the order of the cells that reload appends. The constructor also
// takes the last heading to be the reason column when it limits that width.
const QStringList kHeadings = {
    QStringLiteral("When"),       QStringLiteral("Kit network"), QStringLiteral("Run result"),
    QStringLiteral("Unit"),       QStringLiteral("MAC address"), QStringLiteral("Build before"),
    QStringLiteral("Build sent"), QStringLiteral("Build after"), QStringLiteral("Unit result"),
    QStringLiteral("Reason"),
};

// Makes a read-only item whose tool tip repeats the text, so that a value cut off by a narrow
// column can still be read. The model takes ownership once the item is appended in a row.
QStandardItem *cell(const QString &text)
{
    auto *item = new QStandardItem(text);
    item->setEditable(false);
    item->setToolTip(text);
    return item;
}

} // namespace

HistoryWindow::HistoryWindow(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(kTitle);
    setAccessibleName(kTitle);
    m_summary = new QLabel(this);
    m_summary->setWordWrap(true);
    m_model = new QStandardItemModel(0, int(kHeadings.size()), this);
    m_model->setHorizontalHeaderLabels(kHeadings);
    m_table = new QTableView(this);
    m_table->setModel(m_model);
    m_table->setAccessibleName(QStringLiteral("Upgrade runs, one row per unit, newest first"));
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setTabKeyNavigation(false);  // Tab leaves the table for the buttons
    m_table->setAlternatingRowColors(true);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_summary->setBuddy(m_table);

    auto *buttons = new QDialogButtonBox(this);
    m_save = buttons->addButton(QStringLiteral("&Save as CSV…"), QDialogButtonBox::ActionRole);
    m_save->setAccessibleName(QStringLiteral("Save as CSV"));
    // Otherwise the dialog could treat this as its default button, and Enter would open the save
    // dialog.
    m_save->setAutoDefault(false);
    QPushButton *close = buttons->addButton(QDialogButtonBox::Close);
    close->setAccessibleName(QStringLiteral("Close"));
    // A button with the action role triggers neither accepted nor rejected of the button box, so
    // it needs its own connection; Close arrives through rejected.
    connect(m_save, &QPushButton::clicked, this, &HistoryWindow::askAndSave);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_summary);
    layout->addWidget(m_table, 1);
    layout->addWidget(buttons);
    setTabOrder(m_table, m_save);
    setTabOrder(m_save, close);

    // Has to run before the measuring below, because reload fits the columns to their contents and
    // those widths are added up.
    reload();
    // Wide enough for every column as the font is (so it follows the screen's
    // resolution), within the screen; a long reason shows in full as its tool tip.
    const QFontMetrics fm(font());
    const int reasonColumn = int(kHeadings.size()) - 1;
    // Limits the reason column to 60 average characters, so that one long reason does not stretch
    // the whole window.
    m_table->setColumnWidth(reasonColumn, qMin(m_table->columnWidth(reasonColumn), fm.averageCharWidth() * 60));
    int width = m_table->frameWidth() * 2 + layout->contentsMargins().left() + layout->contentsMargins().right();
    for (int c = 0; c < m_model->columnCount(); ++c)
        width += m_table->columnWidth(c);
    // At least 100 average characters wide and always 26 text lines high before the screen limit.
    // With a character width of 7 and a height of 16, the minimum is 700 by 416; an available area
    // of 1920 by 1080 then caps the size at 1728 by 972.
    QSize size(qMax(width + fm.averageCharWidth() * 2, fm.averageCharWidth() * 100), fm.height() * 26);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
    resize(size);
    m_table->setFocus();
}

// Safe to repeat: the old rows are removed first, while the headings stay. Runs keep the order in
// which readHistory returns them.
void HistoryWindow::reload()
{
    const history::HistoryRead read = history::readHistory();
    m_runs = read.runs;
    m_model->removeRows(0, m_model->rowCount());
    for (const history::RunRecord &r : m_runs) {
        const QString when = history::localTimeText(r);
        const QString kit = r.kitNetwork.isEmpty() ? QStringLiteral("unknown") : r.kitNetwork;
        const QString result = history::runResultText(r);
        // A run without units still gets one row, with three filled and seven empty cells for the
        // ten columns.
        if (r.units.isEmpty())
            m_model->appendRow({cell(when), cell(kit), cell(result), cell(QString()), cell(QString()), cell(QString()),
                                cell(QString()), cell(QString()), cell(QString()), cell(QString())});
        // The run's three values are repeated for each unit, so a run with 4 units gives 4 rows.
        // Trimming removes the stray blank when the role or the name is empty.
        for (const history::UnitRecord &u : r.units)
            m_model->appendRow({cell(when), cell(kit), cell(result), cell((u.role + QLatin1Char(' ') + u.name).trimmed()),
                                cell(u.mac), cell(u.buildBefore), cell(u.buildSent), cell(u.buildAfter), cell(u.result),
                                cell(u.reason)});
    }
    // The suffix and the path go in through one arg call, so a percent sign in the path is not
    // taken for a place marker. One run reads "1 upgrade run", three read "3 upgrade runs".
    QString text = m_runs.isEmpty() ? QStringLiteral("No upgrade recorded yet.")
                                    : QStringLiteral("%1 upgrade run%2, newest first, from %3.")
                                          .arg(m_runs.size())
                                          .arg(QLatin1String(m_runs.size() == 1 ? "" : "s"),
                                               QDir::toNativeSeparators(history::filePath()));
    if (!read.warnings.isEmpty())
        text += QStringLiteral("\n%1 damaged line%2 of the history skipped.")
                    .arg(read.warnings.size())
                    .arg(QLatin1String(read.warnings.size() == 1 ? "" : "s"));
    m_summary->setText(text);
    m_save->setEnabled(!m_runs.isEmpty());
    m_table->resizeColumnsToContents();
    // Gives the keyboard a starting cell; with no rows there is no valid index to set.
    if (m_model->rowCount() > 0)
        m_table->setCurrentIndex(m_model->index(0, 0));
}

bool HistoryWindow::saveCsv(const QString &path)
{
    // QSaveFile writes to a temporary file and replaces the target only in commit, so a failed
    // save leaves an existing file as it was. An earlier write error also makes commit return
    // false, which is why the write itself is not checked.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(history::toCsv(m_runs).toUtf8());
    return f.commit();
}

void HistoryWindow::askAndSave()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save the upgrade history as CSV"),
                                                      QDir::home().filePath(QStringLiteral("quorvane-history.csv")),
                                                      QStringLiteral("CSV files (*.csv)"));
    // An empty path means the user cancelled, so nothing is reported.
    if (path.isEmpty())
        return;
    if (!saveCsv(path))
        QMessageBox::warning(this, kTitle, QStringLiteral("The history could not be saved to %1.").arg(path));
}

void saveSupportBundle(QWidget *parent)
{
    const QString path = QFileDialog::getSaveFileName(parent, QStringLiteral("Save support bundle"),
                                                      QDir::home().filePath(supportbundle::defaultFileName()),
                                                      QStringLiteral("Compressed archives (*.tar.gz)"));
    if (path.isEmpty())
        return;
    const supportbundle::Result r = supportbundle::write(path);
    trace("support bundle %s: %s\n", qPrintable(path), r.ok ? "written" : qPrintable(r.problem));
    if (!r.ok) {
        QMessageBox::warning(parent, QStringLiteral("Save support bundle"),
                             QStringLiteral("The support bundle could not be written: %1.").arg(r.problem));
        return;
    }
    // The size is rounded up to whole KiB: 2049 bytes plus 1023, divided by 1024, gives 3.
    QString text = QStringLiteral("The support bundle was saved to %1 (%2 KiB). It holds the support logs, the upgrade "
                                  "history and the versions, and no pass phrase.")
                       .arg(QDir::toNativeSeparators(path))
                       .arg((r.bytes + 1023) / 1024);
    if (!r.cut.isEmpty())
        text += QStringLiteral("\n\nTo keep it small, some was left out: ") + r.cut.join(QStringLiteral("; ")) + QLatin1Char('.');
    QMessageBox::information(parent, QStringLiteral("Save support bundle"), text);
}

void addHistoryActions(QWidget *window)
{
    auto *history = new QAction(HistoryWindow::kMenuText, window);
    history->setObjectName(QStringLiteral("historyAction"));
    // The window is also the context object, so the connection ends with it and the captured
    // pointer is not used afterwards.
    QObject::connect(history, &QAction::triggered, window, [window] {
        // One history window; opened again, it is brought forward with fresh contents.
        auto *open = window->findChild<HistoryWindow *>();
        // The lookup works because the history window is created as a child of this one. Closing
        // deletes it, so the next request builds a new one, whose constructor loads the data; one
        // still open has to be reloaded here.
        if (!open) {
            open = new HistoryWindow(window);
            open->setAttribute(Qt::WA_DeleteOnClose);
        } else {
            open->reload();
        }
        open->show();
        open->raise();
        open->activateWindow();
    });
    auto *bundle = new QAction(HistoryWindow::kBundleMenuText, window);
    bundle->setObjectName(QStringLiteral("supportBundleAction"));
    QObject::connect(bundle, &QAction::triggered, window, [window] { saveSupportBundle(window); });
    // Adding an action to a widget does not hand over ownership; both are freed with the window
    // because it is their parent.
    window->addAction(history);
    window->addAction(bundle);
}

} // namespace qv
