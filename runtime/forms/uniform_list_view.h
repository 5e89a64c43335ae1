// A one-column list view whose rows all have the height of the first: where a row is follows
// from its number, so a row coming or going costs nothing however long the list is.
#pragma once

#include <QAbstractItemView>

namespace runtime {

// QListView lays every row out again whenever one comes or goes, a walk of the whole list that
// takes milliseconds at a hundred thousand rows and tens of them at a million. This view keeps
// no per-row layout at all. It scrolls a row at a time.
class UniformListView : public QAbstractItemView {
    Q_OBJECT

public:
    explicit UniformListView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;
    QModelIndex indexAt(const QPoint& point) const override;
    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

protected:
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = {}) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex&) const override { return false; }
    void setSelection(const QRect&, QItemSelectionModel::SelectionFlags) override {}
    QRegion visualRegionForSelection(const QItemSelection&) const override { return {}; }
    void paintEvent(QPaintEvent* event) override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;

private:
    int rows() const;
    QSize rowSize() const;
    int visibleRows() const;
};

}  // namespace runtime
