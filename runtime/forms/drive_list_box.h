// The drive list: one entry a drive ("c: [/]"), and the drive it shows.
#pragma once

#include <QChar>
#include <QComboBox>

namespace runtime {

class DriveTable;

class DriveListBox : public QComboBox {
    Q_OBJECT

public:
    DriveListBox(DriveTable& drives, QWidget* parent = nullptr);

    // The designation of the drive shown, such as "c: [/]".
    QString drive() const;
    // Shows the drive of a designation. Fails with 68 when the drive is not ready; raises
    // changed() unless the list already shows that drive.
    void setDrive(const QString& designation);

    // Volumes plugged in since the last look show up when the list is opened.
    void showPopup() override;

Q_SIGNALS:
    // The drive shown changed, by the user or by setDrive().
    void changed();

private:
    void fill();
    void pick(int index);

    DriveTable& drives_;
    QChar letter_ = u'C';
};

}  // namespace runtime
