// Form1's layout, start-up and event handlers. Every handler is entered through the runtime's
// dispatch point; the ones that trap their own errors say so.
#include "form1.h"

#include "about_window/frm_avtor.h"
#include "runtime/files/copy/undo_log.h"
#include "runtime/files/drives/drive_table.h"
#include "runtime/files/errors/trap.h"
#include "runtime/files/paths/windows_path.h"
#include "runtime/files/sort/delete_run.h"
#include "runtime/files/sort/sort_run.h"
#include "runtime/files/sort/take_back_run.h"
#include "runtime/forms/command_button.h"
#include "runtime/forms/command_session.h"
#include "runtime/forms/default_button.h"
#include "runtime/forms/default_font.h"
#include "runtime/forms/dispatch.h"
#include "runtime/forms/drive_list_box.h"
#include "runtime/forms/error_report.h"
#include "runtime/forms/file_list_box.h"
#include "runtime/forms/folder_list_box.h"
#include "runtime/forms/message_box.h"
#include "runtime/forms/mouse_pointer.h"
#include "runtime/forms/screen_fit.h"
#include "runtime/forms/system_colors.h"
#include "runtime/forms/twips.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

using namespace runtime;

namespace {

constexpr TwipsRect kClientArea{2310, 1965, 7530, 4890};
constexpr int kRefreshIntervalMs = 500;
const QColor kGreen(0, 128, 0);

const char16_t* const kPatterns[] = {
    u"*.*",   u"*.EXE", u"*.BAT", u"*.COM", u"*.SYS", u"*.TXT",  u"*.DOC",
    u"*.XLS", u"*.BMP", u"*.GIF", u"*.JPG", u"*.DWG", u"*.HTML", u"*.HTM",
    u"*.ZIP", u"*.RAR", u"*.ARJ", u"*.REG", u"*.INF", u"*.INI",
};

// One row of the layout: where a control sits, what it says, its place in the tab order and,
// for a label, the control it names (to a screen reader as well).
struct Placement {
    QWidget* control;
    const char* name;
    TwipsRect place;
    const char16_t* text;
    int tab;
    QWidget* names = nullptr;
};

// Green text on a system colour. A label fills its background with the Window role, a check box
// with the Button role: whichever the control fills with takes the colour.
void paintText(QWidget* control, int background)
{
    QPalette palette = control->palette();
    palette.setColor(QPalette::WindowText, kGreen);
    palette.setColor(control->backgroundRole(), systemColor(background));
    control->setPalette(palette);
    control->setAutoFillBackground(true);
}

}  // namespace

Form1::Form1(DriveTable& drives, QWidget* parent)
    : QMainWindow(parent, Qt::FramelessWindowHint),
      client_(new QWidget(this)),
      LblDirPapka(new QLabel(client_)),
      Dir1(new FolderListBox(drives, client_)),
      lblDirFile(new QLabel(client_)),
      File1(new FileListBox(drives, client_)),
      lblCopyFail(new QLabel(client_)),
      DirOKSorter(new FolderListBox(drives, client_)),
      lblDrive(new QLabel(client_)),
      drv1(new DriveListBox(drives, client_)),
      ChkMsgKill(new QCheckBox(client_)),
      lblRashurenie(new QLabel(client_)),
      cmb1(new QComboBox(client_)),
      cmdSelectAll(new CommandButton(client_)),
      cmd1(new CommandButton(client_)),
      cmdKillFile(new CommandButton(client_)),
      Timer1(new QTimer(this)),
      mnuHelp(menuBar()->addMenu(QStringLiteral("Помощь"))),
      mnuHelpAvtor(mnuHelp->addAction(QStringLiteral("Автор"))),
      // After "Помощь", which keeps its place.
      mnuEdit(menuBar()->addMenu(QStringLiteral("Правка"))),
      mnuEditUndo(mnuEdit->addAction(QStringLiteral("Отменить сортировку"))),
      drives_(drives)
{
    Q_INIT_RESOURCE(resources);  // the window icon
    setObjectName(QStringLiteral("Form1"));
    setFont(defaultFont());
    // A menu is a window of its own and takes no font from this one.
    mnuHelp->setFont(font());
    mnuHelp->setObjectName(QStringLiteral("mnuHelp"));
    mnuHelpAvtor->setObjectName(QStringLiteral("mnuHelpAvtor"));
    mnuEdit->setFont(font());
    mnuEdit->setObjectName(QStringLiteral("mnuEdit"));
    mnuEditUndo->setObjectName(QStringLiteral("mnuEditUndo"));
    // Anywhere in the window, except in the pattern box, whose own Ctrl+Z takes back typing.
    mnuEditUndo->setShortcut(QKeySequence::Undo);
    mnuEditUndo->setEnabled(false);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // The 16-pixel picture is drawn for its size, for title bars and task lists.
    QIcon icon(QStringLiteral(":/velmora.png"));
    icon.addFile(QStringLiteral(":/velmora-16.png"));
    setWindowIcon(icon);
    layOutControls();
    // Without a border the user cannot drag it back onto a screen it does not fit.
    new ScreenFit(this);
    new DefaultButton(this, cmd1);
    connectHandlers();
    Timer1->start(kRefreshIntervalMs);
}

Form1::~Form1() = default;

void Form1::layOutControls()
{
    client_->setFixedSize(twipsSize(kClientArea.width, kClientArea.height));
    QPalette palette = client_->palette();
    palette.setColor(QPalette::Window, systemColor(SystemColor::ButtonText));
    client_->setPalette(palette);
    client_->setAutoFillBackground(true);
    setCentralWidget(client_);

    const std::vector<Placement> layout = {
        {LblDirPapka, "LblDirPapka", {360, 0, 1575, 255}, u"Выберите папку:", 11, Dir1},
        {Dir1, "Dir1", {120, 240, 2415, 3240}, nullptr, 4},
        // clang-format off
        {lblDirFile, "lblDirFile", {2400, 0, 2655, 255}, u"Выберите фал(ы) для сортировки:", 12,
         File1},
        // clang-format on
        {File1, "File1", {2640, 240, 2415, 3210}, nullptr, 0},
        {lblCopyFail, "lblCopyFail", {5400, 0, 1695, 255}, u"Куда сортировать:", 7, DirOKSorter},
        {DirOKSorter, "DirOKSorter", {5160, 240, 2295, 3240}, nullptr, 13},
        {lblDrive, "lblDrive", {480, 3600, 1215, 255}, u"Выберите диск:", 6, drv1},
        {drv1, "drv1", {360, 3840, 1575, 315}, nullptr, 5},
        {ChkMsgKill, "ChkMsgKill", {2280, 3840, 2895, 315}, u"Удаль файлы после сортировки!", 8},
        {lblRashurenie, "lblRashurenie", {5400, 3600, 1935, 255}, u"Выбирите расширение:", 3, cmb1},
        {cmb1, "cmb1", {5520, 3840, 1575, 315}, nullptr, 2},
        {cmdSelectAll, "cmdSelectAll", {240, 4320, 1695, 495}, u"Выделить все файлы в списке!", 9},
        {cmd1, "cmd1", {2880, 4320, 1695, 495}, u"Рассортеровать", 1},
        {cmdKillFile, "cmdKillFile", {5640, 4320, 1695, 495}, u"Удалить выделиные файлы", 10},
    };
    for (const Placement& row : layout) {
        row.control->setObjectName(QLatin1StringView(row.name));
        row.control->setGeometry(row.place.toPixels());
        const QString text = row.text != nullptr ? QString::fromUtf16(row.text) : QString();
        if (auto* label = qobject_cast<QLabel*>(row.control)) {
            label->setText(text);
            label->setAlignment(Qt::AlignCenter);
            paintText(label,
                      label == lblRashurenie ? SystemColor::MenuText : SystemColor::ButtonText);
            label->setBuddy(row.names);
            row.names->setAccessibleName(text);
        } else if (auto* button = qobject_cast<QAbstractButton*>(row.control)) {
            button->setText(text);
            button->setAccessibleName(text);
        }
    }
    paintText(ChkMsgKill, SystemColor::ButtonText);
    // Made editable before the tab order is set: the line edit it gains would rebuild the order.
    cmb1->setEditable(true);
    cmb1->setInsertPolicy(QComboBox::NoInsert);
    // What is typed is the pattern: the completer an editable box gets would make "*.htm" the
    // ready "*.HTML", and list other files.
    cmb1->setCompleter(nullptr);
    cmb1->lineEdit()->setAccessibleName(cmb1->accessibleName());

    // Labels hold a place in the tab order but never take the focus.
    std::vector<const Placement*> tabOrder;
    for (const Placement& row : layout) {
        if (qobject_cast<QLabel*>(row.control) != nullptr) {
            row.control->setFocusPolicy(Qt::NoFocus);
        } else {
            tabOrder.push_back(&row);
        }
    }
    std::sort(tabOrder.begin(), tabOrder.end(),
              [](const Placement* a, const Placement* b) { return a->tab < b->tab; });
    for (std::size_t i = 1; i < tabOrder.size(); ++i) {
        setTabOrder(tabOrder[i - 1]->control, tabOrder[i]->control);
    }
    tabOrder.front()->control->setFocus();

    // The window has no border, so it cannot be resized or maximised.
    setFixedSize(sizeHint());
    move(twipsPoint(kClientArea.left, kClientArea.top));
}

void Form1::connectHandlers()
{
    connectHandler(drv1, &DriveListBox::changed, this, &Form1::changeDrive);
    connectHandler(Dir1, &FolderListBox::changed, this, &Form1::followSourceFolder);
    connectHandler(cmb1->view()->verticalScrollBar(), &QScrollBar::valueChanged, this,
                   &Form1::applyScrolledPattern);
    connectHandler(Timer1, &QTimer::timeout, this, &Form1::refresh);
    connectHandler(cmdSelectAll, &QPushButton::clicked, this, &Form1::selectAllFiles);
    // Ctrl+A in the file list is the Select-all command, as in any list of files.
    auto* selectAll =
        new QShortcut(QKeySequence::SelectAll, File1, nullptr, nullptr, Qt::WidgetShortcut);
    connectHandler(selectAll, &QShortcut::activated, this, &Form1::selectAllFiles);
    connectHandler(cmd1, &QPushButton::clicked, this, &Form1::sortSelectedFiles);
    connectHandler(cmdKillFile, &QPushButton::clicked, this, &Form1::deleteSelectedFiles);
    connectHandler(mnuHelpAvtor, &QAction::triggered, this, &Form1::showAbout);
    connectHandler(mnuEditUndo, &QAction::triggered, this, &Form1::takeBackLastCommand);
}

void Form1::load()
{
    for (int i = 0; i < static_cast<int>(std::size(kPatterns)); ++i) {
        cmb1->insertItem(i, QString::fromUtf16(kPatterns[i]));
    }
    Dir1->setPath(QStringLiteral("C:\\"));
    DirOKSorter->setPath(QStringLiteral("C:\\"));
    cmb1->setEditText(cmb1->itemText(0));
}

// The folder first: a folder that cannot be opened leaves the drive list alone too. The drive
// then shows the folder, now its drive's current one.
void Form1::openSourceFolder(const QString& windowsFolder)
{
    Dir1->setPath(windowsFolder);
    drv1->setDrive(windowsFolder.left(2));
}

void Form1::openTargetFolder(const QString& windowsFolder)
{
    DirOKSorter->setPath(windowsFolder);
}

// Writing the drive back proves it is ready; a missing medium may be inserted and retried.
void Form1::changeDrive()
{
    setPointer(PointerShape::Hourglass);
    const Step steps[] = {
        [this] { drv1->setDrive(drv1->drive()); },
        [this] { Dir1->setPath(drv1->drive()); },
    };
    runTrapped(steps, [](const RuntimeError& error) {
        if (error.number() == ErrorNumber::DeviceUnavailable &&
            messageBox(QStringLiteral("Вставьте дискетку!"), MessageBoxStyle::RetryCancel,
                       QStringLiteral("Error Disk")) == MessageBoxResult::IdRetry) {
            return TrapAnswer::Retry;
        }
        return TrapAnswer::End;
    });
    setPointer(PointerShape::Arrow);
}

void Form1::followSourceFolder()
{
    File1->setFolder(Dir1->path());
}

void Form1::applyScrolledPattern()
{
    setPointer(PointerShape::Hourglass);
    File1->setPattern(cmb1->currentText());
    setPointer(PointerShape::Arrow);
}

void Form1::refresh()
{
    File1->setPattern(cmb1->currentText());
    setWindowTitle(QStringLiteral("В этой папке: %1 файлов").arg(File1->count()));
    followSourceFolder();
}

void Form1::selectAllFiles()
{
    setPointer(PointerShape::Hourglass);
    const int count = File1->count();
    for (int i = 0; i < count; ++i) {
        File1->setSelected(i, true);
    }
    setPointer(PointerShape::Arrow);
}

// Copies each selected file into the target folder, moving it instead while the delete box is
// checked. The first failure stops the sort, as Cancel does; what was done before it stays
// done. Nothing else of the window runs meanwhile.
void Form1::sortSelectedFiles()
{
    setPointer(PointerShape::Hourglass);
    strSourcePath = withSeparator(Dir1->path());
    strTargetPath = withSeparator(DirOKSorter->path());
    SortPlan plan = planSort();
    CommandSession session(
        this, drives_,
        [&plan](const DriveTable& drives) {
            return std::make_unique<SortRun>(drives, std::move(plan));
        },
        recordsLastCommand());
    if (session.run() == CommandOutcome::Failed) {
        messageBox(QStringLiteral("Ошибка при сортировке!"), MessageBoxStyle::Critical);
    }
    setPointer(PointerShape::Arrow);
}

// The list, its selection and the box as they stand at the click.
SortPlan Form1::planSort() const
{
    std::vector<ListedFile> files;
    const int count = File1->count();
    files.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        files.push_back({File1->name(i), File1->isSelected(i)});
    }
    const SortMode mode = ChkMsgKill->checkState() == Qt::Checked ? SortMode::Move : SortMode::Copy;
    return runtime::planSort({strSourcePath, File1->folderIdentity()},
                             {strTargetPath, DirOKSorter->folderIdentity()}, files, mode);
}

// Deletes the selected files in the list's order without asking, beside the window as a Sort
// runs. A file that cannot be deleted stops the command with the error report, and the program
// goes on; the files before it stay deleted.
void Form1::deleteSelectedFiles()
{
    setPointer(PointerShape::Hourglass);
    strSourcePath = withSeparator(Dir1->path());
    std::vector<QString> names;
    const int count = File1->count();
    for (int i = 0; i < count; ++i) {
        if (File1->isSelected(i)) {
            names.push_back(File1->name(i));
        }
    }
    CommandSession session(
        this, drives_,
        [&](const DriveTable& drives) {
            return std::make_unique<DeleteRun>(drives, strSourcePath, File1->folderIdentity(),
                                               std::move(names));
        },
        recordsLastCommand());
    if (session.run() == CommandOutcome::Failed) {
        showErrorReport(*session.failure());
    }
    setPointer(PointerShape::Arrow);
}

// Ctrl+Z: the last Sort or Delete taken back, off the UI thread as a Sort runs. What cannot be
// taken back (changed since, its name taken, deleted for good) is named in one box, a line each.
void Form1::takeBackLastCommand()
{
    if (!lastCommand_) {
        return;
    }
    setPointer(PointerShape::Hourglass);
    std::shared_ptr<const UndoLog> log = std::exchange(lastCommand_, nullptr);
    rememberLastCommand(nullptr);
    CommandSession session(
        this, drives_,
        [&log](const DriveTable&) { return std::make_unique<TakeBackRun>(std::move(log)); },
        [form = QPointer<Form1>(this)](const CommandJob& job) {
            if (form) {
                form->tellNotTakenBack(job.refused());
            }
        });
    // What stopped the take-back itself (too many files open, no room) is told as a failure,
    // never as files the user changed.
    if (session.run() == CommandOutcome::Failed) {
        showErrorReport(*session.failure());
    }
    setPointer(PointerShape::Arrow);
}

// Told once the take-back has ended, which for one withdrawn on a cancel may be after its
// handler has returned: the box then comes when the server lets the run end.
void Form1::tellNotTakenBack(const std::vector<QString>& refused)
{
    if (refused.empty()) {
        return;
    }
    constexpr std::size_t kShown = 20;
    QStringList lines{QStringLiteral("Не удалось отменить для этих файлов: их изменили или их "
                                     "место заняли после команды, или их удалили без корзины."),
                      QString()};
    for (std::size_t i = 0; i < refused.size() && i < kShown; ++i) {
        lines << refused[i];
    }
    if (refused.size() > kShown) {
        lines << QStringLiteral("… и ещё %1").arg(refused.size() - kShown);
    }
    messageBox(lines, MessageBoxStyle::Exclamation);
}

// What a Sort or a Delete did becomes the last command once its run has ended, which for a run
// withdrawn on a cancel may be after its handler has returned.
std::function<void(const CommandJob& job)> Form1::recordsLastCommand()
{
    return [form = QPointer<Form1>(this)](const CommandJob& job) {
        if (form) {
            form->rememberLastCommand(job.log());
        }
    };
}

// The menu item says what Ctrl+Z would take back, and is greyed when there is nothing.
void Form1::rememberLastCommand(std::shared_ptr<const UndoLog> log)
{
    lastCommand_ = log && !log->empty() ? std::move(log) : nullptr;
    const bool deletion = lastCommand_ && lastCommand_->command() == UndoLog::Command::Delete;
    mnuEditUndo->setText(deletion ? QStringLiteral("Отменить удаление")
                                  : QStringLiteral("Отменить сортировку"));
    mnuEditUndo->setEnabled(lastCommand_ != nullptr);
}

void Form1::showAbout()
{
    if (!about_) {
        about_ = std::make_unique<FrmAvtor>();
    }
    about_->show();
    about_->raise();
    about_->activateWindow();
}
