#pragma once
// The owner-drawn list box of the network choice page and the owner-drawn font list.
//
// CUseListBoxNew draws every row itself in the page colours: a signal icon at the
// left, the network name in large white letters, a thin light line under the row,
// and a lighter background under the row nearest to the pointer. Rows are 64 pixels
// high with the name's cell 30 pixels high at 96 DPI, grown by DPI / 96 like the rest
// of the window. It tells its owner of every choice the user makes (a click on a
// row, also on the row already chosen, or Return, Enter or Space on the current
// row), never of a current row that the focus or the arrow keys alone brought. The
// current row carries a focus mark while the keyboard is in use.
//
// CCustComboBox lists the computer's scalable (TrueType or OpenType) font families,
// each entry carrying the family's font; it draws its entries itself.
#include <QComboBox>
#include <QListView>

namespace qv {

class CUseListBoxNew : public QListView {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 64;     // at 96 DPI
    static constexpr int kTextHeight = 30;    // cell height of the name at 96 DPI
    static constexpr int kIconSize = 32;      // at 96 DPI
    static constexpr int kTextX = 60;         // at 96 DPI
    static constexpr int kIconX = 5;          // at 96 DPI

    explicit CUseListBoxNew(QWidget *parent = nullptr);

    // The resolution the rows are drawn for (0: 96).
    void setDpi(int dpi);
    int dpi() const { return m_dpi; }
    // A length given at 96 DPI, at this list's resolution.
    int scaled(int px96) const;
    // The font of the row text: Arial whose cell is kTextHeight scaled.
    QFont rowFont() const;

    // The row nearest to the pointer (-1 before the pointer first came over a row).
    int hoverRow() const { return m_hoverRow; }

Q_SIGNALS:
    // The user chose `row` (delivered after the input event has been handled).
    void rowChosen(int row);

protected:
    void mouseMoveEvent(QMouseEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;

private:
    void ensureCurrentRow();
    int nearestRow(QPoint viewportPos) const;

    int m_dpi = 96;
    int m_hoverRow = -1;
    int m_pressedRow = -1;
};

class CCustComboBox : public QComboBox {
    Q_OBJECT
public:
    // Role of an entry's font (a QFont of the family).
    static constexpr int FontRole = Qt::UserRole + 1;

    // `fillOnCreate`: fill the font list once the control exists (false for a control
    // that takes over an existing one, whose list stays empty).
    explicit CCustComboBox(QWidget *parent = nullptr, bool fillOnCreate = true);

    // Empties the list and adds one entry per scalable font family, in the order the
    // font database gives them.
    void FillFontList();
};

} // namespace qv
