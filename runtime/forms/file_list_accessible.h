// The file list as a screen reader reads it: a list whose items are its files, each named by
// the file's name and marked selected or not, made only for the rows a reader asks about.
#pragma once

#include <QAccessibleWidget>
#include <QHash>
#include <QString>

namespace runtime {

class FileListBox;

class FileListAccessible : public QAccessibleWidget {
public:
    explicit FileListAccessible(FileListBox* list);
    ~FileListAccessible() override;
    FileListAccessible(const FileListAccessible&) = delete;
    FileListAccessible& operator=(const FileListAccessible&) = delete;

    // The one for the file list, for Qt to find by the widget's class.
    static QAccessibleInterface* create(const QString& className, QObject* object);

    QAccessible::State state() const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

private:
    FileListBox* list() const;
    void dropGoneItems() const;

    // An item keeps its identity for as long as its file is listed, however the rows around it
    // move: a reader's place in the list is the file, not a row number.
    mutable QHash<QString, QAccessible::Id> items_;
    mutable qsizetype cleanAt_ = 1024;
};

}  // namespace runtime
