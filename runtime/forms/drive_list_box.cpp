// The drive list on a QComboBox. A user's pick shows the drive without asking whether it is
// ready: that is for the program's handler to find out, by writing the drive back.
#include "drive_list_box.h"

#include "runtime/files/drives/drive_table.h"
#include "runtime/files/errors/runtime_error.h"
#include "runtime/files/paths/display_form.h"
#include "runtime/files/paths/windows_path.h"

#include <QSignalBlocker>

namespace runtime {

DriveListBox::DriveListBox(DriveTable& drives, QWidget* parent) : QComboBox(parent), drives_(drives)
{
    fill();
    connect(this, &QComboBox::activated, this, &DriveListBox::pick);
}

QString DriveListBox::drive() const
{
    const Drive* drive = drives_.find(letter_);
    return drive != nullptr ? DriveTable::designation(*drive) : QString(letter_.toLower()) + u':';
}

void DriveListBox::setDrive(const QString& designation)
{
    const std::optional<QChar> letter = driveLetter(designation);
    // Looked up afresh, so a volume plugged back in since is found.
    if (!letter || !drives_.lookUpReady(*letter)) {
        throw RuntimeError(ErrorNumber::DeviceUnavailable, designation, Refusal::DriveNotReady);
    }
    if (*letter == letter_) {
        return;
    }
    letter_ = *letter;
    setCurrentIndex(findData(letter_));
    Q_EMIT changed();
}

void DriveListBox::showPopup()
{
    drives_.refresh();
    fill();
    QComboBox::showPopup();
}

void DriveListBox::fill()
{
    const QSignalBlocker quiet(this);
    clear();
    for (const Drive& drive : drives_.drives()) {
        addItem(displayForm(DriveTable::designation(drive)), drive.letter);
    }
    setCurrentIndex(findData(letter_));
}

void DriveListBox::pick(int index)
{
    const QChar letter = itemData(index).toChar();
    if (letter.isNull() || letter == letter_) {
        return;
    }
    letter_ = letter;
    Q_EMIT changed();
}

}  // namespace runtime
