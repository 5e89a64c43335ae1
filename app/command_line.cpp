// GNU manners: the texts go to stdout with status 0, a refusal is one line on stderr with
// status 2. The texts are Russian like the window. Qt's parser reads the line; it knows the
// options Qt's application takes (-platform, -style, -session from the session manager, ...)
// only to let them through to it.
#include "command_line.h"

#include "runtime/files/paths/name_bytes.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

#include <cstdio>
#include <string_view>

namespace {

constexpr int kFailed = 1;
constexpr int kRefused = 2;

constexpr std::string_view kHelp =
    "Использование: velmora [ПАПКА [ПАПКА_НАЗНАЧЕНИЯ]]\n"
    "Сортировка файлов по папкам: открывает окно программы на папке ПАПКА (слева)\n"
    "и, если задана, ПАПКА_НАЗНАЧЕНИЯ (справа); без них - на корне C:.\n"
    "\n"
    "  -h, --help     показать эту справку и выйти\n"
    "  --version      показать версию и выйти\n"
    "\n"
    "Понимает и параметры Qt: -platform ИМЯ, -style ИМЯ, -session ИД и другие.\n"
    "\n"
    "Диски: C: - корень /, H: - домашняя папка, D:, E:, ... - тома в /media,\n"
    "/run/media и /mnt. Удалённые файлы и одноимённые, которые сортировка заменяет\n"
    "без вопроса, уходят в корзину рабочего стола; безвозвратно - только на томе\n"
    "без корзины (только для чтения, в памяти вроде /dev/shm).\n"
    "Ctrl+Z отменяет последнюю сортировку или удаление. Подробнее: man velmora\n";

constexpr std::string_view kVersion = "velmora " VELMORA_VERSION "\n";

// The options QApplication takes out of the command line itself, with a value or without.
constexpr const char* kQtOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin",       "qwindowgeometry",
    "geometry", "qwindowicon",        "icon",          "qwindowtitle", "title",
    "style",    "stylesheet",         "session",       "display",      "name",
    "visual",   "qmljsdebugger",
};
constexpr const char* kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// False where the text did not reach its stream: stdout on a full disk, say.
bool print(std::FILE* stream, std::string_view text)
{
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
           std::fflush(stream) == 0;
}

CommandLine refuse(const QString& why)
{
    // The status tells the refusal even where stderr is closed and the line cannot.
    print(stderr, runtime::bytesOfName(u"velmora: "_qs + why + u"; справка: velmora --help\n"_qs)
                      .toStdString());
    return {kRefused, {}, {}};
}

// The argument as the user wrote it that names the option, dashes and all.
QString writtenAs(const QStringList& arguments, const QString& option)
{
    for (const QString& argument : arguments) {
        const QString name = argument.section(u'=', 0, 0);
        if (name.startsWith(u'-') &&
            QStringView(name).mid(name.startsWith(u"--") ? 2 : 1) == option) {
            return name;
        }
    }
    return u"-"_qs + option;
}

}  // namespace

CommandLine readCommandLine(int argc, const char* const argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        // A folder's exact bytes kept, also where they are not UTF-8 (a cp1251 name).
        arguments << runtime::nameFromBytes(argv[i]);
    }
    QCommandLineParser parser;
    // "-platform offscreen" as Qt writes its options; no bundles of one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{u"h"_qs, u"help"_qs});
    const QCommandLineOption version(u"version"_qs);
    parser.addOption(help);
    parser.addOption(version);
    for (const char* name : kQtOptionsWithValue) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setValueName(u"value"_qs);
        parser.addOption(option);
    }
    for (const char* name : kQtFlags) {
        parser.addOption(QCommandLineOption(QString::fromLatin1(name)));
    }
    parser.addPositionalArgument(u"folder"_qs, {});
    parser.addPositionalArgument(u"target"_qs, {});

    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            return refuse(u"неизвестный аргумент «"_qs + writtenAs(arguments, unknown.front()) +
                          u"»"_qs);
        }
        // The one other complaint: an option that takes a value came last, without it.
        return refuse(u"нет значения у параметра «"_qs + arguments.back() + u"»"_qs);
    }
    if (parser.isSet(help) || parser.isSet(version)) {
        const bool printed = print(stdout, parser.isSet(help) ? kHelp : kVersion);
        return {printed ? 0 : kFailed, {}, {}};
    }
    const QStringList folders = parser.positionalArguments();
    if (folders.size() > 2) {
        return refuse(u"лишний аргумент «"_qs + folders.at(2) + u"»"_qs);
    }
    return {std::nullopt, folders.value(0), folders.value(1)};
}
