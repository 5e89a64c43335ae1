// Form1, the working window: the source folder and its files on the left, the target folder on
// the right, the pattern box, the delete box and the three commands.
#pragma once

#include <QMainWindow>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QAction;
class QPushButton;
class QTimer;
class FrmAvtor;

namespace runtime {
class CommandJob;
class DriveListBox;
class DriveTable;
class FileListBox;
class FolderListBox;
struct SortPlan;
class UndoLog;
}  // namespace runtime

class Form1 : public QMainWindow {
    Q_OBJECT

public:
    explicit Form1(runtime::DriveTable& drives, QWidget* parent = nullptr);
    ~Form1() override;

    // Runs once, before the window is first shown.
    void load();
    // Folders named when the program is started: the source, with its drive picked in the drive
    // list, and the target. Each fails as writing the folder list would, leaving it as it was.
    void openSourceFolder(const QString& windowsFolder);
    void openTargetFolder(const QString& windowsFolder);

private:
    QWidget* const client_;  // the client area below the menu bar; the controls' parent

public:
    // The controls by their layout names, for the handlers and for whoever inspects the window.
    QLabel* const LblDirPapka;
    runtime::FolderListBox* const Dir1;
    QLabel* const lblDirFile;
    runtime::FileListBox* const File1;
    QLabel* const lblCopyFail;
    runtime::FolderListBox* const DirOKSorter;
    QLabel* const lblDrive;
    runtime::DriveListBox* const drv1;
    QCheckBox* const ChkMsgKill;
    QLabel* const lblRashurenie;
    QComboBox* const cmb1;
    QPushButton* const cmdSelectAll;
    QPushButton* const cmd1;
    QPushButton* const cmdKillFile;
    QTimer* const Timer1;
    QMenu* const mnuHelp;
    QAction* const mnuHelpAvtor;
    QMenu* const mnuEdit;
    QAction* const mnuEditUndo;

private:
    void layOutControls();
    void connectHandlers();

    // The event handlers, in the order the user meets them.
    void changeDrive();
    void followSourceFolder();
    void applyScrolledPattern();
    void refresh();
    void selectAllFiles();
    void sortSelectedFiles();
    runtime::SortPlan planSort() const;
    void deleteSelectedFiles();
    void showAbout();
    void takeBackLastCommand();
    void rememberLastCommand(std::shared_ptr<const runtime::UndoLog> log);
    std::function<void(const runtime::CommandJob& job)> recordsLastCommand();
    void tellNotTakenBack(const std::vector<QString>& refused);

    runtime::DriveTable& drives_;
    QString strSourcePath;
    QString strTargetPath;
    std::unique_ptr<FrmAvtor> about_;
    // The last Sort or Delete of the run, for Ctrl+Z to take back once.
    std::shared_ptr<const runtime::UndoLog> lastCommand_;
};
