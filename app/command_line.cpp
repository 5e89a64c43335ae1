// GNU manners: the texts go to stdout with status 0, a refusal is one line on stderr with
// status 2. The texts are Russian like the window.
#include "command_line.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace {

constexpr int kFailed = 1;
constexpr int kRefused = 2;

constexpr std::string_view kHelp =
    "Использование: velmora [--help | --version]\n"
    "Сортировка файлов по папкам: без аргументов открывает окно программы.\n"
    "\n"
    "  --help     показать эту справку и выйти\n"
    "  --version  показать версию и выйти\n"
    "\n"
    "Диски: C: - корень /, H: - домашняя папка, D:, E:, ... - тома в /media,\n"
    "/run/media и /mnt. Удаление безвозвратно; сортировка заменяет одноимённые\n"
    "файлы без вопроса. Подробнее: man velmora\n";

constexpr std::string_view kVersion = "velmora " VELMORA_VERSION "\n";

// False where the text did not reach its stream: stdout on a full disk, say.
bool print(std::FILE* stream, std::string_view text)
{
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
           std::fflush(stream) == 0;
}

}  // namespace

std::optional<int> answerCommandLine(int argc, const char* const argv[])
{
    if (argc <= 1) {
        return std::nullopt;
    }
    const std::string_view first = argv[1];
    const bool known = first == "--help" || first == "--version";
    if (known && argc == 2) {
        const bool printed = print(stdout, first == "--help" ? kHelp : kVersion);
        return printed ? 0 : kFailed;
    }
    const std::string_view refused = known ? argv[2] : first;
    // The status tells the refusal even where stderr is closed and the line cannot.
    const std::string line =
        "velmora: неизвестный аргумент «" + std::string(refused) + "»; справка: velmora --help\n";
    print(stderr, line);
    return kRefused;
}
