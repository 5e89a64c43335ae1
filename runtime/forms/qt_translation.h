// Qt's own texts (standard buttons, context menus) in Russian, like the rest of the interface.
#pragma once

namespace runtime {

// Installs Qt's Russian translation on the running application, whatever the locale. Returns
// false where there is no application yet or the translation is not installed (Debian's
// qt6-translations-l10n); Qt's texts then stay English.
bool installQtTranslation();

}  // namespace runtime
