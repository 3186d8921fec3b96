#pragma once
// The upgrade history in the window: a plain Qt window with the runs as a table (one
// row per unit, newest run first), "Save as CSV…" and Close; and the two entries of
// the window's menu beside "About": "Upgrade history…" and "Save support bundle…".
#include "core/history/upgrade_history.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QStandardItemModel;
class QTableView;

namespace qv {

class HistoryWindow : public QDialog {
    Q_OBJECT
public:
    static const QString kTitle;
    static const QString kMenuText;        // "Upgrade history…"
    static const QString kBundleMenuText;  // "Save support bundle…"

    explicit HistoryWindow(QWidget *parent = nullptr);

    // Reads the history files again.
    void reload();
    // Writes the runs shown as CSV (the command line's --csv); false when it cannot.
    bool saveCsv(const QString &path);

    QTableView *table() const { return m_table; }
    QStandardItemModel *model() const { return m_model; }
    QPushButton *saveButton() const { return m_save; }
    QLabel *summary() const { return m_summary; }

private:
    void askAndSave();

    QTableView *m_table;
    QStandardItemModel *m_model;
    QLabel *m_summary;
    QPushButton *m_save;
    QList<history::RunRecord> m_runs;
};

// Adds "Upgrade history…" and "Save support bundle…" to `window`'s actions (its
// context menu, where "About" is).
void addHistoryActions(QWidget *window);

// Asks where to save the support bundle and writes it, telling the result.
void saveSupportBundle(QWidget *parent);

} // namespace qv
